// Fuzz target of the HTTP client's answer reading: the input is a server's
// answer cut into the receives it arrives in.  The first byte picks the kind
// of request (a page GET into a buffer, a GET whose body goes to a callback,
// an authentication POST) and the second its buffer's size; then come the
// receives.  The buffer is exactly that size plus the zero the XML services
// put after the body, so a write past it is caught.  What the answer left
// (a redirect's URL, cookies) then makes the next request text.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "handset/fifo.h"
#include "http/http_internal.h"
#include "pieces.h"
#include "ui/handles.h"

namespace {

// The connect queue's handle code (http/client.cpp): a queued request
// leaves a handle there for the connect thread, which does not run here.
constexpr int kConnectHandles = 0x48540002;

int connectQueue = -1;

bool setUp() {
    connectQueue = fifoCreate("/var/tmp/HTTP2MSG", 0);
    return connectQueue >= 0;
}

// Takes back what the request's queueing sent to the connect thread.
void drainConnectQueue() {
    for (;;) {
        pollfd p{connectQueue, POLLIN, 0};
        EvqMsg* msg = nullptr;
        if (poll(&p, 1, 0) != 1 || fifoRead(connectQueue, &msg, 0) != 0 || msg == nullptr) return;
        if (msg->nwords >= 2)
            guiHandleRelease(kConnectHandles, static_cast<uint32_t>(msg->data[1]));
        evqMsgFree(msg);
    }
}

uint32_t chunkBytes = 0;

void onChunk(HttpRequest* r) {
    if (r->buffer == nullptr || r->length <= 0) __builtin_trap();
    // Every byte handed over is read, so one outside the answer is caught.
    for (int32_t i = 0; i < r->length; ++i) chunkBytes += static_cast<uint8_t>(r->buffer[i]);
    if (chunkBytes & 1) r->capacity = 0;  // the taker may say it has enough
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = setUp();
    if (!ready) __builtin_trap();
    fuzz::Pieces input(data, size);
    const uint8_t kind = input.byte() % 3;
    const uint32_t capacity = 1 + input.byte() * 16u;
    std::vector<char> buffer(capacity + 1);
    char postBody[] = "user=alice&pass=x";
    HttpRequest* r = nullptr;
    if (kind == 0)
        r = httpCreateRequest("http://192.0.2.10:8080/menu.xml?a=1", buffer.data(), capacity,
                              nullptr, REQ_GET, true);
    else if (kind == 1)
        r = httpCreateRequest("http://services.test/img.png", nullptr, capacity, onChunk, REQ_GET);
    else
        r = httpCreateRequest("http://auth.test/check", postBody, 0, nullptr, REQ_POST_AUTH);
    drainConnectQueue();
    r->state = REQ_HEADERS;
    httpResetResponse(r);

    std::span<const uint8_t> piece;
    bool complete = false;
    while (!complete && input.next(piece, 4096)) {
        if (piece.empty()) continue;  // a receive of nothing is the peer's close
        // Each receive in a buffer of its own size.
        std::vector<char> received(piece.begin(), piece.end());
        complete = httpProcessData(r, received.data(), received.size());
    }
    if (r->length < 0 || uint32_t(r->length) > capacity) __builtin_trap();
    if (kind == 0) {
        // As the XML services' completion does.
        r->buffer[r->length] = '\0';
        if (std::strlen(r->url) > kHttpUrlMax) __builtin_trap();
    }
    if (kind == 2) (void)httpJudgePost(r);
    // A redirect or refresh leaves a new URL; the next request goes out with
    // the cookies the answer set.
    const std::string next = httpRequestText(r);
    if (next.find("\r\n\r\n") != next.size() - 4) __builtin_trap();
    httpFreeRequest(r);
    httpClearCookies();
    return 0;
}
