// The HTTP client's request list, its two threads and the pending lists.
//
// Locks: listMutex guards the request list and, of every request, `listed`,
// `holds`, `orphaned`, `abortPending` and, while it is listed and not held,
// `socket`.  A client thread takes a request under the lock (holds + 1) and
// then works on it without the lock; whoever unlists or frees it meanwhile
// leaves the socket and the memory to the holder (see release()).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "browser/browser.h"
#include "containers/containers.h"
#include "handset/cxx/fifo_make.h"
#include "http/http_internal.h"
#include "libhandset.h"
#include "locale/text_helpers.h"
#include "ui/handles.h"
#include "ui/modules.h"
#include "ui/shell.h"

std::atomic<int> authResult{0};
std::atomic<int> connecting{0};

namespace {
// The last authentication answer with the serial of its POST (serial << 8 |
// result), so that a waiter counts only the answer to its own request.
std::atomic<uint64_t> authVerdict{0};
}  // namespace

namespace {

constexpr const char* kConnectQueue = "/var/tmp/HTTP2MSG";
constexpr const char* kReceiveQueue = "/var/tmp/HTTPMSG";
constexpr int kCodeConnect = 0;
constexpr int kCodeConnected = 0;
constexpr int kCodeAbort = 1;
// The codes the pipes' handles are filed with (gui/ui/handles.h).
constexpr int kConnectHandles = 0x48540002;
constexpr int kReceiveHandles = 0x48540001;
constexpr int kConnectWaitMs = 10000;
constexpr int kRoundMs = 100;
constexpr int kIdleRoundsMax = 301;
// What the engine is given at a time.  A receive takes up to sixteen
// pieces: a wait and a receive per piece were most of the receive thread's
// system calls on a larger answer, and a services object of 20,480 bytes
// comes whole, headers and all, in one receive when it is there.
constexpr size_t kPiece = 1549;
constexpr size_t kReceiveBuffer = 16 * kPiece;
constexpr int kReceivesPerRound = 8;
constexpr int kWlanActiveMs = 2000;
constexpr size_t kOwnedFirstRoom = 4096;
constexpr int kPhraseAuthorizationRequired = 450;

std::mutex listMutex;
HttpRequest* requestHead = nullptr;  // newest first
uint32_t lastSerial = 0;

std::atomic<const HttpWaits*> waits{nullptr};

int waitWritable(int fd, int milliseconds) {
    if (const HttpWaits* w = waits.load(); w != nullptr && w->writable != nullptr)
        return w->writable(fd, milliseconds);
    pollfd p{fd, POLLOUT, 0};
    return poll(&p, 1, milliseconds);
}

int waitReadable(pollfd* fds, nfds_t count, int milliseconds) {
    if (const HttpWaits* w = waits.load(); w != nullptr && w->readable != nullptr)
        return w->readable(fds, count, milliseconds);
    return poll(fds, count, milliseconds);
}

// ---- the list (callers hold listMutex) ----

void link(HttpRequest* r) {
    r->prev = nullptr;
    r->next = requestHead;
    if (requestHead != nullptr) requestHead->prev = r;
    requestHead = r;
    r->listed = true;
}

void unlink(HttpRequest* r) {
    if (!r->listed) return;
    if (r->prev != nullptr) r->prev->next = r->next;
    if (r->next != nullptr) r->next->prev = r->prev;
    if (requestHead == r) requestHead = r->next;
    r->next = r->prev = nullptr;
    r->listed = false;
}

// The listed request with this address and serial (addresses are compared,
// never dereferenced, before the match).
HttpRequest* findListed(const HttpRequest* request, uint32_t serial) {
    for (HttpRequest* r = requestHead; r != nullptr; r = r->next)
        if (r == request && r->serial == serial) return r;
    return nullptr;
}

void closeSocketOf(HttpRequest* r) {
    if (r->socket > 0) close(r->socket);
    r->socket = 0;
}

void destroy(HttpRequest* r) {
    closeSocketOf(r);
    // An authentication POST's body holds the push's password.
    explicit_bzero(r->postBody, sizeof r->postBody);
    delete r;
}

// Takes a request for a client thread (listMutex held).
void hold(HttpRequest* r) {
    ++r->holds;
}

// Gives a held request back; true when the holder may go on using it (it was
// not freed by its owner meanwhile).
bool release(HttpRequest* r) {
    std::unique_lock lock(listMutex);
    if (--r->holds > 0) return !r->orphaned;
    if (r->orphaned) {
        lock.unlock();
        destroy(r);
        return false;
    }
    if (r->listed) return true;
    // Finished, or cancelled meanwhile: its connection is over.  The socket
    // is taken under the lock and closed after it, so that the teardown does
    // not keep a new request (the next one a callback asks for) from being
    // listed.
    const int socket = r->socket;
    r->socket = 0;
    lock.unlock();
    if (socket > 0) close(socket);
    return true;
}

// Unlisted by its owner's side (free, list reset): gone now, or when its
// holder lets go.
void dispose(HttpRequest* r) {
    std::unique_lock lock(listMutex);
    unlink(r);
    if (r->holds > 0) {
        r->orphaned = true;
        return;
    }
    lock.unlock();
    destroy(r);
}

int handleCode(const char* queue) {
    return std::strcmp(queue, kConnectQueue) == 0 ? kConnectHandles : kReceiveHandles;
}

// The queues' descriptors once their threads made them (-1 before).  A
// record goes through the reader's own descriptor: opening the pipe by name
// and closing it again for every record were two system calls of the few a
// request makes.
std::atomic<int> connectQueueFd{-1};
std::atomic<int> receiveQueueFd{-1};

void sendRecord(const char* queue, int code, HttpRequest* r) {
    uint32_t handle = 0;
    if (r != nullptr)
        handle = guiHandleAdd(handleCode(queue), std::make_unique<HttpRef>(r, r->serial));
    const int32_t words[2] = {code, int32_t(handle)};
    const int fd = (handleCode(queue) == kConnectHandles ? connectQueueFd : receiveQueueFd).load();
    const int result = fd >= 0 ? fifoSend(fd, code, 2, words) : fifoNameSend(queue, code, 2, words);
    if (result != 0) {
        syslog(LOG_ERR, "SendQ failed:%d(%d %d %d)\n", result, code, int(handle), errno);
        guiHandleRelease(handleCode(queue), handle);
    }
}

// Takes the request a record refers to, held, when it is still listed.
HttpRequest* takeRecord(const EvqMsg* msg) {
    if (msg == nullptr || msg->nwords < 2) return nullptr;
    GuiObject obj = guiHandleTake(kConnectHandles, static_cast<uint32_t>(msg->data[1]));
    if (!obj) return nullptr;
    const auto* ref = static_cast<const HttpRef*>(obj.get());
    std::lock_guard lock(listMutex);
    HttpRequest* r = findListed(ref->request, ref->serial);
    if (r != nullptr) hold(r);
    return r;
}

int openQueue(const char* path) {
    // Only this process: its records carry handles into it.
    const int fd = handset::cxx::makeFifo(path, 0600);
    if (fd < 0) {
        syslog(LOG_ERR, "Failed to create queue %s!\n", path);
        return -1;
    }
    syslog(LOG_INFO, "Queue created: %s %d\n", path, fd);
    return fd;
}

void postPageNotice(const HttpRequest* r, const char* text) {
    if (r->page) sbxmlPostAnyThread(text);
}

// Ends a held request: unlisted, callback (or freed when it has none),
// socket closed.  The holder's hold ends here.  The socket goes with the
// hold, after the callback: its teardown exchanges segments with the peer,
// which the requester need not wait for.
void finish(HttpRequest* r) {
    bool gone;
    {
        std::lock_guard lock(listMutex);
        unlink(r);
        gone = r->orphaned;
        // Nobody else knows a request without a callback: it goes with us.
        if (r->callback == nullptr) r->orphaned = true;
    }
    if (!gone && r->callback != nullptr) r->callback(r);
    release(r);
}

// An authentication POST's whole answer.
void authAnswer(HttpRequest* r) {
    const bool authorised = httpJudgePost(r);
    authVerdict = uint64_t(r->serial) << 8 | (authorised ? 1U : 2U);
    authResult = authorised ? 1 : 2;
    if (authorised) return;
    // A refused push is told for a few seconds and changes nothing else: the
    // text used to stay for good, and the services' page the user was on was
    // emptied down to an Exit softkey, on behalf of a sender who could not
    // say who it was.
    SendStatusPromptIdToGui(1, 0, 0, 0, 0, kPhraseAuthorizationRequired);
}

// The peer closed, a receive failed, the headers overflowed, or the request
// sat idle too long.
void closed(HttpRequest* r, const char* notice) {
    const int32_t noted = r->length;
    if (r->mode == REQ_POST_AUTH && r->state == REQ_BODY) authAnswer(r);
    r->state = REQ_DONE;
    if (noted == 0) postPageNotice(r, notice);
    finish(r);
}

// Bytes for a held request: false when they finished it (the hold ended),
// true when it waits for more (still held).
bool received(HttpRequest* r, const char* data, size_t size) {
    if (r->mode == REQ_CONNECT_ONLY) {
        finish(r);
        return false;
    }
    if (!httpProcessData(r, data, size)) return true;
    if (r->state == REQ_HEADERS) {  // no end of the headers in sight
        closed(r, "card=error");
        return false;
    }
    if (r->mode == REQ_POST_AUTH) authAnswer(r);
    r->state = REQ_DONE;
    finish(r);
    return false;
}

// True while a held request is still its owner's and listed: a callback may
// free or cancel it between two pieces.
bool stillWanted(const HttpRequest* r) {
    std::lock_guard lock(listMutex);
    return r->listed && !r->orphaned;
}

void abortFlagged() {
    std::vector<HttpRequest*> taken;
    {
        std::lock_guard lock(listMutex);
        for (HttpRequest* r = requestHead; r != nullptr; r = r->next) {
            // One the connect thread holds, it aborts itself.
            if (!r->abortPending || r->holds > 0) continue;
            hold(r);
            taken.push_back(r);
        }
    }
    for (HttpRequest* r : taken) {
        r->state = REQ_ABORTED;
        finish(r);
    }
}

// One record of the receive queue: an abort ends the requests flagged when
// it was sent; "connected" only wakes the thread.
void readQueue(int queue) {
    EvqMsg* msg = nullptr;
    if (fifoRead(queue, &msg, 1) != 0 || msg == nullptr) return;
    const int code = msg->id;
    if (msg->nwords >= 2) guiHandleRelease(kReceiveHandles, static_cast<uint32_t>(msg->data[1]));
    evqMsgFree(msg);
    if (code == kCodeAbort) abortFlagged();
}

// One receive for the request whose socket is fd: false when nothing more
// is to be read now (a short or failed receive, or the request is over).
// The bytes reach the request in pieces of at most kPiece, each followed by a
// zero byte, as if each piece had been received alone.
bool receiveOnce(int fd, char* buffer) {
    HttpRequest* r = nullptr;
    {
        std::lock_guard lock(listMutex);
        for (HttpRequest* c = requestHead; c != nullptr; c = c->next)
            if (c->socket == fd && c->holds == 0) r = c;
        if (r == nullptr) return false;  // cancelled since the round began, or over
        hold(r);
    }
    const ssize_t n = recv(fd, buffer, kReceiveBuffer, 0);
    if (n <= 0) {
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            // Nothing after all: the descriptor polled may have been a
            // cancelled request's, since reused for this one.
            release(r);
        else
            closed(r, "card=error");
        return false;
    }
    r->idleRounds = 0;
    for (size_t at = 0; at < size_t(n); at += kPiece) {
        if (at > 0 && !stillWanted(r)) break;
        char* piece = buffer + at;
        const size_t size = std::min(kPiece, size_t(n) - at);
        const char next = piece[size];
        piece[size] = '\0';
        const bool goesOn = received(r, piece, size);
        piece[size] = next;
        if (!goesOn) return false;
    }
    return release(r) && size_t(n) == kReceiveBuffer;
}

// One receive round over every listed request that has a socket, and the
// queue, so that an abort reaches the requests it was sent for at once.
void round(int queue, char* buffer, std::vector<pollfd>& fds) {
    fds.clear();
    {
        std::lock_guard lock(listMutex);
        for (HttpRequest* r = requestHead; r != nullptr; r = r->next)
            if (r->socket > 0 && r->holds == 0) fds.push_back({r->socket, POLLIN, 0});
    }
    fds.push_back({queue, POLLIN, 0});
    const int ready = waitReadable(fds.data(), fds.size(), kRoundMs);
    if (ready < 0) return;  // a failed wait is not an idle round
    if (ready == 0) {
        std::vector<HttpRequest*> idle;
        {
            std::lock_guard lock(listMutex);
            for (HttpRequest* r = requestHead; r != nullptr; r = r->next) {
                if (r->holds > 0 || ++r->idleRounds < kIdleRoundsMax) continue;
                hold(r);
                idle.push_back(r);
            }
        }
        for (HttpRequest* r : idle) closed(r, "card=httpfail");
        return;
    }
    if (fds.back().revents != 0) readQueue(queue);
    fds.pop_back();
    for (const pollfd& p : fds) {
        if (p.revents == 0) continue;
        // A full receive may have more behind it: read on without a wait, a
        // bounded number of times, so that the others and the queue keep
        // their turn.
        for (int i = 0; i < kReceivesPerRound && receiveOnce(p.fd, buffer); ++i) {
        }
    }
}

bool listEmpty() {
    std::lock_guard lock(listMutex);
    return requestHead == nullptr;
}

enum class Connect { sent, cancelled, aborted, failed };

// Connects a held request and sends its text.
Connect connectRequest(HttpRequest* r) {
    {
        std::lock_guard lock(listMutex);
        if (r->abortPending) return Connect::aborted;
    }
    connecting = 1;
    const int fd = httpConnectSocket(r->address, r->port, r->host);
    connecting = 0;
    {
        std::lock_guard lock(listMutex);
        if (!r->listed || r->abortPending) {  // cancelled meanwhile
            if (fd > 0) close(fd);
            return r->listed ? Connect::aborted : Connect::cancelled;
        }
        r->socket = int16_t(fd > 0 ? fd : 0);
    }
    if (fd <= 0) return Connect::failed;
    r->address = 0;
    r->state = REQ_HEADERS;
    httpResetResponse(r);
    if (r->mode != REQ_CONNECT_ONLY) {
        const std::string text = httpRequestText(r);
        send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (r->mode == REQ_POST_AUTH) send(fd, r->postBody, std::strlen(r->postBody), MSG_NOSIGNAL);
    }
    r->path = nullptr;
    return Connect::sent;
}

}  // namespace

