// Inside the HTTP client: the protocol engine the threads feed, and the
// seams its tests use.
#pragma once

#include <poll.h>

#include <string>

#include "http/http.h"

// Opens a connection (IPv4 address in host byte order, or 0 to resolve the
// name): the socket, or -1.
int httpConnectSocket(uint32_t address, uint16_t port, const char* hostName);

// The request text: the GET (with its Cookie line) or the POST headers.
std::string httpRequestText(const HttpRequest* request);
// Status, Date, Expires and the header state as a connect leaves them.
void httpResetResponse(HttpRequest* request);
// Feeds received bytes (any segmentation) to a request in REQ_HEADERS or
// REQ_BODY; true when the request is complete (or its headers overflowed).
bool httpProcessData(HttpRequest* request, const char* data, size_t size);
// An authentication POST's answer, once whole: true for exactly "AUTHORIZED".
bool httpJudgePost(const HttpRequest* request);
// A Date or Expires value as seconds since 1970.
int32_t httpParseDate(const char* text);
// Stores one Set-Cookie value set by host; the Cookie line for a request to
// host with path ("" when no cookie goes).
void httpStoreCookie(const char* host, const char* value);
std::string httpCookieLine(const char* host, const char* path);
void httpCookieJar(HttpCookie out[kCookieSlots]);

// Test seams: the connect's wait for a writable socket and a receive round's
// wait go through these (results as poll's); null restores poll.
struct HttpWaits {
    int (*writable)(int fd, int milliseconds);
    int (*readable)(pollfd* fds, nfds_t count, int milliseconds);
};
void setHttpWaitsForTest(const HttpWaits* waits);
