// The push receiver: webd's relay hands each pushed object or screenshot
// request to gui on /var/tmp/POSTMSG, with the client's user name and
// password in the gui area; the push thread checks them against the
// authentication URL (remembering the last five pairs that passed), carries
// the push out and answers on /var/tmp/RESPMSG.
//
// The credential cache belongs to the push thread; its mutex only keeps a
// test's reset apart from a push in flight.  Passwords are kept as a salted
// SHA-256 (salt random per start) and compared in constant time; nothing of
// them is logged or written anywhere.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

struct CredentialEntry {
    uint32_t lastUsed;  // ms of the gui clock when it last matched or was stored; 0 free
    char user[32];
    char password[32];  // SHA-256 of the salt and the password
};
inline constexpr int kCredentialEntries = 5;

// Allocates an empty cache (a new salt; an older cache is dropped): 1, or 0
// when it cannot be allocated (every push is then checked by the server).
int credentialInit();
// 1 when a used entry holds both exactly (its lastUsed refreshed), else 0.
int credentialLookup(const char* user, const char* password);
// The least recently used entry (the first of equals) takes the pair.
void credentialStore(const char* user, const char* password);

// The thread body: never returns.
void* pushThread(void*);

// Push answers: carried out and answered (0), not authorised (5), no
// screenshot (7).
inline constexpr int kPushDone = 0;
inline constexpr int kPushNotAuthorised = 5;
inline constexpr int kPushNoScreenshot = 7;
// The longest wait for the authentication server, in seconds: gui answers
// within the relay's 10 s.
inline constexpr int kAuthWaitSeconds = 8;

// A pushed object on its way to the main loop (record 45).  Everything an
// object or an Execute touches (sessions, the history, streams, vibration)
// is the main loop's, so the push thread does none of it: it waits for the
// record's object to go, which the main loop does once it has shown or run
// it (or a loop that drops the record does at once).
struct PushHandoff {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
};
struct PushedObject {
    std::string text;
    std::shared_ptr<PushHandoff> handoff;
    ~PushedObject();
};
