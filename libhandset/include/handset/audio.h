/*
 * Audio client: named audio events and direct requests to the audio server
 * on "/var/tmp/audevque" (falling back to "/var/tmp/audtestque"), answers on
 * a System V queue of the asking program, the audio values in the audio area
 * (GAudioVar), and the older entry points that only log.
 */
#ifndef HANDSET_AUDIO_H
#define HANDSET_AUDIO_H

#include <pthread.h>

#include "handset/api.h"

HANDSET_BEGIN_DECLS

#define AUD_QUEUE_PATH "/var/tmp/audevque"
#define AUD_TEST_QUEUE_PATH "/var/tmp/audtestque"
/* The reply queue's key is ftok(this prefix + program name, 0). */
#define AUD_RSP_QUEUE_PREFIX "/var/tmp/audrspq-"

/* A named event: record id = the event's code, 20 words. */
#define AUD_EVENT_WORDS 20
typedef struct AudEventMsg {
    int32_t args[3];   /* a, b, c */
    int32_t rspLength; /* reply bytes when an answer is requested, else 0 */
    int32_t rspQueue;  /* the asking program's reply queue id, else 0 */
    int32_t spare[15];
} AudEventMsg;

/* The answer: a System V message of any type whose data (up to the reply
 * length) goes to the caller.  mtype is the host's long. */
typedef struct AudRspMsg {
    long mtype;
    unsigned char data[];
} AudRspMsg;

/* Direct requests (record ids). */
#define AUD_CODE_RING_START 17       /* byte 0 type, then the ring name and its zero */
#define AUD_CODE_RING_PLAY 89        /* the caller's text */
#define AUD_CODE_CALLBACK_ALERT 87   /* the caller's text */
#define AUD_CODE_PLAY_TONE_FILE 91   /* byte 0 mode, then the path and its zero */
#define AUD_CODE_LED 255             /* four int32 words */
#define AUD_CODE_OPEN_EGRESS 34      /* 76 words, AudEgressBody in front */
#define AUD_CODE_OPEN_INGRESS 37     /* 80 words, AudIngressBody in front */
#define AUD_CODE_OPEN_HNH_EGRESS 61  /* 76 words, AudHnhEgressBody in front */
#define AUD_CODE_OPEN_HNH_INGRESS 63 /* 80 words, AudHnhIngressBody in front */
#define AUD_EGRESS_WORDS 76
#define AUD_INGRESS_WORDS 80
#define AUD_CHANNEL_KEY_BYTES 16

/* Where the server takes the local RTP port of a send channel. */
#define GAUDIO_EGRESS_PORT 1924

typedef struct AudEgressBody {
    int32_t arg[5];
    int32_t localPort; /* argument 6, zero-extended */
    uint8_t zero24[4];
    int32_t arg7; /* gui: the remote address */
    int32_t arg8;
    uint16_t length1;
    uint16_t length2;
    uint8_t bytes1[AUD_CHANNEL_KEY_BYTES];
    uint8_t bytes2[AUD_CHANNEL_KEY_BYTES];
    int32_t arg13;
} AudEgressBody;

typedef struct AudIngressBody {
    int32_t arg[4];
    uint16_t localPort; /* argument 5 */
    uint8_t zero18[2];
    int32_t arg6to10[5];
    uint16_t length1;
    uint16_t length2;
    uint8_t bytes1[AUD_CHANNEL_KEY_BYTES];
    uint8_t bytes2[AUD_CHANNEL_KEY_BYTES];
    int32_t arg15;
} AudIngressBody;

typedef struct AudHnhEgressBody {
    int32_t arg1;
    int32_t arg2;
    uint8_t zero8[4];
    int32_t arg3;
    int32_t arg4;
    uint8_t zero20[4];
    uint16_t port; /* argument 6 */
    uint8_t zero26[2];
    int32_t remoteAddr; /* argument 5 */
    int32_t arg7;
    uint8_t zero36[40];
} AudHnhEgressBody;

typedef struct AudHnhIngressBody {
    int32_t arg1;
    int32_t arg2;
    uint8_t zero8[4];
    int32_t arg5;
    uint16_t port; /* argument 6 */
    uint8_t zero18[2];
    int32_t arg3;
    int32_t arg4;
    int32_t arg7;
    uint8_t zero32[48];
} AudHnhIngressBody;

/* Audio value ids: int32 in GAudioVar, the path at 4, volumes 17..22 at 8..28. */
#define AUD_VAL_PATH 10
#define AUD_VAL_SPEAKER_VOLUME 17
#define AUD_VAL_HANDSET_VOLUME 18
#define AUD_VAL_RINGER_VOLUME 19
#define AUD_VAL_HEADSET_VOLUME 20
#define AUD_VAL_DOCSPEAKER_VOLUME 21
#define AUD_VAL_DOCRING_VOLUME 22