// ---- requests ----

void httpInit() {
    std::vector<HttpRequest*> dropped;
    {
        std::lock_guard lock(listMutex);
        while (requestHead != nullptr) {
            HttpRequest* r = requestHead;
            unlink(r);
            if (r->callback == nullptr && r->holds == 0) dropped.push_back(r);
        }
    }
    for (HttpRequest* r : dropped) destroy(r);
    httpClearCookies();
}

namespace {

// A request record as creation builds it, not yet queued (REQ_INVALID for a
// URL that is not "http://").
HttpRequest* build(const char* url, char* buffer, uint32_t capacity, HttpCallback callback,
                   int mode, bool page) {
    auto* r = new HttpRequest{};
    r->state = REQ_INVALID;
    if (url == nullptr || strncasecmp(url, "http://", 7) != 0) return r;
    copyBounded(r->url, url, int(sizeof r->url));
    const char* p = r->url + 7;
    size_t n = 0;
    while (std::isalnum(static_cast<unsigned char>(p[n])) || p[n] == '-' || p[n] == '.') ++n;
    std::memcpy(r->host, p, std::min(n, kHttpHostMax));
    p += n;
    r->port = 80;
    if (*p == ':') {
        ++p;
        uint32_t port = 0;
        while (*p >= '0' && *p <= '9')
            port = std::min<uint32_t>(port * 10 + uint32_t(*p++ - '0'), 65535);
        r->port = uint16_t(port);
    }
    if (*p == '/') ++p;
    r->path = const_cast<char*>(p);

    URLSettings urls{};
    getURLSettings(&urls);
    const std::string proxy(urls.proxyServerUrl,
                            strnlen(urls.proxyServerUrl, sizeof urls.proxyServerUrl));
    if (!proxy.empty()) {
        r->originPort = r->port;
        std::memcpy(r->originHost, r->host, sizeof r->host);
        const size_t colon = proxy.find(':');
        if (colon != std::string::npos) r->port = uint16_t(std::atoi(proxy.c_str() + colon + 1));
        copyBounded(r->host, proxy.substr(0, colon).c_str(), int(sizeof r->host));
    }
    in_addr address{};
    r->address = std::isdigit(static_cast<unsigned char>(r->host[0])) &&
                         inet_pton(AF_INET, r->host, &address) == 1
                     ? ntohl(address.s_addr)
                     : 0;
    r->capacity = capacity;
    r->contentLength = -1;
    r->buffer = r->writePos = mode == REQ_POST_AUTH ? nullptr : buffer;
    r->chunked = buffer == nullptr;
    r->callback = callback;
    r->mode = uint8_t(mode);
    r->page = page;
    r->status = 404;
    r->date = r->expires = kHttpNoTime;
    if (mode == REQ_POST_AUTH && buffer != nullptr) {
        copyBounded(r->postBody, buffer, int(sizeof r->postBody));
        r->chunked = false;
    }
    return r;
}

// Lists and sends the request; its serial (read before the client threads
// may end it).
uint32_t queue(HttpRequest* r) {
    r->state = REQ_QUEUED;
    uint32_t serial;
    {
        std::lock_guard lock(listMutex);
        r->serial = serial = ++lastSerial != 0 ? lastSerial : ++lastSerial;
        link(r);
    }
    sendRecord(kConnectQueue, kCodeConnect, r);
    // After the record, so that the connect goes ahead meanwhile: the radio
    // is kept awake for the answer, which is milliseconds away at the least.
    incrWlanActiveTimeStatus(kWlanActiveMs);
    return serial;
}

}  // namespace

