// The numbered device-configuration items that the settings pages show and
// edit as text.  An address is dotted text; a flag is "1" or "0".
#include <arpa/inet.h>
#include <syslog.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <string>

#include "handset/cxx/printf_format.h"
#include "locale/text_helpers.h"
#include "settings/settings_cache.h"
#include "ui/shell.h"

// Ring of text pointers; newestRingText treats textRingCounter as the count of writes, so the
// newest entry sits at index counter - 1, wrapped into the ring.
const char* textRing[TEXT_RING_SIZE];
int textRingCounter;

namespace {

// Capacities handed to getCurrentLoadInfo; loadInfo adds one byte for the terminator.
constexpr int kLoadNameChars = 32;
constexpr int kLoadHistoryChars = 400;
constexpr int kPhraseOneDay = 341;
constexpr int kPhraseDays = 342;
constexpr int kPhraseYes = 602;
constexpr int kPhraseNo = 603;

// Default uptime source: whole seconds of CLOCK_BOOTTIME, which keeps counting while the system is
// suspended.
long bootSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return ts.tv_sec;
}
// Held as an atomic function pointer so setUptimeClockForTest can swap it; uptimeText loads it on
// every call.
std::atomic<UptimeClock> uptimeClock{bootSeconds};

// Hands the word's four bytes, in their in-memory order, to IpAddrToString; 24 chars hold the
// longest dotted quad with room to spare.
std::string address(int32_t word) {
    char text[24];
    IpAddrToString(reinterpret_cast<const uint8_t*>(&word), text);
    return text;
}

std::string flag(bool on) {
    return on ? "1" : "0";
}

// The returned std::string copies the lookup result before the local buffer goes out of scope.
std::string phrase(int id) {
    char text[PHRASE_TRANSLATION_LEN];
    return GUI_lookupPhraseByIndex(id, text);
}

// What the item table reads from: the copies, and which side of the network
// values applies.
struct Context {
    const NetworkConfig& net;
    const NetworkProfile& profile;
    // The settings pages work on another profile than the selected one:
    // show its configured values instead of the interface's live ones.
    bool otherProfile;
};

// Precedence: another profile shows its configured first server; else the alternate list when
// enabled; else a nonzero live server; else serverName, returned as is when empty or not starting
// with '0'; only a name starting with '0' falls through to nextServer, then serverName2.
std::string tftpServer1(const Context& c) {
    if (c.otherProfile) return address(c.profile.tftpServers[0]);
    if (c.profile.useAlternateTftp) return address(c.net.altTftpServers[0]);
    if (c.net.tftpServers[0] != 0) return address(c.net.tftpServers[0]);
    const std::string name = fieldText(c.net.serverName);
    if (name.empty() || name[0] != '0') return name;
    if (c.net.nextServer != 0) return address(c.net.nextServer);
    return fieldText(c.net.serverName2);
}

// Same first two cases as tftpServer1, then the live second server with no further fallbacks.
std::string tftpServer2(const Context& c) {
    if (c.otherProfile) return address(c.profile.tftpServers[1]);
    if (c.profile.useAlternateTftp) return address(c.net.altTftpServers[1]);
    return address(c.net.tftpServers[1]);
}

