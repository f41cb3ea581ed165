// Audio entry points that send one named event, and the older entry points
// that only log (their work moved into the audio server).
#include <syslog.h>

#include "handset/audio.h"

#define AUD_EVENT0(fn, event)            \
    HANDSET_API int fn(void) {           \
        AUD_handleEvent(event, 0, 0, 0); \
        return 0;                        \
    }
#define AUD_EVENT1(fn, event)            \
    HANDSET_API int fn(int a) {          \
        AUD_handleEvent(event, a, 0, 0); \
        return 0;                        \
    }
#define AUD_EVENT2(fn, event)            \
    HANDSET_API int fn(int a, int b) {   \
        AUD_handleEvent(event, a, b, 0); \
        return 0;                        \
    }
#define AUD_EVENT3(fn, event)                 \
    HANDSET_API int fn(int a, int b, int c) { \
        AUD_handleEvent(event, a, b, c);      \
        return 0;                             \
    }
// AUD_MT_X sends "AUD_X".
#define AUD_MT0(x) AUD_EVENT0(AUD_MT_##x, "AUD_" #x)
#define AUD_MT1(x) AUD_EVENT1(AUD_MT_##x, "AUD_" #x)
#define AUD_MT2(x) AUD_EVENT2(AUD_MT_##x, "AUD_" #x)
#define AUD_MT3(x) AUD_EVENT3(AUD_MT_##x, "AUD_" #x)

