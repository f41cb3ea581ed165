/*
 * Signalling state, call lists and key events: typed access to the signalling
 * area (GVCMPVar) that the call-signalling process keeps, the three call lists
 * and their files under "/etc/", the key and softkey events sent to the
 * signalling process on "/var/tmp/skcpque", and the device-capabilities text.
 */
#ifndef HANDSET_SIGNALLING_H
#define HANDSET_SIGNALLING_H

#include <stdio.h>

#include "handset/api.h"

HANDSET_BEGIN_DECLS

/* GVCMPVar layout (byte offsets; int32 values in host order). */
#define GVCMP_CALL_STATE 0
#define GVCMP_DATE_TEMPLATE 4 /* 17 bytes: at most 16 characters and the zero */
#define GVCMP_TIME_TEMPLATE 21
#define GVCMP_TEMPLATE_SIZE 17
#define GVCMP_CID_LISTS 40 /* three CidList records */
#define GVCMP_REGISTER_OK 21976
#define GVCMP_PRIMARY_LINE_NUMBER 21980 /* 24 bytes */
#define GVCMP_PRIMARY_LINE_LABEL 22004  /* 40 bytes */
#define GVCMP_LINE_NUMBER_SIZE 24
#define GVCMP_LINE_LABEL_SIZE 40
#define GVCMP_BASIC_VIEW 22044
#define GVCMP_PRIMARY_OSB_ADDR 22048
#define GVCMP_STANDBY_OSB_ADDR 22052
#define GVCMP_FBRS_ADDR 22056
#define GVCMP_PRIMARY_OSB_PORT 22060 /* u16 */
#define GVCMP_STANDBY_OSB_PORT 22062
#define GVCMP_FBRS_PORT 22064
#define GVCMP_SERVER_NAMES 22066 /* 3 x 128 bytes */
#define GVCMP_SERVER_NAME_SIZE 128
#define GVCMP_MESSAGE_WAITING 22452
#define GVCMP_CFWD_ALL 22456
#define GVCMP_MULTI_LINE_NUMBERS 22460 /* 6 x 24 bytes */
#define GVCMP_MULTI_LINES 6
#define GVCMP_UNICODE_SB 22604

/* Call lists. */
#define CID_LIST_MISSED 0
#define CID_LIST_PLACED 1
#define CID_LIST_RECEIVED 2
#define CID_NUM_LISTS 3
#define CID_SLOTS 32          /* the slots form a ring */
#define CID_CAPACITY 31       /* at most 31 entries are held */
#define CID_NEWEST 0x70000000 /* position of the newest entry */
#define CID_NAME_SIZE 40      /* at most 39 characters */
#define CID_NUMBER_SIZE 33    /* at most 32 characters */
#define CID_ITER_UNIQUE 2     /* iterate: skip entries a newer one repeats */

typedef struct CidEntry {
    char name1[CID_NAME_SIZE];
    char number1[CID_NUMBER_SIZE];
    char name2[CID_NAME_SIZE];
    char number2[CID_NUMBER_SIZE];
    char name3[CID_NAME_SIZE];
    char number3[CID_NUMBER_SIZE];
    uint8_t month;
    uint8_t day;
    uint8_t hour;
    uint8_t minute;
    uint8_t spare223;
    int32_t duration;
} CidEntry;

typedef struct CidList {
    int32_t versionMajor;
    int32_t versionMinor;
    uint8_t writeSlot; /* where the next entry goes */
    uint8_t oldestSlot;
    uint8_t count;
    uint8_t capacity; /* 31 */
    uint8_t dirty;    /* the file must be rewritten */
    uint8_t spare13[3];
    CidEntry slots[CID_SLOTS];
} CidList;

/* Call-log files: "/etc/" (or the directory given to SIG3GUI_InitCallLogs)
 * followed by these names, for lists 0, 1 and 2.  A 16-byte version line,
 * then one 245-byte line per entry from the oldest, then an end line with
 * index -1. */
#define CID_MISSED_FILE "missedcalls.log"
#define CID_PLACED_FILE "placedcalls.log"
#define CID_RECEIVED_FILE "recvedcalls.log"
#define SIG3GUI_CallLog_Version_Format "vers: %4d.%4d\n"
#define SIG3GUI_CallEntry_Format "%4d,%2d,%2d,%2d,%2d,%2d,%5d,%39s,%32s,%39s,%32s,%39s,%32s\n"
#define CID_VERSION_LINE_LEN 16
#define CID_ENTRY_LINE_LEN 245

