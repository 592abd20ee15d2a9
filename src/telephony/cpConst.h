#pragma once

#include <cstdint>

// Command and subcommand codes of CAPI 2.0 messages; a message's word command is
// command * 256 + subcommand.
namespace Capi {
enum Command : uint8_t {
    Alert = 0x01,
    Connect = 0x02,
    ConnectActive = 0x03,
    Disconnect = 0x04,
    Listen = 0x05,
    Info = 0x08,
    SelectBProtocol = 0x41,
    Facility = 0x80,
    ConnectB3 = 0x82,
    ConnectB3Active = 0x83,
    DisconnectB3 = 0x84,
    DataB3 = 0x86,
    ResetB3 = 0x87,
    ConnectB3T90Active = 0x88,
};

enum Subcommand : uint8_t { Req = 0x80, Conf = 0x81, Ind = 0x82, Resp = 0x83 };

constexpr uint16_t word(uint8_t command, uint8_t subcommand)
{
    return static_cast<uint16_t>(command << 8 | subcommand);
}

constexpr int HeaderLength = 8;
// The largest message the layer builds or accepts (the length field is 16 bits).
constexpr int MaxMessageLength = 0xFFFF;

// The CIP mask the monitor listens with: CIP values 1-9 and 16-28.
constexpr uint32_t ListenCipMask = 0x1FFF03FE;
constexpr uint32_t ListenInfoMask = 0x7F;

// Connection states.
enum State : uint16_t {
    StateIdle = 0,
    StateDSetup = 1,
    StateDActive = 2,
    StateB3Setup = 4,
    StateB3Active = 8,
    StateB3ClearingConfirmed = 16,
    StateB3Cleared = 32,
};
enum ConnectType : uint16_t { Outgoing = 1, Incoming = 2 };
enum DisconnectType : uint16_t { NotCleared = 0, ClearedHere = 1, ClearedRemote = 2 };

// The error offset of a library state (0x9000 + state).
constexpr uint32_t LibraryStateError = 0x9000;
} // namespace Capi
