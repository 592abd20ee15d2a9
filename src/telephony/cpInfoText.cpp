#include "cpInfoText.h"

#include <QHash>

namespace {
const QHash<uint32_t, const char *> &infoTexts()
{
    static const QHash<uint32_t, const char *> t = [] {
        QHash<uint32_t, const char *> h = {
            // registration
            {0x1001, "too many applications"},
            {0x1002, "logical block size too small, must be at least 128 bytes"},
            {0x1003, "buffer exceeds 64 kByte"},
            {0x1004, "message buffer size too small, must be at least 1024 bytes"},
            {0x1005, "max. number of logical connections not supported"},
            {0x1007, "the message could not be accepted because of an internal busy condition"},
            {0x1008, "OS resource error (no memory ?)"},
            {0x1009, "COMMON-ISDN-API not installed"},
            {0x100A, "controller does not support external equipment"},
            {0x100B, "controller does only support external equipment"},
            // message exchange
            {0x1101, "illegal application number"},
            {0x1102, "illegal command or subcommand or message length less than 12 bytes"},
            {0x1103, "the message could not be accepted because of a queue full condition"},
            {0x1104, "queue is empty"},
            {0x1105, "queue overflow, a message was lost"},
            {0x1106, "unknown notification parameter"},
            // resources and state
            {0x2001, "message not supported in current state"},
            {0x2002, "illegal Controller/PLCI/NCCI"},
            {0x2003, "out of PLCI"},
            {0x2004, "out of NCCI"},
            {0x2005, "out of LISTEN"},
            {0x2006, "out of FAX resources (protocol T.30)"},
            {0x2007, "illegal message parameter coding"},
            // protocol parameters
            {0x3001, "B1 protocol not supported"},
            {0x3002, "B2 protocol not supported"},
            {0x3003, "B3 protocol not supported"},
            {0x3004, "B1 protocol parameter not supported"},
            {0x3005, "B2 protocol parameter not supported"},
            {0x3006, "B3 protocol parameter not supported"},
            {0x3007, "B protocol combination not supported"},
            {0x3008, "NCPI not supported"},
            {0x3009, "CIP Value unknown"},
            {0x300A, "flags not supported (reserved bits)"},
            {0x300B, "facility not supported"},
            {0x300C, "data length not supported by current protocol"},
            {0x300D, "reset procedure not supported by current protocol"},
            {0x300E, "supplementary service not supported"},
            // layer 1 to 3 reasons
            {0x3301, "protocol error layer 1 (broken line or B-channel removed by signalling "
                     "protocol)"},
            {0x3302, "protocol error layer 2"},
            {0x3303, "protocol error layer 3"},
            {0x3304, "Another application got that call"},
            // fax T.30
            {0x3311, "connecting not successful (remote station is no FAX G3 machine)"},
            {0x3312, "connecting not successful (training error)"},
            {0x3313, "disconnected before transfer (remote station does not support transfer "
                     "mode, e.g. resolution)"},
            {0x3314, "disconnected during transfer (remote abort)"},
            {0x3315, "disconnected during transfer (remote procedure error, e.g. unsuccessful "
                     "repetition of T.30 commands)"},
            {0x3316, "disconnected during transfer (local tx data underrun)"},
            {0x3317, "disconnected during transfer (local rx data overflow)"},
            {0x3318, "disconnected during transfer (local abort)"},
            {0x3319, "illegal parameter coding (e.g. SFF coding error)"},
            // network causes (Q.850)
            {0x3481, "Unallocated (unassigned) number"},
            {0x3482, "No route to specified transit network"},
            {0x3483, "No route to destination"},
            {0x3486, "Channel unacceptable"},
            {0x3487, "Call awarded and being delivered in an established channel"},
            {0x3490, "Normal call clearing"},
            {0x3491, "User busy"},
            {0x3492, "No user responding"},
            {0x3493, "No answer from user (user alerted)"},
            {0x3495, "Call rejected"},
            {0x3496, "Number changed"},
            {0x349A, "Non-selected user clearing"},
            {0x349B, "Destination out of order"},
            {0x349C, "Invalid number format"},
            {0x349D, "Facility rejected"},
            {0x349E, "Response to STATUS ENQUIRY"},
            {0x349F, "Normal, unspecified"},
            {0x34A2, "No circuit/channel available"},
            {0x34A6, "Network out of order"},
            {0x34A9, "Temporary failure"},
            {0x34AA, "Switching equipment congestion"},
            {0x34AB, "Access information discarded"},
            {0x34AC, "Requested circuit/channel not available"},
            {0x34AF, "Resources unavailable, unspecified"},
            {0x34B1, "Quality of service unavailable"},
            {0x34B2, "Requested facility not subscribed"},
            {0x34B9, "Bearer capability not authorized"},
            {0x34BA, "Bearer capability not presently available"},
            {0x34BF, "Service or option not available, unspecified"},
            {0x34C1, "Bearer capability not implemented"},
            {0x34C2, "Channel type not implemented"},
            {0x34C5, "Requested facility not implemented"},
            {0x34C6, "Only restricted digital information bearer capability is available"},
            {0x34CF, "Service or option not implemented, unspecified"},
            {0x34D1, "Invalid call reference value"},
            {0x34D2, "Identified channel does not exist"},
            {0x34D3, "A suspended call exists, but this call identity does not"},
            {0x34D4, "Call identity in use"},
            {0x34D5, "No call suspended"},
            {0x34D6, "Call having the requested call identity has been cleared"},
            {0x34D8, "Incompatible destination"},
            {0x34DB, "Invalid transit network selection"},
            {0x34DF, "Invalid message, unspecified"},
            {0x34E0, "Mandatory information element is missing"},
            {0x34E1, "Message type non-existent or not implemented"},
            {0x34E2, "Message not compatible with call state or message type non-existent or "
                     "not implemented"},
            {0x34E3, "Information element non-existent or not implemented"},
            {0x34E4, "Invalid information element contents"},
            {0x34E5, "Message not compatible with call state"},
            {0x34E6, "Recovery on timer expiry"},
            {0x34EF, "Protocol error, unspecified"},
            {0x34FF, "Interworking, unspecified"},
        };
        // 0x1107-0x110B repeat the texts of 0x1007-0x100B.
        for (uint32_t v = 0x1107; v <= 0x110B; ++v)
            h.insert(v, h.value(v - 0x100));
        return h;
    }();
    return t;
}
} // namespace

