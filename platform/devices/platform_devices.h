// The host side of the device seam: which handset devices the device
// simulator (sim/devsim) plays, and the client that forwards requests to it.
#pragma once

#include <cstddef>
#include <string>

namespace handset {

struct SimDevice {
    const char* path;      // the handset's path
    const char* hostPath;  // where the host build opens it (procfs cannot hold the kvel entries)
    size_t argBytes;       // argument bytes every request of this device carries
};

// The simulated device behind a descriptor (by the path it was opened at), or
// null for any other descriptor.
const SimDevice* simDeviceOfFd(int fd);

// Where the host build finds a handset path: the simulator's stand-in for a
// /proc/kvel_* entry, else the path itself.
const char* simDevicePath(const char* path);

// Forwards one request to the simulator: its result, with errno set when it
// is negative (ENODEV when the simulator cannot be reached).  The argument
// bytes come back as the simulated driver left them.
int devsimIoctl(const SimDevice& device, unsigned long request, void* arg);

// Sends one script line ("charger connected", "get led0", ...) to the
// simulator and returns its reply, or "error: ..." when it cannot be reached.
std::string devsimCommand(const std::string& line);

}  // namespace handset
