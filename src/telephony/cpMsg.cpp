#include "cpMsg.h"

#include <QHash>

using namespace Capi;
using K = CapiMessage::Kind;

namespace {
struct Layout {
    QList<K> fields;
    int optionalTail = 0;
};

const QHash<uint16_t, Layout> &layouts()
{
    static const QHash<uint16_t, Layout> table = [] {
        const K D = K::Dword, W = K::Word, S = K::Struct, Q = K::Qword;
        QHash<uint16_t, Layout> t;
        t[word(Alert, Req)] = {{D, S}};
        t[word(Alert, Conf)] = {{D, W}};
        t[word(Connect, Req)] = {{D, W, S, S, S, S, S, S, S, S, S}};
        t[word(Connect, Conf)] = {{D, W}};
        t[word(Connect, Ind)] = {{D, W, S, S, S, S, S, S, S, S}};
        t[word(Connect, Resp)] = {{D, W, S, S, S, S, S}};
        t[word(ConnectActive, Ind)] = {{D, S, S, S}};
        t[word(ConnectActive, Resp)] = {{D}};
        t[word(ConnectB3, Req)] = {{D, S}};
        t[word(ConnectB3, Conf)] = {{D, W}};
        t[word(ConnectB3, Ind)] = {{D, S}};
        t[word(ConnectB3, Resp)] = {{D, W, S}};
        t[word(ConnectB3Active, Ind)] = {{D, S}};
        t[word(ConnectB3Active, Resp)] = {{D}};
        t[word(ConnectB3T90Active, Ind)] = {{D, S}};
        t[word(ConnectB3T90Active, Resp)] = {{D}};
        t[word(DataB3, Req)] = {{D, D, W, W, W, Q}, 1};
        t[word(DataB3, Conf)] = {{D, W, W}};
        t[word(DataB3, Ind)] = {{D, D, W, W, W, Q}, 1};
        t[word(DataB3, Resp)] = {{D, W}};
        t[word(DisconnectB3, Req)] = {{D, S}};
        t[word(DisconnectB3, Conf)] = {{D, W}};
        t[word(DisconnectB3, Ind)] = {{D, W, S}};
        t[word(DisconnectB3, Resp)] = {{D}};
        t[word(Disconnect, Req)] = {{D, S}};
        t[word(Disconnect, Conf)] = {{D, W}};
        t[word(Disconnect, Ind)] = {{D, W}};
        t[word(Disconnect, Resp)] = {{D}};
        t[word(Facility, Req)] = {{D, W, S}};
        t[word(Facility, Conf)] = {{D, W, W, S}};
        t[word(Facility, Ind)] = {{D, W, S}};
        t[word(Facility, Resp)] = {{D, W, S}};
        t[word(Info, Conf)] = {{D, W}};
        t[word(Info, Ind)] = {{D, W, S}};
        t[word(Info, Resp)] = {{D}};
        t[word(Listen, Req)] = {{D, D, D, D, S, S}};
        t[word(Listen, Conf)] = {{D, W}};
        t[word(ResetB3, Conf)] = {{D, W}};
        t[word(ResetB3, Ind)] = {{D, S}};
        t[word(ResetB3, Resp)] = {{D}};
        t[word(SelectBProtocol, Conf)] = {{D, W}};
        return t;
    }();
    return table;
}

int sizeOf(K k)
{
    switch (k) {
    case K::Byte:
        return 1;
    case K::Word:
        return 2;
    case K::Dword:
        return 4;
    case K::Qword:
        return 8;
    case K::Struct:
        break;
    }
    return 0;
}

uint64_t readLe(const char *p, int n)
{
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = v << 8 | static_cast<uint8_t>(p[i]);
    return v;
}

void writeLe(QByteArray &out, uint64_t v, int n)
{
    for (int i = 0; i < n; ++i)
        out.append(static_cast<char>(v >> (8 * i) & 0xFF));
}
} // namespace

CapiMessage::CapiMessage(uint8_t command, uint8_t subcommand, QList<Value> values, uint16_t number)
    : m_command(command), m_subcommand(subcommand), m_number(number), m_known(true),
      m_values(std::move(values))
{
}

QList<K> CapiMessage::layout(uint16_t wordCommand, int *optionalTail)
{
    const auto it = layouts().constFind(wordCommand);
    if (optionalTail)
        *optionalTail = it == layouts().cend() ? 0 : it->optionalTail;
    return it == layouts().cend() ? QList<K>() : it->fields;
}

