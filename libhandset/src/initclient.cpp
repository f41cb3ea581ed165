// Init client: the commands that processes report to the handset's init
// process on its System V queue.
#include "handset/initclient.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <syslog.h>
#include <unistd.h>

#include <cstddef>
#include <mutex>

#include "handset/initsignal.h"
#include "handset/oshelpers.h"

// Only mtype is a long; the 40 bytes behind it are the handset's layout.
static_assert(sizeof(InitCmdMsg) == sizeof(long) + 40);
static_assert(offsetof(InitCmdMsg, command) == sizeof(long));
static_assert(offsetof(InitCmdMsg, length) == sizeof(long) + 4);
static_assert(offsetof(InitCmdMsg, data) == sizeof(long) + 8);

extern "C" {
HANDSET_API int initmsqid = -1;
}

namespace {

// The size handed to msgsnd counts only the bytes after mtype, so every command sends all 40 bytes
// (command, length and the zeroed or filled data) whatever its length field says.
constexpr size_t kInitMsgText = 40;
constexpr int kSendAttempts = 3;
constexpr useconds_t kRetryPause = 15;  // microseconds

// Lookups and forgets are serialized so that two threads never both run ftok and msgget, and so
// that a stale id is never cached over a fresh one.
std::mutex gLookup;  // one lookup at a time; initmsqid is written only under it

int32_t selfPid() {
    return static_cast<int32_t>(getpid());
}

// The payload is this process's pid as a 4-byte word, so init can tell which process sent the
// reset, shutdown or upgrade command.
int sendPid(long type, int command) {
    int32_t pid = selfPid();
    return sendInitCmd(type, command, sizeof pid, &pid);
}

// The id is cleared only if it is still the one that failed; if another thread has already looked
// up a new queue, that newer id is kept.
void forgetQueue(int id) {
    std::lock_guard<std::mutex> lock(gLookup);
    if (initmsqid == id) initmsqid = -1;
}

int logIfFailed(int result, const char* format) {
    if (result != 0) syslog(LOG_ERR, format, result);
    return result;
}

// The queue's id through `id`, looked up when not known yet.  The id is read
// under the lock as well: a failed send may forget it on another thread.
int lookUpQueue(int& id) {
    std::lock_guard<std::mutex> lock(gLookup);
    if (initmsqid != -1) {
        id = initmsqid;
        return 0;
    }
    // msgget with flags 0 only opens a queue that init already made under this key; it never
    // creates one, so without init this fails and the errno is returned.
    key_t key = ftok(INIT_QUEUE_PATH, 0);
    if (key == -1) {
        int err = errno;
        syslog(LOG_ERR, "init_clnt: ftok(%s) failed, errno %d\n\r", INIT_QUEUE_PATH, err);
        return err;
    }
    id = msgget(key, 0);
    if (id == -1) {
        int err = errno;
        syslog(LOG_ERR, "init_clnt: msgget failed, msqkey<%s>, errno %d\n\r", INIT_QUEUE_PATH, err);
        return err;
    }
    // The id is cached only after success, so a failed lookup is simply tried again on the next
    // send.
    initmsqid = id;
    syslog(LOG_DEBUG, "init_clnt: msqkey <%s> initmsqid<%d>\n\r", INIT_QUEUE_PATH, id);
    return 0;
}

}  // namespace

// Returns 0 once the queue is known, else the errno from ftok or msgget.
extern "C" int init_clnt(void) {
    int id;
    return lookUpQueue(id);
}

extern "C" InitCmdMsg* dump_init_message(InitCmdMsg* message) {
    return message;
}

// Results are mixed: 0 on success, a positive errno from the lookup or msgsnd, -1 for data longer
// than INIT_CMD_DATA_LEN, and -2 for a positive length without data.
extern "C" int sendInitCmd(long type, int command, int length, const void* data) {
    int id = -1;
    int ret = lookUpQueue(id);
    if (ret != 0) {
        syslog(LOG_ERR, "Initialization Init event sub system  failed( ret=%d)\n", ret);
        return ret;
    }
    if (length > INIT_CMD_DATA_LEN) {
        syslog(LOG_ERR, "(sendInitCmd Event) data too big len=%d\n", length);
        return -1;
    }
    if (length > 0 && !data) {
        syslog(LOG_ERR, "(sendInitCmd Event) invalid arg\n");
        return -2;
    }
    InitCmdMsg msg{};
    msg.mtype = type;
    msg.command = command;
    // A negative length carries no data.
    msg.length = length > 0 ? length : 0;
    if (msg.length > 0) memcpy(msg.data, data, static_cast<size_t>(msg.length));
    dump_init_message(&msg);

    // Only EAGAIN counts toward the three attempts, with a 15-microsecond pause between them;
    // EINTR loops without counting.
    for (int attempt = 0;;) {
        if (msgsnd(id, &msg, kInitMsgText, 0) == 0) {
            // init is signalled only after the urgent message is in the queue, so the signal never
            // arrives before the message does.
            if (type == INIT_MSG_URGENT) {
                syslog(LOG_DEBUG, "sendInitCmd :sending SIGUSR1 to init\n\r");
                signalInitProcess(SIGUSR1);
            }
            return 0;
        }
        const int err = errno;
        // A signal that broke the wait for room is no answer from init.
        if (err == EINTR) continue;
        if (err == EAGAIN && ++attempt < kSendAttempts) {
            usleep(kRetryPause);
            continue;
        }
        syslog(LOG_ERR, "sendInitCmd:msgsnd failed,errno %d\n\r", err);
        // The queue is gone (init made a new one): look it up again next time.
        if (err == EIDRM || err == EINVAL) forgetQueue(id);
        return err;
    }
}

