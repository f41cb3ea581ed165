// The radio world a scenario file describes (format: docs/wlansim.md):
// access points with their beacons' contents, what they accept, and how
// their signal moves over time.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tiwlan/driver.h"
#include "words.h"

namespace wlansim {

using tiwlan::Bytes;
using Mac = std::array<uint8_t, 6>;

constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

// A bad scenario or script line: the text says which line and why.
struct ParseError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class Security { Open, Wep, Psk, Eap };

// The cipher and key-management suites of an RSN or WPA element (suite
// types of the element's own numbering: 2 TKIP, 4 CCMP; 1 802.1X, 2 PSK;
// kAkmFhkm stands for FHKM's suite, 00-40-96 type 0).
constexpr uint8_t kAkmFhkm = 0xf0;
struct Suites {
    uint8_t group = 4;
    std::vector<uint8_t> pairwise{4};
    std::vector<uint8_t> akm{2};
};

struct Triplet {
    uint8_t firstChannel;
    uint8_t count;
    uint8_t maxPower;  // dBm
};

struct RssiPoint {
    int64_t ms;  // scenario time
    int dbm;
};

struct AccessPoint {
    std::string name;  // what script lines call it
    Mac bssid{};
    std::string ssid;
    uint32_t frequencyKhz = 2412000;
    uint16_t beaconInterval = 100;       // time units
    std::optional<uint16_t> capability;  // else ESS, and privacy when secured
    Security security = Security::Open;
    Bytes wepKey;        // Wep
    std::string secret;  // Psk: pass phrase; Eap: password
    std::string user;    // Eap
    // Eap: Debian's hostapd on the network side decides, not the user and
    // password above; the association completes when the handset's
    // supplicant reports its success to the driver.
    bool hostapd = false;
    // hostapd relays to FreeRADIUS, the LEAP server (authenticator
    // hostapd-radius).
    bool radius = false;
    std::optional<Suites> rsn, wpa;
    bool wmm = false, uapsd = false;
    std::optional<uint8_t> dtimPeriod;  // the TIM element, when set
    std::string country;                // two letters and ' ', 'I' or 'O'
    std::vector<Triplet> triplets;
    std::optional<std::string> apName;  // the access-point name element
    bool proxyArp = false;
    std::vector<Bytes> extraElements;       // whole elements, given in hex
    std::vector<RssiPoint> rssi{{0, -50}};  // straight lines between points
    int64_t appearMs = 0, vanishMs = kNever;
    int refusals = 0;  // associations still to refuse
    bool admitsTspec = true;
    uint8_t utilisation = 0;   // the channel utilisation it reports
    int64_t groupRekeyMs = 0;  // a pre-shared key's group key changes this often (0: never)
    // The access points of one mobility domain share what FHKM keeps of a
    // station (its base key); "" is a domain of its own.
    std::string mobilityDomain;
    // WARP: the update element's lifetime in seconds, sent in message 3 of
    // an RSN 4-way handshake when set.
    std::optional<uint32_t> warpUpdate;

    uint16_t capabilityBits() const;
    int rssiAt(int64_t ms) const;
    bool presentAt(int64_t ms) const { return ms >= appearMs && ms < vanishMs; }
    int channel() const;
};

struct Scenario {
    std::vector<AccessPoint> aps;
    int sensitivity = -90;    // weaker access points are not heard
    int roamThreshold = -75;  // below it the driver moves to a stronger one
    // Known codes in both bands: 0x10 (2.4 GHz) and 0x50 (5 GHz).
    uint8_t regDomain24 = 0x10, regDomain5 = 0x50;
    int8_t txPower = 17;  // dBm
    std::array<uint8_t, 4> driverVersion{5, 2, 0, 14}, firmwareVersion{5, 2, 0, 41};

    AccessPoint* find(std::string_view name);
    AccessPoint* findBssid(const Mac& bssid);
};

// Parses a scenario file's text; throws ParseError.
Scenario parseScenario(std::string_view text);

// Frequency in kHz of a channel number (2.4 GHz for 1-14, else 5 GHz), and
// back; 0 for neither.
uint32_t channelFrequency(int channel);
int frequencyChannel(uint32_t kHz);

// "60s", "1500ms", "2m"; throws ParseError.
int64_t parseDuration(std::string_view text);
Mac parseMac(std::string_view text);
// "5.2.0.14"; throws ParseError.
std::array<uint8_t, 4> parseVersion(std::string_view text);
// RSSI points "-45 -45@60s -92@90s" from word `from` on, times counted from
// base: the first value holds until the next point.
std::vector<RssiPoint> parseRssi(const Words& w, size_t from, int64_t base);

}  // namespace wlansim
