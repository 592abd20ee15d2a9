#pragma once

#include <QString>
#include <cstdint>

// Controller information: loads the library when needed; Error is the library state (1, 2 or
// 3) when it is not usable, with its text.
class CapiInfo
{
public:
    explicit CapiInfo(uint32_t controller = 1);
    uint32_t error() const { return m_error; }
    QString errorString() const { return m_errorString; }
    bool isAvailable() const { return m_error == 0; }

    // "CAPI_GET_MANUFACTURER": the text up to its terminating zero (64-byte buffer).
    QString manufacturer();
    // "CAPI: 2.0  Version: 3.11"
    QString version();
    // "CAPI_GET_SERIAL_NUMBER": the text up to its terminating zero (8-byte buffer).
    QString serialNumber();

    // The version text of the four numbers; when the first exceeds 0xFFFF each is cut to its low
    // 16 bits.
    static QString versionText(uint32_t capiMajor, uint32_t capiMinor, uint32_t manuMajor,
                               uint32_t manuMinor);

private:
    uint32_t m_controller;
    uint32_t m_error = 0;
    QString m_errorString;
};
