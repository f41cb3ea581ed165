// Call lists inside the library: ring arithmetic on a CidList record and the
// process's call-log file names.
#pragma once

#include <string>

#include "handset/signalling.h"

namespace handset::calllog {

// Slot of the entry at position pos (0 = oldest).
inline CidEntry& at(CidList& l, int pos) {
    return l.slots[(l.oldestSlot + pos) % CID_SLOTS];
}
inline const CidEntry& at(const CidList& l, int pos) {
    return l.slots[(l.oldestSlot + pos) % CID_SLOTS];
}

// The count as a usable number: the area is written by other processes.
inline int countOf(const CidList& l) {
    return l.count > CID_CAPACITY ? CID_CAPACITY : l.count;
}

// Appends at the write slot, dropping the oldest entry of a full list.
void append(CidList& l, const CidEntry& e);

// The path of list's file in the directory the logs were loaded from
// ("/etc/" until SIG3GUI_InitCallLogs names another).
std::string filePath(int list);

// Writes the end line (index -1, from the slot-0 entry) over line 0 at once.
void writeEndLineFirst(const std::string& path, CidList& l);

}  // namespace handset::calllog
