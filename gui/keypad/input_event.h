// The keypad's input event: the handset kernel's 16-byte record, read from
// /dev/input/event1 (not the host's struct input_event, whose time fields
// are wider).
#pragma once

#include <cstddef>
#include <cstdint>

struct HandsetInputEvent {
    uint32_t seconds;
    uint32_t microseconds;
    uint16_t type;
    uint16_t code;
    int32_t value;  // non-zero: pressed
};
static_assert(sizeof(HandsetInputEvent) == 16);
static_assert(offsetof(HandsetInputEvent, microseconds) == 4);
static_assert(offsetof(HandsetInputEvent, type) == 8);
static_assert(offsetof(HandsetInputEvent, code) == 10);
static_assert(offsetof(HandsetInputEvent, value) == 12);

inline constexpr const char* kKeypadDevice = "/dev/input/event1";
inline constexpr uint16_t kInputTypeKey = 1;
inline constexpr uint16_t kInputTypeSwitch = 10;  // with code 13: the hook switch
inline constexpr uint16_t kInputCodeHook = 13;
inline constexpr uint16_t kInputTypeQuit = 31;  // ends the reader
inline constexpr int kKeyIndexMax = 28;
inline constexpr int kKeyIndexHook = 28;  // HEADHOOK's index
