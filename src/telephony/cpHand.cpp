/*
 * Registers a CAPI application, receives its messages and keeps the state of its connections in
 * step with them. A receive thread fetches one message at a time and queues it to the main thread,
 * where dispatch() parses it and passes it to handleIndication() or handleConfirmation(). These
 * update the connection table, send responses and follow-up requests, and report the message
 * through fire(). release() stops the thread before it gives up the application number, and a
 * generation count discards messages still queued from an earlier registration.
 */
#include "cpHand.h"
#include "cpDll.h"
#include "cpInfoText.h"

#include <QDebug>
#include <QPointer>
#include <QSemaphore>
#include <QThread>
#include <sys/time.h>

using namespace Capi;

// Waits for messages of the application, fetches each and has the application handle it on the
// main thread, waiting until that is done. The wait times out every 200 ms so that a stop is seen
// without a message to wake it.
class CapiCallBack : public QThread
{
public:
    CapiCallBack(CapiApplication *app, unsigned applId, int generation)
        : m_app(app), m_applId(applId), m_generation(generation)
    {
    }
    void stop() { m_stop = true; }

protected:
    void run() override
    {
        // The loop works on its own copy of the table, but the pointers in it still need the
        // library to stay loaded until the thread has ended. That is why reset() calls release()
        // before unload().
        const CapiLibrary::Functions f = CapiLibrary::instance().functions();
        while (!m_stop) {
            timeval timeout{0, 200000};
            const unsigned waited = f.waitForMessage(m_applId, &timeout);
            if (m_stop)
                return;
            if (waited != 0)
                continue;
            unsigned char *p = nullptr;
            if (f.getMessage(m_applId, &p) != 0 || !p)
                continue;
            // The first two bytes hold the length, low byte first: 0x2C 0x01 gives 300. The bytes
            // are copied because the handling runs later on another thread, and at least the 8
            // header bytes are taken even if the length says less.
            const int length = p[0] | p[1] << 8;
            const QByteArray bytes(reinterpret_cast<const char *>(p), std::max(length, 8));
            auto done = std::make_shared<QSemaphore>();
            m_app->m_synchronizing = true;
            QPointer<CapiApplication> app = m_app;
            const int generation = m_generation;
            QMetaObject::invokeMethod(
                m_app,
                [app, bytes, done, generation] {
                    // Handling queued before release() carries the old generation and is skipped,
                    // even if the application has registered again by the time it runs.
                    if (app && app->m_generation == generation) {
                        app->dispatch(bytes);
                        // Cleared here, on the main thread, so that a reset asked for right
                        // after the dispatch is not refused while this thread wakes up.
                        app->m_synchronizing = false;
                    }
                    done->release();
                },
                Qt::QueuedConnection);
            // release() blocks the main thread while it waits for this one, so the queued handling
            // cannot run then. Looking at m_stop every 100 ms ends that mutual wait.
            while (!done->tryAcquire(1, 100))
                if (m_stop)
                    break;
            m_app->m_synchronizing = false;
        }
    }

private:
    CapiApplication *m_app;
    unsigned m_applId;
    int m_generation;
    std::atomic<bool> m_stop{false};
};

CapiApplication::CapiApplication(unsigned maxLogicalConnections, unsigned maxBDataBlocks,
                                 unsigned maxBDataLen, QObject *parent)
    : QObject(parent), m_maxLogical(maxLogicalConnections), m_maxBlocks(maxBDataBlocks),
      m_maxLen(maxBDataLen)
{
    registerApplication();
}

CapiApplication::~CapiApplication()
{
    release();
}

QString CapiApplication::capiError() const
{
    return m_error ? CapiText::hex4(m_error) : QString();
}

QString CapiApplication::errorString() const
{
    if (m_error == 0)
        return QString();
    // 0x9002, for example, is library state 2, NotFound; smaller codes are looked up as CAPI
    // errors.
    if (m_error >= LibraryStateError)
        return CapiLibrary::instance().stateText(static_cast<int>(m_error - LibraryStateError));
    return CapiText::errorText(m_error);
}

// Sets m_error on each path, to the library state, the driver's code or 0; reset() takes its
// result from that.
void CapiApplication::registerApplication()
{
    CapiLibrary &lib = CapiLibrary::instance();
    if (lib.state() != CapiLibrary::Loaded)
        lib.load();
    if (lib.state() != CapiLibrary::Loaded) {
        m_error = LibraryStateError + lib.state();
        return;
    }
    unsigned id = 0;
    const unsigned r = lib.functions().registerAppl(m_maxLogical, m_maxBlocks, m_maxLen, &id);
    if (r != 0) {
        m_error = r;
        return;
    }
    m_error = 0;
    m_applId = id;
    m_registered = true;
    m_thread = std::make_unique<CapiCallBack>(this, id, m_generation);
    m_thread->start();
}

