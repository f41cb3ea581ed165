#include "evqrecord.h"

#include <cstdlib>

namespace handset {

EvqMsg* evqAllocRecord(int32_t id, int32_t nwords) noexcept {
    if (!evqWordCountValid(nwords)) return nullptr;
    // Zeroed, with one byte past the payload, so a text that fills its words
    // exactly still ends in a zero.
    auto* msg = static_cast<EvqMsg*>(std::calloc(1, evqRecordBytes(nwords) + 1));
    if (!msg) return nullptr;
    msg->id = id;
    msg->nwords = nwords;
    return msg;
}

}  // namespace handset
