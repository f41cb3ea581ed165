/*
 * Keeps the pending prompt-line texts in a fixed pool of slots. promptOrder lists the occupied
 * slots from bottom to top, with the free slots above promptTop. promptPost builds an entry, and
 * insert, under promptMutex, drops the matching same-level entries and then threads the new slot
 * into the order. promptTick counts down only the top entry.
 */
#include "prompts/prompt_queue.h"

#include <cstring>

#include "render/render.h"

StatusPromptMsg promptSlots[PROMPT_SLOTS];
uint8_t promptOrder[PROMPT_SLOTS] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                     10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
int promptTop = -1;
std::mutex promptMutex;

namespace {

constexpr uint32_t kMaskLow16 = 0xFFFF0000u;
constexpr uint32_t kMaskAll = 0xFFFFFFFFu;

// Maps a queue position to its entry; positions above promptTop name free slots.
StatusPromptMsg& at(int position) {
    return promptSlots[promptOrder[position]];
}

bool sameText(const char* a, const char* b) {
    return strncmp(a, b, STATUS_PROMPT_TEXT_LEN) == 0;
}

// Takes the entry at position out of the queue; its slot becomes the first
// free one.  True when it was the top entry (the prompt line changes).
bool removeAt(int position) {
    // Removing the top needs no shift: its slot already sits at position promptTop, which becomes
    // the first free position once promptTop drops.
    const bool wasTop = position == promptTop;
    if (!wasTop) {
        const uint8_t slot = promptOrder[position];
        // Shifts the positions above down by one and parks the freed slot at the old top position;
        // e.g. order [3,7,5] with position 0 removed gives [7,5,3] and promptTop 1.
        memmove(&promptOrder[position], &promptOrder[position + 1],
                static_cast<size_t>(promptTop - position));
        promptOrder[promptTop] = slot;
    }
    --promptTop;
    return wasTop;
}

// e.text holds at most 96 bytes and a terminator.
bool insert(StatusPromptMsg& e, char (&text)[STATUS_PROMPT_TEXT_LEN + 1]) {
    bool redraw = false;
    const uint32_t key = static_cast<uint32_t>(e.promptId) & e.mask;
    // Walks from the top down and stops at the first lower level, so only the same-level band is
    // scanned; a removal shifts only positions above pos, which have already been visited.
    for (int pos = promptTop; pos >= 0; --pos) {
        const StatusPromptMsg& s = at(pos);
        if (s.level < e.level) break;
        if (s.level > e.level) continue;
        if ((static_cast<uint32_t>(s.promptId) & e.mask) != key) continue;
        // An identical entry stays (with its remaining time-out) and blocks the insert, yet the
        // scan goes on and still removes other entries that match under the mask.
        if (s.promptId == e.promptId && sameText(s.text, text)) {
            text[0] = '\0';  // already queued: keep it as it is (time-out included)
            continue;
        }
        redraw |= removeAt(pos);
    }
    // When all 20 slots are in use the text is dropped, though removals may still have reported a
    // redraw.
    if (text[0] != '\0' && promptTop + 1 < PROMPT_SLOTS) {
        int p = 0;
        // Finds the lowest position holding a higher level, or a same-level entry with a time-out;
        // e.g. levels [0,1,5] without time-outs and a new level 1 give p = 2, just below the level
        // 5 entry.
        while (p <= promptTop &&
               !(at(p).level > e.level || (at(p).level == e.level && at(p).timeout != 0)))
            ++p;
        const uint8_t slot = promptOrder[promptTop + 1];
        memcpy(e.text, text, STATUS_PROMPT_TEXT_LEN);
        promptSlots[slot] = e;
        // Past the top, the free slot at promptTop + 1 is already in place, and the new entry
        // becomes the shown one.
        if (p > promptTop) {
            redraw = true;
        } else {
            memmove(&promptOrder[p + 1], &promptOrder[p], static_cast<size_t>(promptTop + 1 - p));
            promptOrder[p] = slot;
        }
        ++promptTop;
    }
    return redraw;
}

}  // namespace

void promptQueueReset() {
    std::lock_guard lock(promptMutex);
    // Only the order is reset; the slot contents stay but are no longer reachable.
    for (int i = 0; i < PROMPT_SLOTS; ++i) promptOrder[i] = static_cast<uint8_t>(i);
    promptTop = -1;
}

void promptPost(int level, int32_t id, uint32_t mask, int timeout, int priority, const char* text) {
    StatusPromptMsg e{};
    e.level = static_cast<uint8_t>(level);
    e.priority = static_cast<uint8_t>(priority);
    e.timeout = static_cast<uint16_t>(timeout);
    e.promptId = id;
    e.mask = mask;
    char converted[STATUS_PROMPT_TEXT_LEN + 1] = {};
    // At most 96 bytes go into the zeroed 97-byte buffer, so converted always keeps a terminator;
    // a null text leaves it empty, which only removes.
    if (text != nullptr) memcpy(converted, text, strnlen(text, STATUS_PROMPT_TEXT_LEN));
    resolveMultiLangName(0, converted, sizeof converted);

    bool redraw;
    {
        std::lock_guard lock(promptMutex);
        redraw = insert(e, converted);
    }
    // The redraw is requested only after the lock has been released.
    if (redraw) RequestRedraw(PROMPT_LINE_PANE);
}

void promptLevel0(const char* text) {
    promptPost(0, 0, kMaskLow16, 0, 0, text);
}
void promptLevel1(const char* text) {
    promptPost(1, 0, kMaskLow16, 0, 0, text);
}
void promptLevel4(int32_t id, const char* text) {
    promptPost(4, id, kMaskLow16, 0, 0, text);
}
void promptLevel5(int32_t id, int timeout, const char* text) {
    promptPost(5, id, kMaskAll, timeout, 0, text);
}

std::string promptTopText() {
    std::lock_guard lock(promptMutex);
    if (promptTop < 0) return {};
    const StatusPromptMsg& top = at(promptTop);
    return std::string(top.text, strnlen(top.text, STATUS_PROMPT_TEXT_LEN));
}

void promptTick() {
    bool expired = false;
    {
        std::lock_guard lock(promptMutex);
        // Only the top entry counts down; entries below keep their time-outs until they reach the
        // top. A time-out of 0 never expires, while 3 drops the entry on the third tick.
        if (promptTop < 0) return;
        StatusPromptMsg& top = at(promptTop);
        if (top.timeout == 0) return;
        if (--top.timeout == 0) {
            // Popping is just lowering promptTop, because the top's slot is then the first free
            // one.
            --promptTop;
            expired = true;
        }
    }
    if (expired) RequestRedraw(PROMPT_LINE_PANE);
}

int iconIndex(int value) {
    return value >= 1 && value <= 9 ? value - 1 : -1;
}