/* Volume types of AUD_setVolume / AUD_getVolume. */
#define AUD_VOL_HANDSET 11
#define AUD_VOL_HEADSET 12
#define AUD_VOL_RINGER 13
#define AUD_VOL_SPEAKER 14
#define AUD_VOL_DOCRING 15
#define AUD_VOL_DOCSPEAKER 16

/* Audio paths. */
#define AUD_PATH_HANDSET 0
#define AUD_PATH_HEADSET 1
#define AUD_PATH_SPEAKER 2
#define AUD_PATH_DOCSPEAKER 6

typedef struct AudEventEntry {
    const char* name;
    uint8_t code;
} AudEventEntry;

/* 97 rows and a terminating row with code 0; names are matched exactly. */
extern HANDSET_API const AudEventEntry audEventTable[];

/* Process state. */
extern HANDSET_API int ringState; /* 0 idle, 1 ringing, 2 playing a ring once */
extern HANDSET_API int ringType;
extern HANDSET_API pthread_mutex_t mutexAudRsp; /* serialises requests with answers */
extern HANDSET_API int32_t g_AudEventRspQueue;  /* -1 until first used */
/* Not read by the library; sibling processes use them. */
extern HANDSET_API int32_t gLbrCodec;
extern HANDSET_API pthread_cond_t condAudRsp;
extern HANDSET_API int32_t g_AudNewEventQueue;
extern HANDSET_API int32_t globalRingFlag[2];
extern HANDSET_API int32_t globalErrorFlag;
extern HANDSET_API int32_t ip_addr;

/* Named events.  AUD_handleEventWithRsp: 0 name unknown; 255 the reply queue
 * or buffer cannot be had; without an answer the send's result; with one
 * (reply buffer given, length not 0) the receive's result, after waiting
 * without time-out. */
HANDSET_API int AUD_handleEventWithRsp(const char* name, int a, int b, int c, int rspLength,
                                       void* rsp);
HANDSET_API int AUD_handleEvent(const char* name, int a, int b, int c); /* 0 always */
/* Older 10-word form: 1 sent, 0 name unknown. */
HANDSET_API int AUD_handleEvent_old(const char* name, int a, int b, int c);
HANDSET_API int sendAudioEventMsgQueue(int code, int nwords, const void* words);
/* Waits at most 100 ms for a message on g_AudEventRspQueue and copies up to
 * length bytes of it.  Result: bytes received, or -1. */
HANDSET_API int rcvAudioEventRspQueue(void* dest, int length);

/* Direct requests. */
HANDSET_API int LED_Set_Status_Color(int a, int b, int c, int d);
HANDSET_API int AUD_Ring_Start(int type, const char* ringName);
HANDSET_API int AUD_Ring_Play(const char* text);
HANDSET_API int AUD_CallBackAlertStart(const char* text);
HANDSET_API int AUD_Play_Tone_File(const char* path, int mode);
HANDSET_API int AUD_FullBattery_Start(void);
HANDSET_API int AUD_LowBattery_Start(void);
HANDSET_API int AUD_MsgToneStart(void);
HANDSET_API int AUD_Alert_Tone_Start(void);
HANDSET_API int AUD_Ring_Stop(void);
HANDSET_API int AUD_MT_StopRinger(void);
HANDSET_API int AUD_MT_StartRinger(void);
/* Channel bodies: the key lengths are kept within their 16-byte fields. */
HANDSET_API int AUD_MT_OpenEgressChannel(int a1, int a2, int a3, int a4, int a5,
                                         const uint16_t* localPort, int a7, int a8, int length1,
                                         int length2, const void* bytes1, const void* bytes2,
                                         int a13);
HANDSET_API int AUD_MT_OpenIngressChannel(int a1, int a2, int a3, int a4, uint16_t localPort,
                                          int a6, int a7, int a8, int a9, int a10, int length1,
                                          int length2, const void* bytes1, const void* bytes2,
                                          int a15);
HANDSET_API int AUD_MT_OpenHootNHollerEgressChannel(int a1, int a2, int a3, int a4, int remoteAddr,
                                                    uint16_t port, int a7);
HANDSET_API int AUD_MT_OpenHootNHollerIngressChannel(int a1, int a2, int a3, int a4, int a5,
                                                     uint16_t port, int a7);

/* Audio values. */
HANDSET_API int AUD_setValue(int id, int value); /* 0 or -1 */
HANDSET_API int AUD_getValue(int id);            /* the value, or -1 */
HANDSET_API void AUD_setInitValues(void);
HANDSET_API int AUD_setAudioPath(int path);
HANDSET_API int AUD_getAudioPath(void);
HANDSET_API int AUD_setVolume(int type, int volume);
HANDSET_API int AUD_getVolume(int type);

