// Internal view of the shared-memory value areas: the area table and the
// event-hub key derivation that the device-control accessors share.
#pragma once

#include "handset/shmarea.h"

namespace handset {

struct ShmArea {
    int shmkey;
    int size;
    int semkey;
};

inline constexpr ShmArea kGuiArea{GGUIVAR_KEY, GGUIVAR_SIZE, GGUIVAR_KEY};
inline constexpr ShmArea kVcmpArea{GVCMPVAR_KEY, GVCMPVAR_SIZE, GVCMPVAR_KEY};
inline constexpr ShmArea kAudioArea{GAUDIOVAR_KEY, GAUDIOVAR_SIZE, GAUDIOVAR_KEY};
inline constexpr ShmArea kUtilArea{GUTILVAR_KEY, GUTILVAR_SIZE, GUTILVAR_KEY};
inline constexpr ShmArea kNetutilArea{GNETUTILVAR_KEY, GNETUTILVAR_SIZE, GNETUTILVAR_KEY};

// Fills the event-hub area's keys from ftok("/var/tmp", 'H'/'E').  On failure
// logs "%s@%d [%s:%s]\n" at debug level with the caller's function and line
// and returns false.
bool evhubArea(ShmArea& area, const char* func, int line);

// Holds one area locked and mapped for the lifetime of the object.
class LockedArea {
  public:
    explicit LockedArea(const ShmArea& area);
    ~LockedArea();
    LockedArea(const LockedArea&) = delete;
    LockedArea& operator=(const LockedArea&) = delete;

    explicit operator bool() const { return addr_ != nullptr; }
    unsigned char* data() const { return static_cast<unsigned char*>(addr_); }

  private:
    void* addr_ = nullptr;
    int semid_ = -1;
};

}  // namespace handset
