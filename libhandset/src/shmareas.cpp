// Per-area families: each member binds a generic primitive to one area.
#include <errno.h>
#include <string.h>
#include <sys/ipc.h>
#include <syslog.h>

#include "handset/shmarea.h"
#include "handset/signalling.h"
#include "shmarea_internal.h"

namespace {

using handset::ShmArea;

// The five helpers fix nsems at 1 and semnum at 0, so each area is guarded by a single semaphore:
// number 0 of the set found at the area's semkey.
int getPoint(const ShmArea& a, void** addr, int* semid) {
    return getStructPointer(a.shmkey, a.size, a.semkey, 1, 0, addr, semid);
}
int getVal(const ShmArea& a, int kind, int offset, void* value) {
    return getStructVal(a.shmkey, a.size, a.semkey, 1, 0, kind, offset, value);
}
int setVal(const ShmArea& a, int kind, int offset, const void* value) {
    return setStructVal(a.shmkey, a.size, a.semkey, 1, 0, kind, offset, value);
}
// create passes on init_shstruct's 1 or 0. Because init_shstruct creates with IPC_EXCL, create
// fails when an area with this key already exists. remove always returns 1, even when a step
// inside it fails.
int create(const ShmArea& a) {
    return init_shstruct(a.shmkey, a.size, a.semkey, 1, 0);
}
int remove(const ShmArea& a) {
    return rm_shstruct(a.shmkey, a.size, a.semkey, 1, 0);
}

}  // namespace

namespace handset {

// Both keys come from ftok on "/var/tmp", with project ids 'H' and 'E', so every process calling
// this derives the same pair. The second ftok is skipped once the first fails, and area is left
// untouched on failure.
bool evhubArea(ShmArea& area, const char* func, int line) {
    key_t shmkey = ftok("/var/tmp", 'H');
    key_t semkey = shmkey == -1 ? -1 : ftok("/var/tmp", 'E');
    if (shmkey == -1 || semkey == -1) {
        // errno is read straight after the failing ftok, before any other call can change it. The
        // entry pairs the error text with the caller's line and function.
        syslog(LOG_DEBUG, "%s@%d [%s:%s]\n", strerror(errno), line, func, "libevhub.c");
        return false;
    }
    area = ShmArea{shmkey, GEVHUBVAR_SIZE, semkey};
    return true;
}

}  // namespace handset

using namespace handset;

// gui
extern "C" HANDSET_API int getGGuiVarPoint(void** addr, int* semid) {
    return getPoint(kGuiArea, addr, semid);
}
extern "C" HANDSET_API int releaseGGuiVarPoint(void* addr, int* semid) {
    return releaseStructPointer(0, addr, semid);
}
extern "C" HANDSET_API int getGGuiVarVal(int kind, int offset, void* value) {
    return getVal(kGuiArea, kind, offset, value);
}
extern "C" HANDSET_API int setGGuiVarVal(int kind, int offset, const void* value) {
    return setVal(kGuiArea, kind, offset, value);
}

// signalling
extern "C" HANDSET_API int initGVCMPVarStruct(void) {
    // A leftover area from an earlier run makes the exclusive create fail. Removing it and
    // creating once more gives a fresh, zeroed area. The call logs are initialised only after one
    // of the two attempts succeeds.
    if (!create(kVcmpArea)) {
        remove(kVcmpArea);
        if (!create(kVcmpArea)) return 0;
    }
    SIG3GUI_InitCallLogs("/etc/");
    return 1;
}
extern "C" HANDSET_API int rmGVCMPVarStruct(void) {
    return remove(kVcmpArea);
}
extern "C" HANDSET_API int getGVCMPVarPointer(void** addr, int* semid) {
    return getPoint(kVcmpArea, addr, semid);
}
extern "C" HANDSET_API int releaseGVCMPVarPointer(void* addr, int* semid) {
    return releaseStructPointer(0, addr, semid);
}

