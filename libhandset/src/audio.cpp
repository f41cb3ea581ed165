// Audio client core: the named-event table, the sender with its fallback
// pipe, and requests that wait for an answer on the program's reply queue.
//
// Locks: gQueueSetup guards the one-time creation of the reply queue;
// mutexAudRsp is held from building a request that wants an answer until its
// answer is taken, so every answer on the shared queue reaches the thread
// that asked.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>

#include "audio_internal.h"
#include "handset/cxx/msg_queue.h"
#include "handset/cxx/unique_fd.h"
#include "handset/fifo.h"

extern "C" {

const AudEventEntry audEventTable[] = {
    {"AUD_SetState", 83},
    {"AUD_StopRinger", 44},
    {"AUD_StopTone", 48},
    {"AUD_SetAudioPath", 57},
    {"AUD_USE_SPEAKER", 1},
    {"AUD_USE_HANDSET", 2},
    {"AUD_USE_HEADSET", 3},
    {"AUD_USE_DOCSPEAKER", 4},
    {"AUD_GetJitterPegs", 42},
    {"AUD_SET_RINGER_VOLUME", 5},
    {"AUD_SET_SPEAKER_VOLUME", 6},
    {"AUD_SET_HANDSET_VOLUME", 7},
    {"AUD_SET_HEADSET_VOLUME", 8},
    {"AUD_SET_DOCRING_VOLUME", 9},
    {"AUD_SET_DOCSPEAKER_VOLUME", 10},
    {"AUD_GET_RINGER_VOLUME_STEPS", 11},
    {"AUD_GET_SPEAKER_VOLUME_STEPS", 12},
    {"AUD_GET_HANDSET_VOLUME_STEPS", 13},
    {"AUD_GET_HEADSET_VOLUME_STEPS", 14},
    {"AUD_GET_DOCRING_VOLUME_STEPS", 15},
    {"AUD_GET_DOCSPEAKER_VOLUME_STEPS", 16},
    {"AUD_RING_START", 17},
    {"AUD_RING_STOP", 18},
    {"AUD_RING_PLAY_TEMP", 19},
    {"AUD_RING_PLAY_SAVED", 20},
    {"AUD_PLAY_PCMFILE", 98},
    {"AUD_SPEAKER_ON", 21},
    {"AUD_MUTE", 22},
    {"AUD_KEYPADTONE_START", 23},
    {"AUD_KEYPADTONE_STOP", 24},
    {"AUD_MSGTONE_START", 85},
    {"AUD_MSGTONE_STOP", 86},
    {"AUD_CALLBACKALERT_START", 87},
    {"AUD_CALLBACKALERT_STOP", 88},
    {"AUD_LOWBATTERY_START", 25},
    {"AUD_LOWBATTERY_STOP", 26},
    {"AUD_ChannelMixOff", 59},
    {"AUD_ChannelMixOn", 58},
    {"AUD_CloseEgressChannel", 35},
    {"AUD_CloseHootNHollerEgressChannel", 62},
    {"AUD_CloseHootNHollerIngressChannel", 64},
    {"AUD_CloseIngressChannel", 38},
    {"AUD_DeepSleep", 76},
    {"AUD_Diagnostics", 71},
    {"AUD_doorextSignon", 27},
    {"AUD_DtmfBurst", 68},
    {"AUD_DtmfConfiguration", 74},
    {"AUD_DtmfOff", 51},
    {"AUD_DtmfOn", 50},
    {"AUD_GetAudioCapabilities", 66},
    {"AUD_GetBatteryLevel", 80},
    {"AUD_GetDSPVersion", 70},
    {"AUD_GetLastError", 32},
    {"AUD_GetMediaCapabilities", 40},
    {"AUD_GetNumberOfEgressChannels", 33},
    {"AUD_GetNumberOfIngressChannels", 36},
    {"AUD_GetNumMediaCapabilities", 39},
    {"AUD_GetVersion", 30},
    {"AUD_GetVideoCapabilities", 65},
    {"AUD_GetVolumeDefault", 67},
    {"AUD_GetVolumeSteps", 52},
    {"AUD_OpenEgressChannel", 34},
    {"AUD_OpenHootNHollerEgressChannel", 61},
    {"AUD_OpenHootNHollerIngressChannel", 63},
    {"AUD_OpenIngressChannel", 37},
    {"AUD_PrintBatteryLevel", 99},
    {"AUD_CalibrateBatteryLevel", 100},
    {"AUD_ReleaseChannel", 73},
    {"AUD_ReserveChannel", 72},
    {"AUD_ReStart", 77},
    {"AUD_SetCallback", 45},
    {"AUD_SetLocalIPAddr", 31},
    {"AUD_SetLocalIPPorts", 75},
    {"AUD_SetRingPath", 69},
    {"AUD_SetSideTone", 56},
    {"AUD_SetVolume", 53},
    {"AUD_SetVolumeDefault", 54},
    {"AUD_Sleep", 78},
    {"AUD_StartDsp", 81},
    {"AUD_StartCustomTone", 47},
    {"AUD_StartRinger", 43},
    {"AUD_StartTone", 46},
    {"AUD_Start", 28},
    {"AUD_StopDsp", 82},
    {"AUD_Stop", 29},
    {"AUD_SleepTimer", 93},
    {"AUD_CheckHeadset", 94},
    {"AUD_TraceDsp", 60},
    {"AUD_UpdateToneTable", 49},
    {"AUD_UseLowBandwidthCodecOnly", 41},
    {"AUD_Wakeup", 79},
    {"AUD_RING_PLAY", 89},
    {"AUD_RING_SELECT", 90},
    {"AUD_GetStreamStats", 92},
    {"AUD_Init", 95},
    {"AUD_CALLWAITING_TONE", 96},
    {"AUD_RTPGetPortNumber", 97},
    {nullptr, 0},
};

HANDSET_API int ringState = 0;
HANDSET_API int ringType = 0;
HANDSET_API pthread_mutex_t mutexAudRsp = PTHREAD_MUTEX_INITIALIZER;
HANDSET_API int32_t g_AudEventRspQueue = -1;
HANDSET_API int32_t gLbrCodec = 1;
HANDSET_API pthread_cond_t condAudRsp = PTHREAD_COND_INITIALIZER;
HANDSET_API int32_t g_AudNewEventQueue = 0;
HANDSET_API int32_t globalRingFlag[2] = {0, 0};
HANDSET_API int32_t globalErrorFlag = 0;
HANDSET_API int32_t ip_addr = 0;

}  // extern "C"