HttpRequest* httpCreateRequest(const char* url, char* buffer, uint32_t capacity,
                               HttpCallback callback, int mode, bool page) {
    HttpRequest* r = build(url, buffer, capacity, callback, mode, page);
    if (r->state == REQ_INVALID && r->url[0] != '\0') queue(r);
    return r;
}

HttpRequest* httpCreateGet(const char* url, uint32_t capacity, HttpCallback callback, bool page) {
    HttpRequest* r = build(url, nullptr, capacity, callback, REQ_GET, page);
    if (r->url[0] == '\0') {
        delete r;
        return nullptr;
    }
    // The buffer grows with the body (see the engine); until then it holds
    // an empty text.
    const size_t room = std::min<size_t>(capacity, kOwnedFirstRoom) + 1;
    r->ownedBuffer = std::make_unique_for_overwrite<char[]>(room);
    r->ownedBuffer[0] = '\0';
    r->ownedRoom = uint32_t(room);
    r->buffer = r->writePos = r->ownedBuffer.get();
    r->chunked = false;
    queue(r);
    return r;
}

uint32_t httpQueueAuthPost(const char* url, char* body) {
    HttpRequest* r = build(url, body, 0, nullptr, REQ_POST_AUTH, false);
    if (r->url[0] == '\0') {
        delete r;
        return 0;
    }
    return queue(r);
}

