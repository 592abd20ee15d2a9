#include "cpMoni.h"
#include "cpInfoText.h"

using namespace Capi;

CapiMonitor::CapiMonitor(QObject *parent) : QObject(parent) {}

CapiMonitor::~CapiMonitor()
{
    m_timer.reset();
    m_capi.reset();
}

QString CapiMonitor::errorString() const
{
    return m_errorString.isEmpty() ? QStringLiteral("OK") : m_errorString;
}

void CapiMonitor::copyError()
{
    m_error = m_capi ? m_capi->error() : m_error;
    m_errorString = m_capi ? m_capi->errorString() : m_errorString;
}

void CapiMonitor::stateChange(bool canReject, bool canChangeMode)
{
    if (onStateChange)
        onStateChange(canReject, canChangeMode);
}

void CapiMonitor::stopTimer()
{
    m_secondsToReject = 0;
    // Kept for the next call: it may be the timer whose tick is running now.
    if (m_timer)
        m_timer->stop();
}

QByteArray CapiMonitor::normalizedNumber(const CallingPartyNumber &n)
{
    QByteArray number = n.contents;
    if (number.isEmpty())
        return number;
    // Type of number (bits 4 to 6) 1: international, dialled from here with the prefix "00".
    if ((n.typeOfNumber & 0x70) == 0x10 && !number.startsWith('0'))
        number.prepend("00");
    else if ((n.typeOfNumber & 0x20) || ((n.typeOfNumber & 0x10) && !number.startsWith('0')))
        number.prepend('0');
    return number;
}

bool CapiMonitor::waitForCall(uint32_t aController, int aRejectTimeout)
{
    m_error = 0;
    m_errorString.clear();
    stopTimer();
    m_capi.reset();
    controller = aController;
    rejectTimeOut = aRejectTimeout;
    m_capi = std::make_unique<CapiApplication>(1, 2, 128);
    copyError();
    if (m_error != 0) {
        m_capi.reset();
        return false;
    }
    m_capi->onCapiEvent = [this](CapiConnection *c, const CapiMessage &m, bool &def) {
        handleEvent(c, m, def);
    };
    m_capi->onConnectionsCleared = [this] {
        if (onDoResetCapi)
            onDoResetCapi();
    };
    CallingPartyNumber number;
    number.screenIndicator = 0x80;
    CallingPartySubAddress sub;
    sub.typeOfSubAddress = 0x80;
    if (!m_capi->putMessage(CapiMsg::listenReq(controller, ListenInfoMask, ListenCipMask, 0,
                                               number.toStruct(), sub.toStruct()))) {
        copyError();
        m_capi.reset();
        stateChange(false, false);
    } else {
        stateChange(false, true);
    }
    return m_error == 0;
}

void CapiMonitor::handleEvent(CapiConnection *c, const CapiMessage &m, bool &defaultHandling)
{
    copyError();
    switch (m.wordCommand()) {
    case word(Connect, Ind): {
        const std::optional<ConnectInd> ind = ConnectInd::from(m);
        if (!c || !ind)
            return;
        c->tag = this;
        m_offered = c->id;
        m_answered = nullptr;
        const QByteArray calling = normalizedNumber(ind->callingPartyNumber);
        const QByteArray called = ind->calledPartyNumber.contents;
        m_lastRejectCause = 0xFFFF;
        uint16_t cause = 0xFFFF;
        if (onRejectCallQuestion)
            onRejectCallQuestion(calling, called, ind->cipValue, cause);
        if (cause != 0xFFFF) {
            rejectCall(cause);
        } else if (noDisturbMode) {
            rejectCall(0);
        } else if (rejectTimeOut <= 0) {
            rejectCall(1);
        } else {
            m_secondsToReject = rejectTimeOut;
            if (!m_timer) {
                m_timer = std::make_unique<QTimer>();
                connect(m_timer.get(), &QTimer::timeout, this, &CapiMonitor::tick);
            }
            m_timer->start(tickIntervalMs);
            m_capi->putMessage(CapiMsg::alertReq(c->plci()));
        }
        stateChange(cause == 0xFFFF && rejectTimeOut > 0 && !noDisturbMode, false);
        if (onIncomingCall)
            onIncomingCall(calling, called, ind->cipValue, CapiText::cipValueString(ind->cipValue));
        break;
    }
    case word(ConnectB3, Ind):
        defaultHandling = false;
        {
            CapiMessage resp = CapiMsg::connectB3Resp(m.address(), 2);
            resp.setNumber(m.number());
            m_capi->putMessage(resp);
        }
        m_capi->disconnect(c);
        stateChange(false, false);
        break;
    case word(Disconnect, Ind):
        stopTimer();
        if (onDisconnectInfo)
            onDisconnectInfo(m_lastRejectCause, m.reason());
        stateChange(false, true);
        break;
    case word(Listen, Conf):
        stateChange(false, true);
        break;
    default:
        break;
    }
}

void CapiMonitor::tick()
{
    if (--m_secondsToReject <= 0)
        rejectCall(1);
}

void CapiMonitor::rejectCall(uint16_t cause)
{
    if (!m_capi)
        return;
    CapiConnection *c = m_offered ? m_capi->connections().byId(m_offered) : nullptr;
    if (c && c->tag != this)
        c = nullptr;
    // Answered once already: the connection stays in state 1 until the network clears it.
    if (!c || c->state != StateDSetup || c == m_answered)
        return;
    m_answered = c;
    stateChange(false, false);
    stopTimer();
    m_lastRejectCause = cause;
    CapiMessage resp;
    if (cause == 0) {
        BProtocol b;
        b.b1Protocol = 1;
        b.b2Protocol = 1;
        b.b3Protocol = 0;
        resp = CapiMsg::connectResp(c->plci(), 0, b.toStruct());
    } else {
        resp = CapiMsg::connectResp(c->plci(), cause);
    }
    // The answer to the call's CONNECT_IND, also when it is sent later by the timer.
    resp.setNumber(c->connectIndNumber);
    m_capi->putMessage(resp);
    copyError();
}

bool CapiMonitor::resetCapi()
{
    if (!m_capi)
        return false;
    const bool ok = m_capi->reset(true);
    copyError();
    return ok;
}