namespace handset::audio {
namespace {

std::mutex gQueueSetup;

// The last path component of the first 19 characters of the command line.
bool programName(std::string& name) {
    char path[64];
    snprintf(path, sizeof(path), "/proc/%d/cmdline", static_cast<int>(getpid()));
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        syslog(LOG_ERR, "no such file %s\n", path);
        return false;
    }
    char cmd[20] = {};
    ssize_t n = read(fd, cmd, 19);
    close(fd);
    if (n < 0) n = 0;
    cmd[n] = '\0';
    const char* slash = strrchr(cmd, '/');
    name = slash != nullptr ? slash + 1 : cmd;
    syslog(LOG_INFO, "Module Name: %s\n", name.c_str());
    return true;
}

// The reply queue's file, made when missing, and what it is.  Its name lies
// in the shared /var/tmp, where anyone may leave something there first: a
// link is not followed, and only a plain file of root's or of this user's,
// with no name elsewhere, is used.  It is 0644 whatever the umask: one that
// others may write could be given a second name by them (a hard link), and
// then be refused here.  False with errno set.
bool openReplyQueueFile(const std::string& path, struct stat& st) {
    constexpr mode_t kMode = 0644;
    const handset::cxx::UniqueFd fd(
        open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kMode));
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || (st.st_uid != 0 && st.st_uid != geteuid())) {
        errno = EEXIST;  // someone else's, not the file made here
        return false;
    }
    return (st.st_mode & 07777) == kMode || fchmod(fd.get(), kMode) == 0;
}

