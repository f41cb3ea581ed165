// The XML-services application ("sbxml"): fetches service URLs through the
// HTTP client, keeps a 16-page history for Back, hands the objects that come
// back to the object handlers, and shows objects that arrive without a
// request (pushed, posted as an external card file, or deferred).
//
// Everything runs on the GUI main loop except sbxmlHttpDone (the HTTP
// receive thread), which only posts.  Pushed objects reach sbxmlShowObject
// on the main loop too (record 45): an Execute touches the main loop's
// sessions, history, streams and vibration.
#pragma once

#include <atomic>
#include <cstdint>

struct AppSession;
struct HttpRequest;
struct List;

inline constexpr int kSbxmlHistoryEntries = 16;
inline constexpr uint32_t kSbxmlBuffer = 20480;

struct SbxmlHistoryEntry {
    char url[320];
    char title[96];
};

struct SbxmlHistory {
    uint8_t count;
    uint8_t replaceTop;
    SbxmlHistoryEntry entries[kSbxmlHistoryEntries];
};

// History modes of sbxmlNavigate.
enum SbxmlHistoryMode { kHistoryLeave = 0, kHistoryAdd = 1, kHistorySelect = 2 };

extern AppSession* sbxmlSession;
extern SbxmlHistory* sbxmlHistory;  // null outside APP_INIT .. APP_EXIT
extern std::atomic<int> launchPending;
extern std::atomic<int> utf8Text;
extern int fromMessagesUrl;
extern char* urlBuffer;  // the URL being requested

// The request handler (registered by the browser).
int sbxmlApp(List* request);
void sbxmlNavigate(List* params, const char* url, int historyMode);
void sbxmlRelease();
// The completion of every sbxml GET (HTTP receive thread).
void sbxmlHttpDone(HttpRequest* request);
// Record 47's work for a request that is still pending (main loop).
void sbxmlProcessResponse(HttpRequest* request);
// An XML object without a request; external: an external card file of the
// signalling process (its handled URIs are acknowledged).  Main loop.
void sbxmlShowObject(const char* text, int external);

// ---- Execute objects, internal URIs and object handlers (other modules) ----
// Runs an Execute object (the text after "<OrvexIPPhoneExecute"); 0 when
// one of its items navigated to a web page, else 1.
int sbxmlExecute(const char* text, HttpRequest* request, int external);
// True when one of the first three items is deferrable (a priority other
// than 0 before a web URL).
bool sbxmlHasDeferrable(const char* text);
// 0: not an internal URI; 1 handled; 2 a dial started.
int sbxmlInternalUri(const char* uri, int external);
// Presses a key by its name ("KeyPad5", "Soft1" ...); unknown names press
// nothing.
void sbxmlPressKey(const char* name);
// The Response object for the last Execute (malloc'd; the caller frees it).
char* sbxmlBuildResponse();
// Set at the end of every Execute; the push receiver clears it and waits.
extern std::atomic<int> executeDone;
// Resets the object card state; forgets the image-file request.
void xmlResetCard();
void xmlForgetImageFile();
