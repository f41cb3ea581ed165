// The daemon's debug trace: lines "[ms] - TISMgr thID = 0xIDh text" through
// the platform object's print, written only once a trace hook is set (no
// part of the daemon sets one).
#pragma once

#include <cstddef>
#include <cstdint>

#include "tiwlan/cti_adapter.h"

// Sees every trace line written.
using TraceHook = void (*)(const char* line);
void SetTraceHook(TraceHook hook);

void TraceTisMgr(const char* format, ...) __attribute__((format(printf, 1, 2)));
// At most 10 lines of at most 16 bytes: upper-case hex, then the bytes as
// characters.
void TraceHexDump(const uint8_t* data, size_t length);

// The process's platform object: none until the supplicant manager starts.
CTI_LibLinux* LibLinux();
CTI_LibLinux& CreateLibLinux();
// Joins the threads it started.
void DestroyLibLinux();