std::optional<CapiMessage> CapiMessage::parse(const char *bytes, size_t size, QString *error)
{
    const auto fail = [error](const QString &text) -> std::optional<CapiMessage> {
        if (error)
            *error = text;
        return std::nullopt;
    };
    if (!bytes || size < static_cast<size_t>(HeaderLength))
        return fail(QStringLiteral("message shorter than its header"));
    const int length = static_cast<int>(readLe(bytes, 2));
    if (length < HeaderLength)
        return fail(QStringLiteral("message length %1 below the header's 8 bytes").arg(length));
    if (static_cast<size_t>(length) > size)
        return fail(
            QStringLiteral("message length %1 beyond the %2 bytes received").arg(length).arg(size));
    CapiMessage m;
    m.m_appId = static_cast<uint16_t>(readLe(bytes + 2, 2));
    m.m_command = static_cast<uint8_t>(bytes[4]);
    m.m_subcommand = static_cast<uint8_t>(bytes[5]);
    m.m_number = static_cast<uint16_t>(readLe(bytes + 6, 2));
    const QByteArray body(bytes, length);
    int optional = 0;
    const QList<K> fields = layout(m.wordCommand(), &optional);
    if (fields.isEmpty()) {
        m.m_raw = body.mid(HeaderLength);
        return m;
    }
    m.m_known = true;
    int pos = HeaderLength;
    for (int i = 0; i < fields.size(); ++i) {
        const K k = fields[i];
        Value v;
        v.kind = k;
        if (pos >= length && i >= fields.size() - optional)
            break;
        if (k == K::Struct) {
            if (!CapiStruct::read(body, pos, length, v.data))
                return fail(QStringLiteral("%1: parameter %2 reaches past the message's %3 bytes")
                                .arg(name(m.wordCommand()))
                                .arg(i + 1)
                                .arg(length));
        } else {
            const int n = sizeOf(k);
            if (length - pos < n)
                return fail(QStringLiteral("%1: parameter %2 reaches past the message's %3 bytes")
                                .arg(name(m.wordCommand()))
                                .arg(i + 1)
                                .arg(length));
            v.number = readLe(body.constData() + pos, n);
            pos += n;
        }
        m.m_values.append(v);
    }
    return m;
}

QByteArray CapiMessage::encode() const
{
    QByteArray out;
    out.reserve(64);
    writeLe(out, 0, 2);
    writeLe(out, m_appId, 2);
    out.append(static_cast<char>(m_command));
    out.append(static_cast<char>(m_subcommand));
    writeLe(out, m_number, 2);
    if (!m_known)
        out += m_raw;
    for (const Value &v : m_values) {
        if (v.kind == K::Struct)
            out += v.data.encoded();
        else
            writeLe(out, v.number, sizeOf(v.kind));
    }
    const int length = static_cast<int>(std::min<qsizetype>(out.size(), MaxMessageLength));
    out.truncate(length);
    out[0] = static_cast<char>(length & 0xFF);
    out[1] = static_cast<char>(length >> 8 & 0xFF);
    return out;
}

uint64_t CapiMessage::numberAt(int i) const
{
    return i >= 0 && i < m_values.size() && m_values[i].kind != K::Struct ? m_values[i].number : 0;
}

CapiStruct CapiMessage::structAt(int i) const
{
    return i >= 0 && i < m_values.size() && m_values[i].kind == K::Struct ? m_values[i].data
                                                                          : CapiStruct();
}

uint16_t CapiMessage::info() const
{
    if (m_subcommand != Conf || !m_known)
        return 0;
    return static_cast<uint16_t>(numberAt(m_command == DataB3 ? 2 : 1));
}

uint16_t CapiMessage::reason() const
{
    if (m_subcommand != Ind || (m_command != Disconnect && m_command != DisconnectB3))
        return 0;
    return static_cast<uint16_t>(numberAt(1));
}

QString CapiMessage::name(uint16_t wordCommand)
{
    static const QHash<uint8_t, const char *> commands = {
        {Alert, "ALERT"},
        {Connect, "CONNECT"},
        {ConnectActive, "CONNECT_ACTIVE"},
        {Disconnect, "DISCONNECT"},
        {Listen, "LISTEN"},
        {Info, "INFO"},
        {SelectBProtocol, "SELECT_B_PROTOCOL"},
        {Facility, "FACILITY"},
        {ConnectB3, "CONNECT_B3"},
        {ConnectB3Active, "CONNECT_B3_ACTIVE"},
        {DisconnectB3, "DISCONNECT_B3"},
        {DataB3, "DATA_B3"},
        {ResetB3, "RESET_B3"},
        {ConnectB3T90Active, "CONNECT_B3_T90_ACTIVE"}};
    static const QHash<uint8_t, const char *> subs = {
        {Req, "REQ"}, {Conf, "CONF"}, {Ind, "IND"}, {Resp, "RESP"}};
    const auto c = commands.constFind(static_cast<uint8_t>(wordCommand >> 8));
    const auto s = subs.constFind(static_cast<uint8_t>(wordCommand & 0xFF));
    if (c == commands.cend() || s == subs.cend())
        return QStringLiteral("0x%1").arg(wordCommand, 4, 16, QLatin1Char('0'));
    return QLatin1String(*c) + QLatin1Char('_') + QLatin1String(*s);
}

