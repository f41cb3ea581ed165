// WARP PMK security associations and their cache: a list in insertion order
// for the toolkit's walks and a search tree by MKCID for its look-ups.
#include "odstk/warp.h"

#include <stdio.h>
#include <stdlib.h>

#include "log.h"

namespace odstk {

namespace {

// The file name that assertions report, which the death tests match.
constexpr const char* kCacheFile = "odSupp/common/odWarpPMKSACache";
constexpr uint8_t kMkcidWarp = 0;
constexpr uint8_t kMkcidMobilityGroup = 2;
constexpr size_t kWarpHeader = 6;  // id, length, OUI, type

}  // namespace

// stderr is flushed before abort, so the message reaches the reader, such as a death test, before
// the process dies.
void odAssertFailed(const char* file, int line, const char* expression) {
    fprintf(stderr, "ASSERTION FAILED at %s:%d:\n%s\n", file, line, expression);
    fflush(stderr);
    abort();
}

// The output is cleared first, so a miss leaves it empty. A type 3 element is tried before the ACE
// details, whatever their order. For example, the 11-byte type 3 element with content AA BB CC DD
// EE gives {0, AA, BB, CC, DD, EE}.
int odWarpChooseMkcid(Bytes& mkcid, const IeSet& ap) {
    mkcid.clear();
    const Bytes& warp3 = ap.warp[3];
    // An element with nothing after its header carries no identifier.
    if (warp3.size() > kWarpHeader) {
        mkcid.push_back(kMkcidWarp);
        mkcid.insert(mkcid.end(), warp3.begin() + kWarpHeader, warp3.end());
        toolkitLog(kLogDetail, "[WARP] Using MKCID:\n", mkcid.data(), uint32_t(mkcid.size()));
        return 1;
    }
    // The eight bytes at offsets 7 to 14 of the ACE details follow marker 2; the 15-byte element
    // in the tests gives {2, 1, …, 8}. Only those eight bytes are logged, not the marker.
    if (ap.aceApDetails.size() >= kAceApDetailsMin) {
        mkcid.push_back(kMkcidMobilityGroup);
        mkcid.insert(mkcid.end(), ap.aceApDetails.begin() + 7, ap.aceApDetails.begin() + 15);
        toolkitLog(kLogDetail, "[WARP] Using MobilityGroupIdentifier as MKCID:\n", mkcid.data() + 1,
                   8);
        return 1;
    }
    toolkitLog(kLogDetail, "[WARP] MKCID not found\n");
    return 0;
}

odWarpPMKSA* odWarpPMKSA::create(const uint8_t* mkcid, uint32_t mkcidLength, const uint8_t* pmk,
                                 uint32_t pmkLength, uint32_t created, uint32_t lifetime) {
    // Checked before allocating, so a failed assertion leaves nothing behind; the new entry comes
    // back holding one reference, the caller's.
    if (!mkcid) odAssertFailed(kCacheFile, 183, "pMKCID != NULL");
    if (!pmk) odAssertFailed(kCacheFile, 185, "pPMK != NULL");
    auto* p = new odWarpPMKSA;
    p->mkcid_.assign(mkcid, mkcid + mkcidLength);
    p->pmk_.assign(pmk, pmkLength);
    p->created_ = created;
    p->lifetime_ = lifetime;
    return p;
}

// An entry still linked is unlinked first, so the cache's list and tree never point at freed
// memory.
void odWarpPMKSA::release() {
    if (--refs_ != 0) return;
    if (cache_) cache_->unlink(this);
    delete this;  // the PMK is cleansed with it
}

// Each entry is unlinked before release, so release finds no cache and does not unlink it again;
// entries referenced elsewhere live on with those references.
odWarpPMKSACache::~odWarpPMKSACache() {
    while (head_) {
        odWarpPMKSA* p = head_;
        unlink(p);
        p->release();
    }
}

// The ternaries stand in head_ or tail_ when p is at an end of the list. Clearing cache_ lets the
// entry be inserted again later without being taken for a duplicate.
void odWarpPMKSACache::unlink(odWarpPMKSA* p) {
    tree_.erase(p->mkcid_);
    (p->prev_ ? p->prev_->next_ : head_) = p->next_;
    (p->next_ ? p->next_->prev_ : tail_) = p->prev_;
    p->prev_ = p->next_ = nullptr;
    p->cache_ = nullptr;
}

void odWarpPMKSACache::insert(odWarpPMKSA* p) {
    if (!p) odAssertFailed(kCacheFile, 192, "p != NULL");
    if (p->cache_ == this) return;  // already the entry for its MKCID
    auto old = tree_.find(p->mkcid_);
    // An entry with the same MKCID leaves the list and the tree and loses the cache's reference,
    // while p goes to the tail, so a replaced MKCID moves to the end.
    if (old != tree_.end()) {
        odWarpPMKSA* q = old->second;
        unlink(q);
        q->release();
    }
    p->addRef();
    p->cache_ = this;
    p->prev_ = tail_;
    (tail_ ? tail_->next_ : head_) = p;
    tail_ = p;
    tree_.emplace(p->mkcid_, p);
}

odWarpPMKSA* odWarpPMKSACache::find(const Bytes& mkcid) const {
    auto it = tree_.find(mkcid);
    return it == tree_.end() ? nullptr : it->second;
}

void odWarpHandleUpdate(odWarpPMKSACache& cache, const FhkmContext& c, const Bytes& update,
                        uint32_t now) {
    // Too short to hold the lifetime: no Update at all.
    if (update.size() < kWarpUpdateMin) return;
    toolkitLog(kLogNormal, "[WARP] Received WARP Update element in handshake\n");
    toolkitLog(kLogDetail, "WARP Update element:\n", update.data(), uint32_t(update.size()));
    Bytes mkcid;
    // No PMK (no authentication yet) leaves nothing to cache.
    if (!odWarpChooseMkcid(mkcid, c.apElements) || c.pmk.empty()) return;
    // Bytes 22 to 25, read big-endian: 00 01 51 80 gives 65536 + 20736 + 128 = 86400.
    const uint32_t lifetime = uint32_t(update[22]) << 24 | uint32_t(update[23]) << 16 |
                              uint32_t(update[24]) << 8 | update[25];
    odWarpPMKSA* p = odWarpPMKSA::create(mkcid.data(), uint32_t(mkcid.size()), c.pmk.data(),
                                         uint32_t(c.pmk.size()), now, lifetime);
    // The cache takes its own reference, so releasing the one from create leaves exactly one.
    cache.insert(p);
    p->release();
    toolkitLog(kLogNormal, "[WARP] WARP PMKSA added to cache\n");
}

}  // namespace odstk