// "1 day, 01:01:01": the whole days (when there are any), then the time.
std::string uptimeText() {
    // A negative clock reading counts as 0. Example: s = 90061 gives days = 1 and time 01:01:01,
    // so the result is the one-day phrase followed by "01:01:01".
    const long s = std::max(0L, uptimeClock.load()());
    const long days = s / 86400;
    std::string out;
    if (days > 0) {
        const int id = days == 1 ? kPhraseOneDay : kPhraseDays;
        char format[PHRASE_TRANSLATION_LEN];
        GUI_lookupEngPhraseByIndex(id, format);
        const std::string english = format;
        GUI_lookupPhraseByIndex(id, format);
        char text[128];
        // No translation: the built-in English text, with "s" added after "day" for more than one
        // day.
        if (format[0] == '\0') {
            snprintf(text, sizeof text, "%ld day%s, ", days, days == 1 ? "" : "s");
        } else if (days == 1) {
            // For exactly one day the translation is printed as plain text, never used as a
            // format.
            snprintf(text, sizeof text, "%s", format);
        } else {
            // A translation is used as the format only when it takes what the
            // English phrase takes: one number.
            const char* use =
                handset::cxx::sameConversions(format, english.c_str()) ? format : english.c_str();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
            // days is passed as int, matching the single number conversion that sameConversions
            // has confirmed in the chosen format.
            snprintf(text, sizeof text, use, static_cast<int>(days));
#pragma GCC diagnostic pop
        }
        out = text;
    }
    char time[16];
    snprintf(time, sizeof time, "%02d:%02d:%02d", static_cast<int>(s / 3600 % 24),
             static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
    return out + time;
}

// The buffer is chars + 1 zero bytes, so the text is always terminated; the resize cuts it at the
// first NUL. History text has its newlines turned into vertical tabs.
std::string loadInfo(int chars, bool history) {
    std::string text(static_cast<size_t>(chars) + 1, '\0');
    getCurrentLoadInfo(text.data(), chars + 1, history ? 1 : 0);
    text.resize(strlen(text.c_str()));
    if (history) std::replace(text.begin(), text.end(), '\n', '\v');
    return text;
}

// The text length comes from the key size and bit 0 of staticKeyStyle (ASCII or hex), capped at
// the keyMaterial size; an unrecognised key size gives an empty string.
std::string wepKey(int n) {
    const WepKey& key = wlanProfileCopy.wepKeys[n];
    return std::string(reinterpret_cast<const char*>(key.keyMaterial),
                       std::min(sizeof key.keyMaterial,
                                size_t(wepKeyTextLength(
                                    key.keyLength, (wlanProfileCopy.staticKeyStyle & 1) != 0))));
}

// The double modulo keeps the index non-negative: a counter of 0 gives TEXT_RING_SIZE - 1. A null
// slot reads as "".
std::string newestRingText() {
    const int i = ((textRingCounter - 1) % TEXT_RING_SIZE + TEXT_RING_SIZE) % TEXT_RING_SIZE;
    return textRing[i] != nullptr ? textRing[i] : "";
}

// One table row: the configuration tag and the function that builds its text from a Context.
struct Item {
    int tag;
    std::string (*text)(const Context&);
};

// Looked up by a linear search on tag, so row order does not matter; several rows return fixed
// text.
constexpr Item kItems[] = {
    {1,
     [](const Context&) {
         // Zero-initialised, so the result is terminated as long as getWLANMacAddress writes at
         // most 12 chars.
         char mac[13] = {};
         getWLANMacAddress(mac);
         return std::string(mac);
     }},
    {15, [](const Context& c) { return flag(c.profile.useStatic == 0); }},
    {1025,
     [](const Context& c) { return address(c.otherProfile ? c.profile.ipAddr : c.net.ipAddr); }},
    {1026,
     [](const Context& c) {
         // Another profile shows its first configured gateway; otherwise the live router.
         return address(c.otherProfile ? c.profile.gateways[0] : c.net.router);
     }},
    {1027,
     [](const Context& c) {
         return address(c.otherProfile ? c.profile.subnetMask : c.net.subnetMask);
     }},
    {1028,
     [](const Context& c) {
         return address(c.otherProfile ? c.profile.dnsServers[0] : c.net.dnsServers[0]);
     }},
    {1029,
     [](const Context& c) {
         return address(c.otherProfile ? c.profile.dnsServers[1] : c.net.dnsServers[1]);
     }},
    {1030, [](const Context&) { return address(cfgStatus.loadServer); }},
    {1033, tftpServer1},
    {1034, tftpServer2},
    {1036, [](const Context&) { return std::string("TBD"); }},
    {1037, [](const Context&) { return std::string("TBD"); }},
    {1038, [](const Context&) { return std::string("LD04-25-2002#0"); }},
    {1039, [](const Context&) { return fieldText(cfgMfgInfo.text24); }},
    {1040, [](const Context&) { return fieldText(cfgMfgInfo.text0); }},
    {1041,
     [](const Context&) {
         char text[16];
         // Hex without leading zeros, e.g. 0x1a.
         snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(cfgMfgInfo.word88));
         return std::string(text);
     }},
    {1042, [](const Context&) { return fieldText(cfgVcmp.serverNames[0]); }},
    {1043, [](const Context&) { return fieldText(cfgVcmp.serverNames[1]); }},
    {1044, [](const Context&) { return fieldText(cfgVcmp.serverNames[2]); }},
    {1045, [](const Context&) { return fieldText(cfgVcmp.serverNames[3]); }},
    {1046, [](const Context&) { return std::string(getDeviceName()); }},
    {1047, [](const Context&) { return std::string("TBD"); }},
    {1048, [](const Context& c) { return flag(c.profile.useAlternateTftp != 0); }},
    {1049,
     [](const Context& c) {
         // On when either configured DNS server is nonzero.
         return flag(c.profile.dnsServers[0] != 0 || c.profile.dnsServers[1] != 0);
     }},
    {1050, [](const Context& c) { return flag(c.profile.domainName[0] != '\0'); }},
    {1052, [](const Context&) { return fieldText(wlanProfileCopy.profileName); }},
    // 1053, the SSID, is bytes with a length: see getDeviceConfigText.
    {1054, [](const Context&) { return wepKey(0); }},
    {1055, [](const Context&) { return wepKey(1); }},
    {1056, [](const Context&) { return wepKey(2); }},
    {1057, [](const Context&) { return wepKey(3); }},
    {1058, [](const Context&) { return fieldText(wlanProfileCopy.userName); }},
    {1059, [](const Context&) { return fieldText(wlanProfileCopy.password); }},
    {1060, [](const Context&) { return fieldText(wlanProfileCopy.passPhrase); }},
    {1061, [](const Context&) { return flag(cfgUsb.useStatic == 0); }},
    {1062, [](const Context&) { return address(cfgUsb.ipAddr); }},
    {1063, [](const Context&) { return address(cfgUsb.subnetMask); }},
    {1064, [](const Context&) { return address(cfgUsb.gateways[0]); }},
    {1065, [](const Context&) { return address(cfgUsb.dnsServers[0]); }},
    {1070, [](const Context&) { return uptimeText(); }},
    {1079, [](const Context&) { return newestRingText(); }},
    {1080, [](const Context&) { return std::string("0"); }},
    {1081,
     [](const Context& c) {
         int32_t word;
         // memcpy reads the four bytes at offset 4 without needing that offset to be aligned for
         // an int32_t.
         memcpy(&word, c.net.bytes72 + 4, sizeof word);
         return address(word);
     }},
    {1082,
     [](const Context& c) {
         // The profile's domain name wins when it belongs to another profile or is set; otherwise
         // the live one.
         return c.otherProfile || c.profile.domainName[0] != '\0' ? fieldText(c.profile.domainName)
                                                                  : fieldText(c.net.domainName);
     }},
    {1083, [](const Context& c) { return fieldText(c.net.text172); }},
    {1084, [](const Context&) { return std::string("NO"); }},
    {1085, [](const Context&) { return std::string("12345"); }},
    {1086, [](const Context&) { return loadInfo(kLoadNameChars, false); }},
    {1087, [](const Context&) { return loadInfo(kLoadHistoryChars, true); }},
    {1089, [](const Context&) { return flag(cfgMisc.qdp_enabled != 0); }},
    {1092, [](const Context&) { return std::string("TBD"); }},
    {1115, [](const Context&) { return fieldText(cfgUi.userLocaleName); }},
    {1116, [](const Context&) { return fieldText(cfgUi.userLocaleVersion); }},
    {1117, [](const Context&) { return fieldText(cfgUi.networkLocaleName); }},
    {1118, [](const Context&) { return fieldText(cfgUi.networkLocaleVersion); }},
    {1119,
     [](const Context&) { return phrase(cfgVcmp.garpEnabled != 0 ? kPhraseNo : kPhraseYes); }},
    {1120, [](const Context&) { return std::string("TBD"); }},
    {1121, [](const Context&) { return std::to_string(cfgVcmp.dscpConfig); }},
    {1122, [](const Context&) { return std::to_string(cfgVcmp.dscpServices); }},
    {1123,
     [](const Context&) { return phrase(cfgUi.disableSpeaker != 0 ? kPhraseYes : kPhraseNo); }},
    {1124, [](const Context&) { return std::string(cfgVcmp.webAccess != 0 ? "Yes" : "No"); }},
    {1125, [](const Context&) { return std::string("TBD"); }},
    {1126,
     [](const Context&) {
         // Joined with single spaces; an empty field leaves two spaces next to each other.
         return fieldText(cfgMfgInfo.text0) + " " + fieldText(cfgMfgInfo.text20) + " " +
                fieldText(cfgMfgInfo.text24);
     }},
};