namespace CapiText {
QString hex4(uint32_t value)
{
    return QStringLiteral("%1").arg(value & 0xFFFF, 4, 16, QLatin1Char('0')).toUpper();
}

QString description(uint32_t value)
{
    const char *text = infoTexts().value(value, nullptr);
    return text ? QString::fromLatin1(text) : QString();
}

QString errorText(uint32_t value)
{
    if (value == 0)
        return QString();
    QString d = description(value);
    if (d.isEmpty())
        d = QStringLiteral("unknown error");
    return d + QStringLiteral(" ($") + hex4(value) + QLatin1Char(')');
}

QString cipValueString(uint16_t cip)
{
    static const QHash<uint16_t, const char *> names = {
        {0, "no predefined profile"},
        {1, "speech"},
        {2, "unrestricted digital information"},
        {3, "restricted digital information"},
        {4, "3.1 kHz audio"},
        {5, "7.0 kHz audio"},
        {6, "video"},
        {7, "packet mode"},
        {8, "56 kBit/s rate adaptation"},
        {9, "unrestricted digital information with tones/announcements"},
        {16, "telephony"},
        {17, "fax group 2/3"},
        {18, "fax group 4 class 1"},
        {19, "Teletex service (basic and mixed), fax group 4 class 2"},
        {20, "Teletex service (basic and processable)"},
        {21, "Teletex service (basic)"},
        {22, "Videotex"},
        {23, "Telex"},
        {24, "message handling systems according X.400"},
        {25, "OSI applications according X.200"},
        {26, "7 kHz Telephony"},
        {27, "Video Telephony F.721, first connection"},
        {28, "Video Telephony F.721, second connection"}};
    const char *n = names.value(cip, nullptr);
    return n ? QString::fromLatin1(n) : QString();
}
} // namespace CapiText
