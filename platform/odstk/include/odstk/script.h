// What tests and the host see of the toolkit stand-in: the clock seam, the
// call log, scripted results and the callbacks a link raises.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "odstk/odstk.h"

namespace odstk {

// The clock seam of the event class and ODSTK_GetTickCount.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual int64_t nowMs() = 0;
    // Waits on cv (lock held) until notified or deadlineMs has come; may
    // return early.  kForever: no deadline.
    virtual void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                           int64_t deadlineMs) = 0;
    static constexpr int64_t kForever = INT64_MAX;
};
// Null: the steady clock.
void setClock(Clock* clock);

// One line per toolkit call ("ODSTK_LINK_PortUp", "ODSTK_LINK_SetPeriod
// 3600"), pass phrases and passwords as "<hidden text>".  The log keeps
// its last 4096 lines.
std::vector<std::string> callLog();
void clearCallLog();
// Calls of this name since the start (the log keeps only its last lines).
uint64_t callCount(const std::string& name);

// The next count calls of this name answer status (and do nothing).
void failCall(const std::string& name, ODSTK_STATUS status, int count = 1);
// What ODSTK_LINK_Process tells the caller to wait (default ODSTK_INFINITE).
void setProcessWait(uint32_t ms);

// The key handler's next SNonce: these 32 bytes in place of random ones,
// so that a test can replay a script-made handshake.
void scriptNonce(const std::vector<uint8_t>& nonce);
// The next EAP-Success ends the link's method as a finished method does: it
// hands this MSK to the key handler.  For tests of what follows a method
// the stand-in lacks.
void finishMethodWith(std::vector<uint8_t> msk);

// What a link authenticates with when its port goes up.
struct Credentials {
    std::optional<std::string> passphrase, user, password;
};
using Authenticator = std::function<void(const Credentials&)>;
// The simulator's credential records {uint32 code, uint32 length, text}.
std::vector<uint8_t> credentialRecords(const Credentials& credentials);
// Who checks them: by default the WLAN simulator when it runs
// (docs/wlansim.md), else nobody.
void setAuthenticator(Authenticator authenticator);

// One callback a link raises: the record's type, data words and the bytes
// they point to, built once here for every test.
class Raise {
  public:
    explicit Raise(uint32_t type);
    // Data word i.
    Raise& word(size_t i, uintptr_t value);
    // Data words i and i + 1: a pointer to a copy of bytes and its length.
    Raise& bytes(size_t i, std::vector<uint8_t> data);
    // Data word i: a pointer to a zero-terminated copy of text.
    Raise& text(size_t i, const std::string& text);
    // Record word 3: the target address of a pre-authentication frame.
    Raise& target(const uint8_t mac[6]);

    // The record, its pointers into this object.
    ODSTK_CB_RECORD record() const;

  private:
    Raise& point(size_t recordWord, std::vector<uint8_t> data);

    ODSTK_CB_RECORD record_{};
    std::vector<std::vector<uint8_t>> owned_;
    std::vector<std::pair<size_t, size_t>> pointers_;  // record word -> owned_ index
};
// After the next call of this name on a link, the link raises the callback
// (on the caller's thread, as the toolkit does).
void raiseAfter(const std::string& call, Raise raise);
// The records of the callbacks raised so far, as the callback left them.
// The key handler's own records (keys, FHKM requests and results, EAPOL-Key
// requests) are among them; what their pointers held lived only during
// the callback, and so do the copies a host answered with, but for those of
// scripted callbacks (nothing reads them before ODSTK_Shutdown).  The last
// 4096 are kept.
std::vector<ODSTK_CB_RECORD> raised();

// The next call of this name on a link holds its caller (after its log
// line) until resume(): what other threads do meanwhile piles up.
void pauseAfter(const std::string& call);
// Waits until a call is held (false after ten seconds).
bool waitPaused();
void resume();

// Context, identity and link objects alive.
int liveObjects();
// ODSTK_StrDup and ODSTK_SetBuffer copies not yet freed.
size_t ownedCopies();
// Threads blocked in ODSTK_EVENT_Wait on an event that is not signalled.
int idleWaiters();
// Forgets scripts (nonce and MSK included), the log, the raised records and
// the process wait.
void resetScript();

}  // namespace odstk
