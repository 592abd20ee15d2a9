#include "callNotice.h"

#include <QGuiApplication>
#include <QScreen>

CallNoticeStack::CallNoticeStack(QObject *parent) : QObject(parent) {}

CallNoticeStack::~CallNoticeStack()
{
    for (Slot &s : m_slots)
        delete s.label;
    // Hidden ones whose deferred deletion has not run yet.
    for (const QPointer<QLabel> &label : m_retired)
        delete label;
}

int CallNoticeStack::capacity() const
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    const int h = screen ? screen->availableGeometry().height() : Height;
    return std::max(1, h / Height);
}

QList<QLabel *> CallNoticeStack::visibleNotices() const
{
    QList<QLabel *> out;
    for (const Slot &s : m_slots)
        if (s.label)
            out << s.label.data();
    return out;
}

void CallNoticeStack::show(const QString &text)
{
    m_queue << text;
    showNext();
}

void CallNoticeStack::place()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    int i = 0;
    for (const Slot &s : m_slots)
        if (s.label)
            s.label->move(area.right() - Width + 1, area.bottom() - Height * ++i + 1);
}

void CallNoticeStack::showNext()
{
    while (!m_queue.isEmpty() && m_slots.size() < capacity()) {
        const QString text = m_queue.takeFirst();
        auto *label = new QLabel;
        label->setObjectName(QStringLiteral("callNotice"));
        label->setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
        label->setAttribute(Qt::WA_ShowWithoutActivating);
        label->setTextFormat(Qt::PlainText);
        label->setText(QString(text).replace(QStringLiteral("<br>"), QStringLiteral("\n")));
        label->setFixedSize(Width, Height);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        label->setStyleSheet(QStringLiteral(
            "QLabel { background: #ffffe1; color: black; border: 1px solid #808080; }"));
        Slot slot;
        slot.label = label;
        slot.timer = new QTimer(label);
        slot.timer->setSingleShot(true);
        connect(slot.timer, &QTimer::timeout, this, [this, label] {
            for (qsizetype i = 0; i < m_slots.size(); ++i)
                if (m_slots[i].label == label) {
                    m_slots.removeAt(i);
                    break;
                }
            label->hide();
            m_retired.removeIf([](const QPointer<QLabel> &p) { return p.isNull(); });
            m_retired << label;
            label->deleteLater();
            place();
            showNext();
        });
        m_slots << slot;
        m_shown << text;
        place();
        label->show();
        slot.timer->start(m_displayMs);
    }
}