extern "C" {

AUD_EVENT0(AUD_Ring_PlayTemp, "AUD_RING_PLAY_TEMP")
AUD_EVENT0(AUD_Ring_PlaySaved, "AUD_RING_PLAY_SAVED")
AUD_EVENT0(AUD_Ring_Select, "AUD_RING_SELECT")
AUD_EVENT0(AUD_Play_CallWaiting_Tone, "AUD_CALLWAITING_TONE")
AUD_EVENT0(AUD_KeyPadTone_Stop, "AUD_KEYPADTONE_STOP")
AUD_EVENT0(AUD_LowBattery_Stop, "AUD_LOWBATTERY_STOP")
AUD_EVENT0(AUD_MsgToneStop, "AUD_MSGTONE_STOP")
AUD_EVENT0(AUD_CallBackAlertStop, "AUD_CALLBACKALERT_STOP")
AUD_EVENT0(AUD_StopRing, "AUD_StopRinger")
AUD_EVENT3(AUD_MT_PlayPcm, "AUD_PLAY_PCMFILE")
AUD_EVENT1(AUD_MT_Mute, "AUD_MUTE")

AUD_MT1(SleepTimer)
AUD_MT1(SetLocalIPAddr)
AUD_MT1(GetNumberOfEgressChannels)
AUD_MT1(GetNumberOfIngressChannels)
AUD_MT1(UseLowBandwidthCodecOnly)
AUD_MT1(SetRingPath)
AUD_MT1(SetState)
AUD_MT1(DtmfConfiguration)
AUD_MT1(GetVolumeSteps)
AUD_MT1(SetSideTone)

AUD_MT2(SetLocalIPPorts)
AUD_MT2(CloseHootNHollerEgressChannel)
AUD_MT2(CloseHootNHollerIngressChannel)
AUD_MT2(GetMediaCapabilities)
AUD_MT2(SetCallback)
AUD_MT2(StartTone)
AUD_MT2(DtmfOn)

AUD_MT3(CloseEgressChannel)
AUD_MT3(CloseIngressChannel)
AUD_MT3(DtmfBurst)
AUD_MT3(ChannelMixOn)
AUD_MT3(ChannelMixOff)

AUD_MT0(doorextSignon)
AUD_MT0(Start)
AUD_MT0(Stop)
AUD_MT0(CheckHeadset)
AUD_MT0(GetLastError)
AUD_MT0(GetNumMediaCapabilities)
AUD_MT0(StopTone)
AUD_MT0(StartCustomTone)
AUD_MT0(UpdateToneTable)
AUD_MT0(DtmfOff)
AUD_MT0(SetVolume)
AUD_MT0(SetVolumeDefault)
AUD_MT0(GetVolumeDefault)
AUD_MT0(TraceDsp)
AUD_MT0(GetVideoCapabilities)
AUD_MT0(GetAudioCapabilities)
AUD_MT0(DeepSleep)
AUD_MT0(ReStart)
AUD_MT0(Sleep)
AUD_MT0(Wakeup)
AUD_MT0(GetBatteryLevel)
AUD_MT0(PrintBatteryLevel)
AUD_MT0(CalibrateBatteryLevel)
AUD_MT0(StartDsp)
AUD_MT0(StopDsp)
AUD_MT0(Init)

HANDSET_API int AUD_getTime(void) {
    syslog(LOG_ERR, "*** AUD_getTime()\n");
    return 0;
}
HANDSET_API int RTP_reInitRx(int ch) {
    syslog(LOG_ERR, "*** RTP_reInitRx(%d)\n", ch);
    return 0;
}
HANDSET_API int OpenRtpRxPortEX(int ch, int addr, int port) {
    syslog(LOG_ERR, "*** OpenRtpRxPortEX(ch=%d, addr=%d, port=%d)\n", ch, addr, port);
    return -1;
}
HANDSET_API int AUD_setEncoderPacketType(int ch, int packetType) {
    syslog(LOG_ERR, "*** AUD_setEncoderPacketType(ch=%d, packetType=%d)\n", ch, packetType);
    return 0;
}
HANDSET_API int RTP_setG711SizeTxPacket(int ch, int nFrm) {
    syslog(LOG_ERR, "*** RTP_setG711SizeTxPacket(ch=%d, nFrm=%d)\n", ch, nFrm);
    return 0;
}
HANDSET_API int SetG723Mode(int a, int b, int c, int d, int e) {
    syslog(LOG_ERR, "*** SetG723Mode(%d, %d, %d, %d, %d)\n", a, b, c, d, e);
    return 0;
}
HANDSET_API int RTP_initTx(int ch, int startTx) {
    syslog(LOG_ERR, "*** RTP_initTx(ch=%d, startTx=%d)\n", ch, startTx);
    return 0;
}
HANDSET_API int RTP_setRemoteAddr(int ch, int addr, int port) {
    syslog(LOG_ERR, "*** RTP_setRemoteAddr(ch=%d, addr=%d, port=%d)\n", ch, addr, port);
    return 0;
}
HANDSET_API int OpenRtpTxPort(int ch, int addr, int port) {
    syslog(LOG_ERR, "*** OpenRtpTxPort(ch=%d, addr=%d, port=%d)\n", ch, addr, port);
    return 0;
}
HANDSET_API int AUD_enableLecAdaptation(int ch, int on) {
    syslog(LOG_ERR, "*** AUD_enableLecAdaptation(ch=%d, %d)\n", ch, on);
    return 0;
}
HANDSET_API int AUD_enableSSuppr(int ch, int on) {
    syslog(LOG_ERR, "*** AUD_enableSSuppr(ch=%d, %d)\n", ch, on);
    return 0;
}
HANDSET_API int RTP_initSourceInfo(int ch, int info) {
    syslog(LOG_ERR, "*** RTP_initSourceInfo(ch=%d, %d)\n", ch, info);
    return 0;
}
HANDSET_API int AUD_stopCallProgressSignal(int ch) {
    syslog(LOG_ERR, "*** AUD_stopCallProgressSignal(ch=%d)\n", ch);
    return 0;
}
HANDSET_API int AUD_enableRtpTx(int ch, int on) {
    syslog(LOG_ERR, "*** AUD_enableRtpTx(ch=%d, %d)\n", ch, on);
    return 0;
}
HANDSET_API int AUD_enableRtpRx(int ch, int on) {
    syslog(LOG_ERR, "*** AUD_enableRtpRx(ch=%d, %d)\n", ch, on);
    return 0;
}
HANDSET_API int AUD_enableEncoding(int ch, int on) {
    syslog(LOG_ERR, "*** AUD_enableEncoding(ch=%d, %d)\n", ch, on);
    return 0;
}
HANDSET_API int AUD_getObject(int ch, int object) {
    syslog(LOG_ERR, "*** AUD_getObject(ch=%d, %d)\n", ch, object);
    return 0;
}
HANDSET_API int CP_setCadence(void) {
    syslog(LOG_ERR, "*** CP_setCadence()\n");
    return 0;
}
HANDSET_API int AUD_playCallProgressSignal(int ch, int signal) {
    syslog(LOG_ERR, "*** AUD_playCallProgressSignal(ch=%d, %d)\n", ch, signal);
    return 0;
}
HANDSET_API int RtpOpenSocket(int port) {
    syslog(LOG_ERR, "*** RtpOpenSocket(%d)\n", port);
    return 0;
}
HANDSET_API int LD_setMuteEnable(int on) {
    syslog(LOG_ERR, "*** LD_setMuteEnable(%d)\n", on);
    return 0;
}
HANDSET_API int LDK_getHookState(void) {
    syslog(LOG_ERR, "*** LDK_getHookState()\n");
    return 0;
}
HANDSET_API int LD_setDtmfEchoEnable(int on) {
    syslog(LOG_ERR, "*** LD_setDtmfEchoEnable(%d)\n", on);
    return 0;
}
HANDSET_API int AUD_dtmfEchoOn(int key) {
    syslog(LOG_ERR, "*** AUD_dtmfEchoOn(%d)\n", key);
    return 0;
}
HANDSET_API int AUD_dtmfEchoOff(void) {
    syslog(LOG_ERR, "*** AUD_dtmfEchoOff()\n");
    return 0;
}
HANDSET_API int useHandset(void) {
    syslog(LOG_ERR, "*** useHandset()\n");
    return 0;
}
HANDSET_API int useSpeaker(void) {
    syslog(LOG_ERR, "*** useSpeaker()\n");
    return 0;
}
HANDSET_API int LD_ring(int on) {
    syslog(LOG_ERR, "*** LD_ring(%d) <== should be removed\n", on);
    if (on != 0)
        ringState = 1;
    else if (ringState > 0)
        ringState = 0;
    return 0;
}

}  // extern "C"