int httpAuthAnswer(uint32_t serial) {
    const uint64_t verdict = authVerdict;
    return serial != 0 && verdict >> 8 == serial ? int(verdict & 0xFF) : 0;
}

void httpCancelAuthPost(uint32_t serial) {
    std::unique_lock lock(listMutex);
    HttpRequest* r = requestHead;
    while (r != nullptr && !(r->serial == serial && r->mode == REQ_POST_AUTH)) r = r->next;
    if (r == nullptr) return;
    // Nobody else owns a POST without a callback: it goes now, or with the
    // client thread that holds it.
    unlink(r);
    if (r->holds > 0) {
        r->orphaned = true;
        return;
    }
    lock.unlock();
    destroy(r);
}

void httpCancelRequests() {
    // Only the applications' fetches: an authentication POST belongs to the
    // push thread, which waits for its answer and ends it itself.
    const auto ours = [](const HttpRequest* r) { return r->mode != REQ_POST_AUTH; };
    bool others = false;
    {
        std::lock_guard lock(listMutex);
        HttpRequest* newest = requestHead;
        while (newest != nullptr && !ours(newest)) newest = newest->next;
        if (newest == nullptr) return;
        unlink(newest);
        if (newest->holds == 0) closeSocketOf(newest);
        for (HttpRequest* r = requestHead; r != nullptr; r = r->next) {
            if (!ours(r)) continue;
            r->abortPending = true;
            others = true;
        }
    }
    if (others) sendRecord(kReceiveQueue, kCodeAbort, nullptr);
}

