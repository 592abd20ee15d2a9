#pragma once

#include "cpHand.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

// The incoming-call monitor: listens for calls on a controller, decides per call whether to
// ignore it, reject it, let it ring for a while or take and clear it, and reports the call.
class CapiMonitor : public QObject
{
    Q_OBJECT
public:
    explicit CapiMonitor(QObject *parent = nullptr);
    ~CapiMonitor() override;

    uint32_t controller = 1;
    int rejectTimeOut = 0;
    bool noDisturbMode = false;
    // The countdown's tick (one second; shorter in the tests).
    int tickIntervalMs = 1000;

    // Before the decision; aRejectCause comes in as 0xFFFF and may be set.
    std::function<void(const QByteArray &calling, const QByteArray &called, uint16_t cip,
                       uint16_t &rejectCause)>
        onRejectCallQuestion;
    // After the decision.
    std::function<void(const QByteArray &calling, const QByteArray &called, uint16_t cip,
                       const QString &cipName)>
        onIncomingCall;
    std::function<void(bool userCanReject, bool userCanChangeNoDisturbMode)> onStateChange;
    std::function<void(uint16_t rejectCause, uint16_t disconnectReason)> onDisconnectInfo;
    std::function<void()> onDoResetCapi;

    // Starts listening; true when no error occurred.
    bool waitForCall(uint32_t controller, int rejectTimeout);
    // Answers the offered call: 0 takes it (and clears it at once), 1 ignores it, others reject.
    void rejectCall(uint16_t cause);
    void clearCall() { rejectCall(0); }
    bool resetCapi();

    uint32_t error() const { return m_error; }
    // "OK" when the application has no error text.
    QString errorString() const;
    uint16_t lastRejectCause() const { return m_lastRejectCause; }
    int secondsToReject() const { return m_secondsToReject; }
    CapiApplication *application() const { return m_capi.get(); }

    // The calling number as it would be dialled here: "0" in front of a national or
    // network-specific number (type octet bit 0x20), "00" in front of an international one (type
    // 1) not starting with 0, so that it matches a contact stored with "+".
    static QByteArray normalizedNumber(const CallingPartyNumber &n);

private:
    void handleEvent(CapiConnection *c, const CapiMessage &m, bool &defaultHandling);
    void tick();
    void stopTimer();
    void copyError();
    void stateChange(bool canReject, bool canChangeMode);

    std::unique_ptr<CapiApplication> m_capi;
    std::unique_ptr<QTimer> m_timer;
    uint32_t m_error = 0;
    QString m_errorString;
    uint16_t m_lastRejectCause = 0xFFFF;
    int m_secondsToReject = 0;
    // The call answered last (compared, never followed).
    const CapiConnection *m_answered = nullptr;
    // The id of the connection of the call offered last: the one the decision and the countdown
    // answer, also while an earlier call of this monitor is still being cleared.
    uint32_t m_offered = 0;
};
