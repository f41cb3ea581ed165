// Inside the browser: a request on its way from postRequest to the GUI main
// loop, and the helpers the browser's files share.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "browser/session.h"

struct List;

// Name=value pairs in the order they were added; a later pair replaces an
// earlier one of the same name in its place.
class RequestParams {
  public:
    void set(std::string name, std::string value);
    void remove(const std::string& name);
    const std::string* get(const std::string& name) const;
    const std::vector<std::pair<std::string, std::string>>& pairs() const { return pairs_; }
    // A new dictionary (containers.h) with the pairs; main-loop thread only.
    List* toDict() const;

  private:
    std::vector<std::pair<std::string, std::string>> pairs_;
};

// What record 44 carries.  A request posted from another thread leaves the
// session's part (its standing parameter and standing parameters) to the
// main loop, which alone touches sessions.
struct PostedRequest {
    RequestParams params;
    AppSession* session = nullptr;
    bool forCurrent = false;      // for the session current when it is handled
    bool sessionPending = false;  // the session's part is still to be done
    bool hasName = false;
    std::string name;
    std::string value;
    bool fromListItem = false;
};

// Steps 3 to 5 of a request text: escaping, decoding, splitting.
RequestParams parseRequestText(const std::string& text);
// The session's part of a request (on the main loop).
void applySession(PostedRequest& request);

// The router (a request handler) and the "ethernet" handler.
int routeRequest(List* request);
int ethernetHandler(List* request);
// Record 46: an off-board page arrived.
struct HttpRef;
void offboardResponse(const HttpRef& ref);

const char* dictText(List* dict, const char* name);  // "" when absent
bool startsWithNoCase(const char* text, const char* prefix);