void httpCloseRequest(HttpRequest* request) {
    if (request == nullptr) return;
    std::lock_guard lock(listMutex);
    unlink(request);
    if (request->holds == 0) closeSocketOf(request);
}

void httpFreeRequest(HttpRequest* request) {
    if (request != nullptr) dispose(request);
}

bool httpIdle() {
    std::lock_guard lock(listMutex);
    return connecting == 0 && requestHead == nullptr;
}

void postHttpRef(int code, HttpRequest* request) {
    postToGui(code,
              int32_t(guiHandleAdd(code, std::make_unique<HttpRef>(request, request->serial))));
}

// ---- pending lists ----

void pendingListCreate(List** list) {
    *list =
        ListNew(nullptr, nullptr, [](void* r) { httpFreeRequest(static_cast<HttpRequest*>(r)); });
}

void pendingListDestroy(List** list) {
    if (*list != nullptr) ListFree(*list);
    *list = nullptr;
}

void pendingListAdd(List** list, HttpRequest* request) {
    if (*list != nullptr && request != nullptr) ListAppend(*list, request);
}

void pendingListRemove(List** list, HttpRequest* request) {
    if (*list == nullptr) return;
    for (ListNode* n = (*list)->next; n != reinterpret_cast<ListNode*>(*list); n = n->next) {
        if (n->value == request) {
            ListRemove(*list, n);
            return;
        }
    }
}

