// The three call lists in the signalling area.  Every operation holds the area
// locked for its whole work; the files are rewritten only on request
// (SIG3GUI_updateCidListToFlash), except that clearing a list marks its file
// empty at once.
#include <string.h>

#include <mutex>
#include <string>

#include "calllog_internal.h"
#include "shmarea_internal.h"

namespace handset::calllog {
namespace {

// Indexed by list number; filePath does no range check, so every caller here passes either a list
// that validList accepted or a loop counter below CID_NUM_LISTS.
constexpr const char* kFileNames[CID_NUM_LISTS] = {CID_MISSED_FILE, CID_PLACED_FILE,
                                                   CID_RECEIVED_FILE};

std::mutex gDirMutex;
// Replaced by SIG3GUI_InitCallLogs and read only through filePath, which copies it under the
// mutex.
std::string gDirectory = "/etc/";  // guarded by gDirMutex

// Holds the area locked and gives access to one of its lists.
class ListAccess {
  public:
    explicit ListAccess(int list) : area_(kVcmpArea), list_(list) {}
    explicit operator bool() const { return static_cast<bool>(area_); }
    CidList& list() const {
        // List records lie back to back from GVCMP_CID_LISTS, so list 2 starts two CidList sizes
        // past list 0; there is no range check here, which is why callers run validList first.
        return *reinterpret_cast<CidList*>(area_.data() + GVCMP_CID_LISTS +
                                           list_ * sizeof(CidList));
    }

  private:
    // The area stays locked for as long as the ListAccess lives, so each exported call below does
    // all of its work under one lock.
    LockedArea area_;
    int list_;
};

bool validList(int list) {
    return list >= 0 && list < CID_NUM_LISTS;
}

// Position to index, or -1 when out of range.
int resolve(const CidList& l, int position) {
    // Example: with count 5, CID_NEWEST gives 4, position 4 stays 4 and position 5 gives -1; on an
    // empty list CID_NEWEST becomes -1, which is then rejected.
    int count = countOf(l);
    if (position == CID_NEWEST) position = count - 1;
    return position >= 0 && position < count ? position : -1;
}

// Seconds and duration are not compared, so an entry whose duration has since changed still
// matches its earlier record.
bool sameTime(const CidEntry& a, const CidEntry& b) {
    return a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute;
}

// The comparison is bounded by the field size, so a field the writer left unterminated is never
// read past.
bool sameText(const char* a, const char* b, size_t size) {
    return strncmp(a, b, size) == 0;
}

// The number an entry is known by: number 2 when it has one, else number 1.
const char* keyNumber(const CidEntry& e) {
    return e.number2[0] != '\0' ? e.number2 : e.number1;
}

}  // namespace

void append(CidList& l, const CidEntry& e) {
    // writeSlot is brought back into range first, because other processes also write the area.
    l.writeSlot %= CID_SLOTS;
    l.slots[l.writeSlot] = e;
    // When the list is full, count stays at CID_CAPACITY and oldestSlot moves on by one, so
    // position 0 becomes the entry that was second oldest.
    if (countOf(l) < CID_CAPACITY) {
        l.count = static_cast<uint8_t>(countOf(l) + 1);
    } else {
        l.count = CID_CAPACITY;
        l.oldestSlot = static_cast<uint8_t>((l.oldestSlot + 1) % CID_SLOTS);
    }
    l.writeSlot = static_cast<uint8_t>((l.writeSlot + 1) % CID_SLOTS);
    // The change reaches the file only when SIG3GUI_updateCidListToFlash sees this flag.
    l.dirty = 1;
}

std::string filePath(int list) {
    std::lock_guard lock(gDirMutex);
    return gDirectory + kFileNames[list];
}

}  // namespace handset::calllog

using namespace handset::calllog;

