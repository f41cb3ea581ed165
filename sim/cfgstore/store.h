// cfgstore's side of the PhoneCfg block: it creates the block and its
// semaphores, and copies sections in and out under their semaphores like any
// other process.
#pragma once

#include <vector>

#include "handset/cfgstore.h"

namespace cfgstore {

// One section instance: a section type and, for the profiles, the index.
struct SectionRef {
    int type;
    int index;
    bool operator==(const SectionRef&) const = default;
};

class Store {
  public:
    Store() = default;
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Creates (or takes over) the block and the semaphore set, all semaphores
    // free.  False with errno set on failure.
    bool create();
    // Removes both from the system (attached processes keep their mapping).
    void remove();

    // Copy of the whole block, each locked section read under its semaphore.
    PhoneCfg snapshot() const;
    // Fills the whole block without locks (before anyone is told it exists).
    void fill(const PhoneCfg& cfg);
    // Copies the given settings sections from src under their semaphores and
    // returns the ones whose bytes changed.
    std::vector<SectionRef> apply(const PhoneCfg& src, const std::vector<int>& types);

  private:
    PhoneCfg* block_ = nullptr;
    int shmid_ = -1;
    int semid_ = -1;
};

// The settings-change code cfgstore announces for a changed section.
int eventCodeFor(const SectionRef& ref, int selectedProfile);

}  // namespace cfgstore