/* Key and softkey events to the signalling process. */
#define SK_QUEUE_PATH "/var/tmp/skcpque"
#define SK_EVENT_WORDS 10 /* word 0 = value << 24 | code << 16 | 9, words 1..8 data */
#define SK_EVENT_DATA_BYTES 32
#define SK_TSPEC_ID 21 /* TSPEC answer: 6 words {21, accepted, value, 0, 0, 0} */
#define SK_TSPEC_WORDS 6

/* A key or softkey event as it lies on SK_QUEUE_PATH (and as fifoRead gives
 * it): a fifo record whose id is its first payload word. */
typedef struct SkEventMsg {
    int32_t id;                     /* = event */
    int32_t nwords;                 /* SK_EVENT_WORDS */
    int32_t event;                  /* value << 24 | code << 16 | 9 (value and code are bytes) */
    char data[SK_EVENT_DATA_BYTES]; /* a text (codes 103, 41), raw bytes (109, 99) or zero */
    int32_t spare;                  /* zero */
} SkEventMsg;

typedef struct GuiEventEntry {
    const char* name;
    int32_t code;
} GuiEventEntry;

/* 111 rows and a terminating row with code 0; the order decides prefix matches. */
extern HANDSET_API const GuiEventEntry guiEventTable[];
/* Not read by the library; it serves the signalling process. */
extern HANDSET_API int32_t gSig3RegSeq;
extern HANDSET_API const char strDeviceCapTemplate[];

/* Word accessors: getters return the value or their failure value (-1 for
 * call state, message waiting and Unicode; 0 for registration, basic view and
 * forward-all); setters return 0 or -1. */
HANDSET_API int getCurrentCallState(void);
HANDSET_API int setCurrentCallState(int state);
HANDSET_API int SIG3_getRegisterOk(void);
HANDSET_API int SIG3_setRegisterOk(int ok);
HANDSET_API int getBasicView(void);
HANDSET_API int setBasicView(int view);
HANDSET_API int getMessageWaiting(void);
HANDSET_API int setMessageWaiting(int waiting);
HANDSET_API int getCFwdAll(void);
HANDSET_API int setCFwdAll(int active);
HANDSET_API int getUnicodeSB(void);
HANDSET_API int setUnicodeSB(int unicode);

/* Templates: at most 16 characters and the zero.  Getters 1 read, 0 not;
 * setters 0 or -1. */
HANDSET_API int SIG3GUI_getDateTemplate(char* dest);
HANDSET_API int SIG3GUI_setDateTemplate(const char* text);
HANDSET_API int SIG3GUI_getTimeTemplate(char* dest);
HANDSET_API int SIG3GUI_setTimeTemplate(const char* text);

/* Primary line: number (24 bytes) and label (40 bytes), both kept
 * zero-terminated; either destination may be null.  Result 0 or -1. */
HANDSET_API int getPrimaryLineNumber(char* number, char* label);
HANDSET_API int setPrimaryLineNumber(const char* number, const char* label);

/* Lines 0..5, 24 bytes each.  Result 0, or -1 for another line (tested before
 * the area is locked) or an unavailable area. */
HANDSET_API int getMultiLineNumber(int line, char* dest);
HANDSET_API int setMultiLineNumber(int line, const char* number);
HANDSET_API int cleanAllLineNumber(void);

/* Servers: name (128 bytes; null empties it), address, port.  Setters 0 or
 * -1; getters (any destination may be null) 1 when both address and port are
 * non-zero; an unavailable area yields address 0 and port 0. */
HANDSET_API int SIG3GUI_setPrimaryOSB(const char* name, int32_t addr, uint16_t port);
HANDSET_API int SIG3GUI_setStandbyOSB(const char* name, int32_t addr, uint16_t port);
HANDSET_API int SIG3GUI_setFBRS(const char* name, int32_t addr, uint16_t port);
HANDSET_API int SIG3GUI_getPrimaryOSB(char* name, int32_t* addr, uint16_t* port);
HANDSET_API int SIG3GUI_getStandbyOSB(char* name, int32_t* addr, uint16_t* port);
HANDSET_API int SIG3GUI_getFBRS(char* name, int32_t* addr, uint16_t* port);

/* "/etc/vcmprebootcode": with readFlag set returns the stored int32, else
 * stores value and returns 0; -1 when the file cannot be opened. */
HANDSET_API int SIG3_LastError(int readFlag, int value);

/* Call lists (list 0..2).  Another list number or an unavailable area gives
 * 0.  Positions count from the oldest entry; CID_NEWEST means the newest. */
