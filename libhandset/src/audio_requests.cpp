// Audio client: direct requests (ringing, tones, LED, channels), the audio
// values in the audio area, and the requests that read an answer.
#include <string.h>
#include <syslog.h>

#include <errno.h>
#include <stdio.h>
#include <algorithm>
#include <vector>

#include "audio_internal.h"
#include "handset/cfgstore.h"
#include "handset/shmarea.h"

namespace {

// A record of nwords words whose first bytes are `bytes`, the rest zero.
int sendBytes(int code, size_t nwords, const void* bytes, size_t size) {
    // Sizes the record as nwords words of four bytes, zeroed, and copies no more than fits, so a
    // long source is cut short and a short one is zero-padded; for example, a 4-byte source sent
    // as 3 words gives 12 bytes, the last 8 zero.
    std::vector<unsigned char> words(nwords * 4, 0);
    memcpy(words.data(), bytes, std::min(size, words.size()));
    return sendAudioEventMsgQueue(code, static_cast<int>(nwords), words.data());
}

// A one-byte lead (ring type or play mode) followed by a text and its zero,
// in as many words as the text has characters plus one.
int sendLeadAndText(int code, int lead, const char* text) {
    // A null text is sent as an empty one: a single word holding the lead byte and then zeros.
    if (text == nullptr) text = "";
    size_t len = strlen(text);
    std::vector<unsigned char> bytes(1 + len + 1, 0);
    bytes[0] = static_cast<unsigned char>(lead);
    memcpy(bytes.data() + 1, text, len);
    // The record is len + 1 words, more than the len + 2 bytes needed. With text "ab" and lead 6,
    // that is 3 words, or 12 bytes: 6, 'a', 'b', 0, then eight zeros.
    return sendBytes(code, len + 1, bytes.data(), bytes.size());
}

// The caller's text in as many words as it has characters.
int sendText(int code, const char* text) {
    // A null text is treated as empty, and an empty text sends a record of zero words.
    if (text == nullptr) text = "";
    size_t len = strlen(text);
    // With len words there are 4 * len bytes for len bytes of text, so any nonempty text is
    // followed by at least one zero byte. For example, "abc" goes as 12 bytes, 9 of them zero.
    return sendBytes(code, len, text, len);
}

// Clamps a caller's key length to the range 0 to AUD_CHANNEL_KEY_BYTES, so a negative length
// becomes 0 and a longer one is cut to the field size.
uint16_t keyLength(int length) {
    return static_cast<uint16_t>(std::clamp(length, 0, AUD_CHANNEL_KEY_BYTES));
}

// Copies at most the clamped length, so the fixed field is never overrun. A null source leaves the
// zeroed bytes in place, while the length field still carries the clamped length.
void copyKey(uint8_t (&dest)[AUD_CHANNEL_KEY_BYTES], const void* src, uint16_t length) {
    if (src != nullptr) memcpy(dest, src, length);
}

// Ties an audio value id to its byte offset in the audio area.
struct ValueSlot {
    int id;
    int offset;
};
// Offsets step by four bytes from 4. No id here maps to offset 0.
constexpr ValueSlot kValues[] = {
    {AUD_VAL_PATH, 4},
    {AUD_VAL_SPEAKER_VOLUME, 8},
    {AUD_VAL_HANDSET_VOLUME, 12},
    {AUD_VAL_RINGER_VOLUME, 16},
    {AUD_VAL_HEADSET_VOLUME, 20},
    {AUD_VAL_DOCSPEAKER_VOLUME, 24},
    {AUD_VAL_DOCRING_VOLUME, 28},
};

// An id not in kValues gives -1, which AUD_setValue and AUD_getValue both report as -1.
int offsetOf(int id) {
    for (const ValueSlot& v : kValues)
        if (v.id == id) return v.offset;
    return -1;
}

// Ties a volume type to its stored value and to the event that applies it.
struct VolumeType {
    int type;
    int id;
    const char* event;  // null: stored only
};
// Ringer and dock-ring volumes have no event, so AUD_setVolume only stores them in the audio area.
constexpr VolumeType kVolumes[] = {
    {AUD_VOL_HANDSET, AUD_VAL_HANDSET_VOLUME, "AUD_SET_HANDSET_VOLUME"},
    {AUD_VOL_HEADSET, AUD_VAL_HEADSET_VOLUME, "AUD_SET_HEADSET_VOLUME"},
    {AUD_VOL_RINGER, AUD_VAL_RINGER_VOLUME, nullptr},
    {AUD_VOL_SPEAKER, AUD_VAL_SPEAKER_VOLUME, "AUD_SET_SPEAKER_VOLUME"},
    {AUD_VOL_DOCRING, AUD_VAL_DOCRING_VOLUME, nullptr},
    {AUD_VOL_DOCSPEAKER, AUD_VAL_DOCSPEAKER_VOLUME, "AUD_SET_DOCSPEAKER_VOLUME"},
};

const VolumeType* volumeType(int type) {
    for (const VolumeType& v : kVolumes)
        if (v.type == type) return &v;
    return nullptr;
}

// Ties a path number to the event that selects it.
struct AudioPath {
    int path;
    const char* event;
};
constexpr AudioPath kPaths[] = {
    {AUD_PATH_HANDSET, "AUD_USE_HANDSET"},
    {AUD_PATH_HEADSET, "AUD_USE_HEADSET"},
    {AUD_PATH_SPEAKER, "AUD_USE_SPEAKER"},
    {AUD_PATH_DOCSPEAKER, "AUD_USE_DOCSPEAKER"},
};

}  // namespace

