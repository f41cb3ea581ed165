// Audio paths for headset, dock and speaker; the RTP test streams; user data
// for the signalling process.
#include <syslog.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "apps/basic.h"
#include "cards/cardmodel.h"
#include "libhandset.h"
#include "render/render.h"
#include "settings/settings_cache.h"
#include "ui/callstate.h"
#include "ui/modules.h"
#include "ui/shell.h"

// Starts at the handset path, so a restorePath before any headset, dock or speaker change goes
// back to the handset.
std::atomic<int> rememberedPath{AUD_PATH_HANDSET};
// startStream sets these bits and stopStream clears them; stopStreamsOnHook stops both streams
// only when at least one bit is set.
int streamFlags = 0;
int receivePort = 0;

namespace {

// Posted through postToGui when a receive stream moves the audio off the handset path, and on
// every receive-stream stop.
constexpr int kRefreshMsg = 65;
constexpr int kStreamReceive = 1, kStreamTransmit = 2;
// Channel parameters of the test streams: codec 4 in 20-ms frames; a unicast
// send channel is marked expedited forwarding.
constexpr int kCodec = 4, kFrameMs = 20, kTos = 184, kTosStatus = 46;
constexpr int kMaxVolume = 100;

// A value of -1 means no speaker volume is saved. setStreamVolume fills both; stopStreamsOnHook
// puts the volume back only when both are non-negative, then resets both to -1.
int savedVolumeType = -1;
int savedVolume = -1;

void setPath(int path) {
    AUD_setAudioPath(path);
}

}  // namespace

// ---- audio paths ----

void headsetPathOn() {
    // The path is remembered only when it is neither headset nor dock speaker and the phone is not
    // docked. A second headsetPathOn therefore keeps the path to return to. Example: on the
    // speaker, undocked, a headset comes in, so rememberedPath becomes the speaker path.
    const int current = AUD_getAudioPath();
    if (!docked && current != AUD_PATH_HEADSET && current != AUD_PATH_DOCSPEAKER)
        rememberedPath = current;
    setPath(AUD_PATH_HEADSET);
}

void dockPathOn() {
    // The headset keeps the audio while it is in: docking then changes neither the path nor
    // rememberedPath.
    if (headsetIn) return;
    rememberedPath = AUD_getAudioPath();
    setPath(AUD_PATH_DOCSPEAKER);
}

namespace {
// With a headset or the dock in use, the speaker (or the handset) is only
// where restorePath goes back to.
void speakerPath(int path) {
    // The headset comes first, then the dock, and only then the asked path. In the first two cases
    // the asked path just becomes the one restorePath returns to.
    if (headsetIn) {
        setPath(AUD_PATH_HEADSET);
        rememberedPath = path;
    } else if (docked) {
        setPath(AUD_PATH_DOCSPEAKER);
        rememberedPath = path;
    } else {
        setPath(path);
    }
}
}  // namespace

void speakerPathOn() {
    speakerPath(AUD_PATH_SPEAKER);
}

void speakerPathOff() {
    speakerPath(AUD_PATH_HANDSET);
}

// While docked, only the dock speaker is set and the default path is left as it is. Otherwise both
// the current and the default path become the handset; rememberedPath is not used here.
void headsetPathOff() {
    if (docked) {
        setPath(AUD_PATH_DOCSPEAKER);
        return;
    }
    setPath(AUD_PATH_HANDSET);
    GUI_setDefaultAudioPath(AUD_PATH_HANDSET);
}

void dockPathOff() {
    // With a headset in, undocking changes nothing.
    if (headsetIn) return;
    setPath(AUD_PATH_HANDSET);
    GUI_setDefaultAudioPath(AUD_PATH_HANDSET);
}

void restorePath() {
    setPath(rememberedPath);
}

bool isSpeakerPath() {
    // The dock speaker counts as a speaker path.
    const int path = AUD_getAudioPath();
    return path == AUD_PATH_SPEAKER || path == AUD_PATH_DOCSPEAKER;
}

// ---- RTP test streams ----

namespace {

// Decimal digits only, at most max; -1 for anything else.
int number(const std::string& text, int max) {
    // The length check keeps atoi within five digits. Examples: "5004" with max 65535 gives 5004;
    // "70000" passes the digit test but is over max, so -1; "" and "12a" give -1.
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    const int value = std::atoi(text.c_str());
    return value <= max ? value : -1;
}

}  // namespace

int parseStreamUrl(const char* text, uint32_t* address, int* port) {
    *address = 0;
    *port = 0;
    // A null text is parsed as an empty one, which leaves address, port and volume at 0.
    std::string url = text != nullptr ? text : "";
    if (url.compare(0, 2, "//") == 0) url.erase(0, 2);
    url = url.substr(0, url.find('/'));

    const size_t first = url.find(':');
    const std::string host = url.substr(0, first);
    std::string portText, volumeText;
    if (first != std::string::npos) {
        const size_t second = url.find(':', first + 1);
        portText = url.substr(first + 1, second == std::string::npos ? second : second - first - 1);
        if (second != std::string::npos) volumeText = url.substr(second + 1);
    }
    uint8_t bytes[4] = {};
    // Only a return of 1 from URL2Ip copies the four bytes; otherwise the address stays 0.
    if (URL2Ip(host.c_str(), bytes) == 1)
        std::memcpy(address, bytes, sizeof bytes);
    else
        syslog(LOG_ERR, "RTP stream: no address in \"%s\"\n", url.c_str());
    // An unreadable or out-of-range value comes back as -1 from number, and std::max turns it into
    // 0.
    if (!portText.empty()) *port = std::max(number(portText, 65535), 0);
    return volumeText.empty() ? 0 : std::max(number(volumeText, kMaxVolume), 0);
}