extern "C" {

// The directory is joined to the file name with nothing in between, so it must end in its own
// separator; a null directory restores "/etc/".
HANDSET_API void SIG3GUI_InitCallLogs(const char* directory) {
    {
        std::lock_guard lock(gDirMutex);
        gDirectory = directory != nullptr ? directory : "/etc/";
    }
    // SIG3GUI_InitCallList zeroes each record before reading its file; if a lock fails, the loop
    // returns and the later lists are left as they were.
    for (int list = 0; list < CID_NUM_LISTS; ++list) {
        ListAccess a(list);
        if (!a) return;
        SIG3GUI_InitCallList(filePath(list).c_str(), &a.list());
    }
}

HANDSET_API int SIG3GUI_addToCidList(int list, const CidEntry* entry) {
    if (!validList(list) || entry == nullptr) return 0;
    ListAccess a(list);
    if (!a) return 0;
    append(a.list(), *entry);
    return 1;
}

HANDSET_API int SIG3GUI_replaceLastInCidList(int list, const CidEntry* entry) {
    if (!validList(list) || entry == nullptr) return 0;
    ListAccess a(list);
    if (!a) return 0;
    CidList& l = a.list();
    // Overwrites the newest entry in place without changing the count; an empty list returns 0.
    int newest = resolve(l, CID_NEWEST);
    if (newest < 0) return 0;
    at(l, newest) = *entry;
    l.dirty = 1;
    return 1;
}

HANDSET_API int SIG3GUI_updateDurationCidList(int list, const CidEntry* entry) {
    if (!validList(list) || entry == nullptr) return 0;
    ListAccess a(list);
    if (!a) return 0;
    CidList& l = a.list();
    // The search runs from newest to oldest and updates only the first entry whose time and all
    // three numbers match.
    for (int pos = countOf(l) - 1; pos >= 0; --pos) {
        CidEntry& e = at(l, pos);
        if (sameTime(e, *entry) && sameText(e.number1, entry->number1, CID_NUMBER_SIZE) &&
            sameText(e.number2, entry->number2, CID_NUMBER_SIZE) &&
            sameText(e.number3, entry->number3, CID_NUMBER_SIZE)) {
            e.duration = entry->duration;
            l.dirty = 1;
            break;
        }
    }
    return 0;
}

HANDSET_API int SIG3GUI_removeFromCidList(int list, CidEntry* dest, int position) {
    if (!validList(list)) return 0;
    // dest is zeroed before anything can fail, so on a 0 result the caller holds an all-zero
    // entry.
    if (dest != nullptr) memset(dest, 0, sizeof(*dest));
    ListAccess a(list);
    if (!a) return 0;
    CidList& l = a.list();
    int pos = resolve(l, position);
    if (pos < 0) return 0;
    if (dest != nullptr) *dest = at(l, pos);
    int count = countOf(l);
    // Example: with count 3 and pos 0, entries 1 and 2 move down to positions 0 and 1, and the
    // newest slot is freed; writeSlot then steps back onto that slot.
    for (int i = pos; i + 1 < count; ++i) at(l, i) = at(l, i + 1);
    l.writeSlot = static_cast<uint8_t>((l.writeSlot + CID_SLOTS - 1) % CID_SLOTS);
    l.count = static_cast<uint8_t>(count - 1);
    l.dirty = 1;
    return 1;
}

HANDSET_API int SIG3GUI_clearCidList(int list) {
    if (!validList(list)) return 0;
    ListAccess a(list);
    if (!a) return 0;
    CidList& l = a.list();
    if (countOf(l) == 0) return 0;
    l.count = 0;
    // Setting oldestSlot to writeSlot makes the next append land at position 0; an already empty
    // list returns 0 without touching the file.
    l.oldestSlot = l.writeSlot;
    // The file is emptied at once by writing the end line over its first entry line; dirty is not
    // set here.
    writeEndLineFirst(filePath(list), l);
    return 1;
}

HANDSET_API int SIG3GUI_getCidFromCidList(int list, CidEntry* dest, int position) {
    if (!validList(list) || dest == nullptr) return 0;
    memset(dest, 0, sizeof(*dest));
    ListAccess a(list);
    if (!a) return 0;
    int pos = resolve(a.list(), position);
    if (pos < 0) return 0;
    *dest = at(a.list(), pos);
    return 1;
}

HANDSET_API int SIG3GUI_getCountFromCidList(int list) {
    if (!validList(list)) return 0;
    ListAccess a(list);
    return a ? countOf(a.list()) : 0;
}

HANDSET_API int SIG3GUI_iterateCidList(CidIterateCallback callback, void* context, int list,
                                       int flags) {
    if (callback == nullptr || !validList(list)) return 0;
    ListAccess a(list);
    if (!a) return 0;
    const CidList& l = a.list();
    // The walk is chosen first: "remaining" counts the entries still to come,
    // not the skipped ones.
    int walk[CID_SLOTS];
    int n = 0;
    for (int pos = countOf(l) - 1; pos >= 0; --pos) {
        // With CID_ITER_UNIQUE, an entry is skipped when a newer one has the same key number.
        // Example: numbers A, B, A from oldest to newest give a walk of positions 2 and 1, with
        // remaining counts 1 and 0.
        if (flags & CID_ITER_UNIQUE) {
            bool repeated = false;
            for (int newer = pos + 1; newer < countOf(l) && !repeated; ++newer)
                repeated =
                    sameText(keyNumber(at(l, newer)), keyNumber(at(l, pos)), CID_NUMBER_SIZE);
            if (repeated) continue;
        }
        walk[n++] = pos;
    }
    // A callback that returns 0 ends the walk early; the result is still 1.
    for (int i = 0; i < n; ++i)
        if (callback(context, list, &at(l, walk[i]), n - 1 - i) == 0) break;
    return 1;
}

// Only lists marked dirty are rewritten, and the rewrite clears the flag; a failed lock returns at
// once and skips the remaining lists.
HANDSET_API void SIG3GUI_updateCidListToFlash(void) {
    for (int list = 0; list < CID_NUM_LISTS; ++list) {
        ListAccess a(list);
        if (!a) return;
        if (a.list().dirty) SIG3GUI_RewriteCallList(filePath(list).c_str(), &a.list());
    }
}

}  // extern "C"
