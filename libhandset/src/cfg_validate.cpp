// Field checks of the settings sections.  A failed check is only reported:
// the store logs the field's message and stores the section regardless.

#include "cfg_validate.h"

#include <cstring>

#include "handset/settings.h"

using namespace handset::cfg;

// Set by report() to the section's failing message number, or to 0 when every check passed. Only
// the validate_* wrappers below write it, and a null section pointer leaves it as it was.
int cfg_errno = 0;

// Indexed by message number, so its order must follow the numbering in cfg_errs.h. The entry at
// index k is the text for code k, and index 0 stands for success.
const char* const cfg_errs[CFG_NUM_ERRS] = {
    "config success",
    "config misc greeting msg",
    "config misc welcome msg",
    "config misc language choice",
    "config misc qdp enabled",
    "config misc admin password",
    "config misc mwi enabled",
    "config misc network led enabled",
    "config network profile use static dhcp",
    "config network profile use static tftp",
    "config network profile modifiable",
    "config network profile ip",
    "config network profile subnet mask",
    "config network profile gateway ip",
    "config network profile tftp ip",
    "config network profile dns ip",
    "config network profile domain name",
    "config usb use static dhcp",
    "config usb ip",
    "config usb subnet mask",
    "config usb gateway ip",
    "config usb dns ip",
    "config gmode speaker volume",
    "config gmode handset volume",
    "config gmode headset volume",
    "config gmode doc speaker volume",
    "config gmode doc ring volume",
    "config gmode doc ring type",
    "config gmode lcd brightness",
    "config gmode screen saver timeout",
    "config gmode auto keypadpad lock timeout",
    "config gmode any key answer",
    "config gmode ring type",
    "config gmode ring volume",
    "config gmode keypad tone",
    "config gmode alert pattern",
    "config gmode vibrate mode",
    "config gmode silent mode",
    "config gmode LED indicator off",
    "config mode name",
    "config mode ring volume",
    "config mode ring type",
    "config mode vibrating call alert on",
    "config mode keypad tones on",
    "config mode silent mode on",
    "config mode alert pattern",
    "config syslog file size",
    "config syslog num files",
    "config syslog destination",
    "config syslog debug timer",
    "config syslog remote addr",
    "config syslog kernel level",
    "config syslog kernel console level",
    "config syslog network svc level",
    "config syslog file path",
    "config vcmp switchboard name",
    "config vcmp switchboard ip",
    "config vcmp switchboard remote port",
    "config vcmp switchboard priority",
    "config vcmp fbrs reference name",
    "config vcmp fbrs reference ip",
    "config vcmp fbrs reference port",
    "config vcmp fbrs reference option",
    "config vcmp mlpp domain id",
    "config vcmp mlpp indication satus",
    "config vcmp preemption",
    "config vcmp conn mon duration",
    "config vcmp dscp for sb2 device",
    "config vcmp dscp for vcmp phone config",
    "config vcmp dscp for vcmp phone services",
    "config vcmp load information",
    "config vcmp g enabled garp",
    "config vcmp web access",
    "config vcmp admin password tag exists",
    "config ui backlight on",
    "config ui brightness",
    "config ui contrast",
    "config ui settings access",
    "config ui disable speaker",
    "config ui disable speaker and headset",
    "config ui user locale name",
    "config ui lang code",
    "config ui user locale version",
    "config ui user locale win char set",
    "config ui network locale name",
    "config ui network locale version",
    "config ui locale download status",
    "config ui dict encoding",
    "config ui new dict encoding",
    "config ui lock wlan profile",
    "config ui special numbers",
    "config url ser url",
    "config url dir url",
    "config url auth url",
    "config url msg url",
    "config url proxy server url",
    "config url information url",
    "config url idle url",
    "config url idle timeout",
    "config url ppt url",
    "config sec device security mode",
    "config sec fbrs is secure",
    "config sec capf auth mode",
    "config sec capf port",
    "config sec capf process node name",
    "config sec is cfg encrypted",
    "config wlan profile name",
    "config wlan profile enabled",
    "config wlan profile ag mode",
    "config wlan profile ssid ssid length",
    "config wlan profile ssid ssid",
    "config wlan profile single ap",
    "config wlan profile voice psp",
    "config wlan profile min phy rate",
    "config wlan profile surplus bandwidth",
    "config wlan profile wlan security mode",
    "config wlan profile username",
    "config wlan profile password",
    "config wlan profile passphrase",
    "config wlan profile static key style",
    "config wlan profile tx key",
    "config wlan profile wep key",
    "config wlan profile wep length",
    "config wlan profile wep key index",
    "config wlan profile wep key length",
    "config wlan profile wep key material",
    "config wlan profile reg domain 24",
    "config wlan profile reg domain 5",
    "config global wlan period",
    "config global wlan domain24",
    "config global wlan domain5",
};

