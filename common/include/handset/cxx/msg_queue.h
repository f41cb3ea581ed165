// Whether a System V message queue found by its key is one to use.  Keys
// follow from names anybody can work out (ftok of a shared folder or file,
// small fixed numbers), so any local user may make the queue at a key
// first: it would then read what is sent there, forge what is read from it,
// or hold a sender by keeping it full.
#pragma once

#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/types.h>
#include <unistd.h>

namespace handset::cxx {

// Made and owned by root or this user, with no access beyond `widest` (the
// mode such a queue is made with): nobody else may read, forge or change it.
inline bool ownQueue(const ipc_perm& perm, mode_t widest) {
    const auto mine = [](uid_t uid) { return uid == 0 || uid == geteuid(); };
    return mine(perm.uid) && mine(perm.cuid) && (perm.mode & 0777 & ~widest) == 0;
}

// The same for the queue `qid`; false when its status cannot be had.
inline bool ownQueue(int qid, mode_t widest) {
    msqid_ds ds{};
    return msgctl(qid, IPC_STAT, &ds) == 0 && ownQueue(ds.msg_perm, widest);
}

}  // namespace handset::cxx
