// The EvqMsg record as it crosses processes, and the receive-side allocation
// shared by every reader of such records (the fifo reader and the event-hub
// socket reader), so both refuse the same word counts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "handset/fifo.h"

namespace handset {

static_assert(sizeof(EvqMsg) == 8);
static_assert(offsetof(EvqMsg, id) == 0);
static_assert(offsetof(EvqMsg, nwords) == 4);
static_assert(offsetof(EvqMsg, data) == 8);

inline constexpr std::size_t kEvqHeaderBytes = 8;

// No channel carries more than this many words; a larger count in a header is
// as wrong as a negative one, and trusting it would let one bad header make
// the reader allocate gigabytes.
inline constexpr int32_t kEvqMaxWords = 65536;

constexpr bool evqWordCountValid(int64_t nwords) {
    return nwords >= 0 && nwords <= kEvqMaxWords;
}

// Bytes of the record on the wire for a valid count.
constexpr std::size_t evqRecordBytes(int32_t nwords) {
    return kEvqHeaderBytes + 4 * static_cast<std::size_t>(nwords);
}

// A zeroed block of 8 + 4 * nwords + 1 bytes with id and nwords filled in,
// released with evqMsgFree.  Null when the count is not valid (nothing is
// allocated then) or memory is short.
EvqMsg* evqAllocRecord(int32_t id, int32_t nwords) noexcept;

}  // namespace handset