// ftok(path, 0)'s key, taken from the file checked rather than from its
// name once more.
key_t replyQueueKey(const struct stat& st) {
    return static_cast<key_t>((st.st_ino & 0xffff) | ((st.st_dev & 0xff) << 16));
}

// Creates the program's reply queue once; false when it cannot be had.
bool replyQueueReady() {
    std::lock_guard lock(gQueueSetup);
    if (g_AudEventRspQueue != -1) return true;
    std::string name;
    if (!programName(name)) return false;
    std::string path = AUD_RSP_QUEUE_PREFIX + name;
    syslog(LOG_INFO, "AUD RSP Q Name %s\n", path.c_str());
    struct stat st {};
    if (!openReplyQueueFile(path, st)) {
        syslog(LOG_ERR, "AudRspQueue_init, failed to create file %s: %d \n", path.c_str(), errno);
        return false;
    }
    const key_t key = replyQueueKey(st);
    syslog(LOG_INFO, "AudioRspQueue_Init() msgKey = ftok(): %x", static_cast<unsigned>(key));
    // The key follows from a file anybody can see: a queue another user made
    // at it first would hand this program forged replies, and one open to
    // others' writes lets them forge into it.  The audio server, root, needs
    // no permission to answer.  Root removes such a queue and makes its own;
    // another user cannot, and goes without.
    constexpr mode_t kQueueMode = 0600;
    int qid = -1;
    for (int tries = 0;; ++tries) {
        qid = msgget(key, IPC_CREAT | kQueueMode);
        if (qid == -1) {
            syslog(LOG_ERR, "failed to create msg queue errno: %d %s\n", errno, strerror(errno));
            return false;
        }
        if (handset::cxx::ownQueue(qid, kQueueMode)) break;
        if (geteuid() != 0) {
            syslog(LOG_ERR, "AudRspQueue_init, queue %x is not this user's own\n",
                   static_cast<unsigned>(qid));
            return false;
        }
        if (tries == 1) {
            // Made again as soon as it is removed (another user racing for the
            // key): a queue of no key, which nobody can take first, serves as
            // well, since a request names its reply queue by id.
            qid = msgget(IPC_PRIVATE, IPC_CREAT | kQueueMode);
            if (qid == -1) {
                syslog(LOG_ERR, "failed to create msg queue errno: %d %s\n", errno,
                       strerror(errno));
                return false;
            }
            syslog(LOG_WARNING, "AudRspQueue_init, key %x taken again: queue %x of no key made\n",
                   static_cast<unsigned>(key), static_cast<unsigned>(qid));
            break;
        }
        syslog(LOG_WARNING, "AudRspQueue_init, queue %x was not root's own: made again\n",
               static_cast<unsigned>(qid));
        msgctl(qid, IPC_RMID, nullptr);
    }
    syslog(LOG_INFO, "g_AudEventRspQueue -  msgGet qid = : %x \n", static_cast<unsigned>(qid));
    g_AudEventRspQueue = qid;
    return true;
}

struct FreeDeleter {
    void operator()(void* p) const { free(p); }
};

class RspLock {
  public:
    RspLock() { pthread_mutex_lock(&mutexAudRsp); }
    ~RspLock() { pthread_mutex_unlock(&mutexAudRsp); }
    RspLock(const RspLock&) = delete;
    RspLock& operator=(const RspLock&) = delete;
};

}  // namespace

const AudEventEntry* findAudEvent(const char* name) {
    if (name == nullptr) return nullptr;
    for (const AudEventEntry* row = audEventTable; row->name != nullptr; ++row)
        if (strcmp(row->name, name) == 0) return row;
    return nullptr;
}

}  // namespace handset::audio

using namespace handset::audio;

