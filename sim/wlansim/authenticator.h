// Debian's hostapd as the authenticator of the scenario's enterprise access
// point (`authenticator hostapd`): the wired driver on the network side of
// tiwlan0, in the network namespace "lan" when the sandbox has one.  It runs
// from the simulator's start to its end and is ended by its pid.  With
// `authenticator hostapd-radius` hostapd relays to Debian's FreeRADIUS, the
// LEAP server (radius-setup), started before it in the same namespace and
// ended after it the same way.
#pragma once

#include <sys/types.h>

#include <string>

namespace wlansim {

inline constexpr const char* kHostapdDir = "/run/wlansim/hostapd";
inline constexpr const char* kHostapdOutput = "/var/log/hostapd.log";
inline constexpr const char* kRadiusDir = "/run/wlansim/radius";
inline constexpr const char* kRadiusOutput = "/var/log/freeradius.log";

class Authenticator {
  public:
    // Writes the shared configuration (hostapd-setup) into kHostapdDir and
    // starts hostapd on peer, its output in kHostapdOutput; on failure it
    // logs why and nothing runs.  relayed: first FreeRADIUS's configuration
    // (radius-setup) into kRadiusDir and FreeRADIUS, its output in
    // kRadiusOutput; hostapd starts once it is ready (or after 60 s).
    Authenticator(const std::string& peer, bool relayed = false);
    // SIGTERM, then SIGKILL after a second without an end.
    ~Authenticator();
    Authenticator(const Authenticator&) = delete;
    Authenticator& operator=(const Authenticator&) = delete;

    bool running() const { return pid_ > 0; }

  private:
    pid_t pid_ = -1;
    pid_t radius_ = -1;
};

}  // namespace wlansim