// Numbers inside the table read their text straight from it. The two VCMP codes tested next lie
// outside the table and have their own text, and anything else, negative numbers included, gets
// the generic text.
const char* cfgErrorText(int err) {
    if (err >= 0 && err < CFG_NUM_ERRS) return cfg_errs[err];
    if (err == kVcmpFlag1060) return "config vcmp flag 1060";
    if (err == kVcmpText1064) return "config vcmp text 1064";
    return "config unknown error";
}

// Returns 1 only when a zero byte appears within the first n + 1 bytes and every byte before it is
// printable ASCII (0x20 to 0x7e). For n = 3, "abc" with its zero passes, "ab\t" fails at the tab,
// and four printable bytes with no zero fail. A null pointer or a negative n fails without reading
// anything.
int validate_string(const char* text, int n) {
    if (text == nullptr || n < 0) return 0;
    // Looks at n + 1 bytes at most: the field holds n characters and the zero.
    for (int i = 0; i <= n; ++i) {
        // The unsigned cast makes bytes 0x80 and above compare as large values, so they fail the
        // upper bound instead of going negative.
        auto c = static_cast<unsigned char>(text[i]);
        if (c == 0) return 1;
        if (c < 0x20 || c > 0x7e) return 0;
    }
    // Reached only when all n + 1 bytes were read and none of them was the terminator.
    return 0;
}

// The unsigned cast turns every negative value into a huge one, so a single comparison admits only
// 0 and 1. For example, -1 becomes 0xFFFFFFFF and fails.
int validate_boolean(int32_t value) {
    return static_cast<uint32_t>(value) <= 1 ? 1 : 0;
}

// Both bounds are inclusive: validate_int(6, 0, 6) passes and validate_int(7, 0, 6) fails.
int validate_int(int32_t value, int32_t lo, int32_t hi) {
    return lo <= value && value <= hi;
}

// Zero passes as "no address". Otherwise the top byte of the unsigned word must be 1 to 223, so
// 0x7F000001 passes while 0x00000001 and 0xE0000001 fail.
int validate_ip(int32_t word) {
    auto v = static_cast<uint32_t>(word);
    return v == 0 || (v >= 0x01000000u && v <= 0xDFFFFFFFu);
}

int validate_url(const char* text, int n) {
    if (!validate_string(text, n)) return 0;
    return text[0] == 0 || std::strncmp(text, "http://", 7) == 0;
}

