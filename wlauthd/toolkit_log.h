// The configuration datagrams' dispatcher and the toolkit's log callback.
#pragma once

#include <cstdint>

#include "odstk/odstk.h"

// One datagram {uint32 code, payload}: 0 for a code of the table, -1 for
// another code, no datagram, or a payload the code cannot use.
int OnConfigMessage(const uint8_t* buffer, uint32_t length);
// True once a stop datagram has been handled to its end (the supplicant
// stopped and what it held freed): the daemon may then end.
bool StopComplete();

// "(TAG text)" through the trace, and the data dumped.
void OnToolkitLog(int level, uintptr_t value, const char* text, const uint8_t* data,
                  uint32_t length);
