// The handset's view of its battery: readings filtered into a value and a
// level 0..5, the charging current, the battery timer, low-battery alerts and
// shutdown, the time-stamp files; the charging loop; the event-hub callback.
//
// Readings, the timer and the charging pictures run on whichever record loop
// owns the pipe.  requestBatteryReading and setChargingMode are also called
// from the keypad and event-hub threads: readingAllowed is atomic and the
// charging current has its own lock.
#pragma once

#include <cstdint>

inline constexpr const char* kBatFullStampPath = "/etc/batfull.timestamp";
inline constexpr const char* kBatLowStampPath = "/etc/batlow.timestamp";
inline constexpr uint16_t kChargingBackground = 0x3186;

// Charging status words (getChargingStatus).
enum ChargingStatus : int { kStatusCharged = 2, kStatusCharging = 7, kStatusOnBattery = 9 };

// Filter states.
enum BatteryState : int { kBatInit = 0, kBatNormal = 1, kBatSlowCharge = 2, kBatLow = 3 };

// Record 67 (both loops): filter the raw reading, then move the level with
// the result (a rejected reading carries the last filtered value; with none
// yet, the level is left alone).
void batteryReading(int32_t raw);
// 0 when the reading was taken, -1 when it was rejected (reading then holds
// the last filtered value).
int filterBatteryReading(int32_t& reading);
void setBatteryLevelFromReading(int value);
// 0: 500 mA, anything else: 1 A (requests 38 and 39).
void setChargingMode(int on);
// Once a second from either loop.
void batteryTimer();
// Asks the audio server for a reading while the timer allows it (declared
// for the shell in ui/modules.h as well).
void requestBatteryReading();
void batteryPrompt(bool shuttingDown);
void writeTimestamp(const char* path);
// Local month/day/two-digit year and time appended to a battery-check log
// line whose format takes the stored level first.
void logBatteryChecking(int priority, const char* format);

// What the filter and timer keep, for diagnostics and tests.
struct BatteryView {
    int state;
    int filteredValue;
    int chargingMode;
    int countdown;
    bool readingAllowed;
    int levelOneChecks;
};
BatteryView batteryView();
// Back to the state at process start (tests).
void batteryReset();

// The sleeps of the shutdown and hand-back paths (milliseconds); tests
// replace it so they run in virtual time.
extern void (*powerSleepMs)(int ms);

// Charging loop: the thread body, and its once-a-second picture and LED work
// by charging status (tests drive it directly).
void* chargingLoop(void*);
void chargingSecond();
void chargingLoopReset();
// The start of each charging period (the loop's turn begins): marks, pipe,
// background, LED, and the pictures' state afresh.
void enterChargingMode();
// The status LED by the charger's status (charging, charged, anything else),
// and the 1 A charging mode while charging: as charging mode and the main
// loop's first start with the charger connected begin.
void showChargingStatus();
