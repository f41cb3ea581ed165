// Internals of the configuration store shared by its source files.
#pragma once

#include <cstddef>

#include "handset/cfgstore.h"

namespace handset::cfg {

// The attached block, or null after logging "Unable to initialize the shared
// memory" when it cannot be attached.
PhoneCfg* attachedBlock();

// Holds one section semaphore; released on scope exit unless release() was
// called (which reports whether giving it back worked).
class SemHold {
  public:
    explicit SemHold(int semnum);
    ~SemHold();
    SemHold(const SemHold&) = delete;
    SemHold& operator=(const SemHold&) = delete;
    explicit operator bool() const { return held_; }
    bool release();

  private:
    int semnum_;
    bool held_;
};

// StatusInfo.selected_profile read under its semaphore; -1 when it cannot be
// read.
int selectedProfile();

}  // namespace handset::cfg
