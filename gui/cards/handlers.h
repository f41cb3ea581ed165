// Element handlers of the card grammar's states 0-25 and 61; each takes an
// element code (markup/btxml.h) or an attribute code and its argument.
#pragma once

#include <cstdint>

void DeckCaptureHandler(int16_t code, void* argument);  // 0: deck document
void NoActionHandler(int16_t code, void* argument);     // 1, 2, 4, 8, 17, 61
void CardHandler(int16_t code, void* argument);         // 3
void TimerHandler(int16_t code, void* argument);        // 5
void CallTimerHandler(int16_t code, void* argument);    // 6
void SliderHandler(int16_t code, void* argument);       // 7
void ImageHandler(int16_t code, void* argument);        // 9
void IconHandler(int16_t code, void* argument);         // 10
void FrameHandler(int16_t code, void* argument);        // 11
void WrjHandler(int16_t code, void* argument);          // 12
void TitleHandler(int16_t code, void* argument);        // 13
void PromptHandler(int16_t code, void* argument);       // 14
void BrHandler(int16_t code, void* argument);           // 15
void RjHandler(int16_t code, void* argument);           // 16
void ItemHandler(int16_t code, void* argument);         // 18
void WindowHandler(int16_t code, void* argument);       // 19
void BackgroundHandler(int16_t code, void* argument);   // 20
void KeybindingsHandler(int16_t code, void* argument);  // 21
void UpdateHandler(int16_t code, void* argument);       // 22
void FontHandler(int16_t code, void* argument);         // 23
void ClockHandler(int16_t code, void* argument);        // 24: date, time
void SetHandler(int16_t code, void* argument);          // 25

// Appends a softkey (the "More" paging comes before the 11th); false when the
// list is full (the caller frees the item).
struct Item;
bool CardAddSoftkey(Item* item);
