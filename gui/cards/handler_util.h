// Small helpers the element handlers share.
#pragma once

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cardmodel.h"
#include "layout.h"
#include "render/measure.h"

namespace cards {

// An attribute value or text run; "" for none.
inline const char* text(void* argument) {
    return argument != nullptr ? static_cast<const char*>(argument) : "";
}

// A decimal attribute value; what does not fit an int is clamped.
inline int decimal(const char* value) {
    long n = std::strtol(value, nullptr, 10);
    return n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : int(n);
}

inline void copyCut(char* to, const char* from, size_t size) {
    std::strncpy(to, from, size - 1);
    to[size - 1] = '\0';
}

// The pending codes and a text run appended to the lines in a font slot;
// the pending codes are emptied.
inline void layoutRun(CardBuild* b, const char* run, int slot, bool wrap) {
    FontSlotKeeper keeper(slot);
    std::string all = std::string(b->pending) + run;
    b->pending[0] = '\0';
    LayoutAppend(b, all.c_str(), wrap);
}

}  // namespace cards
