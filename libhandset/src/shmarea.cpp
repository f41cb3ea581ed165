// Generic primitives of the shared-memory value areas.  Every access runs the
// whole sequence (get, attach, lock, copy, unlock, detach) so that nothing
// stays attached between accesses, except in the creator: it keeps the
// attachment init_shstruct made, and its accesses use that one (attaching
// and detaching a 230 KB area costs far more than the copy).
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <mutex>
#include <vector>

#include "handset/shmarea.h"
#include "shmarea_internal.h"

namespace {

void* const kNotAttached = reinterpret_cast<void*>(-1);

// Diagnostics of this family go to standard output, as the sibling processes
// that share these areas expect.
template <typename... Args>
void report(const char* format, Args... args) {
    fprintf(stdout, format, args...);
    fflush(stdout);
}

// The attachments this process made as the creator of an area.
struct Standing {
    int shmkey;
    int shmid;
    void* addr;
};
std::mutex standingLock;
std::vector<Standing>& standing() {
    static auto* list = new std::vector<Standing>;  // never destroyed: used at exit
    return *list;
}

void* standingAddr(int shmkey, int shmid) {
    std::lock_guard hold(standingLock);
    for (const Standing& s : standing())
        if (s.shmkey == shmkey && s.shmid == shmid) return s.addr;
    return nullptr;
}

bool isStanding(const void* addr) {
    std::lock_guard hold(standingLock);
    for (const Standing& s : standing())
        if (s.addr == addr) return true;
    return false;
}

void addStanding(int shmkey, int shmid, void* addr) {
    std::lock_guard hold(standingLock);
    standing().push_back({shmkey, shmid, addr});
}

// Forgets the creator's attachment of the area and detaches it.
void dropStanding(int shmkey) {
    std::vector<void*> addrs;
    {
        std::lock_guard hold(standingLock);
        auto& list = standing();
        for (auto it = list.begin(); it != list.end();) {
            if (it->shmkey == shmkey) {
                addrs.push_back(it->addr);
                it = list.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (void* addr : addrs) shmdt(addr);
}

// Detaches an access's attachment; the creator's standing one stays.
int detach(void* addr) {
    return isStanding(addr) ? 0 : shmdt(addr);
}

// One attachment; detached when it goes out of scope unless handed over.
class Attachment {
  public:
    Attachment(int shmkey, int size) {
        int shmid = shmget(shmkey, size, 0600);
        if (shmid < 0) return;
        addr_ = standingAddr(shmkey, shmid);
        if (addr_ == nullptr) addr_ = shmat(shmid, nullptr, 0);
    }
    ~Attachment() {
        if (attached()) detach(addr_);
    }
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;

    bool attached() const { return addr_ != kNotAttached; }
    unsigned char* data() const { return static_cast<unsigned char*>(addr_); }
    void* release() {
        void* addr = addr_;
        addr_ = kNotAttached;
        return addr;
    }

  private:
    void* addr_ = kNotAttached;
};

int valueWidth(int kind) {
    switch (kind) {
        case SHM_KIND_BYTE:
            return 1;
        case SHM_KIND_SHORT:
            return 2;
        case SHM_KIND_INT:
            return 4;
        default:
            return 0;  // a text
    }
}

// Copies one value between block+offset and mem.  Texts never run past the
// end of the block: a text that does not fit is cut and terminated there.
void copyValue(bool write, unsigned char* block, int size, int kind, int offset, void* mem) {
    unsigned char* at = block + offset;
    size_t room = static_cast<size_t>(size - offset);
    if (int width = valueWidth(kind); width > 0) {
        if (write)
            memcpy(at, mem, width);
        else
            memcpy(mem, at, width);
        return;
    }
    if (write) {
        size_t len = strnlen(static_cast<const char*>(mem), room);
        if (len < room) {
            memcpy(at, mem, len + 1);
        } else {
            memcpy(at, mem, room - 1);
            at[room - 1] = 0;
        }
    } else {
        size_t len = strnlen(reinterpret_cast<const char*>(at), room);
        memcpy(mem, at, len);
        static_cast<char*>(mem)[len] = 0;
    }
}

int accessValue(bool write, int shmkey, int size, int semkey, int nsems, int semnum, int kind,
                int offset, void* mem) {
    int width = valueWidth(kind);
    if (mem == nullptr || size <= 0 || offset < 0 || offset >= size ||
        offset > size - (width > 0 ? width : 1))
        return -1;
    Attachment block(shmkey, size);
    if (!block.attached()) return -1;
    int semid = semget(semkey, nsems, 0666);
    if (semid < 0 || sem_p(semid, semnum) != 0) return -1;
    copyValue(write, block.data(), size, kind, offset, mem);
    int result = sem_v(semid, semnum) == 0 ? 0 : -1;
    void* addr = block.release();
    if (int rc = detach(addr); rc != 0) {
        report("failed to detach shm %d: %d err %x\n", shmkey, rc, errno);
        return -1;
    }
    return result;
}

int semOp(int semid, int n, short delta, const char* failure) {
    sembuf op{};
    op.sem_num = static_cast<unsigned short>(n);
    op.sem_op = delta;
    op.sem_flg = SEM_UNDO;
    int rc;
    do {
        rc = semop(semid, &op, 1);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        report(failure, semid, n, errno);
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" HANDSET_API int sem_p(int semid, int n) {
    return semOp(semid, n, -1, "sem_p failed %x %x errno %x \n");
}

extern "C" HANDSET_API int sem_v(int semid, int n) {
    return semOp(semid, n, 1, "sem_v failed %x %x errno %x \n");
}

extern "C" HANDSET_API int init_shstruct(int shmkey, int size, int semkey, int nsems, int semnum) {
    int shmid = shmget(shmkey, size, IPC_CREAT | IPC_EXCL | 0666);
    void* addr = shmid >= 0 ? shmat(shmid, nullptr, 0) : kNotAttached;
    if (addr == kNotAttached) {
        report("failed to create shm %d: %d err %x\n", shmkey, shmid, errno);
        return 0;
    }
    int semid = semget(semkey, nsems, IPC_CREAT | 0666);
    if (semid < 0) {
        report("failed to create sem %d: %d err %x\n", semkey, semid, errno);
        return 0;
    }
    if (int rc = semctl(semid, semnum, SETVAL, 1); rc != 0) {
        report("failed to init sem %d: %d err %x\n", semkey, rc, errno);
        return 0;
    }
    // The creator keeps this attachment for its lifetime.
    memset(addr, 0, size);
    addStanding(shmkey, shmid, addr);
    return 1;
}

extern "C" HANDSET_API int rm_shstruct(int shmkey, int size, int semkey, int nsems, int semnum) {
    dropStanding(shmkey);
    int shmid = shmget(shmkey, size, 0600);
    void* addr = shmid >= 0 ? shmat(shmid, nullptr, 0) : kNotAttached;
    int semid = semget(semkey, nsems, 0666);
    // Taking and giving back the semaphore lets a current holder finish first.
    if (semid >= 0 && sem_p(semid, semnum) == 0) sem_v(semid, semnum);
    if (int rc = semctl(semid, 0, IPC_RMID); rc != 0)
        report("failed to remove sem %d: %d err %x\n", semkey, rc, errno);
    if (int rc = shmdt(addr); rc != 0)
        report("failed to detach shm %d: %d err %x\n", shmkey, rc, errno);
    if (int rc = shmctl(shmid, IPC_RMID, nullptr); rc != 0)
        report("failed to delete shm %d: %d err %x\n", shmkey, rc, errno);
    return 1;
}

extern "C" HANDSET_API int getStructVal(int shmkey, int size, int semkey, int nsems, int semnum,
                                        int kind, int offset, void* dest) {
    return accessValue(false, shmkey, size, semkey, nsems, semnum, kind, offset, dest);
}

extern "C" HANDSET_API int setStructVal(int shmkey, int size, int semkey, int nsems, int semnum,
                                        int kind, int offset, const void* src) {
    return accessValue(true, shmkey, size, semkey, nsems, semnum, kind, offset,
                       const_cast<void*>(src));
}

extern "C" HANDSET_API int getStructPointer(int shmkey, int size, int semkey, int nsems, int semnum,
                                            void** addr, int* semid) {
    if (addr == nullptr || semid == nullptr) return -1;
    Attachment block(shmkey, size);
    if (!block.attached()) return -1;
    int id = semget(semkey, nsems, 0666);
    if (id < 0 || sem_p(id, semnum) != 0) return -1;
    *addr = block.release();
    *semid = id;
    return 0;
}

extern "C" HANDSET_API int releaseStructPointer(int semnum, void* addr, int* semid) {
    if (semid == nullptr) return -1;
    int result = sem_v(*semid, semnum) == 0 ? 0 : -1;
    if (detach(addr) != 0) {
        report("failed to detach shm %x err %x\n",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(addr)), errno);
        return -1;
    }
    return result;
}

namespace handset {

LockedArea::LockedArea(const ShmArea& area) {
    if (getStructPointer(area.shmkey, area.size, area.semkey, 1, 0, &addr_, &semid_) != 0)
        addr_ = nullptr;
}

LockedArea::~LockedArea() {
    if (addr_ != nullptr) releaseStructPointer(0, addr_, &semid_);
}

}  // namespace handset