void pendingListReset(List** list) {
    pendingListDestroy(list);
    pendingListCreate(list);
}

bool pendingListHas(List* list, const HttpRequest* request, uint32_t serial) {
    if (list == nullptr) return false;
    for (ListNode* n = list->next; n != reinterpret_cast<ListNode*>(list); n = n->next)
        if (n->value == request) return static_cast<const HttpRequest*>(n->value)->serial == serial;
    return false;
}

// ---- threads ----

void httpConnectLoop() {
    const int queue = openQueue(kConnectQueue);
    connectQueueFd = queue;
    for (;;) {
        EvqMsg* msg = nullptr;
        // Waiting first spares the read that would find the queue empty.
        pollfd p{queue, POLLIN, 0};
        if (queue >= 0) poll(&p, 1, -1);
        if (queue < 0 || fifoRead(queue, &msg, 1) != 0 || msg == nullptr) {
            if (queue < 0) pause();
            continue;
        }
        HttpRequest* r = takeRecord(msg);
        evqMsgFree(msg);
        if (r == nullptr) continue;
        const Connect result = connectRequest(r);
        if (result == Connect::aborted) {
            r->state = REQ_ABORTED;
            finish(r);
            continue;
        }
        if (result != Connect::failed) {
            const uint32_t serial = r->serial;
            if (release(r) && result == Connect::sent) {
                // The receive thread passes over a request this thread holds:
                // an abort flagged while it sent the request is asked for
                // again, now that it is let go of.
                bool flagged;
                {
                    std::lock_guard lock(listMutex);
                    const HttpRequest* live = findListed(r, serial);
                    flagged = live != nullptr && live->abortPending;
                }
                sendRecord(kReceiveQueue, flagged ? kCodeAbort : kCodeConnected, nullptr);
                postRequest(nullptr, "href=sbxml&amp;event=CONNECTOK");
            }
            continue;
        }
        nprintf("Connection failed\n");
        r->state = REQ_ABORTED;
        const bool page = r->page;
        finish(r);
        if (page) postRequest(nullptr, "href=sbxml&amp;event=CONNECTFAIL");
    }
}