extern "C" {

// Sends the four values as words straight to the audio pipe under AUD_CODE_LED, without the name
// table, and returns the send result.
HANDSET_API int LED_Set_Status_Color(int a, int b, int c, int d) {
    int32_t words[4] = {a, b, c, d};
    return sendAudioEventMsgQueue(AUD_CODE_LED, 4, words);
}

// ringState is set to 1 before anything is sent, and the LED is sent the colour (0, 5, 0, 0). Send
// failures are not reported, since 0 is always returned.
HANDSET_API int AUD_Ring_Start(int type, const char* ringName) {
    ringState = 1;
    LED_Set_Status_Color(0, 5, 0, 0);
    sendLeadAndText(AUD_CODE_RING_START, type, ringName);
    return 0;
}

// A ringState of 2 marks playing rather than ringing. AUD_Ring_Stop and LD_ring(0) both return it
// to 0.
HANDSET_API int AUD_Ring_Play(const char* text) {
    ringState = 2;
    syslog(LOG_NOTICE, "AUD Event = AUD_RING_PLAY\n");
    sendText(AUD_CODE_RING_PLAY, text);
    return 0;
}

HANDSET_API int AUD_CallBackAlertStart(const char* text) {
    sendText(AUD_CODE_CALLBACK_ALERT, text);
    return 0;
}

// The mode is the lead byte, cut to its low eight bits. The battery, message and alert tones below
// all use mode 6.
HANDSET_API int AUD_Play_Tone_File(const char* path, int mode) {
    sendLeadAndText(AUD_CODE_PLAY_TONE_FILE, mode, path);
    return 0;
}
HANDSET_API int AUD_FullBattery_Start(void) {
    return AUD_Play_Tone_File("/audio/FullBattery.raw", 6);
}
HANDSET_API int AUD_LowBattery_Start(void) {
    return AUD_Play_Tone_File("/audio/LowBattery.raw", 6);
}
HANDSET_API int AUD_MsgToneStart(void) {
    return AUD_Play_Tone_File("/audio/MsgTone.raw", 6);
}
HANDSET_API int AUD_Alert_Tone_Start(void) {
    return AUD_Play_Tone_File("/audio/AlertTone.raw", 6);
}

// Clears ringState, sends the LED colour (0, 0, 2, 0), then sends the named stop event, always
// returning 0.
HANDSET_API int AUD_Ring_Stop(void) {
    ringState = 0;
    LED_Set_Status_Color(0, 0, 2, 0);
    AUD_handleEvent("AUD_RING_STOP", 0, 0, 0);
    return 0;
}
HANDSET_API int AUD_MT_StopRinger(void) {
    return AUD_Ring_Stop();
}
// Sets ringState to 1 like AUD_Ring_Start, but sends no LED colour and no ring name.
HANDSET_API int AUD_MT_StartRinger(void) {
    ringState = 1;
    AUD_handleEvent("AUD_StartRinger", 0, 0, 0);
    return 0;
}

HANDSET_API int AUD_MT_OpenEgressChannel(int a1, int a2, int a3, int a4, int a5,
                                         const uint16_t* localPort, int a7, int a8, int length1,
                                         int length2, const void* bytes1, const void* bytes2,
                                         int a13) {
    AudEgressBody body{};
    body.arg[0] = a1;
    body.arg[1] = a2;
    body.arg[2] = a3;
    body.arg[3] = a4;
    body.arg[4] = a5;
    // The server reads the port from the audio area and from the body; a
    // process-local address would mean nothing to it.
    int32_t port = localPort != nullptr ? *localPort : 0;
    // The port goes into the audio area before the request is sent. The write's result is not
    // checked, so the request goes out even if the area could not be written, and a null localPort
    // gives 0 in both places.
    setGAudioVarVal(SHM_KIND_INT, GAUDIO_EGRESS_PORT, &port);
    body.localPort = port;
    body.arg7 = a7;
    body.arg8 = a8;
    // Lengths are clamped before copyKey uses them, so the body's length fields and the copied
    // bytes agree.
    body.length1 = keyLength(length1);
    body.length2 = keyLength(length2);
    copyKey(body.bytes1, bytes1, body.length1);
    copyKey(body.bytes2, bytes2, body.length2);
    body.arg13 = a13;
    // sendBytes pads or cuts the body to AUD_EGRESS_WORDS words.
    return sendBytes(AUD_CODE_OPEN_EGRESS, AUD_EGRESS_WORDS, &body, sizeof(body));
}

HANDSET_API int AUD_MT_OpenIngressChannel(int a1, int a2, int a3, int a4, uint16_t localPort,
                                          int a6, int a7, int a8, int a9, int a10, int length1,
                                          int length2, const void* bytes1, const void* bytes2,
                                          int a15) {
    AudIngressBody body{};
    body.arg[0] = a1;
    body.arg[1] = a2;
    body.arg[2] = a3;
    body.arg[3] = a4;
    // Unlike the egress request, the port here is taken by value and is not written to the audio
    // area.
    body.localPort = localPort;
    body.arg6to10[0] = a6;
    body.arg6to10[1] = a7;
    body.arg6to10[2] = a8;
    body.arg6to10[3] = a9;
    body.arg6to10[4] = a10;
    body.length1 = keyLength(length1);
    body.length2 = keyLength(length2);
    copyKey(body.bytes1, bytes1, body.length1);
    copyKey(body.bytes2, bytes2, body.length2);
    body.arg15 = a15;
    return sendBytes(AUD_CODE_OPEN_INGRESS, AUD_INGRESS_WORDS, &body, sizeof(body));
}

HANDSET_API int AUD_MT_OpenHootNHollerEgressChannel(int a1, int a2, int a3, int a4, int remoteAddr,
                                                    uint16_t port, int a7) {
    AudHnhEgressBody body{};
    body.arg1 = a1;
    body.arg2 = a2;
    body.arg3 = a3;
    body.arg4 = a4;
    body.port = port;
    body.remoteAddr = remoteAddr;
    body.arg7 = a7;
    // This request goes out in the same number of words as the egress channel request, padded or
    // cut by sendBytes.
    return sendBytes(AUD_CODE_OPEN_HNH_EGRESS, AUD_EGRESS_WORDS, &body, sizeof(body));
}

HANDSET_API int AUD_MT_OpenHootNHollerIngressChannel(int a1, int a2, int a3, int a4, int a5,
                                                     uint16_t port, int a7) {
    // The body starts zeroed, and each argument is stored by field name, so the order of these
    // assignments has no effect.
    AudHnhIngressBody body{};
    body.arg1 = a1;
    body.arg2 = a2;
    body.arg5 = a5;
    body.port = port;
    body.arg3 = a3;
    body.arg4 = a4;
    body.arg7 = a7;
    return sendBytes(AUD_CODE_OPEN_HNH_INGRESS, AUD_INGRESS_WORDS, &body, sizeof(body));
}

// Returns -1 both for an id with no slot and for a failed write. Only the failed write is logged,
// with errno.
HANDSET_API int AUD_setValue(int id, int value) {
    int offset = offsetOf(id);
    if (offset < 0) return -1;
    int32_t v = value;
    int rc = setGAudioVarVal(SHM_KIND_INT, offset, &v);
    if (rc != 0) syslog(LOG_INFO, ">> in setValue, rc=%d, errno=%d\n", rc, errno);
    return rc == 0 ? 0 : -1;
}

HANDSET_API int AUD_getValue(int id) {
    int offset = offsetOf(id);
    int32_t value = -1;
    // An unknown id skips the read entirely. A stored value of -1 cannot be told apart from a
    // failure.
    int rc = offset < 0 ? -1 : getGAudioVarVal(SHM_KIND_INT, offset, &value);
    if (rc != 0) {
        syslog(LOG_INFO, ">> in getValue, rc=%d, errno=%d, value=%d\n", rc, errno, value);
        return -1;
    }
    return value;
}

HANDSET_API void AUD_setInitValues(void) {
    GlobalModeSettings gm{};
    // If the settings cannot be read, nothing is stored. The audio path is not set here, and only
    // the six volumes are written.
    if (!getGlobalModeSettings(&gm)) return;
    AUD_setValue(AUD_VAL_DOCSPEAKER_VOLUME, gm.dockSpeakerVolume);
    AUD_setValue(AUD_VAL_DOCRING_VOLUME, gm.dockRingVolume);
    AUD_setValue(AUD_VAL_SPEAKER_VOLUME, gm.speakerVolume);
    AUD_setValue(AUD_VAL_RINGER_VOLUME, gm.ringVolume);
    AUD_setValue(AUD_VAL_HANDSET_VOLUME, gm.handsetVolume);
    AUD_setValue(AUD_VAL_HEADSET_VOLUME, gm.headsetVolume);
}

HANDSET_API int AUD_setAudioPath(int path) {
    // The path is stored even when it matches no row of kPaths, but an event is sent only for a
    // path that does match.
    AUD_setValue(AUD_VAL_PATH, path);
    for (const AudioPath& p : kPaths)
        if (p.path == path) AUD_handleEvent(p.event, 0, 0, 0);
    return 0;
}

HANDSET_API int AUD_getAudioPath(void) {
    return AUD_getValue(AUD_VAL_PATH);
}

HANDSET_API int AUD_setVolume(int type, int volume) {
    const VolumeType* v = volumeType(type);
    // An unknown type is returned as is rather than as an error code, so a caller cannot tell it
    // from success by sign.
    if (v == nullptr) return type;
    int rc = AUD_setValue(v->id, volume);
    if (v->event == nullptr) return rc;
    // Types with an event return 0 even when storing the value failed. Stored-only types return
    // the store's result.
    AUD_handleEvent(v->event, volume, 0, 0);
    return 0;
}

HANDSET_API int AUD_getVolume(int type) {
    const VolumeType* v = volumeType(type);
    return v != nullptr ? AUD_getValue(v->id) : -1;
}

HANDSET_API int AUD_MT_RTPGetPortNumber(void) {
    int32_t port = 0;
    // port stays 0 whenever no answer arrives, because the answer is copied from a zeroed buffer
    // or not at all.
    AUD_handleEventWithRsp("AUD_RTPGetPortNumber", 0, 0, 0, sizeof(port), &port);
    return port;
}

HANDSET_API int AUD_MT_GetVersion(void) {
    unsigned char version[12];
    // The 12 answer bytes are discarded. What is returned is AUD_handleEventWithRsp's result, the
    // received size on success.
    return AUD_handleEventWithRsp("AUD_GetVersion", 0, 0, 0, sizeof(version), version);
}

HANDSET_API int AUD_MT_GetStreamStats(int a, void* stats312) {
    // stats312 must hold 312 bytes. When it is null, no answer is awaited, the event is just sent,
    // and the log shows zeros.
    int rc = AUD_handleEventWithRsp("AUD_GetStreamStats", a, 0, 0, 312, stats312);
    int32_t w[4] = {};
    if (stats312 != nullptr) memcpy(w, stats312, sizeof(w));
    syslog(LOG_INFO, "AUD_MT_GetStreamStats = %d %d %d %d\n", w[0], w[1], w[2], w[3]);
    return rc;
}

HANDSET_API int AUD_MT_GetJitterPegs(int a, int length, void* pegs) {
    int rc = AUD_handleEventWithRsp("AUD_GetJitterPegs", a, 0, 0, length, pegs);
    // Only the bytes asked for are read back, however short the answer.
    int32_t w[4] = {};
    if (pegs != nullptr && length > 0)
        memcpy(w, pegs, std::min<size_t>(static_cast<size_t>(length), sizeof(w)));
    syslog(LOG_INFO, "AUD_GetJitterPegs = %d %d %d %d\n", w[0], w[1], w[2], w[3]);
    return rc;
}

HANDSET_API int AUD_KeyPadTone_Start(int key, int duration) {
    // The key is cut to eight bits, so 300 is sent as 44. The first argument is 0 here and 1 in
    // AUD_DTMFTone_Start, which also fixes the duration at 150.
    AUD_handleEvent("AUD_KEYPADTONE_START", 0, static_cast<unsigned char>(key), duration);
    return 0;
}

HANDSET_API int AUD_DTMFTone_Start(int key) {
    AUD_handleEvent("AUD_KEYPADTONE_START", 1, static_cast<unsigned char>(key), 150);
    return 0;
}

HANDSET_API int LD_getRingType(void) {
    return ringType;
}
HANDSET_API int LD_setRingType(int type) {
    ringType = type;
    return type;
}
HANDSET_API int LD_getRingState(void) {
    return ringState;
}

HANDSET_API char* formatFloatValue(char* buffer, int size, int a, int b) {
    if (buffer == nullptr || size <= 0) return buffer;
    // Both values are read as unsigned 32-bit numbers, so -1 becomes 4294967295.
    uint64_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
    // A zero divisor gives 0 rather than a crash.
    uint64_t whole = ub != 0 ? ua / ub : 0;
    // Keeps four decimal digits, truncated. For example, 7 and 2 give "3.5000", and 1 and 3 give
    // 10000 / 3 = 3333, so "0.3333". The output is cut to size by snprintf.
    uint64_t frac = ub != 0 ? (ua % ub) * 10000 / ub : 0;
    snprintf(buffer, static_cast<size_t>(size), "%d.%04d", static_cast<int>(whole),
             static_cast<int>(frac));
    return buffer;
}

}  // extern "C"
