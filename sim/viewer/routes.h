// What the live view answers to a request.  Every request is taken as
// hostile: the only paths are the ones below (none names a file), the Host
// must be the viewer's own loopback address (a page of another site cannot
// reach it by renaming itself), and a key is pressed only for a request whose
// Origin is the page's own, so another site open in the same browser cannot
// press keys.
//
//   GET  /            the page (page.html)
//   GET  /screen.png  the screen now
//   GET  /events      the screen as server-sent events, a frame on each change
//   POST /key         body "KEY down" or "KEY up", KEY a name of hs-key's table
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http.h"

namespace viewer {

// The longest key request, "HEADHOOK down", has 13 bytes; a longer body is no key.
inline constexpr size_t kMaxKeyBody = 32;

enum class Route { page, screen, events, key, refuse };

struct Decision {
    Route route = Route::refuse;
    int status = 0;      // for refuse: the HTTP status
    std::string reason;  // for refuse: the text of the answer
    int keyIndex = 0;    // for key
    bool down = false;   // for key
};

// Whether a Host header names this viewer: 127.0.0.1:PORT or localhost:PORT.
bool ownHost(std::string_view host, uint16_t port);

// The answer to a whole request (its head parsed and, for a POST, its body
// read); the length checks of the body come before, from kMaxKeyBody.
Decision decide(const webd::Request& request, std::string_view body, uint16_t port);

}  // namespace viewer
