/*
 * Decides each live-view request. decide() first requires the Host to be this viewer's loopback
 * address, then strips any query and looks the path up in kRoutes. Only POST /key goes further, to
 * key(), which checks the Origin and parses the body into a key index and a press or release.
 */
#include "routes.h"

#include <strings.h>

#include "keys.h"

namespace viewer {
namespace {

Decision refuse(int status, std::string reason) {
    Decision d;
    d.status = status;
    d.reason = std::move(reason);
    return d;
}

// Sizes are compared first, so strncasecmp covers exactly the view's length; string_views need not
// end in a NUL.
bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

constexpr struct {
    const char* method;
    const char* path;
    Route route;
} kRoutes[] = {
    {"GET", "/", Route::page},
    {"GET", "/screen.png", Route::screen},
    {"GET", "/events", Route::events},
    {"POST", "/key", Route::key},
};

Decision key(const webd::Request& request, std::string_view body) {
    // Browsers send Origin with every POST; one missing or foreign is not
    // the page's own.
    if (request.origin.empty() || !equalsNoCase(request.origin, "http://" + request.host))
        return refuse(403, "keys are taken from the viewer's own page only\n");
    const size_t space = body.find(' ');
    if (space == std::string_view::npos)
        return refuse(400, "expected \"KEY down\" or \"KEY up\"\n");
    const std::string_view state = body.substr(space + 1);
    // The name is looked up before the state is checked, so "QUIT down" and "5 pressed" are both
    // 400; the state must be the exact remainder, so "5 down " fails.
    auto index = hstools::keyIndex(body.substr(0, space));
    if (!index) return refuse(400, "no such key\n");
    if (state != "down" && state != "up")
        return refuse(400, "expected \"KEY down\" or \"KEY up\"\n");
    Decision d;
    d.route = Route::key;
    d.keyIndex = *index;
    d.down = state == "down";
    return d;
}

}  // namespace

bool ownHost(std::string_view host, uint16_t port) {
    const std::string suffix = ":" + std::to_string(port);
    if (host.size() <= suffix.size() || host.substr(host.size() - suffix.size()) != suffix)
        return false;
    const std::string_view name = host.substr(0, host.size() - suffix.size());
    return name == "127.0.0.1" || equalsNoCase(name, "localhost");
}

Decision decide(const webd::Request& request, std::string_view body, uint16_t port) {
    if (!ownHost(request.host, port)) return refuse(403, "not this viewer's address\n");
    // A query is allowed (and ignored) so a page can defeat caches.
    const std::string_view path = std::string_view(request.path).substr(0, request.path.find('?'));
    // A path that matches with another method gives 405 (GET /key), and an unknown path gives 404.
    bool known = false;
    for (const auto& r : kRoutes) {
        if (path != r.path) continue;
        known = true;
        if (request.method != r.method) continue;
        if (r.route == Route::key) return key(request, body);
        Decision d;
        d.route = r.route;
        return d;
    }
    return known ? refuse(405, "method not allowed here\n") : refuse(404, "not found\n");
}

}  // namespace viewer
