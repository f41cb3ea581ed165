// The scenario file's parser and what an access point derives from it.
#include "scenario.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "tiwlan/recorder.h"
#include "words.h"

namespace wlansim {

// An explicit capability line wins. Otherwise the bits are ESS (0x0001) plus privacy (0x0010) for
// any security but Open: psk, wep or eap give 0x0011 and open gives 0x0001.
uint16_t AccessPoint::capabilityBits() const {
    if (capability) return *capability;
    return static_cast<uint16_t>(0x0001 | (security == Security::Open ? 0 : 0x0010));
}

// Interpolates linearly between the two points around `ms` and holds the first and last values
// outside them. It relies on rssi never being empty (the default has one point, and parseRssi
// refuses none) and on strictly rising times, so b.ms - a.ms is never zero. Example with (0,-45),
// (60000,-45), (90000,-92) at 75000: -45 + (-47*15000)/30000 = -45 + (-23), since division
// truncates, giving -68.
int AccessPoint::rssiAt(int64_t ms) const {
    if (ms <= rssi.front().ms) return rssi.front().dbm;
    for (size_t i = 1; i < rssi.size(); ++i) {
        const RssiPoint& a = rssi[i - 1];
        const RssiPoint& b = rssi[i];
        if (ms < b.ms)
            return a.dbm + static_cast<int>((b.dbm - a.dbm) * (ms - a.ms) / (b.ms - a.ms));
    }
    return rssi.back().dbm;
}

// Derived from the stored frequency, so a `frequency` line off the channel grid makes this 0.
int AccessPoint::channel() const {
    return frequencyChannel(frequencyKhz);
}

// Returns the first access point with this name; the pointer aims into `aps` and can be left
// dangling when a later push_back reallocates it.
AccessPoint* Scenario::find(std::string_view name) {
    for (AccessPoint& ap : aps)
        if (ap.name == name) return &ap;
    return nullptr;
}

// parseScenario does not refuse two access points with one BSSID, so the earlier one is returned.
AccessPoint* Scenario::findBssid(const Mac& bssid) {
    for (AccessPoint& ap : aps)
        if (ap.bssid == bssid) return &ap;
    return nullptr;
}

// 2.4 GHz: 2407 MHz + 5 MHz per channel, so 6 gives 2437000 kHz. Channel 14 sits off that grid at
// 2484000. For 15-196 the 5 GHz base is 5000 MHz, so 36 gives 5180000.
uint32_t channelFrequency(int channel) {
    if (channel >= 1 && channel <= 13) return 2407000 + 5000 * static_cast<uint32_t>(channel);
    if (channel == 14) return 2484000;
    if (channel >= 15 && channel <= 196) return 5000000 + 5000 * static_cast<uint32_t>(channel);
    return 0;
}

// Inverse of channelFrequency. 2412000-2472000 on the 5 MHz grid gives 1-13, and 5180000 gives 36.
// The 5 GHz branch has no upper bound, so 6000000 gives 200. Off-grid values such as 2413000, and
// 5000000 itself, give 0.
int frequencyChannel(uint32_t kHz) {
    if (kHz == 2484000) return 14;
    if (kHz >= 2412000 && kHz <= 2472000 && (kHz - 2407000) % 5000 == 0)
        return static_cast<int>((kHz - 2407000) / 5000);
    if (kHz >= 5000000 && (kHz - 5000000) % 5000 == 0)
        return static_cast<int>((kHz - 5000000) / 5000);
    return 0;
}

// strtoll takes the leading number, and the rest of the text must be exactly a unit: "1500ms"
// gives 1500, "60s" gives 60000 and "2m" gives 120000. "60" throws for lacking a unit, while "s"
// and "-5s" throw as bad.
int64_t parseDuration(std::string_view text) {
    std::string s(text);
    char* end = nullptr;
    long long v = std::strtoll(s.c_str(), &end, 10);
    std::string unit(end);
    if (end == s.c_str() || v < 0) throw ParseError("bad duration \"" + s + "\"");
    if (unit == "ms") return v;
    if (unit == "s") return v * 1000;
    if (unit == "m") return v * 60000;
    throw ParseError("duration \"" + s + "\" needs a unit (ms, s or m)");
}

// The trailing %c catches extra text: a clean address converts exactly six fields, while anything
// after the sixth makes sscanf return 7 and is refused. %2x keeps each field within a byte.
Mac parseMac(std::string_view text) {
    Mac mac{};
    std::string s(text);
    unsigned b[6];
    char tail;
    if (std::sscanf(s.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4],
                    &b[5], &tail) != 6)
        throw ParseError("bad address \"" + s + "\"");
    for (int i = 0; i < 6; ++i) mac[i] = static_cast<uint8_t>(b[i]);
    return mac;
}

