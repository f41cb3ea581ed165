/* Shared-memory value areas: small System V blocks of state shared between
 * the handset's processes, each guarded by one semaphore used as a mutex.
 * The keys, sizes and layouts below are the handset's; keep them exact. */
#ifndef HANDSET_SHMAREA_H
#define HANDSET_SHMAREA_H

#include "handset/api.h"

HANDSET_BEGIN_DECLS

/* Value kinds of getStructVal / setStructVal: 1 one byte, 2 two bytes,
 * 3 four bytes (an int32), any other kind a zero-terminated text.  Values
 * are copied byte by byte in host order, so offsets need no alignment. */
#define SHM_KIND_BYTE 1
#define SHM_KIND_SHORT 2
#define SHM_KIND_INT 3
#define SHM_KIND_TEXT 4

/* The areas: shared-memory key, size, semaphore key (one semaphore, number 0). */
#define GGUIVAR_KEY 1
#define GGUIVAR_SIZE 234864
#define GVCMPVAR_KEY 2
#define GVCMPVAR_SIZE 22608
#define GAUDIOVAR_KEY 3
#define GAUDIOVAR_SIZE 2056
#define GUTILVAR_KEY 4
#define GUTILVAR_SIZE 84
#define GNETUTILVAR_KEY 5
#define GNETUTILVAR_SIZE 28
#define GEVHUBVAR_SIZE 20 /* keys: ftok("/var/tmp", 'H') and ftok("/var/tmp", 'E') */

/* GGuiVar layout (byte offsets). */
#define GGUI_APP_RUNNING 0
#define GGUI_IDLE_URL_LOADED 1
#define GGUI_LANGUAGE 2
#define GGUI_MUTE 3
#define GGUI_KEYPAD_LOCK 4
#define GGUI_DEFAULT_AUDIO_PATH 5
#define GGUI_KEY_BACKLIGHT 6
#define GGUI_SIG_STRENGTH 7
#define GGUI_USE_SBX 8
#define GGUI_STATUS_TEXT 9     /* 100 bytes */
#define GGUI_KEY_LABELS 109    /* 400 bytes, ", "-separated */
#define GGUI_CARD_TEXT 509     /* 8192 bytes */
#define GGUI_KEYBIND_TEXT 8701 /* 4096 bytes */
#define GGUI_PHRASES 12800     /* 1500 phrase records of 148 bytes */
#define GGUI_PHRASE_SLOTS 1500
#define GGUI_PUSH_USER 234800     /* 32 bytes */
#define GGUI_PUSH_PASSWORD 234832 /* 32 bytes */

/* GAudioVar: int32 values at 4 * n for the audio value ids of the audio client. */
/* GUtilVar: int32 at 0, byte at 10, firmware image name at 11 (12 bytes). */
#define GUTIL_IMAGE_NAME 11
#define GUTIL_IMAGE_NAME_LEN 12
/* GEvhubVar: GPIO state types 0..3 at 0, 4, 8, 12; battery level at 16. */

/* Generic primitives.  A block is named by (shm key, size, sem key, number
 * of semaphores, semaphore number). */

/* Creates the block exclusively (mode 0666), attaches it (the creator stays
 * attached), gets or creates the semaphore set, sets the semaphore to 1 and
 * zeroes the block.  Result: 1 created, 0 failed (also when it exists). */
HANDSET_API int init_shstruct(int shmkey, int size, int semkey, int nsems, int semnum);

/* Waits for a current holder, then removes the semaphore set and the block.
 * Each failing step is reported on standard output.  Result: always 1. */
HANDSET_API int rm_shstruct(int shmkey, int size, int semkey, int nsems, int semnum);

/* One semaphore operation (-1 / +1) on semaphore n, undone at exit, so a
 * process that dies holding an area releases it.  Result: 0 or -1. */
HANDSET_API int sem_p(int semid, int n);
HANDSET_API int sem_v(int semid, int n);

/* Copy one value of the kind between the block at offset and the caller's
 * memory, under the semaphore.  Texts are bounded by the end of the block.
 * Result: 0, or -1 (no block, offset outside it, semaphore or detach failure). */
HANDSET_API int getStructVal(int shmkey, int size, int semkey, int nsems, int semnum, int kind,
                             int offset, void* dest);
HANDSET_API int setStructVal(int shmkey, int size, int semkey, int nsems, int semnum, int kind,
                             int offset, const void* src);

/* Attach and take the semaphore; the caller works on *addr and must call
 * releaseStructPointer.  Result: 0 or -1. */
HANDSET_API int getStructPointer(int shmkey, int size, int semkey, int nsems, int semnum,
                                 void** addr, int* semid);
/* Give the semaphore back and detach.  Result: 0 or -1. */
HANDSET_API int releaseStructPointer(int semnum, void* addr, int* semid);

/* Per-area families.  Value members take (kind, offset, value pointer); the
 * int members take (kind, offset, value) and pass the value's address. */
HANDSET_API int getGGuiVarPoint(void** addr, int* semid);
HANDSET_API int releaseGGuiVarPoint(void* addr, int* semid);
HANDSET_API int getGGuiVarVal(int kind, int offset, void* value);
HANDSET_API int setGGuiVarVal(int kind, int offset, const void* value);

HANDSET_API int initGVCMPVarStruct(void);
HANDSET_API int rmGVCMPVarStruct(void);
HANDSET_API int getGVCMPVarPointer(void** addr, int* semid);
HANDSET_API int releaseGVCMPVarPointer(void* addr, int* semid);

HANDSET_API int getGAudioVarPoint(void** addr, int* semid);
HANDSET_API int releaseGAudioVarPoint(void* addr, int* semid);
HANDSET_API int getGAudioVarVal(int kind, int offset, void* value);
HANDSET_API int setGAudioVarVal(int kind, int offset, const void* value);
HANDSET_API int setGAudioVarIntVal(int kind, int offset, int value);

HANDSET_API int initGUtilVarStruct(void);
HANDSET_API int rmGUtilVarStruct(void);
HANDSET_API int getGUtilVarPoint(void** addr, int* semid);
HANDSET_API int releaseGUtilVarPoint(void* addr, int* semid);
HANDSET_API int getGUtilVarVal(int kind, int offset, void* value);
HANDSET_API int setGUtilVarVal(int kind, int offset, const void* value);
HANDSET_API int setGUtilVarIntVal(int kind, int offset, int value);

HANDSET_API int getGNetutilVarPoint(void** addr, int* semid);
HANDSET_API int releaseGNetutilVarPoint(void* addr, int* semid);
HANDSET_API int getGNetutilVarVal(int kind, int offset, void* value);
HANDSET_API int setGNetutilVarVal(int kind, int offset, const void* value);
HANDSET_API int setGNetutilVarIntVal(int kind, int offset, int value);

/* The event hub creates and removes its area; the keys come from ftok on
 * "/var/tmp".  Result: that of the primitive, or -1 when a key cannot be made. */
HANDSET_API int initGEvhubVarStruct(void);
HANDSET_API int rmGEvhubVarStruct(void);

HANDSET_END_DECLS

#endif /* HANDSET_SHMAREA_H */
