#include "cpStruct.h"

QByteArray CapiStruct::encoded() const
{
    const QByteArray data = m_data.left(0xFFFF);
    QByteArray out;
    if (data.size() < 0xFF) {
        out.append(static_cast<char>(data.size()));
    } else {
        out.append(static_cast<char>(0xFF));
        out.append(static_cast<char>(data.size() & 0xFF));
        out.append(static_cast<char>(data.size() >> 8 & 0xFF));
    }
    return out + data;
}

bool CapiStruct::read(const QByteArray &bytes, int &pos, int end, CapiStruct &out)
{
    end = std::min(end, static_cast<int>(bytes.size()));
    int p = pos;
    if (p >= end)
        return false;
    int len = static_cast<uint8_t>(bytes[p++]);
    if (len == 0xFF) {
        if (end - p < 2)
            return false;
        len = static_cast<uint8_t>(bytes[p]) | static_cast<uint8_t>(bytes[p + 1]) << 8;
        p += 2;
    }
    if (end - p < len)
        return false;
    out = CapiStruct(bytes.mid(p, len));
    pos = p + len;
    return true;
}

CapiStruct CallingPartyNumber::toStruct() const
{
    QByteArray d;
    d.append(static_cast<char>(typeOfNumber));
    d.append(static_cast<char>(screenIndicator));
    return CapiStruct(d + contents);
}

CallingPartyNumber CallingPartyNumber::parse(const CapiStruct &s)
{
    CallingPartyNumber n;
    n.typeOfNumber = s.byteAt(0);
    n.screenIndicator = s.byteAt(1);
    if (s.dataLength() >= 3)
        n.contents = s.data().mid(2);
    return n;
}

CapiStruct CallingPartySubAddress::toStruct() const
{
    QByteArray d;
    d.append(static_cast<char>(typeOfSubAddress));
    return CapiStruct(d + contents);
}

CallingPartySubAddress CallingPartySubAddress::parse(const CapiStruct &s)
{
    CallingPartySubAddress a;
    a.typeOfSubAddress = s.byteAt(0);
    if (s.dataLength() >= 2)
        a.contents = s.data().mid(1);
    return a;
}

CapiStruct BProtocol::toStruct() const
{
    QByteArray d;
    for (uint16_t w : {b1Protocol, b2Protocol, b3Protocol}) {
        d.append(static_cast<char>(w & 0xFF));
        d.append(static_cast<char>(w >> 8));
    }
    d += b1Configuration.encoded() + b2Configuration.encoded() + b3Configuration.encoded();
    return CapiStruct(d);
}

bool BProtocol::parse(const CapiStruct &s, BProtocol &out)
{
    if (s.dataLength() < 9)
        return false;
    out.b1Protocol = s.wordAt(0);
    out.b2Protocol = s.wordAt(2);
    out.b3Protocol = s.wordAt(4);
    int pos = 6;
    const int end = s.dataLength();
    return CapiStruct::read(s.data(), pos, end, out.b1Configuration) &&
           CapiStruct::read(s.data(), pos, end, out.b2Configuration) &&
           CapiStruct::read(s.data(), pos, end, out.b3Configuration);
}
