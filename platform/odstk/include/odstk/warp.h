// WARP: pairwise-master-key security associations kept in a cache keyed by
// the key-cache identifier (MKCID) an access point advertises.  Supplicant
// thread only; nothing here locks.
#pragma once

#include <cstdint>
#include <map>

#include "odstk/fhkm.h"

namespace odstk {

// One type byte, then the identifier: 0 the WARP type-3 element's content,
// 2 the mobility group identifier of ACE_AP_DETAILS.  1 when found.
int odWarpChooseMkcid(Bytes& mkcid, const IeSet& apElements);

// Reference-counted: the cache holds one reference, users add their own.
class odWarpPMKSA {
  public:
    // Both MKCID and PMK must be given: a missing one is a programming error.
    static odWarpPMKSA* create(const uint8_t* mkcid, uint32_t mkcidLength, const uint8_t* pmk,
                               uint32_t pmkLength, uint32_t created, uint32_t lifetime);
    void addRef() { ++refs_; }
    void release();
    uint32_t refs() const { return refs_; }

    const Bytes& mkcid() const { return mkcid_; }
    const SecretBytes& pmk() const { return pmk_; }
    uint32_t created() const { return created_; }
    uint32_t lifetime() const { return lifetime_; }

  private:
    friend class odWarpPMKSACache;
    odWarpPMKSA() = default;
    ~odWarpPMKSA() = default;

    uint32_t refs_ = 1;
    Bytes mkcid_;
    SecretBytes pmk_;
    uint32_t created_ = 0;
    uint32_t lifetime_ = 0;
    [[maybe_unused]] void* timer_ = nullptr;  // the toolkit's expiry timer, none yet
    // The cache's links: the list is insertion order, the tree is by MKCID.
    class odWarpPMKSACache* cache_ = nullptr;
    odWarpPMKSA* prev_ = nullptr;
    odWarpPMKSA* next_ = nullptr;
};

class odWarpPMKSACache {
  public:
    odWarpPMKSACache() = default;
    odWarpPMKSACache(const odWarpPMKSACache&) = delete;
    odWarpPMKSACache& operator=(const odWarpPMKSACache&) = delete;
    ~odWarpPMKSACache();

    // Replaces an entry of the same MKCID; takes a reference of its own.
    void insert(odWarpPMKSA* p);
    odWarpPMKSA* find(const Bytes& mkcid) const;
    size_t size() const { return tree_.size(); }
    // Entries in insertion order.
    odWarpPMKSA* first() const { return head_; }
    static odWarpPMKSA* next(const odWarpPMKSA* p) { return p->next_; }

  private:
    friend class odWarpPMKSA;
    void unlink(odWarpPMKSA* p);

    std::map<Bytes, odWarpPMKSA*> tree_;  // a balanced search tree by MKCID bytes
    odWarpPMKSA* head_ = nullptr;
    odWarpPMKSA* tail_ = nullptr;
};

// Message 3 of an RSN handshake carried a WARP Update element and the keys
// are installed: cache the PMK under the access point's MKCID.  now is the
// system time in seconds.
void odWarpHandleUpdate(odWarpPMKSACache& cache, const FhkmContext& c, const Bytes& update,
                        uint32_t now);

// "ASSERTION FAILED at %s:%d:\n%s\n" and abort.
[[noreturn]] void odAssertFailed(const char* file, int line, const char* expression);

}  // namespace odstk
