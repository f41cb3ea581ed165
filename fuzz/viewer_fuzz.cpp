// Fuzz target of the live view's request handling: the input is a request
// (head, blank line, body); the head goes through the HTTP head parser and the
// request with its body through the route decision.  A key is pressed only
// for a request to the viewer's own address, and every refusal says why.
#include <cstddef>
#include <cstdint>
#include <string>

#include "http.h"
#include "routes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr uint16_t kPort = 8176;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t end = input.find("\r\n\r\n");
    const std::string head = input.substr(0, end);
    const auto request = webd::parseHead(head);
    if (!request) return 0;
    std::string body;
    if (end != std::string::npos && request->contentLength <= viewer::kMaxKeyBody)
        body = input.substr(end + 4, request->contentLength);
    const viewer::Decision d = viewer::decide(*request, body, kPort);
    if (d.route != viewer::Route::refuse && !viewer::ownHost(request->host, kPort))
        __builtin_trap();
    if (d.route == viewer::Route::refuse && (d.status < 400 || d.reason.empty())) __builtin_trap();
    return 0;
}
