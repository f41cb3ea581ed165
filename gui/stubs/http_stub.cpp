// Until the HTTP client lands: a GET is filed and never sent (tests complete
// it by hand); pending lists are plain lists that own their requests.
#include "containers/containers.h"
#include "http/http.h"

HttpRequest* httpGet(const char* url, size_t bufferSize, void (*completion)(HttpRequest*)) {
    auto* request = new HttpRequest;
    request->url = url;
    request->bufferSize = bufferSize;
    request->completion = completion;
    return request;
}

void httpFree(HttpRequest* request) {
    delete request;
}

List* pendingNew() {
    return ListNew(nullptr, nullptr, [](void* r) { httpFree(static_cast<HttpRequest*>(r)); });
}

void pendingAdd(List* pending, HttpRequest* request) {
    if (pending != nullptr && request != nullptr) ListAppend(pending, request);
}

namespace {
ListNode* nodeOf(List* pending, const HttpRequest* request) {
    if (pending == nullptr) return nullptr;
    for (ListNode* n = pending->next; n != reinterpret_cast<ListNode*>(pending); n = n->next)
        if (n->value == request) return n;
    return nullptr;
}
}  // namespace

bool pendingContains(List* pending, const HttpRequest* request) {
    return nodeOf(pending, request) != nullptr;
}

void pendingRemove(List* pending, HttpRequest* request) {
    if (ListNode* n = nodeOf(pending, request)) ListRemove(pending, n);
}

void pendingReset(List* pending) {
    if (pending == nullptr) return;
    while (ListNode* n = ListFirst(pending)) ListRemove(pending, n);
}

void pendingDestroy(List* pending) {
    ListFree(pending);
}
