// The status prompt queue: every pending text of the prompt line, ordered so
// that the top entry is the one shown.  An entry replaces or removes the
// entries of its own level whose id matches its id under its mask; higher
// levels cover lower ones; the top entry may expire after some seconds.
//
// The GUI main loop (or the charging loop while it owns the screen) posts and
// ticks; the HTTP receive thread reads the top text.  promptMutex guards the
// three tables for both.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "libhandset.h"

inline constexpr int PROMPT_SLOTS = 20;
inline constexpr int PROMPT_LINE_PANE = 4;

// Entries, by slot.  Texts fill their 96 bytes without a terminator when
// they are that long: read them with a bound.
extern StatusPromptMsg promptSlots[PROMPT_SLOTS];
// Positions 0..promptTop: the slots of the queued entries, bottom to top;
// above promptTop: the free slots.
extern uint8_t promptOrder[PROMPT_SLOTS];
extern int promptTop;  // -1 when the queue is empty
extern std::mutex promptMutex;

void promptQueueReset();
// Queues a prompt (text cut to 96 characters; null or empty only removes).
void promptPost(int level, int32_t id, uint32_t mask, int timeout, int priority, const char* text);
void promptLevel0(const char* text);
void promptLevel1(const char* text);
void promptLevel4(int32_t id, const char* text);
void promptLevel5(int32_t id, int timeout, const char* text);
// The top entry's text, empty when the queue is empty.
std::string promptTopText();
// Once a second: counts the top entry's time-out down and drops it at 0.
void promptTick();
// The prompt line's icon for a priority: 1..9 give 0..8, else -1.
int iconIndex(int value);
