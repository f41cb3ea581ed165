// The gui's copies of the settings and status sections it reads most: they
// feed the screen saver, key tones, status icons and idle page, and the
// settings pages edit them and write them back.  Besides the copies: the
// start-up detection of headset and dock, the LCD brightness, volumes, the
// factory reset and the texts of the numbered device-configuration items.
//
// The copies belong to the GUI main loop.  headsetIn and docked are also
// written by the event-hub thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "libhandset.h"

extern NetworkConfig cfgNetwork;  // "tiwlan0"
extern VCMPSettings cfgVcmp;
extern UISettings cfgUi;
extern URLSettings cfgUrl;
extern GlobalModeSettings cfgGlobalMode;
extern MfgInfo cfgMfgInfo;
extern StatusInfo cfgStatus;
extern NetworkProfile cfgNetworkProfile;  // of the profile the settings pages work on
extern USBSettings cfgUsb;
extern MiscSettings cfgMisc;
// The settings application's edit copy of the WLAN profile it changes.
extern WlanProfile wlanProfileCopy;

// The network/WLAN profile (0..3) the settings pages work on: 0 at start;
// a profile outside 0..3 (none selected) keeps the previous one.
int profileIndex();
void setProfileIndex(int index);

extern int storedBrightness;  // 0..15, the LCD brightness last set
extern std::atomic<bool> headsetIn;
extern std::atomic<bool> docked;

inline constexpr const char* FACTORY_RESET_MARKER = "/tmp/do_facrst";

void refreshSettingsCache();
// Once at start: the copies, the ring lists and the LCD brightness.
void initSettings();
// Headset and dock as the hardware reports them, with their audio paths;
// with initialValues the audio server's initial values too.
void detectHeadsetAndDock(bool initialValues);
void factoryReset();

// Volume types of setVolume.
enum {
    VOLUME_HANDSET = 11,
    VOLUME_HEADSET = 12,
    VOLUME_RING = 13,
    VOLUME_SPEAKER = 14,
    VOLUME_DOCK_RING = 15,
    VOLUME_DOCK_SPEAKER = 16,
};
void setVolume(int type, int value);
void saveGlobalMode();

// -1 dims the display without changing storedBrightness; 0..15 set and store.
void setLcdBrightness(int brightness);
int getStoredBrightness();
// Tests wait in virtual time: the pause between LCD attempts.
using LcdPause = void (*)(int milliseconds);
void setLcdPauseForTest(LcdPause pause);

// The URLs of the copy ("" when empty).
std::string servicesUrl();
std::string directoriesUrl();
std::string authenticationUrl();

// The text of device-configuration item tag, zero-terminated within size
// bytes.  length, when given, gets the SSID's length for tag 1053 and 0
// otherwise.  0, or 1 (logged, buffer empty) for an unknown tag.
int getDeviceConfigText(int tag, char* buffer, size_t size, int* length);
// The characters of a WEP key's text: by its length in bits (40 or 128;
// any other: 0) and whether it is typed as ASCII or as hexadecimal digits.
int wepKeyTextLength(int32_t bits, bool ascii);
// Seconds since start, as tag 1070 shows them (tests replace the clock).
using UptimeClock = long (*)();
void setUptimeClockForTest(UptimeClock clock);

// The newest entry of this ring of texts is tag 1079; nothing fills it yet.
inline constexpr int TEXT_RING_SIZE = 8;
extern const char* textRing[TEXT_RING_SIZE];
extern int textRingCounter;

// Helpers that no path of the gui reaches.
void setMute(int on);
std::string urlByKind(int kind);  // 0 services, 1 directories, 2 authentication
bool isDecimalText(const char* text);
bool isHexText(const char* text);
// Dotted IPv4 text into bytes (network order); false for anything else.
bool parseIpv4(const char* text, uint8_t bytes[4]);
// Two upper-case hex digits per byte, zero-terminated within size.
void hexEncode(const uint8_t* data, size_t length, char* out, size_t size);
// A DHCP option's value as text, by the option's kind; unknown codes as hex.
void formatOption(int code, const uint8_t* data, size_t length, char* out, size_t size);
