// Laying card texts out on display lines, and the pending display codes.
#pragma once

#include <cstddef>
#include <cstdint>

struct CardBuild;
struct Item;

// Appends a display code to the pending codes (when fewer than 316 bytes are
// used); a code with a zero operand would end its text early and is dropped.
void PendingCode(CardBuild* b, uint8_t op, uint8_t a, uint8_t operand2);
// Appends text to the pending codes when the total stays under limit bytes.
void PendingText(CardBuild* b, const char* text, size_t limit);

// Moves the layout to the next line; past the capacity the last line is
// cleared and used again.
void LayoutNewLine(CardBuild* b);
// Appends a text with display codes to the lines, from the current line on;
// with wrap, words that do not fit move to a new line.
void LayoutAppend(CardBuild* b, const char* text, bool wrap);
// Puts a finished menu, line, input or hyper item on the lines and into the
// main list.  False when the item is not listed (the caller frees it).
bool LayoutItem(CardBuild* b, Item* item, uint8_t type);
// The image slices of an image `lines` text lines high, from a fresh line.
void LayoutImage(CardBuild* b, uint8_t imageId, int lines);
