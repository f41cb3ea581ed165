// The WLAN simulator's socket (docs/wlansim.md): one SOCK_SEQPACKET
// connection per adapter library, one packet per message, native byte
// order.
//   to the simulator:   {kCommand, code, outSize, input bytes}
//                       {kScript, line text}
//                       {kNoEvents}   (this connection takes no events)
//   from the simulator: {kReply, result, output bytes}
//                       {kEvent, id, event bytes}   (to every other connection)
//                       {kScript, "" or why the line was refused}
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tiwlan/driver.h"

namespace tiwlan {

inline constexpr const char* kSimSocket = "/run/wlansim/socket";
inline constexpr size_t kSimMaxPacket = 12 + 65536 + 4096;

enum SimKind : uint32_t { kCommand = 1, kReply = 2, kEvent = 3, kScript = 4, kNoEvents = 5 };

// The simulator's own driver command: the settings a stand-in supplicant
// collected, as records {uint32 code, uint32 length, bytes} of the
// configuration datagram codes, the SSID record last.
inline constexpr uint32_t kSimJoin = 0x5a0001;
// The credentials a stand-in toolkit was given for the network being
// joined, as the same records (pass phrase, user name, password codes): the
// simulator's access point accepts or refuses them.
inline constexpr uint32_t kSimCredentials = 0x5a0002;

// A driver over the simulator's socket, or null when it does not answer: two
// connections, the commands' (which takes no events: a command's caller reads
// its reply itself) and the events'.
std::shared_ptr<Driver> connectSimulator(const char* path = kSimSocket);

// One driver command on a connection of its own: the result, or EIO when
// no simulator answers.
int32_t simulatorCommand(uint32_t code, const Bytes& in, const char* path = kSimSocket);

// Sends one script line to the simulator: "" when taken, else why not.
std::string simulatorScript(const std::string& line, const char* path = kSimSocket);

}  // namespace tiwlan