// Does nothing when not registered, so the destructor can call it after a failed registration or
// an earlier release.
void CapiApplication::release()
{
    if (!m_registered)
        return;
    ++m_generation;
    if (m_thread) {
        m_thread->stop();
        m_thread->wait(4000);
        m_thread.reset();
    }
    m_synchronizing = false;
    const CapiLibrary::Functions &f = CapiLibrary::instance().functions();
    if (f.release) {
        const unsigned r = f.release(m_applId);
        if (r != 0)
            m_error = r;
    }
    m_registered = false;
}

bool CapiApplication::reset(bool unloadLibrary)
{
    if (isDispatching() || m_connections.count() > 0)
        return false;
    try {
        release();
        if (unloadLibrary)
            CapiLibrary::instance().unload();
        registerApplication();
    } catch (...) {
        return false;
    }
    return m_error == 0;
}

// Clears m_error before sending, so a caller that wants to report another code must set it after
// this call.
bool CapiApplication::putMessage(CapiMessage message)
{
    m_error = 0;
    if (!m_registered) {
        m_error = 0x1101; // illegal application number
        return false;
    }
    message.setAppId(static_cast<uint16_t>(m_applId));
    QByteArray bytes = message.encode();
    const unsigned r = CapiLibrary::instance().functions().putMessage(
        m_applId, reinterpret_cast<unsigned char *>(bytes.data()));
    if (r != 0)
        m_error = r;
    return r == 0;
}

// Sends just the first step of the teardown. From StateB3Active that is DISCONNECT_B3_REQ; when
// the matching indication arrives, handleIndication() sees ClearedHere and by default sends
// DISCONNECT_REQ, and DISCONNECT_IND then frees the connection. An idle connection sends nothing
// and gives true; one no longer in the table gives false.
bool CapiApplication::disconnect(CapiConnection *&connection)
{
    m_error = 0;
    if (!m_connections.validate(connection))
        return false;
    switch (connection->state) {
    case StateB3Active:
        connection->disconnectType = ClearedHere;
        putMessage(CapiMsg::disconnectB3Req(connection->ncci));
        break;
    case StateDSetup:
    case StateDActive:
    case StateB3Setup:
    case StateB3ClearingConfirmed:
    case StateB3Cleared:
        connection->disconnectType = ClearedHere;
        putMessage(CapiMsg::disconnectReq(connection->plci()));
        break;
    default:
        break;
    }
    return m_error == 0;
}

// c is null when no connection matches the message. defaultHandling comes in as true; a handler
// that sets it to false takes over the follow-up message itself.
void CapiApplication::fire(CapiConnection *c, const CapiMessage &m, bool &defaultHandling)
{
    if (onCapiEvent)
        onCapiEvent(c, m, defaultHandling);
}

void CapiApplication::dispatch(const QByteArray &bytes)
{
    QString error;
    std::optional<CapiMessage> m = CapiMessage::parse(bytes.constData(), bytes.size(), &error);
    if (!m) {
        m_parseError = error;
        qWarning().noquote() << "CAPI message dropped:" << error;
        return;
    }
    m_dispatching = true;
    try {
        if (m->subcommand() == Conf)
            handleConfirmation(*m);
        else if (m->subcommand() == Ind)
            handleIndication(*m);
    } catch (...) {
        // A handler's failure must not stop the receiving of further messages.
    }
    // Reached after a throwing handler too, since the catch takes everything, so the flag is not
    // left set.
    m_dispatching = false;
}