namespace {

// Maps names to the RSN/WPA suite type numbers described with Suites (2 TKIP, 4 CCMP); any other
// name throws.
uint8_t cipherType(std::string_view name) {
    static const std::map<std::string_view, uint8_t> kCiphers{
        {"wep40", 1}, {"tkip", 2}, {"ccmp", 4}, {"wep104", 5}};
    auto it = kCiphers.find(name);
    if (it == kCiphers.end()) throw ParseError("unknown cipher \"" + std::string(name) + "\"");
    return it->second;
}

uint8_t akmType(std::string_view name) {
    if (name == "8021x") return 1;
    if (name == "psk") return 2;
    if (name == "fhkm") return kAkmFhkm;
    throw ParseError("unknown key management \"" + std::string(name) + "\"");
}

// Keeps empty fields: "a,,b" gives {"a","","b"}, and "" gives {""}, so the result is never empty.
// The views point into `s`, which must outlive them. At the last field next is npos, and substr
// clamps the length to the rest.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    size_t at = 0;
    for (;;) {
        size_t next = s.find(sep, at);
        out.push_back(s.substr(at, next - at));
        if (next == std::string_view::npos) return out;
        at = next + 1;
    }
}

// "group=ccmp pairwise=ccmp,tkip akm=psk,8021x"
Suites parseSuites(const Words& w, size_t from) {
    // Starts from the defaults of Suites, so fields left out keep them. A given field replaces its
    // whole list, and a repeated field counts only its last time.
    Suites s;
    for (size_t i = from; i < w.size(); ++i) {
        auto eq = w[i].find('=');
        if (eq == std::string::npos) throw ParseError("expected NAME=VALUE, not \"" + w[i] + "\"");
        std::string_view key = std::string_view(w[i]).substr(0, eq);
        auto values = split(std::string_view(w[i]).substr(eq + 1), ',');
        if (key == "group") {
            // Only the first value counts. values is never empty, so at(0) cannot throw; "group="
            // reaches cipherType with "" and throws unknown cipher.
            s.group = cipherType(values.at(0));
        } else if (key == "pairwise") {
            s.pairwise.clear();
            for (auto v : values) s.pairwise.push_back(cipherType(v));
        } else if (key == "akm") {
            s.akm.clear();
            for (auto v : values) s.akm.push_back(akmType(v));
        } else {
            throw ParseError("unknown suite field \"" + std::string(key) + "\"");
        }
    }
    return s;
}

}  // namespace

// Each word is DBM or DBM@DURATION, with times counted from base and a bare value taking base
// itself. Times must strictly rise, so a second bare value clashes with the first. With base 0,
// "-45 -45@60s -92@90s" gives (0,-45), (60000,-45), (90000,-92).
std::vector<RssiPoint> parseRssi(const Words& w, size_t from, int64_t base) {
    std::vector<RssiPoint> points;
    for (size_t i = from; i < w.size(); ++i) {
        auto at = w[i].find('@');
        int64_t ms = at == std::string::npos ? base : base + parseDuration(w[i].substr(at + 1));
        if (!points.empty() && ms <= points.back().ms)
            throw ParseError("RSSI times must rise: \"" + w[i] + "\"");
        // With no '@', at is npos and substr takes the whole word as the dBm value, limited to
        // -127..0.
        points.push_back({ms, toInt(w[i].substr(0, at), -127, 0)});
    }
    if (points.empty()) throw ParseError("rssi needs a value");
    return points;
}

