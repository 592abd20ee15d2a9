#pragma once

#include "callMonitorClient.h"
#include "callNotice.h"
#include "callerId.h"
#include "cpMoni.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <memory>

class QLabel;
class QStatusBar;
class Settings;

// Caller identification as the program runs it: the ISDN monitor (when the CAPI library loads),
// the network call monitor (when enabled in section callmonitor), and for each incoming call the
// lookup, the notice and the log line.
class CallService : public QObject
{
    Q_OBJECT
public:
    CallService(Settings &settings, CallerId::Lookup lookup, const QString &logFile,
                QObject *parent = nullptr);
    ~CallService() override;

    // Starts listening on ISDN controller 1 (silently nothing without the library) and the
    // network monitor when it is enabled.
    void start();
    // Follows the callmonitor settings: stops the client, starts it again when enabled.
    void applyNetworkSettings();

    // Handles one incoming call as both monitors report it.
    CallerId::Call incomingCall(const QString &calling, const QString &called,
                                const QString &withheldName);
    // The router's calls: handled at once while a turn of the event loop has time left (its
    // budget), otherwise queued and handled in the next turns, in order, so that a flood of
    // calls never holds the window for longer than the budget. Every call is handled and logged.
    void queueCall(const QString &calling, const QString &called, const QString &withheldName);
    int queuedCalls() const { return static_cast<int>(m_pending.size()); }
    // The time a turn of the event loop may spend on calls (30 ms).
    void setTurnBudget(int ms) { m_budgetMs = ms; }

    // Puts a field into the status bar that says the router's call monitor is not connected; it
    // shows while the network monitor is switched on and has no connection.
    void attachStatusBar(QStatusBar *bar);
    QLabel *networkStatus() const { return m_status; }
    bool networkConnected() const { return m_network && m_network->isConnected(); }

    CallNoticeStack &notices() { return m_notices; }
    CapiMonitor &capiMonitor() { return m_capi; }
    CallMonitorClient *networkMonitor() const { return m_network.get(); }
    bool isdnListening() const { return m_capi.application() != nullptr; }

Q_SIGNALS:
    void callHandled(const CallerId::Call &call);
    // The network monitor got or lost its connection, or was switched on or off.
    void networkStateChanged(bool connected);

private:
    void updateNetworkStatus();
    void beginTurn();
    void drainTurn();
    // The lookup, remembering the names found during one turn: a flood of calls from one
    // number asks the store once per turn.
    QString lookup(const QString &number);

    struct Pending {
        QString calling, called, withheldName;
    };

    Settings &m_settings;
    CallerId::Lookup m_lookup;
    CallerId m_callerId;
    QList<Pending> m_pending;
    QHash<QString, QString> m_names; // of this turn
    QElapsedTimer m_turn;
    bool m_turnOpen = false;
    QTimer m_drain;
    int m_budgetMs = 30;
    CallNoticeStack m_notices;
    CapiMonitor m_capi;
    std::unique_ptr<CallMonitorClient> m_network;
    QString m_networkConfig;
    QPointer<QLabel> m_status;
};
