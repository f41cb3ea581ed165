// The keypad reader, the key handler, the display state and the held-key
// trackers.
//
// The reader and the key handler run on the keypad thread; what they do to
// the user interface goes as records to the record loop.  setLcdState is
// called from several threads and holds its own mutex for the whole change.
// The held-key trackers belong to whichever record loop is active.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>

// Key events from the reader to the handler.  Down and repeat carry a key
// mask (bit index - 1), up a key index.
inline constexpr int kKeyEventDown = 0x8000080;
inline constexpr int kKeyEventUp = 0x8000081;
inline constexpr int kKeyEventRepeat = 0x8000082;

// Gui key codes used here.
enum GuiKey : int {
    kKeyStar = 10,
    kKeyPound = 11,
    kKeyUp = 18,
    kKeyDown = 19,
    kKeyLeft = 20,
    kKeyRight = 21,
    kKeyVolUp = 22,
    kKeyVolDown = 23,
    kKeySoft1 = 24,
    kKeySoft2 = 25,
    kKeyHeadhook = 28,
    kKeyExecute = 29,
    kKeySpeaker = 31,
    kKeyMute = 32,
    kKeyOnhook = 40,
    kKeyOffhook = 41,
    kKeyPtt = 49,
};

extern const uint8_t keyCodeTable[29];  // key index 0..28 -> gui key code

// Reader: the thread body, and the loop over an input seam for tests.
class KeypadInput {
  public:
    virtual ~KeypadInput() = default;
    // Waits until an event can be read or the gui clock reaches deadlineUs
    // (-1: no deadline): 1 readable, 0 time-out, -1 error (errno set).
    virtual int wait(int64_t deadlineUs) = 0;
    // Reads one record: the bytes read or -1 (errno set).
    virtual ssize_t read(void* buf, size_t len) = 0;
};
void* keypad_report(void*);
void keypadReport(KeypadInput& input);

void keyHandler(int key, int event);

// Display: 0 on, 1 dim, 2 off.
void setLcdState(int state);
// One second of a dimmed display, counted under the display's lock (a key
// may switch it on meanwhile): at offSecond the display goes off.  False
// while the display is on.
bool lcdDimSecond(int offSecond);
extern std::atomic<int> lcdState;  // 0 on; 1 and above dimmed (seconds counted by the record loop)
extern std::atomic<bool> keysLockedOnWake;
// Start-up: the display is up; the time of the last key is now.
void markDisplayStarted();
// Seconds of the gui clock; lastKeyTime is in the same seconds.
int keyClockSeconds();
extern std::atomic<int> lastKeyTime;

bool isMappedKey(int recordCode, int key);
// With a key record (34 or 35) of a tracked key: starts or stops its count
// (result 0).  Tick form (0, 0): advances the counts; the first to reach its
// threshold goes idle and its action is returned (1 power key, 2 keypad lock,
// 3 vibrate toggle, 4 voicemail), else 0.
int heldKeyTrack(int event, int key);
void heldKeysIdle();
