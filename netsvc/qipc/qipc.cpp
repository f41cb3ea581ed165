// The queue table's three operations.  They keep no state, so any thread
// may call them.
#include "qipc/qipc.h"

#include <sys/ipc.h>
#include <sys/msg.h>
#include <syslog.h>

#include <cerrno>

namespace {

bool validIndex(int index) {
    return index >= 0 && index < IPC_QUEUE_COUNT;
}

// msgget on a row's key; logs like the callers expect.  0 or errno.
int getQueue(const char* caller, int index, int flags, int* id) {
    if (!validIndex(index)) return EINVAL;
    const char* name = ipcQueueNames[index];
    const key_t key = ftok(kIpcKeyPath, 'a' + index);
    if (key == -1) {
        const int err = errno;
        syslog(LOG_WARNING, "%s():ftok(%s) failed : %m \n", caller, name);
        return err;
    }
    const int qid = msgget(key, flags);
    if (qid == -1) {
        const int err = errno;
        if (flags & IPC_CREAT)
            syslog(LOG_WARNING,
                   "%s():msgget(%s_key=%0x, IPC_CREAT):failed due to the following reason %m.",
                   caller, name, static_cast<unsigned>(key));
        else
            syslog(LOG_WARNING, "%s():msgget(%s_key=%0x):failed due to the following reason %m.",
                   caller, name, static_cast<unsigned>(key));
        return err;
    }
    if (id) *id = qid;
    return 0;
}

}  // namespace

int ipcQueueKey(int index) {
    if (!validIndex(index)) {
        errno = EINVAL;
        return -1;
    }
    return ftok(kIpcKeyPath, 'a' + index);
}

int createIPCID(const char* caller, int index, int* id) {
    return getQueue(caller, index, IPC_CREAT | kIpcQueueMode, id);
}

int openIPCID(const char* caller, int index, int* id) {
    return getQueue(caller, index, 0, id);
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