std::optional<ConnectInd> ConnectInd::from(const CapiMessage &m)
{
    if (m.wordCommand() != word(Connect, Ind) || !m.isKnown() || m.values().size() < 10)
        return std::nullopt;
    ConnectInd c;
    c.plci = static_cast<uint32_t>(m.numberAt(0));
    c.cipValue = static_cast<uint16_t>(m.numberAt(1));
    c.calledPartyNumber = CallingPartySubAddress::parse(m.structAt(2));
    c.callingPartyNumber = CallingPartyNumber::parse(m.structAt(3));
    c.calledPartySubAddress = CallingPartySubAddress::parse(m.structAt(4));
    c.callingPartySubAddress = CallingPartySubAddress::parse(m.structAt(5));
    c.bc = m.structAt(6);
    c.llc = m.structAt(7);
    c.hlc = m.structAt(8);
    c.additionalInfo = m.structAt(9);
    return c;
}

namespace CapiMsg {
CapiMessage listenReq(uint32_t controller, uint32_t infoMask, uint32_t cipMask, uint32_t cipMask2,
                      const CapiStruct &callingNumber, const CapiStruct &callingSubAddress)
{
    return {Listen,
            Req,
            {dword(controller), dword(infoMask), dword(cipMask), dword(cipMask2), st(callingNumber),
             st(callingSubAddress)}};
}
CapiMessage connectReq(uint32_t controller, uint16_t cip, const CapiStruct &called,
                       const CapiStruct &calling, const CapiStruct &calledSub,
                       const CapiStruct &callingSub, const CapiStruct &bProtocol,
                       const CapiStruct &bc, const CapiStruct &llc, const CapiStruct &hlc,
                       const CapiStruct &additionalInfo)
{
    return {Connect,
            Req,
            {dword(controller), word(cip), st(called), st(calling), st(calledSub), st(callingSub),
             st(bProtocol), st(bc), st(llc), st(hlc), st(additionalInfo)}};
}
CapiMessage connectResp(uint32_t plci, uint16_t reject, const CapiStruct &bProtocol,
                        const CapiStruct &connectedNumber, const CapiStruct &connectedSubAddress,
                        const CapiStruct &llc, const CapiStruct &additionalInfo)
{
    return {Connect,
            Resp,
            {dword(plci), word(reject), st(bProtocol), st(connectedNumber), st(connectedSubAddress),
             st(llc), st(additionalInfo)}};
}
CapiMessage connectActiveResp(uint32_t plci)
{
    return {ConnectActive, Resp, {dword(plci)}};
}
CapiMessage connectB3Req(uint32_t plci, const CapiStruct &ncpi)
{
    return {ConnectB3, Req, {dword(plci), st(ncpi)}};
}
CapiMessage connectB3Resp(uint32_t ncci, uint16_t reject, const CapiStruct &ncpi)
{
    return {ConnectB3, Resp, {dword(ncci), word(reject), st(ncpi)}};
}
CapiMessage connectB3ActiveResp(uint32_t ncci)
{
    return {ConnectB3Active, Resp, {dword(ncci)}};
}
CapiMessage connectB3T90ActiveResp(uint32_t ncci)
{
    return {ConnectB3T90Active, Resp, {dword(ncci)}};
}
CapiMessage dataB3Req(uint32_t ncci, uint32_t data, uint16_t length, uint16_t handle,
                      uint16_t flags, uint64_t data64)
{
    return {DataB3,
            Req,
            {dword(ncci), dword(data), word(length), word(handle), word(flags), qword(data64)}};
}
CapiMessage dataB3Resp(uint32_t ncci, uint16_t handle)
{
    return {DataB3, Resp, {dword(ncci), word(handle)}};
}
CapiMessage disconnectB3Req(uint32_t ncci, const CapiStruct &ncpi)
{
    return {DisconnectB3, Req, {dword(ncci), st(ncpi)}};
}
CapiMessage disconnectB3Resp(uint32_t ncci)
{
    return {DisconnectB3, Resp, {dword(ncci)}};
}
CapiMessage disconnectReq(uint32_t plci, const CapiStruct &additionalInfo)
{
    return {Disconnect, Req, {dword(plci), st(additionalInfo)}};
}
CapiMessage disconnectResp(uint32_t plci)
{
    return {Disconnect, Resp, {dword(plci)}};
}
CapiMessage infoResp(uint32_t address)
{
    return {Info, Resp, {dword(address)}};
}
CapiMessage alertReq(uint32_t plci, const CapiStruct &additionalInfo)
{
    return {Alert, Req, {dword(plci), st(additionalInfo)}};
}
CapiMessage facilityReq(uint32_t address, uint16_t selector, const CapiStruct &parameter)
{
    return {Facility, Req, {dword(address), word(selector), st(parameter)}};
}
CapiMessage facilityResp(uint32_t address, uint16_t selector, const CapiStruct &parameter)
{
    return {Facility, Resp, {dword(address), word(selector), st(parameter)}};
}
CapiMessage resetB3Resp(uint32_t ncci)
{
    return {ResetB3, Resp, {dword(ncci)}};
}
} // namespace CapiMsg
