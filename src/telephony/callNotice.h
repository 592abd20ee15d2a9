#pragma once

#include <QLabel>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

// The pop-up notices of incoming calls: frameless, on top, 300 x 100 at the bottom right of the
// screen, each hidden after its display time. Several calls stack upwards; when the screen is
// full the further ones wait for a free place, so none is lost.
class CallNoticeStack : public QObject
{
    Q_OBJECT
public:
    static constexpr int Width = 300;
    static constexpr int Height = 100;

    explicit CallNoticeStack(QObject *parent = nullptr);
    ~CallNoticeStack() override;

    // Shows a notice; "<br>" in the text is a line break. The text is shown as plain text.
    void show(const QString &text);
    void setDisplayTime(int ms) { m_displayMs = ms; }
    // The notices on screen, bottom first, and those waiting.
    QList<QLabel *> visibleNotices() const;
    int waiting() const { return static_cast<int>(m_queue.size()); }
    // Every text shown so far, in order (for the tests).
    const QStringList &shownTexts() const { return m_shown; }
    // How many notices fit above each other on the screen.
    int capacity() const;

private:
    void showNext();
    void place();

    struct Slot {
        QPointer<QLabel> label;
        QTimer *timer = nullptr;
    };
    QList<Slot> m_slots;
    QList<QPointer<QLabel>> m_retired;
    QStringList m_queue;
    QStringList m_shown;
    int m_displayMs = 5000;
};