/* Requests with answers. */
HANDSET_API int AUD_MT_RTPGetPortNumber(void);
HANDSET_API int AUD_MT_GetVersion(void);
HANDSET_API int AUD_MT_GetStreamStats(int a, void* stats312);
HANDSET_API int AUD_MT_GetJitterPegs(int a, int length, void* pegs);

HANDSET_API int AUD_KeyPadTone_Start(int key, int duration);
HANDSET_API int AUD_DTMFTone_Start(int key);
HANDSET_API int LD_getRingType(void);
HANDSET_API int LD_setRingType(int type);
HANDSET_API int LD_getRingState(void);
/* a / b with four decimals ("%d.%04d", unsigned division); b 0 gives 0. */
HANDSET_API char* formatFloatValue(char* buffer, int size, int a, int b);

/* One named event each; result 0. */
HANDSET_API int AUD_Ring_PlayTemp(void);
HANDSET_API int AUD_Ring_PlaySaved(void);
HANDSET_API int AUD_Ring_Select(void);
HANDSET_API int AUD_Play_CallWaiting_Tone(void);
HANDSET_API int AUD_KeyPadTone_Stop(void);
HANDSET_API int AUD_LowBattery_Stop(void);
HANDSET_API int AUD_MsgToneStop(void);
HANDSET_API int AUD_CallBackAlertStop(void);
HANDSET_API int AUD_StopRing(void);
HANDSET_API int AUD_MT_PlayPcm(int a, int b, int c);
HANDSET_API int AUD_MT_Mute(int a);
HANDSET_API int AUD_MT_SleepTimer(int a);
HANDSET_API int AUD_MT_SetLocalIPAddr(int a);
HANDSET_API int AUD_MT_GetNumberOfEgressChannels(int a);
HANDSET_API int AUD_MT_GetNumberOfIngressChannels(int a);
HANDSET_API int AUD_MT_UseLowBandwidthCodecOnly(int a);
HANDSET_API int AUD_MT_SetRingPath(int a);
HANDSET_API int AUD_MT_SetState(int a);
HANDSET_API int AUD_MT_DtmfConfiguration(int a);
HANDSET_API int AUD_MT_GetVolumeSteps(int a);
HANDSET_API int AUD_MT_SetSideTone(int a);
HANDSET_API int AUD_MT_SetLocalIPPorts(int a, int b);
HANDSET_API int AUD_MT_CloseHootNHollerEgressChannel(int a, int b);
HANDSET_API int AUD_MT_CloseHootNHollerIngressChannel(int a, int b);
HANDSET_API int AUD_MT_GetMediaCapabilities(int a, int b);
HANDSET_API int AUD_MT_SetCallback(int a, int b);
HANDSET_API int AUD_MT_StartTone(int a, int b);
HANDSET_API int AUD_MT_DtmfOn(int a, int b);
HANDSET_API int AUD_MT_CloseEgressChannel(int a, int b, int c);
HANDSET_API int AUD_MT_CloseIngressChannel(int a, int b, int c);
HANDSET_API int AUD_MT_DtmfBurst(int a, int b, int c);
HANDSET_API int AUD_MT_ChannelMixOn(int a, int b, int c);
HANDSET_API int AUD_MT_ChannelMixOff(int a, int b, int c);
HANDSET_API int AUD_MT_doorextSignon(void);
HANDSET_API int AUD_MT_Start(void);
HANDSET_API int AUD_MT_Stop(void);
HANDSET_API int AUD_MT_CheckHeadset(void);
HANDSET_API int AUD_MT_GetLastError(void);
HANDSET_API int AUD_MT_GetNumMediaCapabilities(void);
HANDSET_API int AUD_MT_StopTone(void);
HANDSET_API int AUD_MT_StartCustomTone(void);
HANDSET_API int AUD_MT_UpdateToneTable(void);
HANDSET_API int AUD_MT_DtmfOff(void);
HANDSET_API int AUD_MT_SetVolume(void);
HANDSET_API int AUD_MT_SetVolumeDefault(void);
HANDSET_API int AUD_MT_GetVolumeDefault(void);
HANDSET_API int AUD_MT_TraceDsp(void);
HANDSET_API int AUD_MT_GetVideoCapabilities(void);
HANDSET_API int AUD_MT_GetAudioCapabilities(void);
HANDSET_API int AUD_MT_DeepSleep(void);
HANDSET_API int AUD_MT_ReStart(void);
HANDSET_API int AUD_MT_Sleep(void);
HANDSET_API int AUD_MT_Wakeup(void);
HANDSET_API int AUD_MT_GetBatteryLevel(void);
HANDSET_API int AUD_MT_PrintBatteryLevel(void);
HANDSET_API int AUD_MT_CalibrateBatteryLevel(void);
HANDSET_API int AUD_MT_StartDsp(void);
HANDSET_API int AUD_MT_StopDsp(void);
HANDSET_API int AUD_MT_Init(void);