void* httpReceiveThread(void*) {
    recordThreadId(kThreadHttp);
    httpInit();
    const int queue = openQueue(kReceiveQueue);
    receiveQueueFd = queue;
    if (queue < 0)
        for (;;) pause();
    std::vector<char> buffer(kReceiveBuffer + 1);
    std::vector<pollfd> fds;
    for (;;) {
        pollfd p{queue, POLLIN, 0};
        if (poll(&p, 1, -1) > 0) readQueue(queue);
        while (!listEmpty()) round(queue, buffer.data(), fds);
    }
}

// ---- sockets ----

int httpConnectSocket(uint32_t address, uint16_t port, const char* hostName) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    auto fail = [fd, hostName](bool log) {
        if (log) syslog(LOG_ERR, "failed to connect to %s\n", hostName);
        close(fd);
        return -1;
    };
    VCMPSettings vcmp{};
    if (getVCMPSettings(&vcmp) == 1 && vcmp.dscpServices >= 0 && vcmp.dscpServices <= 255) {
        const int tos = vcmp.dscpServices;
        setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
    }
    if (fcntl(fd, F_SETFL, 0) < 0) return fail(false);
    if (address == 0) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(hostName, nullptr, &hints, &found) == 0 && found != nullptr) {
            address = ntohl(reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
            freeaddrinfo(found);
        }
        if (address == 0) return fail(true);  // unresolved: never 0.0.0.0
    }
    fcntl(fd, F_SETFL, O_NONBLOCK);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(address);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) return fd;
    if (errno != EINPROGRESS) return fail(true);
    if (waitWritable(fd, kConnectWaitMs) <= 0) return fail(true);
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return fail(true);
    return fd;
}

int httpSend(int socket, const void* data, uint16_t length, int flags) {
    return int(send(socket, data, length, flags | MSG_NOSIGNAL));
}

int httpCloseSocket(int socket) {
    return close(socket);
}

int httpSetSockOpt(int socket, int level, int option, const void* value, unsigned length) {
    return setsockopt(socket, level, option, value, socklen_t(length));
}

int httpListen(int socket, int backlog) {
    return listen(socket, backlog);
}

int httpAccept(int socket) {
    return accept(socket, nullptr, nullptr);
}

int httpBind(int socket, uint32_t address, uint16_t port) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(address);
    return bind(socket, reinterpret_cast<sockaddr*>(&at), sizeof at);
}

int httpConnectHost(const char* hostName) {
    return httpConnectSocket(0, 80, hostName);
}

void setHttpWaitsForTest(const HttpWaits* w) {
    waits = w;
}
