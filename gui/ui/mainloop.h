// The GUI main loop (normal mode): its state, the record table, the key path
// and the per-second work.  Everything here runs on the record loop's thread
// unless marked otherwise.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct EvqMsg;

// 100-ms ticks left of a vibration started by the XML services; 0 none.
// (The widget manager reads it when it decides about the 100-ms tick.)
extern std::atomic<int> vibrateTicks;
extern uint8_t keyUnlockState;  // 0 none, 1 unlock card shown, 2 next release answers
extern bool pttUrlSet;
extern bool pttDown;
extern uint8_t enrolStatus;
extern uint8_t capfStatus;
inline constexpr size_t RESULT_TEXT_LEN = 96;
extern char enrolResult[RESULT_TEXT_LEN];
extern char capfResult[RESULT_TEXT_LEN];
inline constexpr size_t STREAM_STATS_LEN = 312;
extern uint8_t streamStats[STREAM_STATS_LEN];
extern int redetectCountdown;

// Records carried at most this many to a batch.
inline constexpr int RECORD_BATCH = 20;

// First-start work (once per process) and the entry into normal mode.
void mainLoopFirstStart();
void enterNormalMode();
// Reads and handles one batch; false when record 70 ended normal mode.
bool handleBatch();
// One record as the batch hands it on (vibration, key path, record table);
// the record stays the caller's to free.
void handleRecord(const EvqMsg* msg);

void secondTick();
void setKeypadLock(int on);
void registerApplications();

// The time-out the screen saver goes by, in seconds: its setting, but 120
// when the setting is 0 or the handset is not registered.  isRegistered is
// asked only when the setting is not 0: each read attaches the signalling area.
int screenSaverSeconds(const std::function<bool()>& isRegistered);

// The XML services' messages request: the request text for the messages URL
// (which begins "http://"), remembering its target for the XML services.
std::string messagesRequest(const char* url);
std::string lastMessagesRequest();

// Tests: how the loop waits once the handset has asked to be shut down (the
// power goes away; by default it sleeps for good) and the pause of the
// charger hand-over and the vibrate buzz (by default the gui clock).
using PowerOffWait = void (*)();
void setPowerOffWaitForTest(PowerOffWait wait);
