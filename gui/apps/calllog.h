// The call-log application ("skclog"): missed, received and placed calls,
// and the directory services.  Its request handler is callLogApp
// (ui/modules.h).
#pragma once

#include <string>

struct List;

int callLogHandler(List* request);
// The logs menu; fromBasic 1 when opened from the idle screen.
void callLogShowMenu(int fromBasic);
// One list (0 missed, 1 placed, 2 received, as the signalling process numbers them).
void callLogShowList(int list);
// Acts on the entry at position of the list as the request's reason says.
int callLogEntryAction(List* request, const char* event, int list, int position);
// The time column's format: the time template, a blank and the date
// template without its year.
std::string callLogDateFormat();
// Suspended behind another application (the main list asks while drawing).
bool callLogSuspended();
