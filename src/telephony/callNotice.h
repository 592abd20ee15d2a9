#pragma once

#include <QDeadlineTimer>
#include <QLabel>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

// The pop-up notices of incoming calls: frameless, on top, 300 x 100 at the bottom right of the
// screen, each hidden after its display time. Calls in a row stack upwards, the latest few at
// most; an older one still on screen makes room for a new one and is counted instead, in a line
// above the stack ("and 12 more calls"), until the stack is empty again. A flood of calls thus
// costs a few windows whose texts change, not a window per call.
class CallNoticeStack : public QObject
{
    Q_OBJECT
public:
    static constexpr int Width = 300;
    static constexpr int Height = 100;
    static constexpr int SummaryHeight = 30;
    // The most notices on screen at once (fewer when the screen has no room for them).
    static constexpr int MostShown = 3;
    // How many of the texts shown the stack remembers for shownTexts().
    static constexpr int Remembered = 1000;

    explicit CallNoticeStack(QObject *parent = nullptr);
    ~CallNoticeStack() override;

    // Shows a notice; "<br>" in the text is a line break. The text is shown as plain text.
    void show(const QString &text);
    void setDisplayTime(int ms) { m_displayMs = ms; }
    // The notices on screen, bottom (oldest) first.
    QList<QLabel *> visibleNotices();
    // The line that counts the calls no longer on screen; nullptr or hidden when there are none.
    QLabel *summary() const { return m_summary; }
    // How many calls made room for later ones since the stack was last empty.
    int notShown() const { return m_notShown; }
    // The texts shown so far, in order (the last `Remembered` of them; for the tests).
    const QStringList &shownTexts() const { return m_shown; }
    // How many notices fit above each other on the screen, with the summary line.
    int capacity() const;

private:
    struct Entry {
        QString text;
        QDeadlineTimer until;
    };
    void expire();
    void scheduleExpiry();
    // Puts the entries into the windows: called once per event-loop turn, and before the
    // windows are asked for.
    void refresh();
    QLabel *makeLabel(const QString &name, int height);

    QList<Entry> m_entries;           // on screen, oldest first
    QList<QPointer<QLabel>> m_labels; // the windows, reused; m_labels[i] shows m_entries[i]
    QPointer<QLabel> m_summary;
    QTimer m_expiry;
    QTimer m_refresh;
    QStringList m_shown;
    int m_notShown = 0;
    int m_displayMs = 5000;
};