HANDSET_API void SIG3GUI_InitCallLogs(const char* directory);
HANDSET_API int SIG3GUI_addToCidList(int list, const CidEntry* entry);
HANDSET_API int SIG3GUI_replaceLastInCidList(int list, const CidEntry* entry);
HANDSET_API int SIG3GUI_updateDurationCidList(int list, const CidEntry* entry);
HANDSET_API int SIG3GUI_removeFromCidList(int list, CidEntry* dest, int position);
HANDSET_API int SIG3GUI_clearCidList(int list);
HANDSET_API int SIG3GUI_getCidFromCidList(int list, CidEntry* dest, int position);
HANDSET_API int SIG3GUI_getCountFromCidList(int list);

/* Called from the newest entry to the oldest with remaining counting down to
 * 0, until it returns 0.  The area stays locked during the walk: a callback
 * must not call the call-list or state accessors. */
typedef int (*CidIterateCallback)(void* context, int list, const CidEntry* entry, int remaining);
HANDSET_API int SIG3GUI_iterateCidList(CidIterateCallback callback, void* context, int list,
                                       int flags);
/* Rewrites the file of every list marked dirty. */
HANDSET_API void SIG3GUI_updateCidListToFlash(void);

/* File helpers.  A line is written at 16 + 245 x line; index is the number
 * written in its first field (-1 for the end line).  Results 1 or 0. */
HANDSET_API int SIG3GUI_WriteCallLogVersion(FILE* fp, int major, int minor);
HANDSET_API int SIG3GUI_WriteCallEntry(FILE* fp, int line, int index, const CidEntry* entry);
/* Entries from the oldest and the end line behind the last one. */
HANDSET_API int SIG3GUI_WriteAllEntries(FILE* fp, const CidList* list);
/* Truncates path and writes version, entries and end line; clears dirty. */
HANDSET_API int SIG3GUI_RewriteCallList(const char* path, CidList* list);
/* Rewrites one entry's line in place (and the end line behind the newest). */
HANDSET_API int SIG3GUI_UpdateCallEntry(const char* path, CidList* list, int position);
/* Field readers of a call-log line: *cursor moves past the field's comma.
 * Numbers skip leading blanks; texts skip leading blanks and keep at most
 * maxChars characters (dest holds maxChars + 1 bytes).  Result 1 or 0. */
HANDSET_API int SIG3GUI_GetNextInt(const char** cursor, int* value);
HANDSET_API int SIG3GUI_GetNextStr(const char** cursor, char* dest, int maxChars);
/* Loads a list from its file; a missing file leaves it empty. */
HANDSET_API int SIG3GUI_InitCallList(const char* path, CidList* list);

/* Events: 1 sent, 0 name not in guiEventTable. */
HANDSET_API int SK_handleEvent(const char* name, const void* data);
HANDSET_API int SK_Notify_LCD_State_Change(int state);
HANDSET_API int PostTspecResponse(int accepted, int value);

/* The capabilities answer (at most 511 characters and the zero); result the
 * characters written. */
HANDSET_API int SIG3GUI_GetDeviceCaps(char* dest);
HANDSET_API int SIG3GUI_IsGetDeviceCaps(const char* text);

HANDSET_END_DECLS

#ifdef __cplusplus
HANDSET_CFG_SIZE(SkEventMsg, 8 + 4 * SK_EVENT_WORDS);
HANDSET_CFG_AT(SkEventMsg, event, 8);
HANDSET_CFG_AT(SkEventMsg, data, 12);
HANDSET_CFG_AT(SkEventMsg, spare, 44);
#endif /* __cplusplus */

#ifdef __cplusplus
#include <cstddef>
static_assert(sizeof(CidEntry) == 228, "CidEntry size");
static_assert(offsetof(CidEntry, name1) == 0 && offsetof(CidEntry, number1) == 40 &&
                  offsetof(CidEntry, name2) == 73 && offsetof(CidEntry, number2) == 113 &&
                  offsetof(CidEntry, name3) == 146 && offsetof(CidEntry, number3) == 186,
              "CidEntry texts");
static_assert(offsetof(CidEntry, month) == 219 && offsetof(CidEntry, day) == 220 &&
                  offsetof(CidEntry, hour) == 221 && offsetof(CidEntry, minute) == 222 &&
                  offsetof(CidEntry, duration) == 224,
              "CidEntry time");
static_assert(sizeof(CidList) == 7312, "CidList size");
static_assert(offsetof(CidList, versionMinor) == 4 && offsetof(CidList, writeSlot) == 8 &&
                  offsetof(CidList, oldestSlot) == 9 && offsetof(CidList, count) == 10 &&
                  offsetof(CidList, capacity) == 11 && offsetof(CidList, dirty) == 12 &&
                  offsetof(CidList, slots) == 16,
              "CidList fields");
static_assert(GVCMP_CID_LISTS + CID_NUM_LISTS * sizeof(CidList) == GVCMP_REGISTER_OK,
              "call lists end where registration begins");
#endif

#endif /* HANDSET_SIGNALLING_H */