extern "C" {

HANDSET_API int sendAudioEventMsgQueue(int code, int nwords, const void* words) {
    int rc = fifoNameSend(AUD_QUEUE_PATH, code, nwords, words);
    if (rc == 0) return 0;
    syslog(LOG_ERR, "sendAudioEventMsgQueue failed![%d] Try alt-QUEUE\n", rc);
    rc = fifoNameSend(AUD_TEST_QUEUE_PATH, code, nwords, words);
    if (rc != 0) syslog(LOG_ERR, "sendAudioEventTestQueue failed![%d]\n", rc);
    return rc;
}

HANDSET_API int AUD_handleEventWithRsp(const char* name, int a, int b, int c, int rspLength,
                                       void* rsp) {
    const AudEventEntry* row = findAudEvent(name);
    if (row == nullptr) return 0;
    if (rsp != nullptr && !replyQueueReady()) return 255;

    AudEventMsg msg{};
    msg.args[0] = a;
    msg.args[1] = b;
    msg.args[2] = c;
    bool wantAnswer = rsp != nullptr && rspLength != 0;
    if (!wantAnswer) {
        syslog(LOG_NOTICE, "AUD Event = %s: %d %d %d \n", name, a, b, c);
        return sendAudioEventMsgQueue(row->code, AUD_EVENT_WORDS, &msg);
    }

    // The answer is received behind the host's long message type.
    std::unique_ptr<unsigned char, FreeDeleter> buf;
    if (rspLength > 0) buf.reset(static_cast<unsigned char*>(calloc(1, sizeof(long) + rspLength)));
    if (!buf) {
        syslog(LOG_ERR, "AUD Rsp queue malloc failed \n");
        return 255;
    }
    msg.rspLength = rspLength;
    msg.rspQueue = g_AudEventRspQueue;
    RspLock lock;
    syslog(LOG_NOTICE, "AUD Event = %s: %d %d %d \n", name, a, b, c);
    int rc = sendAudioEventMsgQueue(row->code, AUD_EVENT_WORDS, &msg);
    if (rc != 0) return rc;
    ssize_t rv;
    do {
        rv = msgrcv(g_AudEventRspQueue, buf.get(), rspLength, 0, MSG_NOERROR);
    } while (rv == -1 && errno == EINTR);
    syslog(LOG_NOTICE, "AudEventRspQueue -  msgrcv qid : 0x%x, buf 0x%x, size %d rv %d\n",
           static_cast<unsigned>(g_AudEventRspQueue),
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(rsp)), rspLength,
           static_cast<int>(rv));
    memcpy(rsp, buf.get() + sizeof(long), rspLength);
    return static_cast<int>(rv);
}

HANDSET_API int AUD_handleEvent(const char* name, int a, int b, int c) {
    AUD_handleEventWithRsp(name, a, b, c, 0, nullptr);
    return 0;
}

HANDSET_API int AUD_handleEvent_old(const char* name, int a, int b, int c) {
    const AudEventEntry* row = findAudEvent(name);
    if (row == nullptr) return 0;
    printf("GUI/AUD Event = %s: %d %d %d\n", name, a, b, c);
    uint32_t words[10] = {};
    words[0] = static_cast<uint32_t>(row->code) * 65536u + 20u;
    words[1] = static_cast<uint32_t>(a);
    words[2] = (static_cast<uint32_t>(b) & 0xffffu) + static_cast<uint32_t>(c) * 65536u;
    sendAudioEventMsgQueue(static_cast<int>(words[0]), 10, words);
    return 1;
}

HANDSET_API int rcvAudioEventRspQueue(void* dest, int length) {
    if (g_AudEventRspQueue == -1 || dest == nullptr || length < 0) return -1;
    std::unique_ptr<unsigned char, FreeDeleter> buf(
        static_cast<unsigned char*>(calloc(1, sizeof(long) + length)));
    if (!buf) return -1;
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        ssize_t rv = msgrcv(g_AudEventRspQueue, buf.get(), length, 0, IPC_NOWAIT | MSG_NOERROR);
        if (rv >= 0) {
            memcpy(dest, buf.get() + sizeof(long), rv);
            return static_cast<int>(rv);
        }
        if (errno != ENOMSG && errno != EINTR) return -1;
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long elapsedMs =
            (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (elapsedMs >= 100) return -1;
        usleep(2000);
    }
}

}  // extern "C"
