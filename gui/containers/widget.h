// The widget record the widget pool hands out; the widget manager gives the
// fields their meaning.
#pragma once

#include <cstdint>

struct Widget {
    Widget* next;  // list link; also chains free nodes in the pool
    Widget* prev;
    void* view;
    void* typeData;
    uint8_t x;
    uint8_t y;
    uint8_t type;
    uint8_t id;
    uint8_t sub;
    int32_t foreground;
    int32_t background;
};