namespace {

// Runs the checks of one section in order and keeps the first failure.
class Checks {
  public:
    // Only the first failing check is recorded. Later calls still evaluate their arguments but
    // cannot replace it, so the order of calls in each section decides which message is reported
    // when several fields are bad.
    Checks& check(bool ok, int err) {
        if (failed_ == 0 && !ok) failed_ = err;
        return *this;
    }
    // Uses N - 1 because the array's last byte is kept for the terminator; validate_string then
    // reads at most all N bytes of the field and no further.
    template <size_t N>
    Checks& text(const char (&field)[N], int err) {
        return check(validate_string(field, N - 1), err);
    }
    template <size_t N>
    Checks& url(const char (&field)[N], int err) {
        return check(validate_url(field, N - 1), err);
    }
    Checks& flag(int32_t v, int err) { return check(validate_boolean(v), err); }
    Checks& range(int32_t v, int32_t lo, int32_t hi, int err) {
        return check(validate_int(v, lo, hi), err);
    }
    // Every word in the array is checked under the same message number, so a bad second gateway
    // reports the same code as a bad first one.
    template <size_t N>
    Checks& addrs(const int32_t (&words)[N], int err) {
        for (int32_t w : words) check(validate_ip(w), err);
        return *this;
    }
    // Returns 0 when nothing failed, otherwise the message number of the earliest failed check.
    int result() const { return failed_; }

  private:
    int failed_ = 0;
};

// Turns a message number into the wrappers' result: it stores the number in cfg_errno and returns
// 1 for 0 and 0 for any failure.
int report(int err) {
    cfg_errno = err;
    return err == 0 ? 1 : 0;
}

}  // namespace

