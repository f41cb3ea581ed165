/*
 * Keeps the gui's global copies of the settings sections, filled from the settings store by
 * refreshSettingsCache. initSettings runs that refresh once, then loads the ring lists and applies
 * the brightness it just read. detectHeadsetAndDock turns the GPIO states into the headsetIn and
 * docked flags and switches audio paths to match. setVolume edits cfgGlobalMode in memory and
 * saveGlobalMode writes it back. setLcdBrightness retries the display call with a pause that tests
 * can replace.
 */
#include "settings/settings_cache.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "apps/basic.h"
#include "settings/volume_kinds.h"
#include "ui/callstate.h"

NetworkConfig cfgNetwork;
VCMPSettings cfgVcmp;
UISettings cfgUi;
URLSettings cfgUrl;
GlobalModeSettings cfgGlobalMode;
MfgInfo cfgMfgInfo;
StatusInfo cfgStatus;
NetworkProfile cfgNetworkProfile;
USBSettings cfgUsb;
MiscSettings cfgMisc;
// Not filled by refreshSettingsCache; it is left to the settings application.
WlanProfile wlanProfileCopy;

// Written only by setLcdBrightness with a value other than -1, after clamping, so it stays within
// 0..15.
int storedBrightness;
std::atomic<bool> headsetIn;
std::atomic<bool> docked;

namespace {

// Changed only through setProfileIndex, so it always stays within 0..CFG_NUM_WLAN_PROFILES-1.
int currentProfile = 0;

// Raw level used for dimming: stored brightness maps to 60..240, so 20 is below all of them.
constexpr int kDimLevel = 20;
constexpr int kLcdAttempts = 10;
constexpr int kLcdPauseMs = 100;
constexpr int kMaxBrightness = 15;

void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
// Atomic function pointer, so a test can swap the pause while the retry loop reads it.
std::atomic<LcdPause> lcdPause{sleepMs};

// A URL field may fill its 257 bytes without a terminator.
std::string urlText(const char (&field)[CFG_URL_SIZE]) {
    return std::string(field, strnlen(field, CFG_URL_SIZE));
}

}  // namespace

int profileIndex() {
    return currentProfile;
}

void setProfileIndex(int index) {
    // An out-of-range index is ignored, e.g. -1 keeps the previous profile.
    if (index >= 0 && index < CFG_NUM_WLAN_PROFILES) currentProfile = index;
}

void refreshSettingsCache() {
    getNetworkSettings(&cfgNetwork);
    getVCMPSettings(&cfgVcmp);
    getUISettings(&cfgUi);
    getURLSettings(&cfgUrl);
    getGlobalModeSettings(&cfgGlobalMode);
    getMfgInfo(&cfgMfgInfo);
    getStatusInfo(&cfgStatus);
    // Reads the profile for the current index, so call setProfileIndex before refreshing to load a
    // different one.
    getNetworkProfile(&cfgNetworkProfile, profileIndex());
    getUSBSettings(&cfgUsb);
    getMiscSettings(&cfgMisc);
}

void initSettings() {
    refreshSettingsCache();
    loadRingLists();
    // Must follow the refresh, which is what loads lcdBrightness.
    setLcdBrightness(cfgGlobalMode.lcdBrightness);
}

void detectHeadsetAndDock(bool initialValues) {
    const int headset = getGPIOStat(GPIO_TYPE3);
    const int dock = getGPIOStat(GPIO_DOCK);
    // Saved before any path below is switched.
    rememberedPath = AUD_getAudioPath();

    // GPIO 1 means plugged in; any value other than 0 or 1 clears the flag without switching a
    // path.
    if (headset == 1) {
        headsetIn = true;
        headsetPathOn();
        syslog(LOG_INFO, "Headset Connected\n");
    } else if (headset == 0) {
        headsetIn = false;
        headsetPathOff();
        syslog(LOG_INFO, "Headset state: Disconnected\n");
    } else {
        headsetIn = false;
        syslog(LOG_INFO, "Headset Wrong State\n");
    }

    // The dock line is inverted compared with the headset: 0 means docked.
    if (dock == 0) {
        docked = true;
        dockPathOn();
        syslog(LOG_INFO, "Docking state Connected\n");
    } else if (dock == 1) {
        docked = false;
        dockPathOff();
        syslog(LOG_INFO, "Docking state: Disconnected\n");
    } else {
        docked = false;
        syslog(LOG_INFO, "Docking Wrong State\n");
    }

    if (initialValues) AUD_setInitValues();
}

void factoryReset() {
    syslog(LOG_INFO, "Factory reset\n");
    setFactoryDefaults();
    // /tmp is shared: never write through whatever someone left at the name.
    unlink(FACTORY_RESET_MARKER);
    const int fd =
        open(FACTORY_RESET_MARKER, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    // A failure is only logged; the restart below still goes ahead.
    if (fd >= 0)
        close(fd);
    else
        syslog(LOG_ERR, "cannot create %s: %m\n", FACTORY_RESET_MARKER);
    SendRestartEventToInit();
}

void setVolume(int type, int value) {
    // For an unknown type, no field is stored but AUD_setVolume is still called. The value is
    // narrowed to 16 bits.
    if (const VolumeKind* kind = findVolumeKind(type))
        cfgGlobalMode.*kind->field = static_cast<uint16_t>(value);
    AUD_setVolume(type, value);
    // While a call is ringing, the dock ring volume is also passed as an audio event so the ring
    // in progress picks it up.
    if (type == VOLUME_DOCK_RING && getCurrentCallState() == kCallStateRinging)
        AUD_handleEvent("AUD_SET_DOCRING_VOLUME", value, 0, 0);
}

void saveGlobalMode() {
    // Writes the whole section back, including every volume that setVolume changed.
    setGlobalModeSettings(&cfgGlobalMode);
}

void setLcdBrightness(int brightness) {
    int level = kDimLevel;
    if (brightness != -1) {
        // The stored setting is not checked by the store: keep the level
        // within the display's range whatever it holds.
        brightness = std::clamp(brightness, 0, kMaxBrightness);
        storedBrightness = brightness;
        // Worked example: 0 becomes 60, 7 becomes 144 and 15 becomes 240.
        level = brightness * 12 + 60;
    }
    // Up to 10 tries, returning at the first 0. The pause comes only between tries, so 9 at most,
    // about 900 ms.
    for (int attempt = 1; attempt <= kLcdAttempts; ++attempt) {
        const int result = lcmPowerCtrl(LCM_BRIGHTNESS, level);
        if (result == 0) {
            syslog(LOG_INFO, "set LCD %d\n", brightness);
            return;
        }
        // The first number is the tries left, e.g. 9 after the first failure.
        syslog(LOG_ERR, " %d set LCD failed(%d/%d)\n", kLcdAttempts - attempt, brightness, result);
        if (attempt < kLcdAttempts) lcdPause.load()(kLcdPauseMs);
    }
}

int getStoredBrightness() {
    return storedBrightness;
}

void setLcdPauseForTest(LcdPause pause) {
    // Passing null restores the real sleep.
    lcdPause = pause != nullptr ? pause : sleepMs;
}

std::string servicesUrl() {
    // Reads the copy at most CFG_URL_SIZE bytes deep, whether or not it is terminated.
    return urlText(cfgUrl.servicesUrl);
}
std::string directoriesUrl() {
    return urlText(cfgUrl.directoriesUrl);
}
std::string authenticationUrl() {
    return urlText(cfgUrl.authenticationUrl);
}
