// The queue table's three operations.  They keep no state, so any thread
// may call them.
#include "qipc/qipc.h"

#include <sys/ipc.h>
#include <sys/msg.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>

#include "handset/cxx/msg_queue.h"

namespace {

bool validIndex(int index) {
    return index >= 0 && index < IPC_QUEUE_COUNT;
}

// A row's key, or -1 with the failure logged like the callers expect.
key_t rowKey(const char* caller, int index) {
    const key_t key = ftok(kIpcKeyPath, 'a' + index);
    if (key == -1)
        syslog(LOG_WARNING, "%s():ftok(%s) failed : %m \n", caller, ipcQueueNames[index]);
    return key;
}

void logFailure(const char* caller, int index, key_t key, bool create) {
    syslog(LOG_WARNING,
           create ? "%s():msgget(%s_key=%0x, IPC_CREAT):failed due to the following reason %m."
                  : "%s():msgget(%s_key=%0x):failed due to the following reason %m.",
           caller, ipcQueueNames[index], static_cast<unsigned>(key));
}

// A queue this process may take as its own: made by its user, owned by it,
// with no other access than the table's.  Anyone else could have made it
// wider, or could widen it later (the creator may always change it).
bool madeByUs(int qid) {
    msqid_ds info{};
    if (msgctl(qid, IPC_STAT, &info) != 0) return false;
    return info.msg_perm.cuid == geteuid() && info.msg_perm.uid == geteuid() &&
           (info.msg_perm.mode & 0777) == kIpcQueueMode;
}

}  // namespace

int ipcQueueKey(int index) {
    if (!validIndex(index)) {
        errno = EINVAL;
        return -1;
    }
    return ftok(kIpcKeyPath, 'a' + index);
}

// Made afresh (IPC_EXCL) so that a queue someone else made first, with wider
// access, is never adopted: such a queue is removed and made again.  One of
// our own, left by an earlier run, is taken as it is.
int createIPCID(const char* caller, int index, int* id) {
    if (!validIndex(index)) return EINVAL;
    const key_t key = rowKey(caller, index);
    if (key == -1) return errno;
    for (int tries = 0;; ++tries) {
        int qid = msgget(key, IPC_CREAT | IPC_EXCL | kIpcQueueMode);
        if (qid == -1 && errno == EEXIST && tries < 3) {
            qid = msgget(key, 0);
            if (qid == -1) continue;  // gone meanwhile
            if (!madeByUs(qid)) {
                syslog(LOG_WARNING, "%s():%s_key=%0x was not made by us: made again", caller,
                       ipcQueueNames[index], static_cast<unsigned>(key));
                msgctl(qid, IPC_RMID, nullptr);
                continue;
            }
        }
        if (qid == -1) {
            const int err = errno;
            logFailure(caller, index, key, true);
            return err;
        }
        if (id) *id = qid;
        return 0;
    }
}

// A queue at the key counts only when root or this user made it: the DHCP
// client and the others who make these queues are root, and one another
// user made first would read what is sent to it, or hold the sender while
// kept full.  Such a queue is as none (ENOENT), said in its own line.
int openIPCID(const char* caller, int index, int* id) {
    if (!validIndex(index)) return EINVAL;
    const key_t key = rowKey(caller, index);
    if (key == -1) return errno;
    const int qid = msgget(key, 0);
    if (qid == -1) {
        const int err = errno;
        logFailure(caller, index, key, false);
        return err;
    }
    if (!handset::cxx::ownQueue(qid, kIpcQueueMode)) {
        syslog(LOG_WARNING, "%s():%s_key=%0x is another user's queue: not used", caller,
               ipcQueueNames[index], static_cast<unsigned>(key));
        return ENOENT;
    }
    if (id) *id = qid;
    return 0;
}

int destroyIPCID(const char* caller, int index) {
    int qid = -1;
    const int err = openIPCID(caller, index, &qid);
    if (err != 0) {
        syslog(LOG_INFO, "%s():destroyIPCID(%s): Couldn't retrieve the associated msgid", caller,
               validIndex(index) ? ipcQueueNames[index] : "?");
        return err;
    }
    const int removed = msgctl(qid, IPC_RMID, nullptr);
    if (removed != 0) syslog(LOG_INFO, "%s():Removing msgid=%d failed\n", caller, qid);
    return removed;
}
