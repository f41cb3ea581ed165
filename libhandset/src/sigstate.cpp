// Typed accessors of the signalling area.  Single words and texts go through
// getStructVal/setStructVal; fields read or written together hold the area
// locked and mapped.
#include <fcntl.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include "handset/signalling.h"
#include "shmarea_internal.h"

using handset::kVcmpArea;
using handset::LockedArea;

namespace {

// Each call takes the lock for this one 4-byte copy only. failure is the caller's sentinel, so a
// stored value equal to it looks the same as a failed access.
int getWord(int offset, int failure) {
    int32_t value = 0;
    if (getStructVal(kVcmpArea.shmkey, kVcmpArea.size, kVcmpArea.semkey, 1, 0, SHM_KIND_INT, offset,
                     &value) != 0)
        return failure;
    return value;
}

// Returns 0 on success and -1 when the area or its semaphore cannot be reached or the lock fails.
int setWord(int offset, int value) {
    int32_t v = value;
    return setStructVal(kVcmpArea.shmkey, kVcmpArea.size, kVcmpArea.semkey, 1, 0, SHM_KIND_INT,
                        offset, &v);
}

// Stores text (null = empty) as at most size - 1 characters and the zero, so
// the field always reads back terminated.
void putText(unsigned char* field, size_t size, const char* text) {
    // Zeroing first leaves the terminator in place. For example, size 16 with a 20-character text
    // stores 15 characters and byte 15 stays 0. A null text leaves the field empty.
    memset(field, 0, size);
    if (text != nullptr) memcpy(field, text, strnlen(text, size - 1));
}

// Copies a field out terminated, whatever the writer left in it.
void takeText(char* dest, const unsigned char* field, size_t size) {
    // dest must hold size bytes. The copy stops at the first zero or after size - 1 characters. A
    // full 16-byte field with no zero therefore yields 15 characters plus a terminator.
    if (dest == nullptr) return;
    size_t n = strnlen(reinterpret_cast<const char*>(field), size - 1);
    memcpy(dest, field, n);
    dest[n] = '\0';
}

// The zero-filled buffer limits the text to GVCMP_TEMPLATE_SIZE - 1 characters plus a zero.
// setStructVal's text write then copies up to and including that zero, and by itself would only
// clip at the end of the area. Returns 0 or -1.
int setTemplate(int offset, const char* text) {
    char buf[GVCMP_TEMPLATE_SIZE] = {};
    if (text != nullptr) memcpy(buf, text, strnlen(text, GVCMP_TEMPLATE_SIZE - 1));
    return setStructVal(kVcmpArea.shmkey, kVcmpArea.size, kVcmpArea.semkey, 1, 0, SHM_KIND_TEXT,
                        offset, buf);
}

// Unlike setTemplate, this returns 1 on success and 0 on failure. dest needs GVCMP_TEMPLATE_SIZE
// bytes.
int getTemplate(int offset, char* dest) {
    if (dest == nullptr) return 0;
    LockedArea area(kVcmpArea);
    if (!area) return 0;
    takeText(dest, area.data() + offset, GVCMP_TEMPLATE_SIZE);
    return 1;
}

// Holds the offsets, within the signalling area, of one server's address word, port and name
// field.
struct Server {
    int addr;
    int port;
    int name;
};
// The three names sit back to back. Primary starts at GVCMP_SERVER_NAMES, standby one
// GVCMP_SERVER_NAME_SIZE later, and FBRS two later.
constexpr Server kPrimary{GVCMP_PRIMARY_OSB_ADDR, GVCMP_PRIMARY_OSB_PORT, GVCMP_SERVER_NAMES};
constexpr Server kStandby{GVCMP_STANDBY_OSB_ADDR, GVCMP_STANDBY_OSB_PORT,
                          GVCMP_SERVER_NAMES + GVCMP_SERVER_NAME_SIZE};
constexpr Server kFbrs{GVCMP_FBRS_ADDR, GVCMP_FBRS_PORT,
                       GVCMP_SERVER_NAMES + 2 * GVCMP_SERVER_NAME_SIZE};

// All three fields are written under one lock, so a locked reader always sees a matching name,
// address and port. Address and port are stored as the caller's raw bytes, with no byte-order
// change here.
int setServer(const Server& s, const char* name, int32_t addr, uint16_t port) {
    LockedArea area(kVcmpArea);
    if (!area) return -1;
    unsigned char* block = area.data();
    putText(block + s.name, GVCMP_SERVER_NAME_SIZE, name);
    memcpy(block + s.addr, &addr, sizeof(addr));
    memcpy(block + s.port, &port, sizeof(port));
    return 0;
}

// Outputs are filled after the inner block has released the lock. If the area cannot be locked,
// addr and port come back as 0 and name is untouched.
int getServer(const Server& s, char* name, int32_t* addr, uint16_t* port) {
    int32_t a = 0;
    uint16_t p = 0;
    {
        LockedArea area(kVcmpArea);
        if (area) {
            const unsigned char* block = area.data();
            memcpy(&a, block + s.addr, sizeof(a));
            memcpy(&p, block + s.port, sizeof(p));
            takeText(name, block + s.name, GVCMP_SERVER_NAME_SIZE);
        }
    }
    if (addr != nullptr) *addr = a;
    if (port != nullptr) *port = p;
    // Both must be nonzero for 1: an address set with port 0 gives 0.
    return a != 0 && p != 0 ? 1 : 0;
}

}  // namespace

