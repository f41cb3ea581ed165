/*
 * Keeps the last text given to each prompt level, with null stored as empty, for reading back.
 */
#include <string>

#include "stubs/stubs.h"

std::string promptStubLevel0, promptStubLevel4;

void promptLevel0(const char* text) {
    promptStubLevel0 = text != nullptr ? text : "";
}

void promptLevel4(int32_t, const char* text) {
    promptStubLevel4 = text != nullptr ? text : "";
}
