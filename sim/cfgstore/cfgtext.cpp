// Text form of the store's sections: one "[section]" or "[section.N]" header
// per section instance, then "key = value" lines named after the fields.
// Numbers are decimal, addresses dotted, texts quoted with \" \\ and \xHH
// escapes (all bytes up to the last non-zero one, so a text that fills its
// field survives unchanged), byte fields hex.

#include "cfgtext.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <type_traits>

#include "handset/cxx/replace_file.h"

namespace cfgstore {
namespace {

// Chooses the text form: the integer kinds print in decimal, F32 with %.9g, Ip as a dotted quad,
// Text quoted and Hex as two lowercase digits per byte.
enum class Kind { I32, U16, U8, F32, Ip, Text, Hex };

// One row maps a key to bytes of a section struct: offset counts from the start of the section,
// width is the size of one element, and count elements follow each other stride bytes apart.
struct Field {
    const char* name;
    size_t offset;
    Kind kind;
    size_t width;
    size_t count;
    size_t stride;
    bool optional;  // written only when not all zero (spare bytes)
};

// Derives a row from the member's declared type at compile time. A char array becomes one Text
// field and a uint8_t array one Hex field of the array's length; an array of anything else takes
// its element's row with count and stride set, so an int32_t[3] marked as an address gives three
// Ip values 4 bytes apart, and a char[4][16] gives four Text fields of 16 bytes. Any other scalar
// type stops the build at the static_assert.
template <typename M>
constexpr Field fieldOf(const char* name, size_t off, bool ip, bool optional) {
    if constexpr (std::is_array_v<M>) {
        using E = std::remove_extent_t<M>;
        constexpr size_t n = std::extent_v<M>;
        if constexpr (std::is_same_v<E, char>) {
            return {name, off, Kind::Text, n, 1, n, optional};
        } else if constexpr (std::is_same_v<E, uint8_t>) {
            return {name, off, Kind::Hex, n, 1, n, optional};
        } else {
            Field f = fieldOf<E>(name, off, ip, optional);
            f.count = n;
            f.stride = sizeof(E);
            return f;
        }
    } else if constexpr (std::is_same_v<M, int32_t>) {
        return {name, off, ip ? Kind::Ip : Kind::I32, 4, 1, 4, optional};
    } else if constexpr (std::is_same_v<M, uint16_t>) {
        return {name, off, Kind::U16, 2, 1, 2, optional};
    } else if constexpr (std::is_same_v<M, uint8_t>) {
        return {name, off, Kind::U8, 1, 1, 1, optional};
    } else {
        static_assert(std::is_same_v<M, float>);
        return {name, off, Kind::F32, 4, 1, 4, optional};
    }
}

// These take type and offset from the struct itself, so a row follows the member if the layout
// moves; IP marks int32_t members as addresses, and SPARE marks bytes written only when not all
// zero.
#define F(T, m) fieldOf<decltype(T::m)>(#m, offsetof(T, m), false, false)
#define IP(T, m) fieldOf<decltype(T::m)>(#m, offsetof(T, m), true, false)
#define SPARE(T, m) fieldOf<decltype(T::m)>(#m, offsetof(T, m), false, true)
// Describes member m of each WepKey in WlanProfile::wepKeys: the two offsets are added, kind and
// width are given by hand, and count 4 with stride sizeof(WepKey) steps through the entries,
// giving keys wepKeys.keyLength.1 to wepKeys.keyLength.4.
#define WEP(m, kind, width)                                                                  \
    Field {                                                                                  \
        "wepKeys." #m, offsetof(WlanProfile, wepKeys) + offsetof(WepKey, m), kind, width, 4, \
            sizeof(WepKey), false                                                            \
    }

// A table's order is the order its keys are written in; reading accepts any order, and struct
// bytes no table lists are never written and come back as zeros because readText clears a section
// at its header.
const std::vector<Field> kMisc = {
    F(MiscSettings, greetingMsg), F(MiscSettings, welcomeMsg),
    SPARE(MiscSettings, spare25), F(MiscSettings, languageChoice),
    F(MiscSettings, qdp_enabled), F(MiscSettings, adminPassword),
    F(MiscSettings, mwiEnabled),  F(MiscSettings, networkLedEnabled),
};

const std::vector<Field> kWlan = {
    F(WlanProfile, profileName),    F(WlanProfile, profileEnabled),
    F(WlanProfile, linkState),      F(WlanProfile, agMode),
    F(WlanProfile, antenna5),       F(WlanProfile, antenna24),
    F(WlanProfile, ssidLength),     F(WlanProfile, ssid),
    F(WlanProfile, singleAp),       F(WlanProfile, voicePsp),
    F(WlanProfile, minPhyRate),     F(WlanProfile, surplusBandwidth),
    F(WlanProfile, linkWord140),    F(WlanProfile, securityMode),
    F(WlanProfile, userName),       F(WlanProfile, password),
    F(WlanProfile, passPhrase),     F(WlanProfile, linkWord340),
    F(WlanProfile, staticKeyStyle), F(WlanProfile, txkey),
    WEP(word0, Kind::I32, 4),       WEP(word1, Kind::I32, 4),
    WEP(keyLength, Kind::I32, 4),   WEP(keyMaterial, Kind::Hex, 32),
    F(WlanProfile, channelMap24),   F(WlanProfile, channelMap5),
    SPARE(WlanProfile, spare722),
};

const std::vector<Field> kGlobalWlan = {
    F(GlobalWlanConfig, scanPeriod),
    F(GlobalWlanConfig, regDomain24),
    F(GlobalWlanConfig, regDomain5),
    SPARE(GlobalWlanConfig, spare6),
};

const std::vector<Field> kNetwork = {
    F(NetworkProfile, useStatic),    F(NetworkProfile, useAlternateTftp),
    F(NetworkProfile, modifiable),   IP(NetworkProfile, ipAddr),
    IP(NetworkProfile, subnetMask),  IP(NetworkProfile, gateways),
    IP(NetworkProfile, tftpServers), IP(NetworkProfile, dnsServers),
    F(NetworkProfile, domainName),
};

const std::vector<Field> kUsb = {
    F(USBSettings, useStatic), IP(USBSettings, ipAddr),     IP(USBSettings, subnetMask),
    IP(USBSettings, gateways), IP(USBSettings, dnsServers),
};

const std::vector<Field> kGlobalMode = {
    F(GlobalModeSettings, speakerVolume),
    F(GlobalModeSettings, handsetVolume),
    F(GlobalModeSettings, headsetVolume),
    F(GlobalModeSettings, dockSpeakerVolume),
    F(GlobalModeSettings, dockRingVolume),
    F(GlobalModeSettings, dockRingType),
    F(GlobalModeSettings, lcdBrightness),
    F(GlobalModeSettings, screenSaverTimeout),
    F(GlobalModeSettings, autoKeypadLockTimeout),
    SPARE(GlobalModeSettings, spare18),
    F(GlobalModeSettings, anyKeyAnswer),
    F(GlobalModeSettings, ringTypes),
    F(GlobalModeSettings, ringVolume),
    F(GlobalModeSettings, keypadTone),
    F(GlobalModeSettings, alertPattern),
    F(GlobalModeSettings, vibrateMode),
    F(GlobalModeSettings, silentMode),
    SPARE(GlobalModeSettings, spare258),
    F(GlobalModeSettings, ledIndicatorOff),
    F(GlobalModeSettings, ringOutput),
    SPARE(GlobalModeSettings, spare265),
};

const std::vector<Field> kSyslog = {
    F(SyslogSettings, fileSize),     F(SyslogSettings, numFiles),
    F(SyslogSettings, destination),  F(SyslogSettings, debugTimer),
    IP(SyslogSettings, remoteAddr),  F(SyslogSettings, word12),
    F(SyslogSettings, kernelLevel),  F(SyslogSettings, kernelConsoleLevel),
    F(SyslogSettings, moduleLevels), F(SyslogSettings, logFilePath),
};

const std::vector<Field> kVcmp = {
    F(VCMPSettings, serverNames),
    IP(VCMPSettings, serverAddrs),
    F(VCMPSettings, serverPorts),
    F(VCMPSettings, serverPriorities),
    F(VCMPSettings, fbrsName),
    IP(VCMPSettings, fbrsAddr),
    F(VCMPSettings, fbrsPort),
    F(VCMPSettings, fbrsOption),
    F(VCMPSettings, mlppDomainId),
    F(VCMPSettings, mlppIndicationStatus),
    F(VCMPSettings, preemption),
    F(VCMPSettings, connMonDuration),
    F(VCMPSettings, dscpDevice),
    F(VCMPSettings, dscpConfig),
    F(VCMPSettings, dscpServices),
    F(VCMPSettings, loadInformation),
    F(VCMPSettings, garpEnabled),
    F(VCMPSettings, webAccess),
    F(VCMPSettings, flag1060),
    F(VCMPSettings, text1064),
    F(VCMPSettings, adminPasswordTagExists),
};

const std::vector<Field> kUi = {
    F(UISettings, backlightOn),
    F(UISettings, brightness),
    F(UISettings, settingsAccess),
    F(UISettings, disableSpeaker),
    F(UISettings, disableSpeakerAndHeadset),
    F(UISettings, userLocaleName),
    F(UISettings, langCode),
    F(UISettings, userLocaleVersion),
    F(UISettings, userLocaleCharSet),
    F(UISettings, networkLocaleName),
    F(UISettings, networkLocaleVersion),
    SPARE(UISettings, spare191),
    F(UISettings, dictEncoding),
    F(UISettings, newDictEncoding),
    F(UISettings, lockWlanProfile),
    F(UISettings, specialNumbers),
    SPARE(UISettings, spare233),
};

const std::vector<Field> kUrl = {
    F(URLSettings, servicesUrl), F(URLSettings, directoriesUrl), F(URLSettings, authenticationUrl),
    F(URLSettings, messagesUrl), F(URLSettings, proxyServerUrl), F(URLSettings, informationUrl),
    F(URLSettings, idleUrl),     SPARE(URLSettings, spare1799),  F(URLSettings, idleTimeout),
    F(URLSettings, pttUrl),      SPARE(URLSettings, spare2061),
};

const std::vector<Field> kSecurity = {
    F(SecuritySettings, deviceSecurityMode), F(SecuritySettings, fbrsIsSecure),
    F(SecuritySettings, capfAuthMode),       F(SecuritySettings, capfPort),
    F(SecuritySettings, capfNodeName),       SPARE(SecuritySettings, spare145),
    F(SecuritySettings, cfgEncrypted),
};

const std::vector<Field> kMfgInfo = {
    F(MfgInfo, text0),  F(MfgInfo, text20),        F(MfgInfo, text24),
    F(MfgInfo, word88), F(MfgInfo, usbDeviceAddr),
};

const std::vector<Field> kMfgVar = {
    F(MfgVar, mask),          F(MfgVar, usbHostAddr),  SPARE(MfgVar, spare10),
    F(MfgVar, usbVendorId),   F(MfgVar, usbProductId), F(MfgVar, regDomain),
    F(MfgVar, batteryOffset), F(MfgVar, word28),       F(MfgVar, word32),
    F(MfgVar, text),
};

const std::vector<Field> kStatus = {
    F(StatusInfo, tftpStatus),     F(StatusInfo, selected_profile), F(StatusInfo, activity),
    F(StatusInfo, rtpStreams),     F(StatusInfo, dspChannels),      F(StatusInfo, uiActive),
    F(StatusInfo, tosValue),       F(StatusInfo, dspActive),        F(StatusInfo, dpmDisable),
    IP(StatusInfo, loadServer),    F(StatusInfo, tspecPacketSize),  F(StatusInfo, tspecMeanRate),
    F(StatusInfo, securityStatus), F(StatusInfo, dtimPeriod),       F(StatusInfo, apName),
    F(StatusInfo, preserveSyslog), F(StatusInfo, signalStrength),   F(StatusInfo, cfgDecryptStatus),
    F(StatusInfo, wlanActiveSec),  F(StatusInfo, wlanActiveNsec),   F(StatusInfo, ledFirst),
    F(StatusInfo, ledSecond),      F(StatusInfo, tryRoaming),
};

// setting decides whether writeText includes the section under Scope::Settings; readText accepts
// every section whatever this says.
struct SectionDesc {
    SectionInfo info;
    const std::vector<Field>* fields;
    bool setting;
};

// Sections are written in this order; each info holds the header name, the type value, the offset
// in PhoneCfg, the size of one instance and how many instances follow one another.
const std::vector<SectionDesc> kSections = {
    {{"misc", CFG_TYPE_MISC, offsetof(PhoneCfg, misc), sizeof(MiscSettings), 1}, &kMisc, true},
    {{"wlanProfile", CFG_TYPE_WLAN_PROFILE, offsetof(PhoneCfg, wlanProfiles), sizeof(WlanProfile),
      CFG_NUM_WLAN_PROFILES},
     &kWlan,
     true},
    {{"globalWlan", CFG_TYPE_GLOBAL_WLAN, offsetof(PhoneCfg, globalWlan), sizeof(GlobalWlanConfig),
      1},
     &kGlobalWlan,
     true},
    {{"networkProfile", CFG_TYPE_NETWORK_PROFILE, offsetof(PhoneCfg, networkProfiles),
      sizeof(NetworkProfile), CFG_NUM_NETWORK_PROFILES},
     &kNetwork,
     true},
    {{"usb", CFG_TYPE_USB, offsetof(PhoneCfg, usb), sizeof(USBSettings), 1}, &kUsb, true},
    {{"globalMode", CFG_TYPE_GLOBAL_MODE, offsetof(PhoneCfg, globalMode),
      sizeof(GlobalModeSettings), 1},
     &kGlobalMode,
     true},
    {{"syslog", CFG_TYPE_SYSLOG, offsetof(PhoneCfg, syslog), sizeof(SyslogSettings), 1},
     &kSyslog,
     true},
    {{"vcmp", CFG_TYPE_VCMP, offsetof(PhoneCfg, vcmp), sizeof(VCMPSettings), 1}, &kVcmp, true},
    {{"ui", CFG_TYPE_UI, offsetof(PhoneCfg, ui), sizeof(UISettings), 1}, &kUi, true},
    {{"url", CFG_TYPE_URL, offsetof(PhoneCfg, url), sizeof(URLSettings), 1}, &kUrl, true},
    {{"security", CFG_TYPE_SECURITY, offsetof(PhoneCfg, security), sizeof(SecuritySettings), 1},
     &kSecurity,
     true},
    {{"mfgInfo", -1, offsetof(PhoneCfg, mfgInfo), sizeof(MfgInfo), 1}, &kMfgInfo, false},
    {{"mfgVar", -1, offsetof(PhoneCfg, mfgVar), sizeof(MfgVar), 1}, &kMfgVar, false},
    {{"status", CFG_TYPE_STATUS, offsetof(PhoneCfg, status), sizeof(StatusInfo), 1},
     &kStatus,
     false},
};

const char* kHex = "0123456789abcdef";

// Trailing zero bytes are dropped but inner zeros kept: bytes 'a', 0, 'b', 0, 0 come out as
// "a\x00b". Quotes and backslashes get a backslash, and bytes outside printable ASCII become \xHH.
std::string quote(const uint8_t* p, size_t width) {
    size_t end = width;
    while (end > 0 && p[end - 1] == 0) --end;
    std::string out = "\"";
    for (size_t i = 0; i < end; ++i) {
        uint8_t c = p[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c <= 0x7e) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out + "\"";
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool unquote(const std::string& v, uint8_t* p, size_t width) {
    if (v.size() < 2 || v.front() != '"' || v.back() != '"') return false;
    size_t n = 0;
    for (size_t i = 1; i + 1 < v.size(); ++i) {
        int c = static_cast<unsigned char>(v[i]);
        if (c == '\\') {
            // A backslash needs at least one character before the closing quote, and \x needs two:
            // "a\" fails here.
            if (i + 2 >= v.size()) return false;
            char e = v[++i];
            if (e == 'x') {
                if (i + 3 >= v.size()) return false;
                int hi = hexDigit(v[i + 1]), lo = hexDigit(v[i + 2]);
                if (hi < 0 || lo < 0) return false;
                c = hi * 16 + lo;
                i += 2;
            } else if (e == '"' || e == '\\') {
                c = e;
            } else {
                return false;
            }
        }
        // Checked before storing, so the byte that would overflow the field is refused rather than
        // written.
        if (n == width) return false;
        p[n++] = static_cast<uint8_t>(c);
    }
    return true;
}

// Numbers are copied out with memcpy because field offsets need not suit the type's alignment, and
// they are read in host byte order; Ip bytes go to inet_ntop as stored.
std::string formatValue(const Field& f, const uint8_t* p) {
    char buf[64];
    switch (f.kind) {
        case Kind::I32: {
            int32_t v;
            std::memcpy(&v, p, 4);
            return std::to_string(v);
        }
        case Kind::U16: {
            uint16_t v;
            std::memcpy(&v, p, 2);
            return std::to_string(v);
        }
        case Kind::U8:
            return std::to_string(*p);
        case Kind::F32: {
            float v;
            std::memcpy(&v, p, 4);
            // Nine significant digits bring any float back unchanged through strtof.
            std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
            return buf;
        }
        case Kind::Ip:
            return inet_ntop(AF_INET, p, buf, sizeof buf);
        case Kind::Text:
            return quote(p, f.width);
        // Every byte is printed, zeros included, so the text always has the two digits per byte
        // that parseValue demands.
        case Kind::Hex: {
            std::string out;
            for (size_t i = 0; i < f.width; ++i) {
                out += kHex[p[i] >> 4];
                out += kHex[p[i] & 15];
            }
            return out;
        }
    }
    return {};
}

// Base 0 accepts decimal, 0x hex and leading-zero octal, so "0x1F" gives 31 and "08" fails at the
// 8; the whole string must be used, long long overflow is caught through errno, and both lo and hi
// are allowed.
bool parseInt(const std::string& v, long long lo, long long hi, long long* out) {
    if (v.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long long x = std::strtoll(v.c_str(), &end, 0);
    if (errno != 0 || *end != 0 || x < lo || x > hi) return false;
    *out = x;
    return true;
}

// Each kind checks its own range: I32 takes the full int32_t range, while U16 and U8 refuse
// negatives and anything above 65535 or 255.
bool parseValue(const Field& f, const std::string& v, uint8_t* p) {
    long long x;
    switch (f.kind) {
        case Kind::I32: {
            if (!parseInt(v, INT32_MIN, INT32_MAX, &x)) return false;
            auto w = static_cast<int32_t>(x);
            std::memcpy(p, &w, 4);
            return true;
        }
        case Kind::U16: {
            if (!parseInt(v, 0, UINT16_MAX, &x)) return false;
            auto w = static_cast<uint16_t>(x);
            std::memcpy(p, &w, 2);
            return true;
        }
        case Kind::U8:
            if (!parseInt(v, 0, UINT8_MAX, &x)) return false;
            *p = static_cast<uint8_t>(x);
            return true;
        case Kind::F32: {
            char* end = nullptr;
            float w = std::strtof(v.c_str(), &end);
            if (v.empty() || *end != 0) return false;
            std::memcpy(p, &w, 4);
            return true;
        }
        // inet_pton with AF_INET accepts only four dotted decimal parts and stores them in network
        // byte order.
        case Kind::Ip:
            return inet_pton(AF_INET, v.c_str(), p) == 1;
        case Kind::Text:
            return unquote(v, p, f.width);
        case Kind::Hex:
            // A byte field must be given whole, two digits per byte in either case.
            if (v.size() != 2 * f.width) return false;
            for (size_t i = 0; i < f.width; ++i) {
                int hi = hexDigit(v[2 * i]), lo = hexDigit(v[2 * i + 1]);
                if (hi < 0 || lo < 0) return false;
                p[i] = static_cast<uint8_t>(hi * 16 + lo);
            }
            return true;
    }
    return false;
}

bool allZero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

// A single field's key is its name; array elements take 1-based suffixes, so gateways.2 names the
// element at index 1.
std::string keyOf(const Field& f, size_t i) {
    return f.count == 1 ? f.name : std::string(f.name) + "." + std::to_string(i + 1);
}

// Also strips '\r', so files with CRLF line ends read the same.
std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

}  // namespace

// Built once on the first call, in kSections order, and kept for the program's life.
const std::vector<SectionInfo>& sections() {
    static const std::vector<SectionInfo> infos = [] {
        std::vector<SectionInfo> v;
        for (const auto& s : kSections) v.push_back(s.info);
        return v;
    }();
    return infos;
}

// A single-instance section gets "[name]", others "[name.N]" counting from 1, and each ends with a
// blank line. All-zero spare fields are left out; readText restores them as zeros because it
// clears a section at its header.
std::string writeText(const PhoneCfg& cfg, Scope scope) {
    const auto* base = reinterpret_cast<const uint8_t*>(&cfg);
    std::string out;
    for (const auto& s : kSections) {
        if (scope == Scope::Settings && !s.setting) continue;
        for (int n = 0; n < s.info.count; ++n) {
            out += "[" + std::string(s.info.name);
            if (s.info.count > 1) out += "." + std::to_string(n + 1);
            out += "]\n";
            const uint8_t* sec = base + s.info.offset + s.info.size * static_cast<size_t>(n);
            for (const auto& f : *s.fields) {
                for (size_t i = 0; i < f.count; ++i) {
                    const uint8_t* p = sec + f.offset + i * f.stride;
                    if (f.optional && allZero(p, f.width)) continue;
                    out += keyOf(f, i) + " = " + formatValue(f, p) + "\n";
                }
            }
            out += "\n";
        }
    }
    return out;
}

// Parses into a copy that reaches cfg only when every line succeeded, so on any error cfg is
// unchanged and error names the first bad line. Sections never mentioned keep their values from
// cfg; a section whose header appears is cleared first, so its missing keys become zero, and a
// repeated header clears it again. A repeated key keeps its last value.
bool readText(const std::string& text, PhoneCfg& cfg, std::string* error) {
    PhoneCfg work = cfg;
    auto* base = reinterpret_cast<uint8_t*>(&work);
    const SectionDesc* current = nullptr;
    uint8_t* sec = nullptr;
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    auto fail = [&](const std::string& what) {
        if (error) *error = "line " + std::to_string(lineNo) + ": " + what;
        return false;
    };
    while (std::getline(in, line)) {
        ++lineNo;
        std::string t = trim(line);
        // '#' starts a comment only at the start of a line; after a value it belongs to the value.
        if (t.empty() || t[0] == '#') continue;
        if (t.front() == '[') {
            if (t.back() != ']') return fail("bad section header");
            std::string name = t.substr(1, t.size() - 2);
            int index = 1;
            size_t dot = name.find('.');
            if (dot != std::string::npos) {
                long long x;
                // Indexes outside 1 to 64 are refused here, before the section's own count is
                // checked.
                if (!parseInt(name.substr(dot + 1), 1, 64, &x)) return fail("bad section index");
                index = static_cast<int>(x);
                name.resize(dot);
            }
            current = nullptr;
            for (const auto& s : kSections)
                if (name == s.info.name) current = &s;
            if (current == nullptr) return fail("unknown section " + name);
            // A multi-instance section needs its index, while a single one also takes ".1":
            // "[misc.1]" reads like "[misc]".
            if (index > current->info.count ||
                (current->info.count > 1 && dot == std::string::npos))
                return fail("bad section index");
            sec = base + current->info.offset + current->info.size * static_cast<size_t>(index - 1);
            std::memset(sec, 0, current->info.size);
            continue;
        }
        // Only the first '=' splits, so a quoted text may itself contain '='.
        size_t eq = t.find('=');
        if (eq == std::string::npos) return fail("expected key = value");
        if (current == nullptr) return fail("key outside a section");
        std::string key = trim(t.substr(0, eq));
        std::string value = trim(t.substr(eq + 1));
        bool found = false;
        for (const auto& f : *current->fields) {
            for (size_t i = 0; i < f.count && !found; ++i) {
                if (key != keyOf(f, i)) continue;
                found = true;
                if (!parseValue(f, value, sec + f.offset + i * f.stride))
                    return fail("bad value for " + key);
            }
        }
        if (!found) return fail("unknown key " + key);
    }
    cfg = work;
    return true;
}

// Reads the whole file into memory for readText; if it can't be opened, cfg stays unchanged.
bool readTextFile(const std::string& path, PhoneCfg& cfg, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        if (error) *error = "cannot open " + path;
        return false;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    return readText(ss.str(), cfg, error);
}

// Passes the text to replaceFile with a ".tmp" suffix and mode 0644, returning true only when it
// reports 0.
bool writeTextFile(const std::string& path, const std::string& text) {
    return handset::cxx::replaceFile(path, ".tmp", text.data(), text.size(), 0644) == 0;
}

}  // namespace cfgstore