// Needs exactly four dot-separated fields, each 0-255: "5.2.0" and "5.2.0.14.1" both throw.
std::array<uint8_t, 4> parseVersion(std::string_view text) {
    auto parts = split(text, '.');
    if (parts.size() != 4)
        throw ParseError("a version is four numbers, not \"" + std::string(text) + "\"");
    std::array<uint8_t, 4> v{};
    for (size_t i = 0; i < 4; ++i) v[i] = static_cast<uint8_t>(toInt(parts[i], 0, 255));
    return v;
}

namespace {

// Applies one line of the current `ap` block. need(n) demands at least n words after the key;
// extra words are ignored unless a branch reads them. Most keys overwrite on repetition, while
// `element` and warp mkcid/mobility-group append another element.
void apLine(AccessPoint& ap, const Words& w) {
    const std::string& key = w[0];
    auto need = [&](size_t n) {
        if (w.size() < n + 1) throw ParseError(key + " needs " + std::to_string(n) + " values");
    };
    if (key == "bssid") {
        need(1);
        ap.bssid = parseMac(w[1]);
    } else if (key == "ssid") {
        need(1);
        if (w[1].size() > 32) throw ParseError("SSID longer than 32 bytes");
        ap.ssid = w[1];
    } else if (key == "channel") {
        need(1);
        // toInt bounds the channel first, then it is converted to kHz; the access point keeps only
        // the frequency.
        ap.frequencyKhz = channelFrequency(toInt(w[1], 1, 196));
        if (!ap.frequencyKhz) throw ParseError("no such channel " + w[1]);
    } else if (key == "frequency") {
        need(1);
        // Stored as given, so channel() may turn an off-grid value into 0.
        ap.frequencyKhz = static_cast<uint32_t>(toInt(w[1], 2400000, 6000000));
    } else if (key == "beacon-interval") {
        need(1);
        ap.beaconInterval = static_cast<uint16_t>(toInt(w[1], 1, 65535));
    } else if (key == "capability") {
        need(1);
        ap.capability = static_cast<uint16_t>(toInt(w[1], 0, 65535));
    } else if (key == "security") {
        need(1);
        if (w[1] == "open") {
            ap.security = Security::Open;
        } else if (w[1] == "wep") {
            // The hex must decode to a 40- or 104-bit key: 5 or 13 bytes.
            need(2);
            ap.security = Security::Wep;
            ap.wepKey = tiwlan::fromHex(w[2]);
            if (ap.wepKey.size() != 5 && ap.wepKey.size() != 13)
                throw ParseError("a WEP key has 5 or 13 bytes");
        } else if (w[1] == "psk") {
            need(2);
            ap.security = Security::Psk;
            ap.secret = w[2];
        } else if (w[1] == "eap") {
            // Without a user and password its authenticator decides.
            if (w.size() != 2) need(3);
            // Reached with "security eap" alone, or with a user and a password; "security eap
            // alice" fails need(3) first.
            ap.security = Security::Eap;
            ap.user = w.size() > 2 ? w[2] : "";
            ap.secret = w.size() > 3 ? w[3] : "";
        } else {
            throw ParseError("unknown security \"" + w[1] + "\"");
        }
    } else if (key == "authenticator") {
        need(1);
        if (w[1] != "hostapd" && w[1] != "hostapd-radius")
            throw ParseError("unknown authenticator \"" + w[1] + "\"");
        // Both names set hostapd, and only hostapd-radius also sets radius. parseScenario later
        // requires security eap and at most one authenticator.
        ap.hostapd = true;
        ap.radius = w[1] == "hostapd-radius";
    } else if (key == "rsn") {
        // A bare "rsn" or "wpa" line gives the all-default suites.
        ap.rsn = parseSuites(w, 1);
    } else if (key == "wpa") {
        ap.wpa = parseSuites(w, 1);
    } else if (key == "wmm") {
        ap.wmm = true;
        // uapsd is set only when the second word is exactly "uapsd"; a bare "wmm" clears it.
        ap.uapsd = w.size() > 1 && w[1] == "uapsd";
    } else if (key == "tim") {
        need(1);
        ap.dtimPeriod = static_cast<uint8_t>(toInt(w[1], 1, 255));
    } else if (key == "country") {
        need(1);
        if (w[1].size() < 2 || w[1].size() > 3) throw ParseError("country code: two letters");
        // A two-letter code is padded with a space to three bytes ("DE" becomes "DE "). Each
        // country line replaces the triplets, and "1-13-20" becomes first channel 1, 13 channels,
        // 20 dBm.
        ap.country = w[1].size() == 2 ? w[1] + " " : w[1];
        ap.triplets.clear();
        for (size_t i = 2; i < w.size(); ++i) {
            auto parts = split(w[i], '-');
            if (parts.size() != 3)
                throw ParseError("triplet FIRST-COUNT-POWER, not \"" + w[i] + "\"");
            ap.triplets.push_back({static_cast<uint8_t>(toInt(parts[0], 1, 255)),
                                   static_cast<uint8_t>(toInt(parts[1], 1, 255)),
                                   static_cast<uint8_t>(toInt(parts[2], 0, 127))});
        }
    } else if (key == "ap-name") {
        need(1);
        if (w[1].size() > 15) throw ParseError("access-point name longer than 15 bytes");
        ap.apName = w[1];
        ap.proxyArp = w.size() > 2 && w[2] == "proxy-arp";
    } else if (key == "element") {
        need(1);
        Bytes e = tiwlan::fromHex(w[1]);
        // The element needs at least ID and length, a length byte matching the rest, and hex text
        // exactly twice the bytes it produced. For example, "dd03aabbcc" gives 5 bytes, and e[1] =
        // 3 gives 3 + 2 = 5, so it is accepted.
        if (e.size() < 2 || e.size() != size_t(e[1]) + 2u || e.size() * 2 != w[1].size())
            throw ParseError("an element is ID LENGTH DATA in hex, its length right");
        ap.extraElements.push_back(e);
    } else if (key == "rssi") {
        // Base 0: the times here are absolute scenario times.
        ap.rssi = parseRssi(w, 1, 0);
    } else if (key == "appear") {
        need(1);
        ap.appearMs = parseDuration(w[1]);
    } else if (key == "vanish") {
        need(1);
        ap.vanishMs = parseDuration(w[1]);
    } else if (key == "refuse") {
        need(1);
        ap.refusals = toInt(w[1], 0, 1000000);
    } else if (key == "tspec") {
        need(1);
        if (w[1] != "accept" && w[1] != "reject") throw ParseError("tspec accept or reject");
        ap.admitsTspec = w[1] == "accept";
    } else if (key == "group-rekey") {
        need(1);
        ap.groupRekeyMs = parseDuration(w[1]);
        // parseDuration already refuses negatives, so this refuses only zero, such as "0s".
        if (ap.groupRekeyMs <= 0) throw ParseError("group-rekey needs a period");
    } else if (key == "utilisation") {
        need(1);
        ap.utilisation = static_cast<uint8_t>(toInt(w[1], 0, 255));
    } else if (key == "mobility-domain") {
        need(1);
        ap.mobilityDomain = w[1];
    } else if (key == "warp" && w.size() == 3 && w[1] == "update") {
        // Truncated to whole seconds: "1500ms" gives 1. warp lines with another word count fall
        // through to "unknown line".
        ap.warpUpdate = static_cast<uint32_t>(parseDuration(w[2]) / 1000);
    } else if (key == "warp" && w.size() == 3 && (w[1] == "mkcid" || w[1] == "mobility-group")) {
        // WARP's element of type 3 (OUI 00-C0-B9) carries the key-cache
        // identifier after its header; the access-point details element
        // (OUI 00-0B-85 type 250) the mobility group's 8 bytes at element
        // bytes 7-14.
        const Bytes id = tiwlan::fromHex(w[2]);
        const bool mkcid = w[1] == "mkcid";
        if (id.size() * 2 != w[2].size() || id.empty() || id.size() > 200 ||
            (!mkcid && id.size() != 8))
            throw ParseError("warp " + w[1] + " needs " + (mkcid ? "an identifier" : "8 bytes") +
                             " in hex");
        Bytes e =
            mkcid ? Bytes{221, 0, 0x00, 0xc0, 0xb9, 3} : Bytes{221, 0, 0x00, 0x0b, 0x85, 250, 0};
        e.insert(e.end(), id.begin(), id.end());
        e[1] = static_cast<uint8_t>(e.size() - 2);
        ap.extraElements.push_back(e);
    } else {
        throw ParseError("unknown line \"" + key + "\"");
    }
}

}  // namespace