namespace handset::cfg {

// The language choice is checked last, so with both a bad greeting and a bad language the
// greeting's number is returned.
int checkMisc(const MiscSettings& s) {
    return Checks()
        .text(s.greetingMsg, kMiscGreeting)
        .text(s.welcomeMsg, kMiscWelcome)
        .text(s.adminPassword, kMiscAdminPassword)
        .flag(s.qdp_enabled, kMiscQdp)
        .flag(s.mwiEnabled, kMiscMwi)
        .flag(s.networkLedEnabled, kMiscNetworkLed)
        .range(s.languageChoice, 0, 3, kMiscLanguage)
        .result();
}

// ssidLength is range-checked on its own and is never compared with the text held in ssid.
int checkWlanProfile(const WlanProfile& s) {
    return Checks()
        .text(s.profileName, kWlName)
        .flag(s.profileEnabled, kWlEnabled)
        .range(s.agMode, 0, 5, kWlAgMode)
        .text(s.ssid, kWlSsid)
        .range(s.ssidLength, 0, 32, kWlSsidLength)
        .flag(s.singleAp, kWlSingleAp)
        .range(s.voicePsp, 0, 4, kWlVoicePsp)
        .range(s.minPhyRate, 1000000, 54000000, kWlMinPhyRate)
        // Written so that NaN fails; 7.9 is compared as the float it is stored as.
        .check(s.surplusBandwidth >= 0.0f && s.surplusBandwidth <= 7.9f, kWlSurplus)
        .range(s.securityMode, 0, 6, kWlSecurityMode)
        .text(s.userName, kWlUserName)
        .text(s.password, kWlPassword)
        .text(s.passPhrase, kWlPassPhrase)
        .flag(s.staticKeyStyle, kWlKeyStyle)
        .range(s.txkey, 0, 4, kWlTxKey)
        .result();
}

// ipAddr is a single word, while gateways, TFTP servers and DNS servers are arrays in which every
// entry must be zero or pass validate_ip.
int checkNetworkProfile(const NetworkProfile& s) {
    return Checks()
        .flag(s.useStatic, kNetStatic)
        .flag(s.useAlternateTftp, kNetTftpAlt)
        .flag(s.modifiable, kNetModifiable)
        .check(validate_ip(s.ipAddr), kNetIp)
        .addrs(s.gateways, kNetGateway)
        .addrs(s.tftpServers, kNetTftp)
        .addrs(s.dnsServers, kNetDns)
        .text(s.domainName, kNetDomain)
        .result();
}

// Applies the same address rule as network profiles, but has no TFTP servers and no domain name to
// check.
int checkUsb(const USBSettings& s) {
    return Checks()
        .flag(s.useStatic, kUsbStatic)
        .check(validate_ip(s.ipAddr), kUsbIp)
        .addrs(s.gateways, kUsbGateway)
        .addrs(s.dnsServers, kUsbDns)
        .result();
}

// The chain is broken around the loop because every ring type name is checked after anyKeyAnswer
// and before ringVolume. Each name uses the same message number, so a bad name outranks a bad ring
// volume.
int checkGlobalMode(const GlobalModeSettings& s) {
    Checks c;
    c.range(s.speakerVolume, 0, 6, kGmSpeaker)
        .range(s.handsetVolume, 0, 6, kGmHandset)
        .range(s.headsetVolume, 0, 6, kGmHeadset)
        .range(s.dockSpeakerVolume, 0, 10, kGmDockSpeaker)
        .range(s.dockRingVolume, 0, 10, kGmDockRing)
        .range(s.lcdBrightness, 0, 15, kGmLcd)
        .range(s.screenSaverTimeout, 0, 120, kGmScreenSaver)
        .range(s.autoKeypadLockTimeout, 0, 120, kGmKeypadLock)
        .flag(s.anyKeyAnswer, kGmAnyKey);
    for (const auto& name : s.ringTypes) c.text(name, kGmRingType);
    return c.range(s.ringVolume, 0, 6, kGmRingVolume)
        .range(s.alertPattern, 0, 4, kGmAlertPattern)
        .flag(s.vibrateMode, kGmVibrate)
        .flag(s.silentMode, kGmSilent)
        .flag(s.ledIndicatorOff, kGmLedOff)
        .result();
}

// fileSize (10 to 200) and numFiles (1 to 9) exclude zero, unlike the level fields, which allow 0
// to 7.
int checkSyslog(const SyslogSettings& s) {
    Checks c;
    c.range(s.fileSize, 10, 200, kSysFileSize)
        .range(s.numFiles, 1, 9, kSysNumFiles)
        .range(s.destination, 0, 4, kSysDestination)
        .check(validate_ip(s.remoteAddr), kSysRemoteAddr)
        .range(s.kernelLevel, 0, 7, kSysKernel)
        .range(s.kernelConsoleLevel, 0, 7, kSysKernelConsole);
    // Each module level is a uint16_t widened to int32_t, so its value is compared unchanged, and
    // any level above 7 reports kSysModule.
    for (uint16_t level : s.moduleLevels) c.range(level, 0, 7, kSysModule);
    return c.result();
}

// Server names are checked before server addresses, so a bad name wins over a bad address whatever
// their positions in the arrays.
int checkVcmp(const VCMPSettings& s) {
    Checks c;
    for (const auto& name : s.serverNames) c.text(name, kVcmpName);
    return c.addrs(s.serverAddrs, kVcmpIp)
        .text(s.fbrsName, kVcmpFbrsName)
        .check(validate_ip(s.fbrsAddr), kVcmpFbrsIp)
        .range(s.fbrsOption, 0, 2, kVcmpFbrsOption)
        .text(s.mlppIndicationStatus, kVcmpMlppStatus)
        .text(s.preemption, kVcmpPreemption)
        .range(s.dscpDevice, 0, 255, kVcmpDscpDevice)
        .range(s.dscpConfig, 0, 255, kVcmpDscpConfig)
        .range(s.dscpServices, 0, 255, kVcmpDscpServices)
        .text(s.loadInformation, kVcmpLoadInfo)
        .flag(s.garpEnabled, kVcmpGarp)
        .range(s.webAccess, 0, 2, kVcmpWebAccess)
        .range(s.adminPasswordTagExists, 0, 1, kVcmpPasswordTag)
        .flag(s.flag1060, kVcmpFlag1060)
        .text(s.text1064, kVcmpText1064)
        .result();
}

// The per-profile WLAN lock flags are checked after the dictionary encodings and before
// specialNumbers, which is the last check.
int checkUi(const UISettings& s) {
    Checks c;
    c.flag(s.backlightOn, kUiBacklight)
        .flag(s.settingsAccess, kUiSettingsAccess)
        .flag(s.disableSpeaker, kUiDisableSpeaker)
        .flag(s.disableSpeakerAndHeadset, kUiDisableSpeakerHeadset)
        .text(s.userLocaleName, kUiLocaleName)
        .text(s.langCode, kUiLangCode)
        .text(s.userLocaleVersion, kUiLocaleVersion)
        .text(s.userLocaleCharSet, kUiCharSet)
        .text(s.networkLocaleName, kUiNetLocaleName)
        .text(s.networkLocaleVersion, kUiNetLocaleVersion)
        .flag(s.dictEncoding, kUiDictEncoding)
        .flag(s.newDictEncoding, kUiNewDictEncoding);
    for (int32_t lock : s.lockWlanProfile) c.flag(lock, kUiLockWlan);
    return c.text(s.specialNumbers, kUiSpecialNumbers).result();
}

// The URLs are checked in the listed order. idleTimeout only needs to be non-negative and has no
// upper bound.
int checkUrl(const URLSettings& s) {
    return Checks()
        .url(s.servicesUrl, kUrlServices)
        .url(s.directoriesUrl, kUrlDirectories)
        .url(s.authenticationUrl, kUrlAuth)
        .url(s.messagesUrl, kUrlMessages)
        .url(s.proxyServerUrl, kUrlProxy)
        .url(s.informationUrl, kUrlInformation)
        .url(s.idleUrl, kUrlIdle)
        .url(s.pttUrl, kUrlPtt)
        .check(s.idleTimeout >= 0, kUrlIdleTimeout)
        .result();
}

// deviceSecurityMode starts at 1, so 0 fails, while capfAuthMode allows 0.
int checkSecurity(const SecuritySettings& s) {
    return Checks()
        .range(s.deviceSecurityMode, 1, 3, kSecDeviceMode)
        .flag(s.fbrsIsSecure, kSecFbrsSecure)
        .range(s.capfAuthMode, 0, 3, kSecCapfMode)
        .text(s.capfNodeName, kSecCapfNode)
        .flag(s.cfgEncrypted, kSecCfgEncrypted)
        .result();
}

}  // namespace handset::cfg

