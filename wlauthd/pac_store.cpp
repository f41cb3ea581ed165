/*
 * Keeps EAP-FAST PACs in a singly linked queue in most-recently-used order and mirrors that queue
 * to a file of TLV records. A look-up loads the file when the queue is empty, moves a hit to the
 * head and marks the queue changed. An insert at the head evicts the tail once the limit is
 * reached, and a delete unlinks and frees. The public wrappers FindCachedPac, CachePac and
 * FreePacData each end by rewriting the whole file when the changed flag is set, and only a
 * successful write clears it. All state is the file-level queue and path, with no lock.
 */
#include "pac_store.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "handset/cxx/replace_file.h"

// When false, debug and both dump functions print nothing.
bool g_bPacStoreVerbose = false;

namespace {

// count is kept in step with the links by the insert and by dropElement; changed is set by every
// change of membership or order and cleared only by a successful file write.
struct PacQueue {
    PAC_Q_ELEMENT* head = nullptr;
    int count = 0;
    uint8_t changed = 0;
};
PacQueue gQueue;
// SetPacStorePath replaces this; a null path restores the default.
std::string gPath = kPacFile;

// The outer TLV type that wraps one PAC's fields; outer TLVs of any other type are skipped on
// reading.
constexpr uint16_t kRecordType = 1;
enum : uint16_t {
    kTlvIdentity = 1,
    kTlvAId = 2,
    kTlvPac = 3,
    kTlvExpiration = 4,
    kTlvAuthResult = 5,
    kTlvIncomplete = 6
};
// Every TLV begins with a 2-byte type and a 2-byte length, both little-endian.
constexpr size_t kTlvHead = 4;

void debug(const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Each message starts on a new line, prefixed with the calling function and line.
void debug(const char* function, int line, const char* format, ...) {
    if (!g_bPacStoreVerbose) return;
    printf("\n%s:%d: ", function, line);
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
}
#define PAC_DEBUG(...) debug(__func__, __LINE__, __VA_ARGS__)

// Little-endian: the bytes {0x34, 0x12} give 0x1234.
uint16_t get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
// Assembled unsigned and then cast, so four 0xFF bytes give -1.
int32_t get32(const uint8_t* p) {
    return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                                uint32_t(p[3]) << 24);
}
void put32(uint8_t* p, int32_t value) {
    const auto v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Lengths must be equal; two empty A-IDs match even when both pointers are null, because memcmp is
// then skipped.
bool sameAId(const uint8_t* a, uint32_t aLength, const uint8_t* b, uint32_t bLength) {
    return aLength == bLength && (aLength == 0 || memcmp(a, b, aLength) == 0);
}
// Two nulls match; a null and a text never do.
bool sameIdentity(const char* a, const char* b) {
    return (!a && !b) || (a && b && strcmp(a, b) == 0);
}

// A copy of length bytes (none for none); false when it cannot be made.
bool copyBytes(uint8_t** out, const uint8_t* data, uint32_t length) {
    *out = nullptr;
    // A null or empty source is not a failure: out stays null, and callers then store a zero
    // length.
    if (!data || length == 0) return true;
    *out = static_cast<uint8_t*>(malloc(length));
    if (!*out) return false;
    memcpy(*out, data, length);
    return true;
}

// Frees the element and its PAC; the caller has unlinked it.
void dropElement(PAC_Q_ELEMENT* element) {
    wlanSecurityDestroyPacData(element->pPacData);
    free(element);
    // Every unlinking path ends here, so count and changed stay consistent with the links.
    gQueue.changed = 1;
    --gQueue.count;
}

// link is the pointer that holds the element (the head or a predecessor's pNext), so the element
// is removed without tracking a previous node.
void unlinkAndDrop(PAC_Q_ELEMENT** link) {
    PAC_Q_ELEMENT* element = *link;
    *link = element->pNext;
    dropElement(element);
}

// The whole queue is rewritten; on failure changed stays set, so the next wrapper call tries
// again.
void writeIfChanged() {
    if (!gQueue.changed) return;
    const int result = wlanSecurityWritePacsFile(gPath.c_str());
    if (result != 0) PAC_DEBUG("Writing PACS to storage failed = %d", result);
}

}  // namespace

void wlanSecurityDumpHex(const uint8_t* data, size_t length) {
    // The dump uses this for A-IDs only; PAC bytes are never passed here.
    if (!g_bPacStoreVerbose || !data) return;
    for (size_t i = 0; i < length; ++i) printf("%02x", data[i]);
}

// Prints identity, A-ID, expiration, result and attempt count for each element; the PAC bytes are
// left out.
void wlanSecurityDumpPACQ() {
    if (!g_bPacStoreVerbose) return;
    PAC_DEBUG("pac Q count = %d", gQueue.count);
    int number = 0;
    for (const PAC_Q_ELEMENT* e = gQueue.head; e; e = e->pNext) {
        const PACDATA* p = e->pPacData;
        PAC_DEBUG("PAC %d: identity = %s, A-ID = ", ++number,
                  p->pszIdentity ? p->pszIdentity : "(none)");
        wlanSecurityDumpHex(p->pA_ID, p->nA_IDLength);
        printf(", expiration = %d, auth result = %d, incomplete attempts = %d", p->tExpiration,
               p->nAuthResult, p->nIncompleteAttempts);
    }
}

void wlanSecurityDestroyPacData(PACDATA* pac) {
    if (!pac) return;
    free(pac->pszIdentity);
    free(pac->pA_ID);
    // Only the PAC bytes are zeroed before being freed; identity and A-ID are freed as they are.
    if (pac->pPac) explicit_bzero(pac->pPac, pac->nPacLength);
    free(pac->pPac);
    free(pac);
}

PACDATA* wlanSecurityFindPacInQ(const char* identity, const uint8_t* aId, uint32_t aIdLength) {
    PAC_DEBUG("Checking for PAC Q");
    // An empty queue is taken as not yet loaded; if the file cannot be read, null is returned with
    // the queue still empty, so the next look-up tries the file again.
    if (!gQueue.head) {
        PAC_DEBUG("PACs not in memory, read from file...");
        if (wlanSecurityReadPacTLVs() != 0) return nullptr;
    }
    // link walks the pointer to each element, so a hit can be unlinked in place.
    for (PAC_Q_ELEMENT **link = &gQueue.head, *e; (e = *link); link = &e->pNext) {
        PACDATA* p = e->pPacData;
        // Entries without PAC bytes never match.
        if (!p->pPac || p->nPacLength == 0) continue;
        if (!sameAId(p->pA_ID, p->nA_IDLength, aId, aIdLength)) continue;
        // A stored PAC without identity matches any requested identity; one with an identity needs
        // an equal request, so a null request does not match it.
        if (p->pszIdentity && !sameIdentity(p->pszIdentity, identity)) continue;
        PAC_DEBUG("Found the target PAC");
        // A hit anywhere but the head is moved to the head, so the tail is always the least
        // recently used one and is what the insert evicts; a hit already at the head leaves
        // changed alone and causes no write.
        if (link != &gQueue.head) {
            *link = e->pNext;
            e->pNext = gQueue.head;
            gQueue.head = e;
            gQueue.changed = 1;
        }
        return p;
    }
    return nullptr;
}

// The first pass matches by pointer; the second matches by A-ID and identity, where unlike the
// look-up a null identity equals only a null identity. When neither pass finds an element, nothing
// changes.
void wlanSecurityDeletePacInQ(PACDATA* pac) {
    if (!pac) return;
    // The element holding this very PAC; else the first of equal identity
    // and A-ID.
    for (PAC_Q_ELEMENT** link = &gQueue.head; *link; link = &(*link)->pNext)
        if ((*link)->pPacData == pac) return unlinkAndDrop(link);
    for (PAC_Q_ELEMENT** link = &gQueue.head; *link; link = &(*link)->pNext) {
        const PACDATA* p = (*link)->pPacData;
        if (sameAId(p->pA_ID, p->nA_IDLength, pac->pA_ID, pac->nA_IDLength) &&
            sameIdentity(p->pszIdentity, pac->pszIdentity))
            return unlinkAndDrop(link);
    }
}

int wlanSecurityInsertNewPacInQ(PACDATA* pac, bool atHead) {
    // The element is allocated before any eviction, so a failed allocation leaves the queue
    // untouched and the caller still owns pac.
    auto* element = static_cast<PAC_Q_ELEMENT*>(calloc(1, sizeof(PAC_Q_ELEMENT)));
    if (!element) {
        PAC_DEBUG("Failed to calloc PAC_Q_ELEMENT");
        return -1;
    }
    element->pPacData = pac;
    // With count at the limit the queue is non-empty, so the walk reaches the last (least recently
    // used) element and drops it; count never exceeds kPacQLimit.
    if (gQueue.count >= kPacQLimit) {
        PAC_DEBUG("Exceeded PAC Q limit");
        PAC_DEBUG("pac Q count = %d", gQueue.count);
        PAC_DEBUG("pac Q limit = %d", kPacQLimit);
        PAC_DEBUG("Removing oldest/last element");
        PAC_Q_ELEMENT** link = &gQueue.head;
        while ((*link)->pNext) link = &(*link)->pNext;
        unlinkAndDrop(link);
    }
    // CachePac inserts at the head and marks the queue changed; loading appends at the tail in
    // file order without marking it, because the file already holds those records.
    if (atHead) {
        element->pNext = gQueue.head;
        gQueue.head = element;
        gQueue.changed = 1;
    } else {
        PAC_Q_ELEMENT** link = &gQueue.head;
        while (*link) link = &(*link)->pNext;
        *link = element;
    }
    ++gQueue.count;
    return 0;
}

// The returned PACDATA stays owned by the queue; a move to the front is written out before
// returning.
PACDATA* FindCachedPac(const char* identity, const uint8_t* aId, uint32_t aIdLength) {
    PACDATA* pac = wlanSecurityFindPacInQ(identity, aId, aIdLength);
    writeIfChanged();
    wlanSecurityDumpPACQ();
    return pac;
}

void CachePac(const char* identity, const uint8_t* aId, uint32_t aIdLength, const uint8_t* pac,
              uint32_t pacLength, int32_t expiration) {
    // An existing PAC for this identity and A-ID, including one stored without identity, is
    // deleted so the new one replaces it; the look-up may also load the file first.
    if (PACDATA* old = wlanSecurityFindPacInQ(identity, aId, aIdLength))
        wlanSecurityDeletePacInQ(old);
    auto* data = static_cast<PACDATA*>(calloc(1, sizeof(PACDATA)));
    bool ok = data != nullptr;
    // A null identity stays null, giving a PAC that matches any identity.
    if (ok && identity) ok = (data->pszIdentity = strdup(identity)) != nullptr;
    ok = ok && copyBytes(&data->pA_ID, aId, aIdLength) && copyBytes(&data->pPac, pac, pacLength);
    // A PAC deleted above is already gone, so the file is still rewritten to record that removal.
    if (!ok) {
        PAC_DEBUG("Failed to calloc PACDATA in CachePac");
        wlanSecurityDestroyPacData(data);
        writeIfChanged();
        return;
    }
    // The lengths are set to zero when a copy was skipped for null or empty input, so each pointer
    // and its length agree.
    data->nA_IDLength = data->pA_ID ? aIdLength : 0;
    data->nPacLength = data->pPac ? pacLength : 0;
    data->tExpiration = expiration;
    // On failure the new record is freed; the queue keeps only the removal of the old one.
    if (wlanSecurityInsertNewPacInQ(data, true) != 0) wlanSecurityDestroyPacData(data);
    writeIfChanged();
    wlanSecurityDumpPACQ();
}

// Frees the queue's element, which is pac itself when the queue holds it, else the first equal
// one; the caller must not use a pointer taken from the queue afterwards.
void FreePacData(PACDATA* pac) {
    wlanSecurityDeletePacInQ(pac);
    writeIfChanged();
    wlanSecurityDumpPACQ();
}

// Example: type 2 with a 3-byte value writes 02 00 03 00 and then the 3 bytes, returning 7.
size_t wlanSecurityWriteTLVFields(uint8_t* out, uint16_t type, const void* value, uint16_t length) {
    put16(out, type);
    put16(out + 2, length);
    if (length) memcpy(out + kTlvHead, value, length);
    return kTlvHead + length;
}

// fields counts identity (when present), A-ID, PAC and three 4-byte integers (3 × 8 = 24).
// Example: identity "ab", a 16-byte A-ID and a 100-byte PAC give 6 + 20 + 104 + 24 = 154 field
// bytes, 158 with the record head.
size_t wlanSecurityWritePacTLVs(const PACDATA* pac, uint8_t* out, size_t room) {
    const size_t identity = pac->pszIdentity ? strlen(pac->pszIdentity) : 0;
    const size_t fields = (pac->pszIdentity ? kTlvHead + identity : 0) + kTlvHead +
                          pac->nA_IDLength + kTlvHead + pac->nPacLength + 3 * (kTlvHead + 4);
    // The fields must fit in the record's 16-bit length as well as in room; when either does not
    // hold, nothing is written and 0 is returned.
    if (kTlvHead + fields > room || fields > UINT16_MAX) return 0;
    // The record head goes first with length 0 and is patched once the fields are written.
    size_t at = wlanSecurityWriteTLVFields(out, kRecordType, nullptr, 0);
    if (pac->pszIdentity)
        at += wlanSecurityWriteTLVFields(out + at, kTlvIdentity, pac->pszIdentity,
                                         static_cast<uint16_t>(identity));
    at += wlanSecurityWriteTLVFields(out + at, kTlvAId, pac->pA_ID,
                                     static_cast<uint16_t>(pac->nA_IDLength));
    at += wlanSecurityWriteTLVFields(out + at, kTlvPac, pac->pPac,
                                     static_cast<uint16_t>(pac->nPacLength));
    uint8_t value[4];
    put32(value, pac->tExpiration);
    at += wlanSecurityWriteTLVFields(out + at, kTlvExpiration, value, 4);
    put32(value, pac->nAuthResult);
    at += wlanSecurityWriteTLVFields(out + at, kTlvAuthResult, value, 4);
    put32(value, pac->nIncompleteAttempts);
    at += wlanSecurityWriteTLVFields(out + at, kTlvIncomplete, value, 4);
    // at - kTlvHead equals fields here.
    put16(out + 2, static_cast<uint16_t>(at - kTlvHead));
    return at;
}

int wlanSecurityWritePacsFile(const char* path) {
    // A fixed buffer of kPacFileBuffer bytes bounds the file size.
    auto* buffer = static_cast<uint8_t*>(calloc(1, kPacFileBuffer));
    if (!buffer) return -1;
    // Whole records from the head while they fit; the rest stay in memory.
    size_t used = 0;
    for (const PAC_Q_ELEMENT* e = gQueue.head; e; e = e->pNext) {
        const size_t n =
            wlanSecurityWritePacTLVs(e->pPacData, buffer + used, kPacFileBuffer - used);
        // The first record that does not fit ends the file, even when later ones are smaller, so
        // the file keeps the queue's order from the most recent.
        if (n == 0) break;
        used += n;
    }
    // A new file beside the old one, renamed over it once on disk: a failure
    // or a power loss leaves the old file whole.
    const int result = handset::cxx::replaceFile(path, ".new", buffer, used, 0600);
    // Only the used bytes held PAC data; the rest of the zero-filled buffer was never written.
    explicit_bzero(buffer, used);
    free(buffer);
    // Only a successful write clears changed.
    if (result == 0) gQueue.changed = 0;
    return result;
}

// The size comes from seeking to the end; an empty file counts as a failure.
int wlanSecurityReadPacsFile(const char* path, uint8_t** content, size_t* size) {
    *content = nullptr;
    *size = 0;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const off_t end = lseek(fd, 0, SEEK_END);
    if (end <= 0 || lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        return -1;
    }
    auto* data = static_cast<uint8_t*>(malloc(static_cast<size_t>(end)));
    size_t got = 0;
    while (data && got < static_cast<size_t>(end)) {
        const ssize_t n = read(fd, data + got, static_cast<size_t>(end) - got);
        // Interrupted reads are retried; a zero or failed read ends the loop, and a short total
        // then fails the whole read.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (!data || got != static_cast<size_t>(end)) {
        // The partial content may hold PAC bytes, so it is zeroed before it is freed.
        if (data) explicit_bzero(data, got);
        free(data);
        return -1;
    }
    *content = data;
    *size = got;
    return 0;
}

namespace {

// The fields of one record (at most length bytes, all inside the content):
// a PACDATA when at least one known field was read, else none.
PACDATA* readRecord(const uint8_t* fields, size_t length) {
    auto* pac = static_cast<PACDATA*>(calloc(1, sizeof(PACDATA)));
    if (!pac) return nullptr;
    bool known = false;
    // Reading stops at the first field whose length runs past the record or whose type is outside
    // 1 to 6; fields read before it are kept.
    for (size_t at = 0; at + kTlvHead <= length;) {
        const uint16_t type = get16(fields + at);
        const uint16_t n = get16(fields + at + 2);
        const uint8_t* value = fields + at + kTlvHead;
        if (n > length - at - kTlvHead || type < kTlvIdentity || type > kTlvIncomplete) break;
        at += kTlvHead + n;
        bool ok = true;
        switch (type) {
            case kTlvIdentity:
                // A repeated field replaces the earlier value, so the last one wins.
                free(pac->pszIdentity);
                // strndup stops at n bytes or an earlier NUL and adds a terminator.
                ok = (pac->pszIdentity = strndup(reinterpret_cast<const char*>(value), n));
                break;
            case kTlvAId:
                free(pac->pA_ID);
                ok = copyBytes(&pac->pA_ID, value, n);
                // An empty A-ID leaves the pointer null and the length 0.
                pac->nA_IDLength = pac->pA_ID ? n : 0;
                break;
            case kTlvPac:
                if (pac->pPac) explicit_bzero(pac->pPac, pac->nPacLength);
                free(pac->pPac);
                ok = copyBytes(&pac->pPac, value, n);
                pac->nPacLength = pac->pPac ? n : 0;
                break;
            default:
                // continue skips the known mark below, so a record made only of such fields yields
                // nothing.
                if (n != 4) continue;  // a value of another width says nothing
                (type == kTlvExpiration   ? pac->tExpiration
                 : type == kTlvAuthResult ? pac->nAuthResult
                                          : pac->nIncompleteAttempts) = get32(value);
                break;
        }
        // A failed copy discards the whole record.
        if (!ok) {
            wlanSecurityDestroyPacData(pac);
            return nullptr;
        }
        known = true;
    }
    // Integer fields alone count as known, so a record may come back without A-ID or PAC; the
    // look-up never matches it.
    if (known) return pac;
    wlanSecurityDestroyPacData(pac);
    return nullptr;
}

}  // namespace

// Appends records at the tail in file order, so the queue's order equals the file's; beyond the
// limit each further record displaces the current tail.
int wlanSecurityReadPacTLVs() {
    uint8_t* content = nullptr;
    size_t size = 0;
    if (wlanSecurityReadPacsFile(gPath.c_str(), &content, &size) != 0) return -1;
    size_t at = 0;
    // More than a head's worth must remain, so exactly 4 trailing bytes are not read as a record.
    while (size - at > kTlvHead) {
        const uint16_t type = get16(content + at);
        const size_t length = get16(content + at + 2);
        // Fields running past the end of the file end with it.
        const size_t inFile = std::min(length, size - at - kTlvHead);
        // Outer TLVs of other types and empty records are skipped.
        if (type == kRecordType && length > 0) {
            if (PACDATA* pac = readRecord(content + at + kTlvHead, inFile))
                if (wlanSecurityInsertNewPacInQ(pac, false) != 0) wlanSecurityDestroyPacData(pac);
        }
        // A record reaching or passing the end is the last one; this also keeps at from passing
        // size, so size - at never wraps.
        if (length + kTlvHead >= size - at) break;
        at += length + kTlvHead;
    }
    PAC_DEBUG("No more PACs found");
    explicit_bzero(content, size);
    free(content);
    // Returns 0 even when no record was usable; the queue may then stay empty, and the next
    // look-up reads the file again.
    return 0;
}

const PAC_Q_ELEMENT* PacQueueHead() {
    return gQueue.head;
}

int PacQueueCount() {
    return gQueue.count;
}

bool PacQueueChanged() {
    return gQueue.changed != 0;
}

// The queue in memory is kept; only the next read or write uses the new path.
void SetPacStorePath(const char* path) {
    gPath = path ? path : kPacFile;
}

// Frees every element without writing; dropping sets changed, and the reset then clears it
// together with head and count, so the next look-up reads the file.
void ForgetPacQueue() {
    while (gQueue.head) unlinkAndDrop(&gQueue.head);
    gQueue = PacQueue{};
}