extern "C" {

HANDSET_API int32_t gSig3RegSeq = 0;

// On a failed read, call state, message waiting and unicode fall back to -1, and the other words
// fall back to 0.
HANDSET_API int getCurrentCallState(void) {
    return getWord(GVCMP_CALL_STATE, -1);
}
HANDSET_API int setCurrentCallState(int state) {
    return setWord(GVCMP_CALL_STATE, state);
}
HANDSET_API int SIG3_getRegisterOk(void) {
    return getWord(GVCMP_REGISTER_OK, 0);
}
HANDSET_API int SIG3_setRegisterOk(int ok) {
    return setWord(GVCMP_REGISTER_OK, ok);
}
HANDSET_API int getBasicView(void) {
    return getWord(GVCMP_BASIC_VIEW, 0);
}
HANDSET_API int setBasicView(int view) {
    return setWord(GVCMP_BASIC_VIEW, view);
}
HANDSET_API int getMessageWaiting(void) {
    return getWord(GVCMP_MESSAGE_WAITING, -1);
}
HANDSET_API int setMessageWaiting(int waiting) {
    return setWord(GVCMP_MESSAGE_WAITING, waiting);
}
HANDSET_API int getCFwdAll(void) {
    return getWord(GVCMP_CFWD_ALL, 0);
}
HANDSET_API int setCFwdAll(int active) {
    return setWord(GVCMP_CFWD_ALL, active);
}
HANDSET_API int getUnicodeSB(void) {
    return getWord(GVCMP_UNICODE_SB, -1);
}
HANDSET_API int setUnicodeSB(int unicode) {
    return setWord(GVCMP_UNICODE_SB, unicode);
}

HANDSET_API int SIG3GUI_getDateTemplate(char* dest) {
    return getTemplate(GVCMP_DATE_TEMPLATE, dest);
}
HANDSET_API int SIG3GUI_setDateTemplate(const char* text) {
    return setTemplate(GVCMP_DATE_TEMPLATE, text);
}
HANDSET_API int SIG3GUI_getTimeTemplate(char* dest) {
    return getTemplate(GVCMP_TIME_TEMPLATE, dest);
}
HANDSET_API int SIG3GUI_setTimeTemplate(const char* text) {
    return setTemplate(GVCMP_TIME_TEMPLATE, text);
}

// A null number or label is skipped by takeText. Both fields are read under one lock.
HANDSET_API int getPrimaryLineNumber(char* number, char* label) {
    LockedArea area(kVcmpArea);
    if (!area) return -1;
    takeText(number, area.data() + GVCMP_PRIMARY_LINE_NUMBER, GVCMP_LINE_NUMBER_SIZE);
    takeText(label, area.data() + GVCMP_PRIMARY_LINE_LABEL, GVCMP_LINE_LABEL_SIZE);
    return 0;
}
// A null number or label empties its field instead of leaving the old text.
HANDSET_API int setPrimaryLineNumber(const char* number, const char* label) {
    LockedArea area(kVcmpArea);
    if (!area) return -1;
    putText(area.data() + GVCMP_PRIMARY_LINE_NUMBER, GVCMP_LINE_NUMBER_SIZE, number);
    putText(area.data() + GVCMP_PRIMARY_LINE_LABEL, GVCMP_LINE_LABEL_SIZE, label);
    return 0;
}

HANDSET_API int getMultiLineNumber(int line, char* dest) {
    if (line < 0 || line >= GVCMP_MULTI_LINES || dest == nullptr) return -1;
    LockedArea area(kVcmpArea);
    if (!area) return -1;
    takeText(dest, area.data() + GVCMP_MULTI_LINE_NUMBERS + line * GVCMP_LINE_NUMBER_SIZE,
             GVCMP_LINE_NUMBER_SIZE);
    return 0;
}
HANDSET_API int setMultiLineNumber(int line, const char* number) {
    if (line < 0 || line >= GVCMP_MULTI_LINES) return -1;
    LockedArea area(kVcmpArea);
    if (!area) return -1;
    putText(area.data() + GVCMP_MULTI_LINE_NUMBERS + line * GVCMP_LINE_NUMBER_SIZE,
            GVCMP_LINE_NUMBER_SIZE, number);
    return 0;
}
HANDSET_API int cleanAllLineNumber(void) {
    LockedArea area(kVcmpArea);
    if (!area) return -1;
    // Only the multi-line table is cleared; the primary number and label stay.
    memset(area.data() + GVCMP_MULTI_LINE_NUMBERS, 0, GVCMP_MULTI_LINES * GVCMP_LINE_NUMBER_SIZE);
    return 0;
}

HANDSET_API int SIG3GUI_setPrimaryOSB(const char* name, int32_t addr, uint16_t port) {
    return setServer(kPrimary, name, addr, port);
}
HANDSET_API int SIG3GUI_setStandbyOSB(const char* name, int32_t addr, uint16_t port) {
    return setServer(kStandby, name, addr, port);
}
HANDSET_API int SIG3GUI_setFBRS(const char* name, int32_t addr, uint16_t port) {
    return setServer(kFbrs, name, addr, port);
}
HANDSET_API int SIG3GUI_getPrimaryOSB(char* name, int32_t* addr, uint16_t* port) {
    return getServer(kPrimary, name, addr, port);
}
HANDSET_API int SIG3GUI_getStandbyOSB(char* name, int32_t* addr, uint16_t* port) {
    return getServer(kStandby, name, addr, port);
}
HANDSET_API int SIG3GUI_getFBRS(char* name, int32_t* addr, uint16_t* port) {
    return getServer(kFbrs, name, addr, port);
}

HANDSET_API int SIG3_LastError(int readFlag, int value) {
    // The file is opened, and created if absent, on every call. Only its first four bytes are
    // used.
    int fd = open("/etc/vcmprebootcode", O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        syslog(LOG_DEBUG, "VCMPrebootcode[%d:%d:%d:%d]\n", readFlag, value, 0, -1);
        return -1;
    }
    int32_t stored = 0;
    ssize_t n;
    int result = 0;
    if (readFlag) {
        n = pread(fd, &stored, sizeof(stored), 0);
        // A short read, as from a freshly created empty file, gives 0. Write mode always returns
        // 0, even if pwrite fails.
        result = n == static_cast<ssize_t>(sizeof(stored)) ? stored : 0;
    } else {
        stored = value;
        n = pwrite(fd, &stored, sizeof(stored), 0);
    }
    close(fd);
    // n is the byte count pread or pwrite reported, or -1 on error.
    syslog(LOG_DEBUG, "VCMPrebootcode[%d:%d:%d:%d]\n", readFlag, value, static_cast<int>(n),
           result);
    return result;
}

}  // extern "C"