bool isMulticast(uint32_t address) {
    // The address is in network order, so its first byte in memory is the first octet.
    const uint8_t first = reinterpret_cast<const uint8_t*>(&address)[0];
    return first >= 225 && first <= 239;  // 224 goes out as unicast
}

// Transmit opens an ingress channel and receive opens an egress one. The unicast calls get the
// zero-filled keys for both key arguments.
void startStream(bool transmit, uint32_t address, int port) {
    const int remote = static_cast<int>(address);
    uint8_t keys[AUD_CHANNEL_KEY_BYTES] = {};
    if (transmit) {
        streamFlags |= kStreamTransmit;
        SK_handleEvent("RTPTX", nullptr);
        if (isMulticast(address))
            AUD_MT_OpenHootNHollerIngressChannel(2, 0, kCodec, kFrameMs, remote,
                                                 static_cast<uint16_t>(port), 0);
        else
            AUD_MT_OpenIngressChannel(2, 0, 1, remote, static_cast<uint16_t>(port), kCodec,
                                      kFrameMs, 0, kTos, 0, 0, 0, keys, keys, 0);
        setTOSValueStatus(kTosStatus);
    } else {
        // Port 0 on receive takes the port that AUD_MT_RTPGetPortNumber gives; receivePort records
        // whichever port was used.
        if (port == 0) port = AUD_MT_RTPGetPortNumber();
        streamFlags |= kStreamReceive;
        SK_handleEvent("RTPRX", nullptr);
        const uint16_t localPort = static_cast<uint16_t>(port);
        if (isMulticast(address))
            AUD_MT_OpenHootNHollerEgressChannel(2, 0, kCodec, kFrameMs, remote, localPort, 3);
        else
            AUD_MT_OpenEgressChannel(2, 0, 1, kCodec, kFrameMs, &localPort, remote, 0, 0, 0, keys,
                                     keys, 0);
        receivePort = port;
        // Only a receive stream started on the handset switches paths, through speakerPathOn,
        // which still defers to a headset or the dock.
        if (AUD_getAudioPath() == AUD_PATH_HANDSET) {
            speakerPathOn();
            postToGui(kRefreshMsg, 0);
        }
    }
    RequestRedraw(PANE_PROMPT);
}

void stopStream(bool transmit) {
    if (transmit) {
        streamFlags &= ~kStreamTransmit;
        SK_handleEvent("STOP_TX", nullptr);
        AUD_MT_CloseHootNHollerIngressChannel(2, 0);
    } else {
        streamFlags &= ~kStreamReceive;
        SK_handleEvent("STOP_RX", nullptr);
        AUD_MT_CloseHootNHollerEgressChannel(2, 0);
        // The path is put back only when the call state is idle; during a call it is kept.
        if (getCurrentCallState() == kCallStateIdle) speakerPathOff();
        postToGui(kRefreshMsg, 0);
    }
    RequestRedraw(PANE_PROMPT);
}

void setStreamVolume(int volume) {
    savedVolumeType = AUD_VOL_SPEAKER;
    savedVolume = AUD_getVolume(AUD_VOL_SPEAKER);
    AUD_setVolume(AUD_VOL_SPEAKER, volume);
}

void stopStreamsOnHook() {
    // While executeOnly is non-zero nothing is done, not even restoring the volume.
    if (executeOnly != 0) return;
    if (savedVolumeType >= 0 && savedVolume >= 0) AUD_setVolume(savedVolumeType, savedVolume);
    savedVolumeType = savedVolume = -1;
    // The saved volume is restored even when no stream runs. When any stream runs, both are
    // stopped, each with its own event.
    if (streamFlags == 0) return;
    stopStream(false);
    stopStream(true);
}

// ---- user data ----

void sendUserData(const uint32_t words[4], const uint8_t data[16]) {
    // The block holds the four words in bytes 0..15 and data in bytes 16..31. The static_assert
    // ties the event block size to that layout.
    uint8_t block[SK_EVENT_DATA_BYTES] = {};
    static_assert(sizeof block == 4 * sizeof(uint32_t) + 16);
    std::memcpy(block, words, 4 * sizeof(uint32_t));
    std::memcpy(block + 16, data, 16);
    SK_handleEvent("SK_SENDUSERDATA", block);
}

void userDataResponse(const char* text) {
    // The event carries a whole block: a shorter text goes zero-filled.
    char block[SK_EVENT_DATA_BYTES] = {};
    // strnlen caps the copy at the block size, so a longer text is cut there.
    if (text != nullptr) std::memcpy(block, text, strnlen(text, sizeof block));
    SK_handleEvent("SK_USERDATA_RESP", block);
}
