#pragma once

#include "cpConst.h"
#include "cpStruct.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

// One CAPI 2.0 message: the 8-byte header (total length, application id, command, subcommand,
// message number; all little-endian) and the parameters of its kind in the standard's order.
// Messages are built from typed parameters (the CapiMsg builders below) and parsed from received
// bytes; every received field is checked against the message's own length and the bytes at hand.
class CapiMessage
{
public:
    enum class Kind : uint8_t { Byte, Word, Dword, Qword, Struct };
    struct Value {
        Kind kind = Kind::Dword;
        uint64_t number = 0;
        CapiStruct data;
    };

    CapiMessage() = default;
    CapiMessage(uint8_t command, uint8_t subcommand, QList<Value> values, uint16_t number = 0);

    // The parameter layout of a message kind; empty for a kind the layer does not know.
    // `optionalTail` is how many of the last fields may be missing (DATA_B3's 64-bit pointer).
    static QList<Kind> layout(uint16_t wordCommand, int *optionalTail = nullptr);

    // Parses a received message from `size` bytes. nullopt with `error` set when the header or
    // any field reaches past the message's length or the bytes given, or the length is below 8.
    // A message of a kind without a layout is kept whole with its raw parameter bytes.
    static std::optional<CapiMessage> parse(const char *bytes, size_t size,
                                            QString *error = nullptr);
    // The complete message as it is put to the driver; the length field is computed.
    QByteArray encode() const;

    uint16_t appId() const { return m_appId; }
    void setAppId(uint16_t id) { m_appId = id; }
    uint8_t command() const { return m_command; }
    uint8_t subcommand() const { return m_subcommand; }
    uint16_t wordCommand() const { return Capi::word(m_command, m_subcommand); }
    uint16_t number() const { return m_number; }
    void setNumber(uint16_t n) { m_number = n; }
    // Whether the parameters were parsed into fields (the kind has a layout).
    bool isKnown() const { return m_known; }
    const QList<Value> &values() const { return m_values; }
    // The raw parameter bytes of a message of an unknown kind.
    const QByteArray &rawParameters() const { return m_raw; }

    // Field i as a number or a struct; 0 or the empty struct when there is no such field.
    uint64_t numberAt(int i) const;
    CapiStruct structAt(int i) const;

    // The first parameter: controller, PLCI or NCCI, as the kind has it.
    uint32_t address() const { return static_cast<uint32_t>(numberAt(0)); }
    // The Info of a confirmation (DATA_B3_CONF: the one after the data handle); 0 otherwise.
    uint16_t info() const;
    // The reason of DISCONNECT_IND and DISCONNECT_B3_IND; 0 otherwise.
    uint16_t reason() const;
    // The text of the kind, for the log ("CONNECT_IND").
    static QString name(uint16_t wordCommand);

private:
    uint16_t m_appId = 0;
    uint8_t m_command = 0;
    uint8_t m_subcommand = 0;
    uint16_t m_number = 0;
    bool m_known = false;
    QList<Value> m_values;
    QByteArray m_raw;
};

// CONNECT_IND as the monitor reads it.
struct ConnectInd {
    uint32_t plci = 0;
    uint16_t cipValue = 0;
    CallingPartySubAddress calledPartyNumber; // type octet and digits
    CallingPartyNumber callingPartyNumber;
    CallingPartySubAddress calledPartySubAddress, callingPartySubAddress;
    CapiStruct bc, llc, hlc, additionalInfo;
    static std::optional<ConnectInd> from(const CapiMessage &m);
};

// The messages the layer sends, in the standard's parameter order.
namespace CapiMsg {
using V = CapiMessage::Value;
inline V dword(uint32_t n)
{
    return {CapiMessage::Kind::Dword, n, {}};
}
inline V word(uint16_t n)
{
    return {CapiMessage::Kind::Word, n, {}};
}
inline V qword(uint64_t n)
{
    return {CapiMessage::Kind::Qword, n, {}};
}
inline V st(const CapiStruct &s = {})
{
    return {CapiMessage::Kind::Struct, 0, s};
}

CapiMessage listenReq(uint32_t controller, uint32_t infoMask, uint32_t cipMask, uint32_t cipMask2,
                      const CapiStruct &callingNumber, const CapiStruct &callingSubAddress);
CapiMessage connectReq(uint32_t controller, uint16_t cip, const CapiStruct &called,
                       const CapiStruct &calling, const CapiStruct &calledSub,
                       const CapiStruct &callingSub, const CapiStruct &bProtocol,
                       const CapiStruct &bc, const CapiStruct &llc, const CapiStruct &hlc,
                       const CapiStruct &additionalInfo);
CapiMessage connectResp(uint32_t plci, uint16_t reject, const CapiStruct &bProtocol = {},
                        const CapiStruct &connectedNumber = {},
                        const CapiStruct &connectedSubAddress = {}, const CapiStruct &llc = {},
                        const CapiStruct &additionalInfo = {});
CapiMessage connectActiveResp(uint32_t plci);
CapiMessage connectB3Req(uint32_t plci, const CapiStruct &ncpi = {});
CapiMessage connectB3Resp(uint32_t ncci, uint16_t reject, const CapiStruct &ncpi = {});
CapiMessage connectB3ActiveResp(uint32_t ncci);
CapiMessage connectB3T90ActiveResp(uint32_t ncci);
CapiMessage dataB3Req(uint32_t ncci, uint32_t data, uint16_t length, uint16_t handle,
                      uint16_t flags, uint64_t data64 = 0);
CapiMessage dataB3Resp(uint32_t ncci, uint16_t handle);
CapiMessage disconnectB3Req(uint32_t ncci, const CapiStruct &ncpi = {});
CapiMessage disconnectB3Resp(uint32_t ncci);
CapiMessage disconnectReq(uint32_t plci, const CapiStruct &additionalInfo = {});
CapiMessage disconnectResp(uint32_t plci);
CapiMessage infoResp(uint32_t address);
CapiMessage alertReq(uint32_t plci, const CapiStruct &additionalInfo = {});
CapiMessage facilityReq(uint32_t address, uint16_t selector, const CapiStruct &parameter = {});
CapiMessage facilityResp(uint32_t address, uint16_t selector, const CapiStruct &parameter = {});
CapiMessage resetB3Resp(uint32_t ncci);
} // namespace CapiMsg