/* Older entry points: each logs one line at error level and does nothing
 * else; result 0 (OpenRtpRxPortEX -1). */
HANDSET_API int AUD_getTime(void);
HANDSET_API int RTP_reInitRx(int ch);
HANDSET_API int OpenRtpRxPortEX(int ch, int addr, int port);
HANDSET_API int AUD_setEncoderPacketType(int ch, int packetType);
HANDSET_API int RTP_setG711SizeTxPacket(int ch, int nFrm);
HANDSET_API int SetG723Mode(int a, int b, int c, int d, int e);
HANDSET_API int RTP_initTx(int ch, int startTx);
HANDSET_API int RTP_setRemoteAddr(int ch, int addr, int port);
HANDSET_API int OpenRtpTxPort(int ch, int addr, int port);
HANDSET_API int AUD_enableLecAdaptation(int ch, int on);
HANDSET_API int AUD_enableSSuppr(int ch, int on);
HANDSET_API int RTP_initSourceInfo(int ch, int info);
HANDSET_API int AUD_stopCallProgressSignal(int ch);
HANDSET_API int AUD_enableRtpTx(int ch, int on);
HANDSET_API int AUD_enableRtpRx(int ch, int on);
HANDSET_API int AUD_enableEncoding(int ch, int on);
HANDSET_API int AUD_getObject(int ch, int object);
HANDSET_API int CP_setCadence(void);
HANDSET_API int AUD_playCallProgressSignal(int ch, int signal);
HANDSET_API int RtpOpenSocket(int port);
HANDSET_API int LD_setMuteEnable(int on);
HANDSET_API int LDK_getHookState(void);
HANDSET_API int LD_setDtmfEchoEnable(int on);
HANDSET_API int AUD_dtmfEchoOn(int key);
HANDSET_API int AUD_dtmfEchoOff(void);
HANDSET_API int useHandset(void);
HANDSET_API int useSpeaker(void);
/* Logs, and sets ringState to 1 when on, or to 0 when off and it was positive. */
HANDSET_API int LD_ring(int on);

HANDSET_END_DECLS

#ifdef __cplusplus
#include <cstddef>
static_assert(sizeof(AudEventMsg) == AUD_EVENT_WORDS * 4, "AudEventMsg size");
static_assert(offsetof(AudEventMsg, rspLength) == 12 && offsetof(AudEventMsg, rspQueue) == 16,
              "AudEventMsg reply words");
static_assert(sizeof(AudEgressBody) == 76, "AudEgressBody size");
static_assert(offsetof(AudEgressBody, localPort) == 20 && offsetof(AudEgressBody, zero24) == 24 &&
                  offsetof(AudEgressBody, arg7) == 28 && offsetof(AudEgressBody, arg8) == 32 &&
                  offsetof(AudEgressBody, length1) == 36 &&
                  offsetof(AudEgressBody, length2) == 38 && offsetof(AudEgressBody, bytes1) == 40 &&
                  offsetof(AudEgressBody, bytes2) == 56 && offsetof(AudEgressBody, arg13) == 72,
              "AudEgressBody fields");
static_assert(sizeof(AudIngressBody) == 80, "AudIngressBody size");
static_assert(offsetof(AudIngressBody, localPort) == 16 &&
                  offsetof(AudIngressBody, arg6to10) == 20 &&
                  offsetof(AudIngressBody, length1) == 40 &&
                  offsetof(AudIngressBody, length2) == 42 &&
                  offsetof(AudIngressBody, bytes1) == 44 &&
                  offsetof(AudIngressBody, bytes2) == 60 && offsetof(AudIngressBody, arg15) == 76,
              "AudIngressBody fields");
static_assert(sizeof(AudHnhEgressBody) == 76, "AudHnhEgressBody size");
static_assert(offsetof(AudHnhEgressBody, arg3) == 12 && offsetof(AudHnhEgressBody, arg4) == 16 &&
                  offsetof(AudHnhEgressBody, port) == 24 &&
                  offsetof(AudHnhEgressBody, remoteAddr) == 28 &&
                  offsetof(AudHnhEgressBody, arg7) == 32,
              "AudHnhEgressBody fields");
static_assert(sizeof(AudHnhIngressBody) == 80, "AudHnhIngressBody size");
static_assert(offsetof(AudHnhIngressBody, arg5) == 12 && offsetof(AudHnhIngressBody, port) == 16 &&
                  offsetof(AudHnhIngressBody, arg3) == 20 &&
                  offsetof(AudHnhIngressBody, arg4) == 24 &&
                  offsetof(AudHnhIngressBody, arg7) == 28,
              "AudHnhIngressBody fields");
#endif

#endif /* HANDSET_AUDIO_H */
