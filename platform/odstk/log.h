// The toolkit's log, as its own modules write it: through the log callback
// the host gave, when the level is within the one it set; and the nonce
// source of the key handler.
#pragma once

#include <cstdint>

namespace odstk {

enum LogLevel : int { kLogError = 1, kLogWarning = 2, kLogNormal = 3, kLogDetail = 4 };

void toolkitLog(int level, const char* text, const uint8_t* data = nullptr, uint32_t length = 0);
// printf-style text, cut at 256 bytes.
[[gnu::format(printf, 2, 3)]] void toolkitLogf(int level, const char* format, ...);
// A key: its text, then its length and "<hidden text>" in place of the bytes.
void toolkitLogSecret(int level, const char* text, uint32_t length);

// A station nonce: the script's when a test gave one, else random bytes.
void drawNonce(uint8_t nonce[32]);

// Frees (and wipes) a copy of ODSTK_StrDup or ODSTK_SetBuffer that a host
// answered a callback with, once the code that raised the callback has
// read it; what is not such a copy is left alone.
void releaseCopy(const void* copy);

}  // namespace odstk