// Each exported wrapper returns 1 when the section passes and 0 when it fails or the pointer is
// null. Only a non-null section updates cfg_errno; the store's setters call the check functions
// directly to avoid that shared write.
int validate_misc_settings(const MiscSettings* s) {
    return s ? report(checkMisc(*s)) : 0;
}
int validate_wlan_profile(const WlanProfile* s) {
    return s ? report(checkWlanProfile(*s)) : 0;
}
// Accepts any argument, null included, and does not write cfg_errno.
int validate_gwlan_settings(const GlobalWlanConfig*) {
    return 1;
}
int validate_network_profile(const NetworkProfile* s) {
    return s ? report(checkNetworkProfile(*s)) : 0;
}
int validate_usb_settings(const USBSettings* s) {
    return s ? report(checkUsb(*s)) : 0;
}
int validate_gmode_settings(const GlobalModeSettings* s) {
    return s ? report(checkGlobalMode(*s)) : 0;
}
int validate_syslog_settings(const SyslogSettings* s) {
    return s ? report(checkSyslog(*s)) : 0;
}
int validate_vcmp_settings(const VCMPSettings* s) {
    return s ? report(checkVcmp(*s)) : 0;
}
int validate_ui_settings(const UISettings* s) {
    return s ? report(checkUi(*s)) : 0;
}
int validate_url_settings(const URLSettings* s) {
    return s ? report(checkUrl(*s)) : 0;
}
int validate_security_settings(const SecuritySettings* s) {
    return s ? report(checkSecurity(*s)) : 0;
}
