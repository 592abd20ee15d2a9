/*
 * Brings calls from two sources, the m_capi callback and the router's call monitor, to
 * incomingCall(), which has m_callerId handle them, shows the notice and emits callHandled().
 * Calls from the router pass through queueCall() first: they are handled at once while the time
 * budget of the current turn lasts, and the rest wait for drainTurn(). During such a turn lookup()
 * remembers the names it found. The router's client is rebuilt when its settings change, and a
 * status bar label reports when it is not connected.
 */
#include "callService.h"

#include "base/localizer.h"
#include "base/settings.h"

#include <QLabel>
#include <QStatusBar>

CallService::CallService(Settings &settings, CallerId::Lookup lookup, const QString &logFile,
                         QObject *parent)
    : QObject(parent), m_settings(settings), m_lookup(std::move(lookup)),
      m_callerId(
          settings, [this](const QString &number) { return this->lookup(number); }, logFile)
{
    m_drain.setSingleShot(true);
    // An interval of 0 fires as soon as control is back in the event loop, after the handler that
    // queued the calls has returned.
    m_drain.setInterval(0);
    connect(&m_drain, &QTimer::timeout, this, &CallService::drainTurn);
    m_capi.onIncomingCall = [this](const QByteArray &calling, const QByteArray &called, uint16_t,
                                   const QString &) {
        incomingCall(QString::fromLatin1(calling), QString::fromLatin1(called),
                     QStringLiteral("n/a"));
    };
}

CallService::~CallService() = default;

void CallService::start()
{
    m_capi.waitForCall(1, 0);
    applyNetworkSettings();
}

void CallService::applyNetworkSettings()
{
    const QString host = m_settings.text(Keys::CallMonitorHost).trimmed();
    const bool enabled = m_settings.boolean(Keys::CallMonitorEnabled) && !host.isEmpty();
    const int port = m_settings.integer(Keys::CallMonitorPort, 1, 65535);
    const QString config = QStringLiteral("%1:%2").arg(host).arg(port);
    // Unchanged settings keep the running connection.
    if (enabled && m_network && config == m_networkConfig)
        return;
    // The old client goes silently, as its destructor emits no disconnected(); that is why both
    // paths below update the status themselves.
    m_network.reset();
    m_networkConfig = config;
    if (!enabled) {
        updateNetworkStatus();
        return;
    }
    m_network = std::make_unique<CallMonitorClient>();
    connect(m_network.get(), &CallMonitorClient::connected, this,
            &CallService::updateNetworkStatus);
    connect(m_network.get(), &CallMonitorClient::disconnected, this,
            &CallService::updateNetworkStatus);
    connect(m_network.get(), &CallMonitorClient::ring, this,
            [this](const QString &caller, const QString &callee) {
                // Translated for each call, so a change of language applies without a new
                // connection.
                queueCall(caller, callee, translate("stringCallerUnknown", "unbekannt"));
            });
    m_network->start(host, static_cast<quint16>(port));
    updateNetworkStatus();
}

void CallService::attachStatusBar(QStatusBar *bar)
{
    if (m_status || !bar)
        return;
    m_status = new QLabel(bar);
    // A status panel: its text is composed here, not taken from the window's language section.
    m_status->setObjectName(QStringLiteral("statusPanelCallMonitor"));
    bar->addPermanentWidget(m_status);
    // Another language: the text again.
    connect(&Localizer::instance(), &Localizer::activated, m_status,
            [this] { updateNetworkStatus(); });
    updateNetworkStatus();
}

void CallService::updateNetworkStatus()
{
    const bool up = networkConnected();
    if (m_status) {
        m_status->setText(translate("messageCallMonitorNotConnected",
                                    "Anrufmonitor des Routers nicht verbunden"));
        m_status->setToolTip(m_networkConfig);
        // Shown only while a client exists without a connection; with the monitor switched off the
        // label stays hidden.
        m_status->setVisible(m_network && !up);
    }
    // Emitted on each update, also when the state is the same, for instance after a change of
    // language.
    Q_EMIT networkStateChanged(up);
}

CallerId::Call CallService::incomingCall(const QString &calling, const QString &called,
                                         const QString &withheldName)
{
    const CallerId::Call call = m_callerId.handle(calling, called, withheldName);
    // A call without a notice opens no window but is still reported by callHandled().
    if (!call.notice.isEmpty())
        m_notices.show(call.notice);
    Q_EMIT callHandled(call);
    return call;
}

QString CallService::lookup(const QString &number)
{
    if (!m_lookup)
        return QString();
    // Outside a turn each call asks m_lookup afresh. Within one, a repeated number is answered
    // from m_names, including an empty name.
    if (m_turnOpen) {
        const auto it = m_names.constFind(number);
        if (it != m_names.constEnd())
            return *it;
    }
    const QString name = m_lookup(number); // a failure is not remembered
    if (m_turnOpen)
        m_names.insert(number, name);
    return name;
}

void CallService::beginTurn()
{
    // Further calls in the same turn share the clock and budget started by the first.
    if (m_turnOpen)
        return;
    m_turnOpen = true;
    m_turn.start();
    m_drain.start();
}

void CallService::queueCall(const QString &calling, const QString &called,
                            const QString &withheldName)
{
    beginTurn();
    // Once calls are waiting, new ones must queue behind them even if budget is left, or they
    // would overtake. If the third of five calls uses up the budget, the fourth and fifth are
    // queued.
    if (m_pending.isEmpty() && m_turn.elapsed() < m_budgetMs)
        incomingCall(calling, called, withheldName);
    else
        m_pending.append({calling, called, withheldName});
}

void CallService::drainTurn()
{
    // A turn of its own: the names found in the last one may have changed since.
    m_names.clear();
    m_turn.start();
    // The time is checked between calls, so one slow lookup can exceed the budget but is not cut
    // off.
    while (!m_pending.isEmpty() && m_turn.elapsed() < m_budgetMs) {
        const Pending p = m_pending.takeFirst();
        incomingCall(p.calling, p.called, p.withheldName);
    }
    // Must be cleared before beginTurn(), which returns at once while a turn is open and would
    // leave the remaining calls without a timer. The new turn lets the event loop run in between.
    m_turnOpen = false;
    m_names.clear();
    if (!m_pending.isEmpty())
        beginTurn();
}
