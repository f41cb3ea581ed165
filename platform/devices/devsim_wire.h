// The records between the host build's device seam and the device simulator
// (sim/devsim).  One request per connection on a SOCK_SEQPACKET socket: the
// seam sends a Request and reads one Reply.  Both ends are built from this
// header, so the layout only has to agree with itself, but it is still fixed
// (and checked) because it crosses a process.
#pragma once

#include <cstddef>
#include <cstdint>

namespace handset::devsim {

// The simulator's socket, and the folder that holds the stand-ins of the
// handset kernel's /proc/kvel_* entries (procfs cannot hold them).
inline constexpr const char* kDir = "/run/devsim";
inline constexpr const char* kSocketPath = "/run/devsim/socket";

enum Kind : uint32_t {
    kIoctl = 1,    // device, request, argument bytes -> result, errno, argument bytes
    kCommand = 2,  // a script line from a test or a developer -> reply text
};

inline constexpr size_t kMaxArg = 64;
inline constexpr size_t kMaxDevice = 32;
inline constexpr size_t kMaxText = 256;
inline constexpr size_t kMaxReplyText = 1024;

struct Request {
    uint32_t kind;
    uint32_t argLen;  // bytes of arg in use
    uint64_t request;
    char device[kMaxDevice];  // the handset's path of the device, zero-terminated
    uint8_t arg[kMaxArg];
    char text[kMaxText];  // kCommand: the script line, zero-terminated
};
static_assert(sizeof(Request) == 368);
static_assert(offsetof(Request, kind) == 0);
static_assert(offsetof(Request, argLen) == 4);
static_assert(offsetof(Request, request) == 8);
static_assert(offsetof(Request, device) == 16);
static_assert(offsetof(Request, arg) == 48);
static_assert(offsetof(Request, text) == 112);

struct Reply {
    int32_t result;  // the ioctl's result
    int32_t error;   // errno when result < 0
    uint32_t argLen;
    uint32_t reserved;
    uint8_t arg[kMaxArg];
    char text[kMaxReplyText];  // kCommand: "ok", a value, or "error: ..."
};
static_assert(sizeof(Reply) == 1104);
static_assert(offsetof(Reply, result) == 0);
static_assert(offsetof(Reply, error) == 4);
static_assert(offsetof(Reply, argLen) == 8);
static_assert(offsetof(Reply, arg) == 16);
static_assert(offsetof(Reply, text) == 80);

}  // namespace handset::devsim
