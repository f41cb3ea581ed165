// The HTTP client as the browser uses it: a GET with a completion, and the
// per-session lists of pending requests.
#pragma once

#include <cstddef>
#include <string>

struct List;

inline constexpr int HTTP_STATE_ABORTED = 5;

struct HttpRequest {
    std::string url;
    std::string body;  // the response body, terminated at its length
    size_t bufferSize = 0;
    int state = 0;
    void (*completion)(HttpRequest* request) = nullptr;  // on the HTTP receive thread
};

// Starts a GET; the completion runs when it ends.  Null when it cannot start.
HttpRequest* httpGet(const char* url, size_t bufferSize, void (*completion)(HttpRequest*));
void httpFree(HttpRequest* request);

// Pending lists hold the requests a session waits for; they own them.
List* pendingNew();
void pendingAdd(List* pending, HttpRequest* request);
bool pendingContains(List* pending, const HttpRequest* request);
// Removes and frees one request.
void pendingRemove(List* pending, HttpRequest* request);
// Aborts and frees every request of the list (the list stays).
void pendingReset(List* pending);
// pendingReset, then the list itself.
void pendingDestroy(List* pending);
