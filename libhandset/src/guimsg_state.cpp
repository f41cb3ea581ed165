// The gui's state bytes in the gui area, the plain record sender every other
// gui message goes through, and the entries of older interfaces.
#include <string.h>
#include <syslog.h>

#include <memory>
#include <new>

#include "handset/audio.h"
#include "handset/fifo.h"
#include "handset/guimsg.h"
#include "handset/shmarea.h"
#include "handset/sysinfo.h"

namespace {

// {getter's result when the area is missing} per state byte.
int getByte(int offset, int onFailure) {
    unsigned char value = 0;
    if (getGGuiVarVal(SHM_KIND_BYTE, offset, &value) != 0) return onFailure;
    return value;
}

int setByte(int offset, int value) {
    const unsigned char low = static_cast<unsigned char>(value);
    return setGGuiVarVal(SHM_KIND_BYTE, offset, &low) == 0 ? 0 : -1;
}

}  // namespace

extern "C" {

HANDSET_API int GUI_getLanguage(void) {
    return getByte(GGUI_LANGUAGE, 0);
}
HANDSET_API int GUI_setLanguage(int value) {
    return setByte(GGUI_LANGUAGE, value);
}
HANDSET_API int GUI_getMuteStatus(void) {
    return getByte(GGUI_MUTE, -1);
}
HANDSET_API int GUI_setMuteStatus(int value) {
    return setByte(GGUI_MUTE, value);
}
HANDSET_API int GUI_getKeypadLockStatus(void) {
    return getByte(GGUI_KEYPAD_LOCK, -1);
}
HANDSET_API int GUI_setKeypadLock(int value) {
    return setByte(GGUI_KEYPAD_LOCK, value);
}
HANDSET_API int GUI_getDefaultAudioPath(void) {
    return getByte(GGUI_DEFAULT_AUDIO_PATH, -1);
}
HANDSET_API int GUI_setDefaultAudioPath(int value) {
    return setByte(GGUI_DEFAULT_AUDIO_PATH, value);
}
HANDSET_API int GUI_getUseSBX(void) {
    return getByte(GGUI_USE_SBX, 0);
}
HANDSET_API int GUI_setUseSBX(int value) {
    return setByte(GGUI_USE_SBX, value);
}

HANDSET_API int GUI_getSigStrength(void) {
    int value = getByte(GGUI_SIG_STRENGTH, 0);
    syslog(LOG_INFO, "GetSig: %d\n", value);
    return value;
}

HANDSET_API int GUI_setSigStrength(int value) {
    syslog(LOG_INFO, "SetSig: %d\n", value);
    setSignalStrengthStatus(value);
    int rc = setByte(GGUI_SIG_STRENGTH, value);
    if (rc == 0) SendMsgToGuiNamedQ(GUI_MSG_PIPE, REFRESH_MSG, nullptr);
    return rc;
}

HANDSET_API int SendMsgToGuiNamedQ(const char* path, int code, const char* text) {
    if (path == nullptr) return -1;
    const int id = code & 0xFFFF;
    if (text == nullptr) return fifoNameSend(path, id, 0, nullptr) == 0 ? 0 : -1;
    // The text without its terminating zero, zero-padded to whole words.
    const size_t len = strlen(text);
    if (len > 0x7FFFFFF0u) return -1;
    const int nwords = static_cast<int>((len + 3) / 4);
    const size_t bytes = static_cast<size_t>(nwords) * 4;
    std::unique_ptr<char[]> words(new (std::nothrow) char[bytes + 1]);
    if (!words) return -1;
    memset(words.get(), 0, bytes + 1);
    memcpy(words.get(), text, len);
    return fifoNameSend(path, id, nwords, words.get()) == 0 ? 0 : -1;
}

HANDSET_API int doIdle(void) {
    return SendMsgToGuiNamedQ(GUI_MSG_PIPE, HREF_MSG, "card=idle");
}
HANDSET_API int doInitCard(void) {
    return SendMsgToGuiNamedQ(GUI_MSG_PIPE, HREF_MSG, "card=init");
}

// Path numbers are not volume types, so the audio client leaves every volume
// as it is; gui calls it all the same.
HANDSET_API int GUI_AdjustVolume(int percent) {
    const int path = AUD_getAudioPath();
    return AUD_setVolume(path, static_cast<int>(int64_t{percent} * AUD_getVolume(path) / 100));
}

HANDSET_API int doSBDownKeys(int arg) {
    return arg;
}
HANDSET_API int doBootStatus(int arg) {
    return arg;
}
HANDSET_API int doDuplicatedIp(int arg) {
    return arg;
}
HANDSET_API int doDuplicatedIpKeys(int arg) {
    return arg;
}
HANDSET_API int ErrFileNotFound(int arg) {
    return arg;
}
HANDSET_API int doSoftKeySelect(int arg) {
    return arg;
}
HANDSET_API int doOnDial(int arg) {
    return arg;
}
HANDSET_API int feRead(int arg) {
    return arg;
}
HANDSET_API int feWrite(int arg) {
    return arg;
}

}  // extern "C"
