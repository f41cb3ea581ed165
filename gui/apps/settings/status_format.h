// What the status pages make of the records they read, apart from the
// pages: the clock of a status message, the statistics lines and the
// survey lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace settings {

// A time of day (seconds, wrapped into one day) as "HH:MM:SS", or on a
// 12-hour clock with the phrase "a" or "p" after it.
std::string clockText(int64_t secondsOfDay, bool twelveHour);

// The network statistics: 11 receive counters, then 14 transmit counters
// of queue 0 and 14 of queue 1, from the adapter's receive (296-byte) and
// transmit (464-byte) records.
inline constexpr int kNetCounters = 39;
void takeReceiveCounters(const uint8_t* record, uint32_t counters[kNetCounters]);
void takeTransmitCounters(const uint8_t* record, uint32_t counters[kNetCounters]);

struct StatLine {
    std::string name;  // with its ": "
    std::string value;
};
// The 26 lines: "Up Time" with upTime, then each counter less its value at
// the last Clear.
std::vector<StatLine> netStatLines(const std::string& upTime, const uint32_t counters[kNetCounters],
                                   const uint32_t atClear[kNetCounters]);
// The 21 lines of a 312-byte stream-statistics reply.
inline constexpr int kStreamStatsBytes = 312;
std::vector<StatLine> callStatLines(const uint8_t* reply);

// A survey line: the channel, then BSSID tail, RSSI and channel utilisation
// at their x positions.
std::string surveyLine(int channel, const uint8_t bssid[6], int rssi, int utilisation);

}  // namespace settings