// Most indications are answered before the event, so a slow handler does not delay the response.
// CONNECT_B3_IND and DATA_B3_IND are answered after it, and only while def is still true, so the
// handler can send its own response.
void CapiApplication::handleIndication(CapiMessage &m)
{
    bool def = true;
    const uint32_t addr = m.address();
    // A response carries the message number of the indication it answers.
    const auto respond = [this, &m](CapiMessage r) {
        r.setNumber(m.number());
        return putMessage(std::move(r));
    };
    CapiConnection *c = nullptr;
    switch (m.command()) {
    case Connect:
        c = m_connections.createConnection();
        c->connectType = Incoming;
        c->state = StateDSetup;
        c->setPlci(addr);
        // No response is sent here. The number is kept because the CONNECT_RESP may follow after
        // this message object is gone.
        c->connectIndNumber = m.number();
        fire(c, m, def);
        break;
    case ConnectActive:
        c = m_connections.byPlci(addr);
        if (c)
            c->state = StateDActive;
        respond(CapiMsg::connectActiveResp(addr));
        fire(c, m, def);
        // validate() comes before the type is read, because the handler may have freed the
        // connection. Only outgoing calls go on to request the B3 connection.
        if (def && c && m_connections.validate(c) && c->connectType == Outgoing)
            putMessage(CapiMsg::connectB3Req(addr));
        break;
    case Disconnect: {
        c = m_connections.byPlci(addr);
        if (!c) {
            respond(CapiMsg::disconnectResp(addr));
            break;
        }
        c->state = StateIdle;
        const uint16_t reason = m.reason();
        respond(CapiMsg::disconnectResp(addr));
        // Set after respond(), whose putMessage() clears m_error, so that the handler finds the
        // disconnect reason there.
        m_error = reason;
        fire(c, m, def);
        m_connections.freeConnection(c);
        // Queued, so the callback for the last connection runs after this dispatch has returned.
        if (m_connections.count() == 0 && onConnectionsCleared) {
            QPointer<CapiApplication> self = this;
            QMetaObject::invokeMethod(
                this,
                [self] {
                    if (self && self->onConnectionsCleared)
                        self->onConnectionsCleared();
                },
                Qt::QueuedConnection);
        }
        break;
    }
    case Info:
        c = m_connections.byPlci(addr);
        respond(CapiMsg::infoResp(addr));
        fire(c, m, def);
        break;
    case Facility:
        respond(CapiMsg::facilityResp(addr, static_cast<uint16_t>(m.numberAt(1))));
        fire(nullptr, m, def);
        break;
    case ConnectB3:
        // The low 16 bits of an NCCI are its PLCI: 0x00010101 belongs to PLCI 0x0101.
        c = m_connections.byPlci(addr & 0xFFFF);
        if (c) {
            c->state = StateB3Setup;
            c->ncci = addr;
        }
        fire(c, m, def);
        if (def)
            respond(CapiMsg::connectB3Resp(addr, 0));
        break;
    case ConnectB3Active:
        c = m_connections.byNcci(addr);
        if (c)
            c->state = StateB3Active;
        respond(CapiMsg::connectB3ActiveResp(addr));
        fire(c, m, def);
        break;
    case DisconnectB3: {
        c = m_connections.byNcci(addr);
        bool clearedHere = false;
        if (c) {
            c->state = StateB3Cleared;
            if (c->disconnectType == NotCleared)
                c->disconnectType = ClearedRemote;
            // Read before the event, because the handler may free c.
            clearedHere = c->disconnectType == ClearedHere;
        }
        respond(CapiMsg::disconnectB3Resp(addr));
        fire(c, m, def);
        if (def && clearedHere && m_connections.validate(c))
            putMessage(CapiMsg::disconnectReq(c->plci()));
        break;
    }
    case DataB3:
        c = m_connections.byNcci(addr);
        fire(c, m, def);
        if (def)
            respond(CapiMsg::dataB3Resp(addr, static_cast<uint16_t>(m.numberAt(3))));
        break;
    case ResetB3:
        c = m_connections.byNcci(addr);
        respond(CapiMsg::resetB3Resp(addr));
        fire(c, m, def);
        break;
    case ConnectB3T90Active:
        c = m_connections.byNcci(addr);
        respond(CapiMsg::connectB3T90ActiveResp(addr));
        fire(c, m, def);
        break;
    default:
        fire(nullptr, m, def);
        break;
    }
}

void CapiApplication::handleConfirmation(CapiMessage &m)
{
    bool def = true;
    m_error = 0;
    const uint16_t info = m.info();
    // Codes up to 0x00FF count as success: 0x0001 passes, 0x1101 is an error.
    const bool failed = info > 0x00FF;
    if (failed)
        m_error = info;
    const uint32_t addr = m.address();
    CapiConnection *c = nullptr;
    switch (m.command()) {
    case Connect:
        // The connection gets its PLCI only from this confirmation, so it is found by its id; the
        // CONNECT_REQ must have carried that id as its message number.
        c = m_connections.byId(m.number());
        if (c) {
            if (failed) {
                c->state = StateIdle;
            } else {
                c->state = StateDSetup;
                c->setPlci(addr);
            }
        }
        fire(c, m, def);
        // The handler still sees the failed connection; it is freed afterwards unless the handler
        // has done so.
        if (failed && m_connections.validate(c))
            m_connections.freeConnection(c);
        break;
    case ConnectB3:
        c = m_connections.byPlci(addr & 0xFFFF);
        if (c) {
            if (failed) {
                // When B3 fails, the whole connection is cleared. putMessage() overwrites m_error,
                // so the failure code is put back for the handler.
                putMessage(CapiMsg::disconnectReq(c->plci()));
                m_error = info;
            } else {
                c->state = StateB3Setup;
                c->ncci = addr;
            }
        }
        fire(c, m, def);
        break;
    case DisconnectB3:
        c = m_connections.byNcci(addr);
        if (c)
            c->state = StateB3ClearingConfirmed;
        fire(c, m, def);
        break;
    case DataB3:
    case ResetB3:
        fire(m_connections.byNcci(addr), m, def);
        break;
    case Alert:
    case Disconnect:
    case Info:
    case SelectBProtocol:
        // The state stays as it is here; after a DISCONNECT_REQ it changes when the indication
        // arrives.
        fire(m_connections.byPlci(addr), m, def);
        break;
    default:
        fire(nullptr, m, def);
        break;
    }
}