extern "C" int SendPowerOnKeyEventToInit(void) {
    syslog(LOG_DEBUG, "SendPowerOnKeyEventToInit.....\n");
    return logIfFailed(sendInitCmd(INIT_MSG_NORMAL, INIT_CMD_POWER_ON_KEY, 0, nullptr),
                       "sending cmd to init failed( ret=%d)\n");
}

extern "C" int SendPowerDownKeyEventToInit(void) {
    syslog(LOG_DEBUG, "SendPowerDownKeyEventToInit.....\n");
    return logIfFailed(sendInitCmd(INIT_MSG_URGENT, INIT_CMD_POWER_DOWN_KEY, 0, nullptr),
                       "sending cmd to init failed( ret=%d)\n");
}

extern "C" int SendResetEventToInit(void) {
    syslog(LOG_ALERT, "******Sending Reset  event to Init*****\n");
    return logIfFailed(sendPid(INIT_MSG_URGENT, INIT_CMD_RESET),
                       "sending cmd to init failed( ret=%d)\n");
}

// Restart and shutdown send the same command and pid; shutdown differs only by setting the
// power-off cookie first, and ignores that cookie's result.
extern "C" int SendRestartEventToInit(void) {
    syslog(LOG_ALERT, "******Sending Restart event to Init*****\n");
    return logIfFailed(sendPid(INIT_MSG_URGENT, INIT_CMD_SHUTDOWN),
                       "sending Restart  cmd to init failed( ret=%d)\n");
}

extern "C" int SendShutdownEventToInit(void) {
    SetPowerOffCookie();
    syslog(LOG_ALERT, "*****Process [pid=%d] Sending shutdown event to Init*****\n", selfPid());
    return logIfFailed(sendPid(INIT_MSG_URGENT, INIT_CMD_SHUTDOWN),
                       "sending Shutdown cmd to init failed( ret=%d)\n");
}

// The value travels as a 32-bit word; 0 is also logged as an alert for a charger disconnect.
extern "C" int SendBatteryChargingUpdateEventToInit(int value) {
    syslog(LOG_DEBUG, "SendBatteryChargingUpdateEventToInit(%d)\n", value);
    if (value == 0) syslog(LOG_ALERT, "******Sending  Charging disconnect event to Init*****\n");
    int32_t word = value;
    return logIfFailed(sendInitCmd(INIT_MSG_NORMAL, INIT_CMD_CHARGING, sizeof word, &word),
                       "sending cmd to init failed( ret=%d)\n");
}

extern "C" int SendUpgradeEventToInit(void) {
    syslog(LOG_DEBUG, "SendUpgradeEventToInit.....\n");
    syslog(LOG_DEBUG, "SendUpgradeEventToInit.(pid=%d)....\n", selfPid());
    // Any failure, whether an errno or -1/-2, collapses to -4 here, unlike the other senders,
    // which pass the code through.
    return sendPid(INIT_MSG_URGENT, INIT_CMD_UPGRADE) == 0 ? 0 : -4;
}

extern "C" int SendNetworkEventToInit(const char* ifname, int state) {
    if (!ifname) {
        syslog(LOG_ERR, "Invalid interface name\n");
        return EINVAL;
    }
    syslog(LOG_DEBUG, "SendNetworkEventToInit ifname=%s, network st=%d\n", ifname, state);
    // The name field holds at most 10 characters and is zero-padded.
    uint8_t data[INIT_IFNAME_LEN + 4] = {};
    // For "eth0", four bytes are copied and the rest of the name field stays zero; the pid follows
    // at INIT_IFNAME_LEN, so the data is INIT_IFNAME_LEN + 4 bytes.
    memcpy(data, ifname, strnlen(ifname, 10));
    int32_t pid = selfPid();
    memcpy(data + INIT_IFNAME_LEN, &pid, sizeof pid);
    // Only state 1 means up and goes out as a normal message; any other value, such as 0 or 2, is
    // sent as an urgent network-down.
    bool up = state == 1;
    return sendInitCmd(up ? INIT_MSG_NORMAL : INIT_MSG_URGENT,
                       up ? INIT_CMD_NETWORK_UP : INIT_CMD_NETWORK_DOWN, sizeof data, data);
}

// The result of SetCookie is returned as is.
extern "C" int SetPowerOffCookie(void) {
    return SetCookie("bl_action", 2);
}
