#pragma once

#include <QByteArray>
#include <cstdint>

// A CAPI struct: a length byte followed by the data, or for more than 254 data bytes the byte
// 0xFF, a 16-bit little-endian length and the data. The empty struct is the single byte 0.
class CapiStruct
{
public:
    CapiStruct() = default;
    explicit CapiStruct(QByteArray data) : m_data(std::move(data)) {}

    // The whole struct with its length prefix, as it goes into a message. Data longer than
    // 0xFFFF bytes is cut there (no message could carry it).
    QByteArray encoded() const;
    const QByteArray &data() const { return m_data; }
    int dataLength() const { return static_cast<int>(m_data.size()); }
    int length() const { return static_cast<int>(encoded().size()); }
    bool isEmpty() const { return m_data.isEmpty(); }

    // Reads a struct at `pos` of `bytes`, moving `pos` past it. False (and pos unchanged) when
    // the prefix or the data would reach past `end`.
    static bool read(const QByteArray &bytes, int &pos, int end, CapiStruct &out);

    // The sequential reader over the data: bytes past its end read as zero.
    uint8_t byteAt(int i) const
    {
        return i >= 0 && i < m_data.size() ? static_cast<uint8_t>(m_data[i]) : 0;
    }
    uint16_t wordAt(int i) const { return static_cast<uint16_t>(byteAt(i) | byteAt(i + 1) << 8); }

    bool operator==(const CapiStruct &o) const { return m_data == o.m_data; }

private:
    QByteArray m_data;
};

// Calling party number: type-of-number octet, presentation-and-screening octet, digits.
struct CallingPartyNumber {
    uint8_t typeOfNumber = 0;
    uint8_t screenIndicator = 0;
    QByteArray contents;
    CapiStruct toStruct() const;
    // Contents stay empty when the data is shorter than 3 bytes.
    static CallingPartyNumber parse(const CapiStruct &s);
};

// A one-octet-type struct: a subaddress (type, contents), also a called party number (type,
// digits).
struct CallingPartySubAddress {
    uint8_t typeOfSubAddress = 0;
    QByteArray contents;
    CapiStruct toStruct() const;
    // Contents stay empty when the data is shorter than 2 bytes.
    static CallingPartySubAddress parse(const CapiStruct &s);
};

// The B protocol struct: three 16-bit protocols and their configuration structs.
struct BProtocol {
    uint16_t b1Protocol = 0, b2Protocol = 0, b3Protocol = 0;
    CapiStruct b1Configuration, b2Configuration, b3Configuration;
    CapiStruct toStruct() const;
    // False when the data is not a complete B protocol.
    static bool parse(const CapiStruct &s, BProtocol &out);
};
