// The gui's HTTP/1.0 client: a list of outstanding requests, a connect
// thread that opens one connection at a time (fed through
// /var/tmp/HTTP2MSG), a receive thread that serves every open connection
// with one select loop (woken through /var/tmp/HTTPMSG), and an eight-slot
// cookie jar.  Results go back through each request's callback.
//
// Ownership and locks: a request belongs to its requester (normally through
// a session's pending list).  The request list, and each request's list
// membership and holds, live under one mutex.  A client thread that works on
// a request outside the lock holds it; a cancel, list reset or
// httpFreeRequest meanwhile only unlists it, and the holder closes and frees
// it afterwards without calling back.  The cookie jar has a lock of its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct List;

enum HttpState : uint8_t {
    REQ_INVALID = 0,
    REQ_QUEUED = 1,
    REQ_HEADERS = 2,
    REQ_BODY = 3,
    REQ_DONE = 4,
    REQ_ABORTED = 5,
};

enum HttpMode : uint8_t {
    REQ_GET = 0,
    REQ_POST_AUTH = 1,
    REQ_CONNECT_ONLY = 2,
};

// contentKind values (0x10 is added for UTF-8).
enum : uint8_t { kContentText = 1, kContentXml = 4, kContentHtml = 8, kContentUtf8 = 0x10 };

inline constexpr int32_t kHttpNoTime = 2147483647;  // Date/Expires absent
inline constexpr size_t kHttpUrlMax = 320;
inline constexpr size_t kHttpHostMax = 63;
inline constexpr size_t kHttpPostMax = 95;
inline constexpr size_t kHttpHeadersMax = 8192;  // header block that closes the request

struct HttpRequest;
using HttpCallback = void (*)(HttpRequest* request);

struct HttpRequest {
    uint8_t state;
    char url[kHttpUrlMax + 1];
    uint16_t refreshSeconds;
    char* buffer;
    int32_t length;
    uint8_t contentKind;
    uint8_t expired;
    char* writePos;
    uint32_t capacity;
    char* path;  // into url, after host and port and one "/"; null once sent
    char host[kHttpHostMax + 1];
    char originHost[kHttpHostMax + 1];
    uint32_t address;  // host byte order
    int32_t date;
    int32_t expires;
    uint16_t port;
    uint16_t originPort;
    int16_t socket;  // 0: none (descriptors 0-2 stay the process's own)
    HttpCallback callback;
    int32_t contentLength;
    uint16_t status;
    char reason[20];
    uint16_t idleRounds;
    char postBody[kHttpPostMax + 1];
    uint8_t mode;
    HttpRequest* next;
    HttpRequest* prev;

    // ---- the client's own bookkeeping ----
    uint32_t serial;          // never 0; tells a request from a later one at the same address
    bool page;                // a page fetch: failures reach the XML services' cards
    bool listed;              // in the request list (under the list mutex)
    bool orphaned;            // freed by its owner while a client thread held it
    bool abortPending;        // listed when httpCancelRequests sent its abort
    bool chunked;             // chunk mode: the body goes to the callback
    int holds;                // client threads working on it outside the lock
    std::string headerBlock;  // header bytes gathered up to the empty line
    std::string postAnswer;   // an authentication POST's answer, judged whole
    std::unique_ptr<char[]> ownedBuffer;  // httpCreateGet's body buffer
    uint32_t ownedRoom;                   // its bytes while it grows with the body, else 0
};

struct HttpCookie {
    char name[48];
    char value[48];
    char path[64];
    uint8_t anyPath;
};
inline constexpr int kCookieSlots = 8;

// 0 none, 1 the last authentication POST was answered "AUTHORIZED", 2 refused.
extern std::atomic<int> authResult;
// 1 while the connect thread is connecting a request.
extern std::atomic<int> connecting;

void httpInit();
// Builds and queues a request (mode REQ_GET, REQ_POST_AUTH or
// REQ_CONNECT_ONLY).  A non-null buffer selects buffer mode (for a POST it is
// the body text); null selects chunk mode.  A URL that does not begin with
// "http://" gives a record in REQ_INVALID that is not queued (the caller
// frees it with httpFreeRequest).  `page` marks a page fetch: only those
// show "Host Not Found" and post the XML services' failure cards.
HttpRequest* httpCreateRequest(const char* url, char* buffer, uint32_t capacity,
                               HttpCallback callback, int mode, bool page = false);
// A GET in buffer mode whose buffer (capacity + 1 bytes) the request owns;
// null for a URL that is not "http://" (a queued request's state is the
// client threads' to change, so the caller cannot look at it).
HttpRequest* httpCreateGet(const char* url, uint32_t capacity, HttpCallback callback,
                           bool page = false);
// An authentication POST (REQ_POST_AUTH, no callback) whose answer a waiter
// can tell from the answers to other POSTs: queued, its serial given back (0
// for a URL that is not "http://").
uint32_t httpQueueAuthPost(const char* url, char* body);
// The answer to that POST: 0 none yet, 1 "AUTHORIZED", 2 refused.
int httpAuthAnswer(uint32_t serial);
// Ends that POST when it is still listed (its connection closed, its record
// freed); a late answer then counts for nothing.
void httpCancelAuthPost(uint32_t serial);
// Cancels the applications' fetches: the newest is unlisted (its owner
// frees it), the others are aborted; authentication POSTs are left alone.
void httpCancelRequests();
void httpCloseRequest(HttpRequest* request);
void httpFreeRequest(HttpRequest* request);
void httpClearCookies();
// True when no connect is in progress and no request is listed.
bool httpIdle();

// Pending lists: each operation takes the address of the list variable.
void pendingListCreate(List** list);
void pendingListDestroy(List** list);
void pendingListAdd(List** list, HttpRequest* request);
void pendingListRemove(List** list, HttpRequest* request);
void pendingListReset(List** list);
// True when the list holds this request (pointer and serial).
bool pendingListHas(List* list, const HttpRequest* request, uint32_t serial);

// A request carried in a record of the gui pipe: the pointer and its serial,
// to be looked up in a pending list before it is used.
struct HttpRef {
    HttpRef(HttpRequest* r, uint32_t s) : request(r), serial(s) {}
    // A request of the record's own (a saved or pushed object's text).
    explicit HttpRef(HttpRequest* owned) : copy(owned) {}

    HttpRequest* request = nullptr;
    uint32_t serial = 0;
    std::unique_ptr<HttpRequest> copy;
};
// Posts record `code` carrying a reference to the request (any thread).
void postHttpRef(int code, HttpRequest* request);

// Socket wrappers (other gui code sends through them).
int httpSend(int socket, const void* data, uint16_t length, int flags);
int httpCloseSocket(int socket);
int httpSetSockOpt(int socket, int level, int option, const void* value, unsigned length);
// Reached by no path of the gui.
int httpListen(int socket, int backlog);
int httpAccept(int socket);
int httpBind(int socket, uint32_t address, uint16_t port);
int httpConnectHost(const char* hostName);  // port 80

// Thread bodies (the thread starter runs them).
void* httpReceiveThread(void*);
void httpConnectLoop();
