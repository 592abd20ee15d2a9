/*
 * Keeps a short list of timed notices and mirrors it into a few reused windows. show() changes
 * only the list and arms the timers; refresh() brings the windows in line on the next turn of the
 * event loop, on expiry, or earlier when visibleNotices() asks. Windows follow entries by index,
 * so when the oldest notice goes, the others move down one place.
 */
#include "callNotice.h"

#include "base/localizer.h"

#include <QGuiApplication>
#include <QScreen>

CallNoticeStack::CallNoticeStack(QObject *parent) : QObject(parent)
{
    m_expiry.setSingleShot(true);
    connect(&m_expiry, &QTimer::timeout, this, &CallNoticeStack::expire);
    m_refresh.setSingleShot(true);
    m_refresh.setInterval(0);
    connect(&m_refresh, &QTimer::timeout, this, &CallNoticeStack::refresh);
}

CallNoticeStack::~CallNoticeStack()
{
    // The windows have no parent, so nothing else deletes them with the stack; a QPointer whose
    // window is already gone yields null, which delete ignores.
    for (const QPointer<QLabel> &label : m_labels)
        delete label;
    delete m_summary;
}

int CallNoticeStack::capacity() const
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    const int h = screen ? screen->availableGeometry().height() : Height;
    // A usable height of 250 gives (250 - 30) / 100 = 2 notices; a very low or missing screen
    // still gives 1, which show() needs to have room for the new one.
    return std::max(1, (h - SummaryHeight) / Height);
}

QList<QLabel *> CallNoticeStack::visibleNotices()
{
    if (m_refresh.isActive())
        refresh();
    QList<QLabel *> out;
    for (const QPointer<QLabel> &label : m_labels)
        if (label && label->isVisible())
            out << label.data();
    return out;
}

void CallNoticeStack::show(const QString &text)
{
    m_shown << text;
    if (m_shown.size() > Remembered)
        m_shown.remove(0, m_shown.size() - Remembered);
    const int most = std::min(MostShown, capacity());
    // Leaves a free place for the new notice: with three allowed and three on screen, the oldest
    // goes and is counted.
    while (m_entries.size() >= most) {
        m_entries.removeFirst();
        ++m_notShown;
    }
    // The deadline is fixed here, so setDisplayTime() affects later notices only.
    m_entries.append({text, QDeadlineTimer(m_displayMs)});
    scheduleExpiry();
    // The windows follow once per turn of the event loop, however many calls came in it.
    m_refresh.start();
}

void CallNoticeStack::scheduleExpiry()
{
    // The display time may have changed in between: the first to go is not always the oldest.
    qint64 next = -1;
    for (const Entry &e : m_entries)
        next = next < 0 ? e.until.remainingTime() : std::min(next, e.until.remainingTime());
    if (next < 0)
        m_expiry.stop();
    else
        m_expiry.start(std::chrono::milliseconds(next));
}

void CallNoticeStack::expire()
{
    // Drops every notice that is due, wherever it stands in the list; the count of hidden calls
    // lasts until the list is empty.
    m_entries.removeIf([](const Entry &e) { return e.until.hasExpired(); });
    if (m_entries.isEmpty())
        m_notShown = 0;
    scheduleExpiry();
    refresh();
}

QLabel *CallNoticeStack::makeLabel(const QString &name, int height)
{
    auto *label = new QLabel;
    label->setObjectName(name);
    label->setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
    // A notice must not take the keyboard focus from the window the user is typing in.
    label->setAttribute(Qt::WA_ShowWithoutActivating);
    label->setTextFormat(Qt::PlainText);
    label->setFixedSize(Width, height);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setStyleSheet(
        QStringLiteral("QLabel { background: #ffffe1; color: black; border: 1px solid #808080; }"));
    return label;
}

void CallNoticeStack::refresh()
{
    m_refresh.stop();
    const QScreen *screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    // Windows deleted elsewhere are removed first, so that the loop below can fill up the list and
    // use each pointer unchecked.
    m_labels.removeIf([](const QPointer<QLabel> &p) { return p.isNull(); });
    while (m_labels.size() < m_entries.size())
        m_labels << makeLabel(QStringLiteral("callNotice"), Height);
    for (qsizetype i = 0; i < m_labels.size(); ++i) {
        QLabel *label = m_labels[i];
        // Surplus windows are hidden and kept for the next calls.
        if (i >= m_entries.size()) {
            label->hide();
            continue;
        }
        const QString text =
            QString(m_entries[i].text).replace(QStringLiteral("<br>"), QStringLiteral("\n"));
        if (label->text() != text)
            label->setText(text);
        // QRect's right() and bottom() are the last pixels inside, hence the + 1: with a bottom of
        // 1039 the first notice starts at 940, the second at 840.
        label->move(area.right() - Width + 1, area.bottom() - Height * int(i + 1) + 1);
        if (!label->isVisible())
            label->show();
    }
    if (m_notShown > 0 && !m_entries.isEmpty()) {
        if (!m_summary)
            m_summary = makeLabel(QStringLiteral("callNoticeSummary"), SummaryHeight);
        m_summary->setText(
            translate("messageCallsNotShown", "und %1 weitere Anrufe (siehe Anrufprotokoll)")
                .arg(m_notShown));
        // Sits directly on the topmost notice: with three notices and a bottom of 1039 it starts
        // at 710 and ends where the third begins, at 740.
        m_summary->move(area.right() - Width + 1,
                        area.bottom() - Height * int(m_entries.size()) - SummaryHeight + 1);
        if (!m_summary->isVisible())
            m_summary->show();
    } else if (m_summary) {
        m_summary->hide();
    }
}
