#pragma once

#include "cpConnec.h"
#include "cpMsg.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

class CapiCallBack;

// The CAPI application: registers with the driver, receives messages on a thread of its own and
// hands each one to the main thread, which the thread waits for; keeps the connection table and
// answers indications with the responses the standard requires. Construction does not fail: the
// outcome is in error() (0, a CAPI Info or Reason value, or 0x9000 + library state).
class CapiApplication : public QObject
{
    Q_OBJECT
public:
    CapiApplication(unsigned maxLogicalConnections, unsigned maxBDataBlocks, unsigned maxBDataLen,
                    QObject *parent = nullptr);
    ~CapiApplication() override;

    // Runs on the main thread for every confirmation and indication; `defaultHandling` may be
    // cleared to suppress the default response (see dispatch()).
    std::function<void(CapiConnection *, const CapiMessage &, bool &defaultHandling)> onCapiEvent;
    // After the dispatch in which the last connection ended (a deferred call: reset() is allowed).
    std::function<void()> onConnectionsCleared;

    CapiConnections &connections() { return m_connections; }
    uint32_t error() const { return m_error; }
    void setError(uint32_t e) { m_error = e; }
    // The error as four upper-case hexadecimal digits; empty when 0.
    QString capiError() const;
    // The error's text; empty when 0.
    QString errorString() const;
    bool isRegistered() const { return m_registered; }
    uint16_t applicationId() const { return static_cast<uint16_t>(m_applId); }
    // Whether a dispatch runs on the main thread now.
    bool isDispatching() const { return m_dispatching || m_synchronizing; }

    // Release and register again (unloading the library first when asked). Refused (false,
    // nothing changed) during a dispatch or while a connection exists.
    bool reset(bool unloadLibrary);
    // Sends the message with this application's id; false with error() on failure.
    bool putMessage(CapiMessage message);
    // Clears the connection (DISCONNECT_B3_REQ when B3 is active, else DISCONNECT_REQ); false
    // when it is gone or the request failed.
    bool disconnect(CapiConnection *&connection);

    // Decodes and handles one received message, as the receiving thread has it done on the main
    // thread. A message that does not parse is dropped and its reason kept in lastParseError().
    void dispatch(const QByteArray &bytes);
    QString lastParseError() const { return m_parseError; }

private:
    friend class CapiCallBack;
    void registerApplication();
    void release();
    void handleIndication(CapiMessage &m);
    void handleConfirmation(CapiMessage &m);
    void fire(CapiConnection *c, const CapiMessage &m, bool &defaultHandling);

    unsigned m_maxLogical, m_maxBlocks, m_maxLen;
    unsigned m_applId = 0;
    bool m_registered = false;
    uint32_t m_error = 0;
    CapiConnections m_connections;
    std::unique_ptr<CapiCallBack> m_thread;
    bool m_dispatching = false;
    std::atomic<bool> m_synchronizing{false};
    // Bumped at each release, so that a message fetched before it is not handled after it.
    int m_generation = 0;
    QString m_parseError;
};