// Served before the table lookup, since the SSID is bytes with a length, not a terminated string.
constexpr int kTagSsid = 1053;

// Evaluated by the static_assert below: a duplicate tag fails the build, because find_if would
// only ever reach the first row with that tag.
constexpr bool tagsUnique() {
    for (size_t i = 0; i < std::size(kItems); ++i)
        for (size_t j = i + 1; j < std::size(kItems); ++j)
            if (kItems[i].tag == kItems[j].tag || kItems[i].tag == kTagSsid) return false;
    return true;
}
static_assert(tagsUnique());

// Copies n bytes of text (within size - 1) and terminates: the count copied.
size_t put(char* buffer, size_t size, const char* text, size_t n) {
    // Needs size of at least 1, which getDeviceConfigText checks first. Example: size 8 and n 20
    // copy 7 bytes and return 7.
    n = std::min(n, size - 1);
    memcpy(buffer, text, n);
    buffer[n] = '\0';
    return n;
}

}  // namespace

// Text length of a WEP key: 40 bits gives 5 ASCII or 10 hex characters, 128 bits gives 13 or 26,
// and any other size gives 0.
int wepKeyTextLength(int32_t bits, bool ascii) {
    if (bits == 40) return ascii ? 5 : 10;
    if (bits == 128) return ascii ? 13 : 26;
    return 0;
}