// Reads line by line. Global settings match only with their exact word count, so with another
// count they go to the current access point's parser and fail as unknown lines there. Global lines
// are accepted anywhere, even inside an ap block.
Scenario parseScenario(std::string_view text) {
    Scenario sc;
    // After each push_back this is reset to the new back element, so reallocation of sc.aps never
    // leaves it dangling.
    AccessPoint* ap = nullptr;
    int number = 0;
    for (std::string_view line : split(text, '\n')) {
        ++number;
        try {
            Words w = splitWords(line);
            if (w.empty()) continue;
            if (w[0] == "ap") {
                if (w.size() != 2) throw ParseError("ap NAME");
                // Duplicate names are refused here; duplicate BSSIDs are not.
                if (sc.find(w[1])) throw ParseError("a second access point " + w[1]);
                sc.aps.push_back({});
                ap = &sc.aps.back();
                ap->name = w[1];
            } else if (w[0] == "sensitivity" && w.size() == 2) {
                sc.sensitivity = toInt(w[1], -127, 0);
            } else if (w[0] == "roam-threshold" && w.size() == 2) {
                sc.roamThreshold = toInt(w[1], -127, 0);
            } else if (w[0] == "regdomain" && w.size() == 3) {
                sc.regDomain24 = static_cast<uint8_t>(toInt(w[1], 0, 255));
                sc.regDomain5 = static_cast<uint8_t>(toInt(w[2], 0, 255));
            } else if (w[0] == "tx-power" && w.size() == 2) {
                sc.txPower = static_cast<int8_t>(toInt(w[1], -128, 127));
            } else if (w[0] == "versions" && w.size() == 3) {
                sc.driverVersion = parseVersion(w[1]);
                sc.firmwareVersion = parseVersion(w[2]);
            } else if (ap) {
                apLine(*ap, w);
            } else {
                throw ParseError("\"" + w[0] + "\" outside an access point");
            }
        } catch (const ParseError& e) {
            throw ParseError("line " + std::to_string(number) + ": " + e.what());
        }
    }
    // These run after every line, since an access point's lines may come in any order.
    int authenticators = 0;
    for (const AccessPoint& a : sc.aps) {
        if (a.ssid.empty()) throw ParseError("access point " + a.name + " has no ssid");
        if (a.bssid == Mac{}) throw ParseError("access point " + a.name + " has no bssid");
        if (a.hostapd && a.security != Security::Eap)
            throw ParseError("access point " + a.name + ": an authenticator needs security eap");
        // Without an authenticator, EAP needs its own user; the password may still be empty.
        if (a.security == Security::Eap && !a.hostapd && a.user.empty())
            throw ParseError("access point " + a.name +
                             ": eap needs USER PASSWORD or an authenticator");
        // One authenticator: it holds tiwlan0peer, the network side of every access point.
        if (a.hostapd && ++authenticators > 1)
            throw ParseError("a second authenticator at " + a.name);
    }
    return sc;
}

}  // namespace wlansim
