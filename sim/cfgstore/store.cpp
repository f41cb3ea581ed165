/*
 * Owns the System V shared-memory block holding PhoneCfg and the semaphore set that guards it, one
 * semaphore per locked section type. create makes or reuses both and frees every semaphore, and
 * fill loads the block before clients know of it. Afterwards snapshot and apply copy sections
 * under those semaphores, locating them with the sections() table, and eventCodeFor maps a changed
 * instance to the event Server announces.
 */
#include "store.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstring>

#include "cfgtext.h"

namespace cfgstore {
namespace {

// The caller defines semctl's fourth argument.
union SemArg {
    // semctl requires the caller to define this union; SETALL reads array.
    int val;
    semid_ds* buf;
    unsigned short* array;
};

class SemLock {
  public:
    // Takes the section's semaphore, waiting while another process holds it; SEM_UNDO has the
    // kernel release it if this process dies holding it.
    SemLock(int semid, int semnum) : semid_(semid), semnum_(semnum) { op(-1); }
    ~SemLock() {
        if (semnum_ >= 0) op(1);
    }
    SemLock(const SemLock&) = delete;
    SemLock& operator=(const SemLock&) = delete;

  private:
    void op(short delta) {
        sembuf b{static_cast<unsigned short>(semnum_), delta, SEM_UNDO};
        // An interrupted semop is retried, so the lock is never skipped.
        while (semop(semid_, &b, 1) < 0 && errno == EINTR) {
        }
    }
    int semid_;
    int semnum_;
};

const SectionInfo* infoFor(int type) {
    for (const auto& s : sections())
        if (s.type == type) return &s;
    return nullptr;
}

}  // namespace

Store::~Store() {
    if (block_ != nullptr) shmdt(block_);
}

bool Store::create() {
    // IPC_CREAT without IPC_EXCL reuses a block that already exists under the same key.
    shmid_ = shmget(ftok(CFG_KEY_PATH, CFG_SHM_KEY_ID), CFG_SHM_SIZE, IPC_CREAT | 0666);
    if (shmid_ < 0) return false;
    void* addr = shmat(shmid_, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) return false;
    block_ = static_cast<PhoneCfg*>(addr);
    semid_ = semget(ftok(CFG_KEY_PATH, CFG_SEM_KEY_ID), CFG_NUM_SEMS, IPC_CREAT | 0666);
    if (semid_ < 0) return false;
    unsigned short values[CFG_NUM_SEMS];
    // All set to 1, free, whatever a reused set held before.
    for (auto& v : values) v = 1;
    SemArg arg;
    arg.array = values;
    return semctl(semid_, 0, SETALL, arg) == 0;
}

void Store::remove() {
    if (semid_ >= 0) semctl(semid_, 0, IPC_RMID);
    if (shmid_ >= 0) shmctl(shmid_, IPC_RMID, nullptr);
    // Reset so a second remove does nothing.
    semid_ = shmid_ = -1;
}

PhoneCfg Store::snapshot() const {
    PhoneCfg copy;
    // This unlocked copy supplies the unlocked sections and bytes no section covers.
    std::memcpy(&copy, block_, sizeof copy);
    // Re-read every locked section under its semaphore so no half-written
    // section is saved.
    for (const auto& s : sections()) {
        if (s.type < 0) continue;
        SemLock lock(semid_, s.type);
        // A type's instances, e.g. the four WLAN profiles, lie contiguously under one semaphore
        // and are copied as one range.
        size_t n = s.size * static_cast<size_t>(s.count);
        std::memcpy(reinterpret_cast<uint8_t*>(&copy) + s.offset,
                    reinterpret_cast<const uint8_t*>(block_) + s.offset, n);
    }
    return copy;
}

void Store::fill(const PhoneCfg& cfg) {
    std::memcpy(block_, &cfg, sizeof cfg);
}

std::vector<SectionRef> Store::apply(const PhoneCfg& src, const std::vector<int>& types) {
    std::vector<SectionRef> changed;
    for (int type : types) {
        const SectionInfo* s = infoFor(type);
        if (s == nullptr) continue;
        SemLock lock(semid_, type);
        for (int i = 0; i < s->count; ++i) {
            size_t off = s->offset + s->size * static_cast<size_t>(i);
            auto* to = reinterpret_cast<uint8_t*>(block_) + off;
            const auto* from = reinterpret_cast<const uint8_t*>(&src) + off;
            // Unchanged instances are neither copied nor reported; an import changing only WLAN
            // profile 2 returns just {CFG_TYPE_WLAN_PROFILE, 2}.
            if (std::memcmp(to, from, s->size) == 0) continue;
            std::memcpy(to, from, s->size);
            changed.push_back({type, i});
        }
    }
    return changed;
}

int eventCodeFor(const SectionRef& ref, int selectedProfile) {
    struct Code {
        int type;
        int code;
    };
    static constexpr Code kCodes[] = {
        {CFG_TYPE_WLAN_PROFILE, CFG_EVENT_WLAN_PROFILE},
        {CFG_TYPE_GLOBAL_WLAN, CFG_EVENT_GLOBAL_WLAN},
        {CFG_TYPE_VCMP, CFG_EVENT_VCMP},
        {CFG_TYPE_MISC, CFG_EVENT_MISC},
        {CFG_TYPE_SYSLOG, CFG_EVENT_SYSLOG},
        {CFG_TYPE_UI, CFG_EVENT_UI},
        {CFG_TYPE_URL, CFG_EVENT_URL},
        {CFG_TYPE_SECURITY, CFG_EVENT_SECURITY},
        {CFG_TYPE_USB, CFG_EVENT_USB},
        {CFG_TYPE_GLOBAL_MODE, CFG_EVENT_GLOBAL_MODE},
    };
    // The selected network profile yields CFG_EVENT_NETWORK, the others CFG_EVENT_NETWORK_PROFILE.
    if (ref.type == CFG_TYPE_NETWORK_PROFILE)
        return ref.index == selectedProfile ? CFG_EVENT_NETWORK : CFG_EVENT_NETWORK_PROFILE;
    for (const auto& c : kCodes)
        if (c.type == ref.type) return c.code;
    // Types without a code give -1, which announce skips.
    return -1;
}

}  // namespace cfgstore