// Returns 0 on success and 1 for a null or zero-size buffer or an unknown tag. *length is zeroed
// first and set only on the SSID path, and the buffer is emptied first, so an unknown tag leaves
// "".
int getDeviceConfigText(int tag, char* buffer, size_t size, int* length) {
    if (length != nullptr) *length = 0;
    if (buffer == nullptr || size == 0) return 1;
    buffer[0] = '\0';

    // The length is clamped to 0 .. the size of the ssid field: a negative length copies nothing,
    // an oversized one copies the whole field. It may then be cut again to size - 1.
    if (tag == kTagSsid) {
        const auto ssidLength = static_cast<size_t>(
            std::clamp<int32_t>(wlanProfileCopy.ssidLength, 0, sizeof wlanProfileCopy.ssid));
        const size_t n = put(buffer, size, wlanProfileCopy.ssid, ssidLength);
        if (length != nullptr) *length = static_cast<int>(n);
        return 0;
    }
    const Item* item = std::find_if(std::begin(kItems), std::end(kItems),
                                    [tag](const Item& i) { return i.tag == tag; });
    if (item == std::end(kItems)) {
        syslog(LOG_INFO, "Unknown tag %d\n", tag);
        return 1;
    }
    // Rebuilt on every call from the current configuration; otherProfile is set when the profile
    // being edited differs from the selected one.
    const Context context{cfgNetwork, cfgNetworkProfile,
                          profileIndex() != cfgStatus.selected_profile};
    const std::string text = item->text(context);
    // Text longer than size - 1 is cut; this path leaves *length at 0.
    put(buffer, size, text.data(), text.size());
    return 0;
}

void setUptimeClockForTest(UptimeClock clock) {
    // A null clock restores bootSeconds.
    uptimeClock = clock != nullptr ? clock : bootSeconds;
}