// audio
extern "C" HANDSET_API int getGAudioVarPoint(void** addr, int* semid) {
    // When getPoint fails, getStructPointer leaves *semid unset, so the log shows whatever the
    // caller put there.
    int result = getPoint(kAudioArea, addr, semid);
    syslog(LOG_ERR, "*** getGAudioVarPoint(semid=%d)\n", semid != nullptr ? *semid : -1);
    return result;
}
extern "C" HANDSET_API int releaseGAudioVarPoint(void* addr, int* semid) {
    syslog(LOG_ERR, "*** releaseGAudioVarPoint(semid=%d)\n", semid != nullptr ? *semid : -1);
    return releaseStructPointer(0, addr, semid);
}
extern "C" HANDSET_API int getGAudioVarVal(int kind, int offset, void* value) {
    return getVal(kAudioArea, kind, offset, value);
}
extern "C" HANDSET_API int setGAudioVarVal(int kind, int offset, const void* value) {
    return setVal(kAudioArea, kind, offset, value);
}
// The int is passed by address, but kind still chooses the width: with SHM_KIND_BYTE only the
// first byte of value's storage is stored.
extern "C" HANDSET_API int setGAudioVarIntVal(int kind, int offset, int value) {
    syslog(LOG_ERR, "*** setGAudioVarIntVal(type=%d, offset=%d)\n", kind, offset);
    return setVal(kAudioArea, kind, offset, &value);
}

// util
extern "C" HANDSET_API int initGUtilVarStruct(void) {
    // The result reports creation only. The defaults below are written whenever the area can be
    // locked, including when create failed because the area already existed. In that case that
    // area's first four bytes, byte 10 and image name are overwritten.
    int created = create(kUtilArea);
    // LockedArea holds the semaphore until the function returns, so other users see all three
    // writes together or none.
    LockedArea area(kUtilArea);
    if (area) {
        unsigned char* block = area.data();
        memset(block, 0, 4);
        block[10] = 255;
        strncpy(reinterpret_cast<char*>(block) + GUTIL_IMAGE_NAME, "MORAVEL.zup",
                GUTIL_IMAGE_NAME_LEN);
    }
    return created;
}
extern "C" HANDSET_API int rmGUtilVarStruct(void) {
    return remove(kUtilArea);
}
extern "C" HANDSET_API int getGUtilVarPoint(void** addr, int* semid) {
    return getPoint(kUtilArea, addr, semid);
}
extern "C" HANDSET_API int releaseGUtilVarPoint(void* addr, int* semid) {
    return releaseStructPointer(0, addr, semid);
}
extern "C" HANDSET_API int getGUtilVarVal(int kind, int offset, void* value) {
    return getVal(kUtilArea, kind, offset, value);
}
extern "C" HANDSET_API int setGUtilVarVal(int kind, int offset, const void* value) {
    return setVal(kUtilArea, kind, offset, value);
}
extern "C" HANDSET_API int setGUtilVarIntVal(int kind, int offset, int value) {
    return setVal(kUtilArea, kind, offset, &value);
}

// netutil
extern "C" HANDSET_API int getGNetutilVarPoint(void** addr, int* semid) {
    return getPoint(kNetutilArea, addr, semid);
}
extern "C" HANDSET_API int releaseGNetutilVarPoint(void* addr, int* semid) {
    return releaseStructPointer(0, addr, semid);
}
extern "C" HANDSET_API int getGNetutilVarVal(int kind, int offset, void* value) {
    return getVal(kNetutilArea, kind, offset, value);
}
extern "C" HANDSET_API int setGNetutilVarVal(int kind, int offset, const void* value) {
    return setVal(kNetutilArea, kind, offset, value);
}
extern "C" HANDSET_API int setGNetutilVarIntVal(int kind, int offset, int value) {
    return setVal(kNetutilArea, kind, offset, &value);
}

// event hub
extern "C" HANDSET_API int initGEvhubVarStruct(void) {
    ShmArea area;
    // Returns -1 when the keys cannot be derived, unlike create's 0 on failure, so callers can
    // tell the two apart.
    if (!evhubArea(area, __func__, __LINE__)) return -1;
    return create(area);
}
extern "C" HANDSET_API int rmGEvhubVarStruct(void) {
    ShmArea area;
    if (!evhubArea(area, __func__, __LINE__)) return -1;
    return remove(area);
}
