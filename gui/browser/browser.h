// The card browser: request texts become parameter dictionaries queued to the
// GUI main loop (record 44), offered to the registered request handlers and,
// last, to the router (application sessions, deck cards, off-board pages).
//
// postRequest may be called from any thread; everything else belongs to the
// GUI main-loop thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "browser/session.h"

struct List;

// Builds a request from `text` (name=value pairs joined by "&amp;") and queues
// it for the GUI main loop.  With a session, `name` (when given) first sets
// that standing parameter (an empty value removes it), and the session's
// standing parameters join the request.  `extra` pairs are added as well.
void postRequest(AppSession* session, const char* text, const char* name = nullptr,
                 const char* value = nullptr, List* extra = nullptr);

// Records 0 to 50 that reach the browser.  For object records (44, 46, 47,
// 48, see isObjectRecord) the value is a handle the dispatcher takes.
void dispatchRecord(int code, int32_t value);

// A request handler takes a request dictionary; non-zero: handled.
using RequestHandler = int (*)(List* request);
void registerHandler(RequestHandler handler);
void unregisterHandler(RequestHandler handler);

// Record callbacks see the records the dispatcher hands to the panes (all
// but 44, 46, 47 and 48) first; non-zero ends the handling.
using RecordCallback = int (*)(void* user, int code, int32_t value);
void addRecordCallback(RecordCallback callback, void* user);

// Parses a card text with `params` as its entity source and shows it; a
// failed parse resets every pane.
void showCard(const char* text, List* params);
// After a card: each pane's done operation; changed panes are redrawn.
void drawPanes();
void browserInit();
bool browserInitialised();

// A new text of at most 255 characters with the reserved characters and every
// byte above 127 written as "%xx" (UTF-8 first when the call server uses
// Unicode).
std::string urlEscape(const char* text);

// Text from outside the gui (the store, files, servers, other processes) made
// safe to paste into a request text as one value: every "&" (also one that
// begins an entity), "<" and ">" becomes byte 31, 30 or 29, which the request
// decoder leaves alone and gives back as the character inside the value.
std::string outsideText(const char* text);
std::string outsideText(std::string_view text);
// The same into a field of `size` bytes, cut to fit.
void outsideTextInto(char* to, const char* text, size_t size);

// Sessions.
extern List* sessionList;  // newest first
AppSession* findSession(const char* name);
// True while the session exists (a pointer kept elsewhere may be stale).
bool sessionLive(const AppSession* session);
void startApplication(const char* name, List* request);
void transferApplication(const char* target, const char* action);
void releaseSession(const char* name);
void endSession(AppSession* session);

// Shows phrase phraseId as a level-5 prompt (id 0x60001, 3 s).
void phrasePrompt(int phraseId);

// Reached by no path of the process.
void postDefaultApplication();
void postRecord(int code);
size_t requestSize(const char* text);
