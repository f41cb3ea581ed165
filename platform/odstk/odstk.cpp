// The toolkit stand-in: reference-counted objects, one call-log line per
// call, scripted failures and callbacks.  It authenticates nothing itself.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "eap.h"
#include "eap_tls.h"
#include "tiwlan/sim_wire.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>

#include "keyhost.h"
#include "log.h"
#include "odstk/script.h"

// Base of every handle. kind lets as<> check a handle before it is cast, refs starts at 1 for the
// creator, and each construction and destruction moves gLive, which liveObjects reports.
struct OdstkObject {
    enum class Kind { Context, Identity, Link };
    explicit OdstkObject(Kind k);
    virtual ~OdstkObject();
    const Kind kind;
    std::atomic<uint32_t> refs{1};
};

namespace {

// A text that leaves no copy behind.
struct Secret {
    std::string text;
    bool given = false;
    ~Secret() { clear(); }
    // Clears first, so the old text is wiped before it is replaced. A null text leaves given
    // false, which tells "not given" apart from an empty string.
    void set(const char* t) {
        clear();
        given = t != nullptr;
        if (t) text = t;
    }
    void clear() {
        // explicit_bzero so the zeroing cannot be dropped as a dead store before the string is
        // cleared.
        if (!text.empty()) explicit_bzero(text.data(), text.size());
        text.clear();
        given = false;
    }
};

struct Context : OdstkObject {
    Context() : OdstkObject(Kind::Context) {}
    ~Context() override {
        // Drops the reference that Commit took on the identity committed last.
        if (committed) ODSTK_Release(committed);
    }
    // The identity committed last.  Commits come from the daemon's event
    // thread while its links read it on theirs: only under the mutex, and
    // a reader holds a reference of its own for as long as it uses it.
    std::mutex mutex;
    ODSTK_HANDLE committed = nullptr;
};

struct Identity : OdstkObject {
    explicit Identity(Context* c) : OdstkObject(Kind::Identity), context(c) {}
    Context* context;  // its maker, alive while identities are committed
    Secret user, password;
    std::optional<std::string> outer;
    std::vector<uint32_t> methods;                           // the outer methods
    std::vector<uint32_t> fastMethods;                       // the inner methods of EAP-FAST
    std::vector<uint32_t> peapMethods;                       // the inner methods of PEAP
    std::optional<std::array<uint8_t, 20>> certificateHash;  // EAP-TLS's client certificate
};

// Declared ahead because the Link constructor hands its key handler a lambda that calls
// raiseRecord, and raiseRecord needs Link complete.
struct Link;
void raiseRecord(Link& link, ODSTK_CB_RECORD& record);

struct Link : OdstkObject {
    // The link holds a reference on its context for its whole life and drops it in the destructor.
    // The key handler's records go through raiseRecord, so they are logged and kept just like
    // scripted ones.
    explicit Link(ODSTK_HANDLE c)
        : OdstkObject(Kind::Link),
          context(c),
          keys([this](ODSTK_CB_RECORD& r) { raiseRecord(*this, r); }) {
        ODSTK_AddRef(c);
    }
    ~Link() override {
        if (identity) ODSTK_Release(identity);
        ODSTK_Release(context);
    }
    ODSTK_HANDLE context;
    ODSTK_HANDLE identity = nullptr;
    ODSTK_CALLBACK callback = nullptr;
    void* callbackContext = nullptr;
    Secret passphrase;
    odstk::LinkKeys keys;  // the key handler of the link's association
    bool eapol = false;    // the network authenticates with 802.1X
    odstk::eap::Session eap;
    // EAPOL-Start goes again each start period until the authenticator
    // answers, at most kMaxStarts times in all (802.1X's startPeriod and
    // maxStart): an authenticator may ignore one, e.g. while it still
    // holds the station after a failure.
    int64_t nextStartMs = -1;  // -1: none due
    // Starts sent since the last PortUp, counting the one PortUp itself sends.
    int starts = 0;
};

// With these values PortUp sends the first start and Process sends at most two more, 30 s apart.
// Process stops repeating once starts reaches 3.
constexpr int64_t kStartPeriodMs = 30000;
constexpr int kMaxStarts = 3;

// All scripted behaviour, logs and history, guarded by the one mutex. The host callbacks and the
// authenticator are called with the mutex released, so they may call back into these functions.
struct State {
    std::mutex mutex;
    std::deque<std::string> log;
    std::map<std::string, uint64_t> counts;
    // Maps a call name to the status to return and the number of calls still to fail.
    std::map<std::string, std::pair<ODSTK_STATUS, int>> failures;
    std::map<std::string, std::deque<odstk::Raise>> raises;
    std::deque<ODSTK_CB_RECORD> raised;  // the last kRaisedKept
    // StrDup and SetBuffer copies by address, with their sizes: each goes
    // when the toolkit code that raised the callback has read it.
    std::map<const void*, std::pair<std::unique_ptr<uint8_t[]>, size_t>> owned;
    // The wait Process reports, unless an EAPOL-Start falls due sooner.
    uint32_t processWait = ODSTK_INFINITE;
    odstk::Authenticator authenticator;
    // pauseCall names the next call to stop after. paused and pauseChanged let a test wait for
    // that stop and then release it.
    std::string pauseCall;
    bool paused = false;
    std::condition_variable pauseChanged;
    std::optional<std::array<uint8_t, 32>> nonce;  // scripted
    std::vector<uint8_t> msk;                      // scripted
    ODSTK_LOG_CALLBACK logCallback = nullptr;
    int logLevel = 0;
    int initialized = 0;
};
std::atomic<int> gLive{0};

// The simulator's access point checks the user name and password where no
// authenticator of its own runs EAP (LEAP); a pass phrase never leaves: a
// pre-shared-key network proves it by the 4-way handshake.
void toSimulator(const odstk::Credentials& given) {
    // Works on a copy with the pass phrase removed, so only user and password reach the simulator.
    // Nothing is sent unless the simulator's socket file exists, and the encoded records are wiped
    // afterwards.
    odstk::Credentials c = given;
    c.passphrase.reset();
    std::vector<uint8_t> records = odstk::credentialRecords(c);
    if (access(tiwlan::kSimSocket, F_OK) == 0)
        tiwlan::simulatorCommand(tiwlan::kSimCredentials, records);
    if (!records.empty()) explicit_bzero(records.data(), records.size());
}

State& state() {
    // Allocated once and never deleted, so calls arriving during static destruction still find it.
    // toSimulator is the default authenticator, and resetScript restores it.
    static State* s = [] {
        auto* made = new State;  // calls may come from threads at exit
        made->authenticator = toSimulator;
        return made;
    }();
    return *s;
}

constexpr size_t kLogLines = 4096;
constexpr size_t kRaisedKept = 4096;

// The caller holds the mutex. Each copy is cleansed over its recorded size before the map frees
// it.
void forgetCopies(State& s) {
    for (auto& [address, copy] : s.owned) OPENSSL_cleanse(copy.first.get(), copy.second);
    s.owned.clear();
}

void keepCopy(std::unique_ptr<uint8_t[]> copy, size_t size) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    const void* address = copy.get();
    // The block's address is the key releaseCopy looks up. Moving the unique_ptr into the map
    // keeps the memory at that same address.
    s.owned[address] = {std::move(copy), size};
}

void logLine(State& s, std::string line) {
    // The caller holds the mutex. Only the last kLogLines lines are kept, and the oldest is
    // dropped first.
    if (s.log.size() == kLogLines) s.log.pop_front();
    s.log.push_back(std::move(line));
}

// Logs the call; a scripted failure answers instead of the call.
std::optional<ODSTK_STATUS> enter(const std::string& name, const std::string& detail = "") {
    State& s = state();
    std::lock_guard lock(s.mutex);
    logLine(s, detail.empty() ? name : name + " " + detail);
    // The count rises even for calls the script fails.
    ++s.counts[name];
    auto it = s.failures.find(name);
    if (it == s.failures.end()) return std::nullopt;
    ODSTK_STATUS status = it->second.first;
    // failCall(name, status, 2) fails the next two calls and then erases the entry. A count of 1
    // fails once. A count of 0 or less also fails once, because the check follows the decrement.
    if (--it->second.second <= 0) s.failures.erase(it);
    return status;
}

std::string hex(const uint8_t* data, size_t length) {
    // Lower-case digits. With length 0 the loop never runs, so data may be null and the result is
    // empty.
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 15];
    }
    return out;
}

std::string mac(const uint8_t* m) {
    char text[18];
    snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4],
             m[5]);
    return text;
}

template <typename T>
T* as(ODSTK_HANDLE h, OdstkObject::Kind kind) {
    // Null or a handle of another kind gives nullptr. as<OdstkObject> is what the context calls
    // use: it only checks the kind.
    return h && h->kind == kind ? static_cast<T*>(h) : nullptr;
}

// The callbacks scripted for this call, raised on the caller's thread.
void raiseFor(Link& link, const std::string& call) {
    // The whole queue for this call is taken at once under the mutex, so each scripted raise
    // happens once, on the next call of that name. Raises queued for the same name from inside
    // these callbacks wait for the call after that.
    std::deque<odstk::Raise> due;
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        auto it = s.raises.find(call);
        if (it == s.raises.end()) return;
        due = std::move(it->second);
        s.raises.erase(it);
    }
    for (const odstk::Raise& r : due) {
        ODSTK_CB_RECORD record = r.record();
        raiseRecord(link, record);
    }
}

void raiseRecord(Link& link, ODSTK_CB_RECORD& record) {
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        // Logged before the host sees the record. The copy kept in raised is taken after the host
        // returns, so it holds whatever the host wrote into the record, in the order the callbacks
        // finished.
        logLine(s, "callback " + std::to_string(record.words[1]));
    }
    if (link.callback) link.callback(link.callbackContext, &record);
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.raised.size() == kRaisedKept) s.raised.pop_front();
    s.raised.push_back(record);
}

void holdIfPaused(const std::string& call) {
    State& s = state();
    std::unique_lock lock(s.mutex);
    // A one-shot pause: the named call clears pauseCall, so later calls pass. It sets paused,
    // wakes waitPaused, and blocks this thread until resume clears paused.
    if (s.pauseCall != call) return;
    s.pauseCall.clear();
    s.paused = true;
    s.pauseChanged.notify_all();
    s.pauseChanged.wait(lock, [&] { return !s.paused; });
}

// One link call: logged, maybe failed by the script, then done and its
// scripted callbacks raised.
template <typename F>
ODSTK_STATUS linkCall(ODSTK_HANDLE h, const char* name, const std::string& detail, F&& action) {
    // A handle that is not a link is logged as "name on no link" and fails without consulting the
    // script. A scripted failure skips the action and the raises. The pause comes after the
    // action, so a test sees its effect before the scripted callbacks run.
    Link* link = as<Link>(h, OdstkObject::Kind::Link);
    if (!link) {
        enter(name, "on no link");
        return ODSTK_STATUS_FAILURE;
    }
    if (auto failed = enter(name, detail)) return *failed;
    action(*link);
    holdIfPaused(name);
    raiseFor(*link, name);
    return ODSTK_STATUS_SUCCESS;
}

// The identity a link authenticates with: its own, else the one its context
// committed last; held while in use.
class HeldIdentity {
  public:
    explicit HeldIdentity(const Link& link) {
        // The link's own identity wins. Otherwise the context's committed identity is read under
        // the context's mutex. Either way a reference is taken, and the destructor drops it.
        if (link.identity) {
            held_ = link.identity;
        } else {
            auto* context = static_cast<Context*>(link.context);
            std::lock_guard lock(context->mutex);
            held_ = context->committed;
        }
        if (held_) ODSTK_AddRef(held_);
    }
    ~HeldIdentity() {
        if (held_) ODSTK_Release(held_);
    }
    HeldIdentity(const HeldIdentity&) = delete;
    HeldIdentity& operator=(const HeldIdentity&) = delete;
    // Null when neither the link nor its context has an identity.
    const Identity* get() const { return as<Identity>(held_, OdstkObject::Kind::Identity); }

  private:
    ODSTK_HANDLE held_ = nullptr;
};

// The credentials the link authenticates with: its pass phrase, and the
// user and password of its identity.
odstk::Credentials credentialsOf(Link& link) {
    // A setting that was never given stays empty, so credentialRecords leaves it out.
    odstk::Credentials c;
    if (link.passphrase.given) c.passphrase = link.passphrase.text;
    HeldIdentity held(link);
    if (const Identity* id = held.get()) {
        if (id->user.given) c.user = id->user.text;
        if (id->password.given) c.password = id->password.text;
    }
    return c;
}

// What the link's EAP core says of itself: the outer identity, else the
// user name, and the identity's outer methods.
odstk::eap::Peer peerOf(Link& link) {
    odstk::eap::Peer peer;
    HeldIdentity held(link);
    if (const Identity* id = held.get()) {
        // With no outer identity the user name is used, and it is an empty text when no user was
        // given. The callback captures the link by reference, so the peer must not outlive it.
        peer.identity = id->outer ? *id->outer : id->user.text;
        peer.methods = id->methods;
        peer.user = id->user.text;
        peer.password = id->password.text;
        peer.fastMethods = id->fastMethods;
        peer.peapMethods = id->peapMethods;
        peer.certificateHash = id->certificateHash;
    }
    peer.callback = [&link](ODSTK_CB_RECORD& r) { raiseRecord(link, r); };
    return peer;
}

// A line in the call log of what the stand-in did by itself.
// The MSK a test scripted for the next EAP-Success, taken once.
odstk::SecretBytes scriptedMsk() {
    // The MSK is taken once: it is copied, then the scripted bytes are wiped and cleared, so the
    // next success gets an empty MSK unless a test scripts another.
    State& s = state();
    std::lock_guard lock(s.mutex);
    odstk::SecretBytes msk;
    msk.assign(s.msk.data(), s.msk.size());
    if (!s.msk.empty()) explicit_bzero(s.msk.data(), s.msk.size());
    s.msk.clear();
    return msk;
}

void note(const std::string& line) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    logLine(s, line);
}

// A method's success, told to the driver (callback 17, 42 bytes from data
// word 1: the authenticator's address, the station's, zeros): the simulated
// access point opens the port on it.
void reportSuccess(Link& link) {
    ODSTK_CB_RECORD record{};
    record.words[1] = ODSTK_CB_WVX_NOTIFY_AUTH_SUCCESS;
    // The authenticator's address fills bytes 0 to 5 and the station's bytes 6 to 11. The rest
    // stays zero from record{}.
    auto* bytes = reinterpret_cast<uint8_t*>(ODSTK_CB_DataWords(&record) + 1);
    memcpy(bytes, link.keys.context().authenticator, 6);
    memcpy(bytes + 6, link.keys.context().station, 6);
    raiseRecord(link, record);
}

// An EAPOL frame out through the link's callback (type 8), as the toolkit
// sends one.
void transmit(Link& link, std::vector<uint8_t> frame, const std::string& what) {
    // The frame belongs to this function, so the pointer in the record is valid only during the
    // callback. Unlike raiseRecord, this neither logs the record type nor keeps the record in
    // raised.
    note("EAPOL transmit " + what);
    ODSTK_CB_RECORD record{};
    record.words[1] = ODSTK_CB_TRANSMIT_EAPOL;
    ODSTK_CB_DataWords(&record)[0] = reinterpret_cast<uintptr_t>(frame.data());
    ODSTK_CB_DataWords(&record)[1] = frame.size();
    if (link.callback) link.callback(link.callbackContext, &record);
}

ODSTK_STATUS identityCall(ODSTK_HANDLE h, const char* name, const std::string& detail) {
    // Same shape as linkCall, but with no action, pause or raises.
    if (!as<Identity>(h, OdstkObject::Kind::Identity)) {
        enter(name, "on no identity");
        return ODSTK_STATUS_FAILURE;
    }
    if (auto failed = enter(name, detail)) return *failed;
    return ODSTK_STATUS_SUCCESS;
}

}  // namespace

OdstkObject::OdstkObject(Kind k) : kind(k) {
    ++gLive;
}
OdstkObject::~OdstkObject() {
    --gLive;
}

namespace odstk {

std::vector<std::string> callLog() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return {s.log.begin(), s.log.end()};
}

void clearCallLog() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.log.clear();
}

uint64_t callCount(const std::string& name) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.counts.find(name);
    return it == s.counts.end() ? 0 : it->second;
}

void failCall(const std::string& name, ODSTK_STATUS status, int count) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.failures[name] = {status, count};
}

void setProcessWait(uint32_t ms) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.processWait = ms;
}

Raise::Raise(uint32_t type) {
    // Word 1 holds the callback type; raiseRecord logs it.
    record_.words[1] = type;
}

Raise& Raise::word(size_t i, uintptr_t value) {
    // An index beyond the record is dropped silently.
    if (ODSTK_CB_DATA + i < ODSTK_CB_WORDS) record_.words[ODSTK_CB_DATA + i] = value;
    return *this;
}

Raise& Raise::point(size_t recordWord, std::vector<uint8_t> data) {
    if (recordWord >= ODSTK_CB_WORDS) return *this;
    // Stores the record word and an index into owned_, not an address, because owned_ may
    // reallocate as more data is added. record() turns the indices into addresses on each call.
    owned_.push_back(std::move(data));
    pointers_.emplace_back(recordWord, owned_.size() - 1);
    return *this;
}

Raise& Raise::bytes(size_t i, std::vector<uint8_t> data) {
    // Puts the length in data word i + 1 and the pointer in data word i.
    word(i + 1, data.size());
    return point(ODSTK_CB_DATA + i, std::move(data));
}

Raise& Raise::text(size_t i, const std::string& text) {
    std::vector<uint8_t> data(text.begin(), text.end());
    // A NUL is appended, so the pointed-to text is a C string.
    data.push_back(0);
    return point(ODSTK_CB_DATA + i, std::move(data));
}

Raise& Raise::target(const uint8_t m[6]) {
    // Record word 3 gets a pointer to the 6-byte address.
    return point(3, std::vector<uint8_t>(m, m + 6));
}

ODSTK_CB_RECORD Raise::record() const {
    ODSTK_CB_RECORD r = record_;
    for (auto [at, index] : pointers_)
        r.words[at] = reinterpret_cast<uintptr_t>(owned_[index].data());
    return r;
}

std::vector<uint8_t> credentialRecords(const Credentials& c) {
    std::vector<uint8_t> records;
    // Each setting that was given becomes a u32 code, a u32 length counting the NUL, the text and
    // a NUL, in host byte order. For example, user "bob" adds 8 header bytes with length 4, then
    // "bob" and a NUL, 12 bytes in all.
    auto put = [&](uint32_t code, const std::optional<std::string>& text) {
        if (!text) return;
        const uint32_t head[2] = {code, static_cast<uint32_t>(text->size() + 1)};
        const auto* h = reinterpret_cast<const uint8_t*>(head);
        records.insert(records.end(), h, h + 8);
        records.insert(records.end(), text->begin(), text->end());
        records.push_back(0);
    };
    put(0x223460, c.passphrase);  // the configuration codes of each setting
    put(0x223468, c.user);
    put(0x22346c, c.password);
    return records;
}

void scriptNonce(const std::vector<uint8_t>& nonce) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // emplace() value-initializes the array, so a shorter nonce fills the front and leaves the
    // rest zero. A longer one is cut to 32 bytes.
    s.nonce.emplace();
    std::copy_n(nonce.begin(), std::min(nonce.size(), s.nonce->size()), s.nonce->begin());
}

void finishMethodWith(std::vector<uint8_t> msk) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // The previous scripted MSK is wiped before it is replaced.
    if (!s.msk.empty()) explicit_bzero(s.msk.data(), s.msk.size());
    s.msk = std::move(msk);
}

void setAuthenticator(Authenticator authenticator) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.authenticator = std::move(authenticator);
}

void raiseAfter(const std::string& call, Raise raise) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.raises[call].push_back(std::move(raise));
}

std::vector<ODSTK_CB_RECORD> raised() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return {s.raised.begin(), s.raised.end()};
}

size_t ownedCopies() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.owned.size();
}

void releaseCopy(const void* copy) {
    if (!copy) return;
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.owned.find(copy);
    if (it == s.owned.end()) return;
    OPENSSL_cleanse(it->second.first.get(), it->second.second);
    s.owned.erase(it);
}

void pauseAfter(const std::string& call) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.pauseCall = call;
}

bool waitPaused() {
    State& s = state();
    std::unique_lock lock(s.mutex);
    // False when no call has paused within 10 s.
    return s.pauseChanged.wait_for(lock, std::chrono::seconds(10), [&] { return s.paused; });
}

void resume() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.paused = false;
    s.pauseChanged.notify_all();
}

int liveObjects() {
    return gLive.load();
}

void resetScript() {
    State& s = state();
    // Call counts, owned copies, the log callback and level, and the initialization count survive
    // a reset.
    std::lock_guard lock(s.mutex);
    s.log.clear();
    s.failures.clear();
    s.raises.clear();
    s.raised.clear();
    s.processWait = ODSTK_INFINITE;
    s.pauseCall.clear();
    s.authenticator = toSimulator;
    s.nonce.reset();
    if (!s.msk.empty()) explicit_bzero(s.msk.data(), s.msk.size());
    s.msk.clear();
}

}  // namespace odstk

ODSTK_STATUS ODSTK_Initialize() {
    if (auto failed = enter("ODSTK_Initialize")) return *failed;
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Initializations are counted. Each Shutdown undoes one, and the last one frees the remaining
    // copies.
    ++s.initialized;
    return ODSTK_STATUS_SUCCESS;
}

ODSTK_STATUS ODSTK_Shutdown() {
    if (auto failed = enter("ODSTK_Shutdown")) return *failed;
    State& s = state();
    std::lock_guard lock(s.mutex);
    // A Shutdown with no Initialize outstanding fails, after it has been logged.
    if (s.initialized == 0) return ODSTK_STATUS_FAILURE;
    if (--s.initialized == 0) forgetCopies(s);
    return ODSTK_STATUS_SUCCESS;
}

uint32_t ODSTK_AddRef(ODSTK_HANDLE object) {
    return object ? ++object->refs : 0;
}

uint32_t ODSTK_Release(ODSTK_HANDLE object) {
    if (!object) return 0;
    uint32_t left = --object->refs;
    // The last release deletes through the virtual destructor, which drops the object's own
    // references and gLive.
    if (left == 0) delete object;
    return left;
}

void ODSTK_SetLogCallback(ODSTK_LOG_CALLBACK callback) {
    enter("ODSTK_SetLogCallback");
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.logCallback = callback;
}

void ODSTK_SetLogLevel(int level) {
    enter("ODSTK_SetLogLevel", std::to_string(level));
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.logLevel = level;
}

char* ODSTK_StrDup(const char* text) {
    if (!text) return nullptr;
    // The copy includes the NUL. It is kept until releaseCopy or the last Shutdown frees it.
    size_t n = strlen(text) + 1;
    auto copy = std::make_unique<uint8_t[]>(n);
    memcpy(copy.get(), text, n);
    auto* out = reinterpret_cast<char*>(copy.get());
    keepCopy(std::move(copy), n);
    return out;
}

ODSTK_STATUS ODSTK_SetBuffer(uintptr_t buffer[2], const void* data, uint32_t length) {
    if (!buffer || (!data && length)) return ODSTK_STATUS_FAILURE;
    // A zero length still allocates one byte, so buffer[0] is a non-null, distinct key for
    // releaseCopy.
    auto copy = std::make_unique<uint8_t[]>(length ? length : 1);
    if (length) memcpy(copy.get(), data, length);
    buffer[0] = reinterpret_cast<uintptr_t>(copy.get());
    buffer[1] = length;
    keepCopy(std::move(copy), length);
    return ODSTK_STATUS_SUCCESS;
}

void ODSTK_DefaultCallback(ODSTK_CB_RECORD* record) {
    enter("ODSTK_DefaultCallback", record ? std::to_string(record->words[1]) : "none");
}

ODSTK_STATUS ODSTK_CreateContext(ODSTK_HANDLE* context) {
    // The output is cleared before the scripted failure check, so a failed call leaves it null.
    if (!context) return ODSTK_STATUS_FAILURE;
    *context = nullptr;
    if (auto failed = enter("ODSTK_CreateContext")) return *failed;
    *context = new Context;
    return ODSTK_STATUS_SUCCESS;
}

ODSTK_STATUS ODSTK_CONTEXT_Prepare(ODSTK_HANDLE context) {
    if (!as<OdstkObject>(context, OdstkObject::Kind::Context)) return ODSTK_STATUS_FAILURE;
    if (auto failed = enter("ODSTK_CONTEXT_Prepare")) return *failed;
    return ODSTK_STATUS_SUCCESS;
}

ODSTK_STATUS ODSTK_CONTEXT_CreateLink(ODSTK_HANDLE context, uint32_t flags, ODSTK_HANDLE* link) {
    if (!link) return ODSTK_STATUS_FAILURE;
    *link = nullptr;
    if (!as<OdstkObject>(context, OdstkObject::Kind::Context)) return ODSTK_STATUS_FAILURE;
    // The flags are only logged.
    if (auto failed = enter("ODSTK_CONTEXT_CreateLink",
                            flags & ODSTK_LINK_SYNCHRONOUS ? "synchronous" : "asynchronous"))
        return *failed;
    *link = new Link(context);
    return ODSTK_STATUS_SUCCESS;
}

ODSTK_STATUS ODSTK_CONTEXT_CreateIdentity(ODSTK_HANDLE context, ODSTK_HANDLE* identity) {
    if (!identity) return ODSTK_STATUS_FAILURE;
    *identity = nullptr;
    if (!as<OdstkObject>(context, OdstkObject::Kind::Context)) return ODSTK_STATUS_FAILURE;
    if (auto failed = enter("ODSTK_CONTEXT_CreateIdentity")) return *failed;
    *identity = new Identity(static_cast<Context*>(context));
    return ODSTK_STATUS_SUCCESS;
}

ODSTK_STATUS ODSTK_IDENTITY_SetUserName(ODSTK_HANDLE identity, const char* name) {
    ODSTK_STATUS s = identityCall(identity, "ODSTK_IDENTITY_SetUserName", name ? name : "none");
    if (s == ODSTK_STATUS_SUCCESS) static_cast<Identity*>(identity)->user.set(name);
    return s;
}

ODSTK_STATUS ODSTK_IDENTITY_SetPassword(ODSTK_HANDLE identity, const char* password) {
    ODSTK_STATUS s =
        identityCall(identity, "ODSTK_IDENTITY_SetPassword", password ? "<hidden text>" : "none");
    if (s == ODSTK_STATUS_SUCCESS) static_cast<Identity*>(identity)->password.set(password);
    return s;
}

ODSTK_STATUS ODSTK_IDENTITY_SetOuterIdentity(ODSTK_HANDLE identity, const char* outer) {
    ODSTK_STATUS s =
        identityCall(identity, "ODSTK_IDENTITY_SetOuterIdentity", outer ? outer : "none");
    if (s == ODSTK_STATUS_SUCCESS)
        static_cast<Identity*>(identity)->outer =
            outer ? std::optional<std::string>(outer) : std::nullopt;
    return s;
}

ODSTK_STATUS ODSTK_IDENTITY_SetMethods(ODSTK_HANDLE identity, uint32_t methodType,
                                       const uint32_t* methods, uint32_t count) {
    // For example, type 0 with methods {13, 25} logs "0 13,25". Each method is printed as a signed
    // number.
    std::string detail = std::to_string(methodType);
    for (uint32_t i = 0; methods && i < count; ++i)
        detail += (i ? "," : " ") + std::to_string(static_cast<int32_t>(methods[i]));
    if (!methods || count == 0) detail += " none";
    ODSTK_STATUS s = identityCall(identity, "ODSTK_IDENTITY_SetMethods", detail);
    auto* id = static_cast<Identity*>(identity);
    // Type 0 sets the outer methods, and the FAST and PEAP types set their inner lists. Any other
    // type is logged but stored nowhere. A null list or a count of 0 stores an empty list.
    std::vector<uint32_t>* list = methodType == 0                        ? &id->methods
                                  : methodType == odstk::eap::kFast      ? &id->fastMethods
                                  : methodType == odstk::eap::tls::kPeap ? &id->peapMethods
                                                                         : nullptr;
    if (s == ODSTK_STATUS_SUCCESS && list)
        list->assign(methods, methods ? methods + count : methods);
    return s;
}

ODSTK_STATUS ODSTK_IDENTITY_SetMethodOption(ODSTK_HANDLE identity, uint32_t methodType,
                                            uint32_t value) {
    return identityCall(identity, "ODSTK_IDENTITY_SetMethodOption",
                        std::to_string(methodType) + " " + std::to_string(value));
}

ODSTK_STATUS ODSTK_IDENTITY_SetCertificateHash(ODSTK_HANDLE identity, const uint8_t hash[20]) {
    ODSTK_STATUS s =
        identityCall(identity, "ODSTK_IDENTITY_SetCertificateHash", hash ? hex(hash, 20) : "none");
    if (s != ODSTK_STATUS_SUCCESS) return s;
    auto& kept = static_cast<Identity*>(identity)->certificateHash;
    if (hash)
        kept.emplace(), memcpy(kept->data(), hash, 20);
    else
        kept.reset();
    return s;
}

// The context keeps the identity committed last: the stand-in's link
// authenticates with it when it was given none.
ODSTK_STATUS ODSTK_IDENTITY_Commit(ODSTK_HANDLE identity) {
    ODSTK_STATUS s = identityCall(identity, "ODSTK_IDENTITY_Commit", "");
    if (s != ODSTK_STATUS_SUCCESS) return s;
    Context* context = static_cast<Identity*>(identity)->context;
    // The new reference is taken before the swap, so recommitting the same identity stays alive
    // when the replaced reference, which is that same object, is released. The release happens
    // outside the lock, so any destruction runs without the context's mutex held.
    ODSTK_AddRef(identity);
    ODSTK_HANDLE replaced;
    {
        std::lock_guard lock(context->mutex);
        replaced = context->committed;
        context->committed = identity;
    }
    if (replaced) ODSTK_Release(replaced);
    return s;
}

ODSTK_STATUS ODSTK_LINK_SetCallback(ODSTK_HANDLE link, ODSTK_CALLBACK callback, void* context) {
    return linkCall(link, "ODSTK_LINK_SetCallback", "", [&](Link& l) {
        l.callback = callback;
        l.callbackContext = context;
    });
}

ODSTK_STATUS ODSTK_LINK_Start(ODSTK_HANDLE link) {
    ODSTK_STATUS s = linkCall(link, "ODSTK_LINK_Start", "", [](Link&) {});
    // "link started" is logged only when the call succeeds.
    if (s == ODSTK_STATUS_SUCCESS) odstk::toolkitLog(odstk::kLogNormal, "link started");
    return s;
}

ODSTK_STATUS ODSTK_LINK_PortDown(ODSTK_HANDLE link) {
    return linkCall(link, "ODSTK_LINK_PortDown", "", [](Link&) {});
}

// The port up: the stand-in authenticates with what it was given.
ODSTK_STATUS ODSTK_LINK_PortUp(ODSTK_HANDLE link) {
    odstk::Credentials credentials;
    Link* eapolLink = nullptr;
    ODSTK_STATUS s = linkCall(link, "ODSTK_LINK_PortUp", "", [&](Link& l) {
        // The credentials and the 802.1X link are captured inside the action. A scripted failure
        // skips both the authenticator and the EAPOL-Start.
        credentials = credentialsOf(l);
        if (l.eapol) eapolLink = &l;
    });
    if (s != ODSTK_STATUS_SUCCESS) return s;
    // The credentials go first: handing them over waits for an answer, and
    // after the EAPOL-Start that wait would hold up the authenticator's
    // first request.
    odstk::Authenticator authenticate;
    {
        State& st = state();
        std::lock_guard lock(st.mutex);
        // The authenticator is copied under the mutex and called without it, because it may block
        // while waiting for the simulator's answer.
        authenticate = st.authenticator;
    }
    if (authenticate) authenticate(credentials);
    // An 802.1X network: the authenticator hears from the supplicant first.
    if (eapolLink) {
        transmit(*eapolLink, odstk::eap::start(), "EAPOL-Start");
        eapolLink->starts = 1;
        // starts = 1 counts this frame. The next start falls due one period later, unless an
        // answer from the authenticator cancels it first.
        eapolLink->nextStartMs = ODSTK_GetTickCount() + kStartPeriodMs;
    }
    return s;
}

ODSTK_STATUS ODSTK_LINK_SetNetworkInfo(ODSTK_HANDLE link, const ODSTK_NETWORK_INFO* info) {
    if (!info) return linkCall(link, "ODSTK_LINK_SetNetworkInfo", "none", [](Link&) {});
    char head[160];
    // The 160-byte head is cut by snprintf when it overflows. The pass phrase and WEP keys are
    // shown only as present.
    snprintf(head, sizeof head, "mode=%u auth=%d 8021x=%u keytype=%u encryption=%u",
             info->nNetworkMode, info->nAuthentication, info->b8021X, info->nKeyType,
             info->nEncryption);
    std::string detail = head;
    detail += " own=" + mac(info->aOwnMac) + " bssid=" + mac(info->aBSSID);
    detail += " ssid=" + (info->pSsid ? std::string(reinterpret_cast<const char*>(info->pSsid),
                                                    info->nSsidLength)
                                      : std::string("none"));
    detail += info->pszPassphrase ? " passphrase=<hidden text>" : "";
    detail += info->pWepKeys ? " wep=<hidden text>" : "";
    detail += " request=" + hex(info->assocRequestIEs.pData, info->assocRequestIEs.nLength);
    detail += " ap=" + hex(info->apIEs.pData, info->apIEs.nLength);
    detail += " response=" + hex(info->assocResponseIEs.pData, info->assocResponseIEs.nLength);
    return linkCall(link, "ODSTK_LINK_SetNetworkInfo", detail, [&](Link& l) {
        // The key handler learns the association before the 802.1X flag is set.
        l.keys.associate(*info);
        l.eapol = info->b8021X != 0;
    });
}

ODSTK_STATUS ODSTK_LINK_SetIdentity(ODSTK_HANDLE link, ODSTK_HANDLE identity) {
    return linkCall(link, "ODSTK_LINK_SetIdentity", identity ? "identity" : "none", [&](Link& l) {
        // The new reference is taken before the old one is dropped, so setting the same identity
        // again never lets its count reach zero.
        if (identity) ODSTK_AddRef(identity);
        if (l.identity) ODSTK_Release(l.identity);
        l.identity = identity;
    });
}

ODSTK_STATUS ODSTK_LINK_SetPeriod(ODSTK_HANDLE link, uint32_t period) {
    return linkCall(link, "ODSTK_LINK_SetPeriod", std::to_string(period), [](Link&) {});
}

ODSTK_STATUS ODSTK_LINK_SetPassphrase(ODSTK_HANDLE link, const char* passphrase,
                                      const uint8_t* ssid, uint32_t ssidLength) {
    std::string detail = passphrase ? "<hidden text>" : "none";
    detail += " ssid=" + (ssid ? std::string(reinterpret_cast<const char*>(ssid), ssidLength)
                               : std::string("none"));
    return linkCall(link, "ODSTK_LINK_SetPassphrase", detail, [&](Link& l) {
        // Both the link's own copy, which credentialsOf reads, and the key handler get the pass
        // phrase.
        l.passphrase.set(passphrase);
        l.keys.setPassphrase(passphrase, ssid, ssidLength);
    });
}

ODSTK_STATUS ODSTK_LINK_Reauthenticate(ODSTK_HANDLE link) {
    return linkCall(link, "ODSTK_LINK_Reauthenticate", "", [](Link&) {});
}

ODSTK_STATUS ODSTK_LINK_FlushCachedSAs(ODSTK_HANDLE link) {
    return linkCall(link, "ODSTK_LINK_FlushCachedSAs", "", [](Link& l) { l.keys.flushPmksas(); });
}

ODSTK_STATUS ODSTK_LINK_ReceiveEapol(ODSTK_HANDLE link, const uint8_t* data, uint32_t length) {
    // Null data with a nonzero length is refused before logging, so it is neither logged nor
    // counted.
    if (!data && length) return ODSTK_STATUS_FAILURE;
    return linkCall(link, "ODSTK_LINK_ReceiveEapol", hex(data, length), [&](Link& l) {
        // The key handler sees every frame, including the 4-way handshake on a pre-shared-key
        // network. EAP runs only when the network uses 802.1X.
        l.keys.receiveEapol(data, length);
        if (!l.eapol) return;  // EAP only on an 802.1X network
        odstk::eap::Answer a = l.eap.answer(peerOf(l), data, length);
        // Any answer from the authenticator cancels further EAPOL-Starts.
        if (!a.log.empty()) l.nextStartMs = -1;  // the authenticator has answered
        // A success that carried no MSK falls back to the scripted one. The method is keyed only
        // when the key handler accepts the MSK. Success reaches the driver when the method is
        // keyed or when its key comes later.
        if (a.success && a.msk.empty()) a.msk = scriptedMsk();
        const bool keyed = !a.msk.empty() && l.keys.takeMsk(a.msk.data(), a.msk.size());
        if (a.success && (keyed || a.keyLater)) reportSuccess(l);
        if (!a.frame.empty())
            transmit(l, std::move(a.frame), a.log);
        else if (!a.log.empty())
            note(a.log);
    });
}

ODSTK_STATUS ODSTK_LINK_ReceivePreauthEapol(ODSTK_HANDLE link, const uint8_t source[6],
                                            const uint8_t* data, uint32_t length) {
    if (!source || (!data && length)) return ODSTK_STATUS_FAILURE;
    return linkCall(link, "ODSTK_LINK_ReceivePreauthEapol", mac(source) + " " + hex(data, length),
                    [](Link&) {});
}

ODSTK_STATUS ODSTK_LINK_FhkmStart(ODSTK_HANDLE link, const uint8_t* data) {
    if (!data) return ODSTK_STATUS_FAILURE;
    return linkCall(link, "ODSTK_LINK_FhkmStart", hex(data, 14),
                    [&](Link& l) { l.keys.fhkmStart(data); });
}

ODSTK_STATUS ODSTK_LINK_MediaIndication(ODSTK_HANDLE link, const uint8_t* data, uint32_t length) {
    if (!data && length) return ODSTK_STATUS_FAILURE;
    return linkCall(link, "ODSTK_LINK_MediaIndication", hex(data, length),
                    [&](Link& l) { l.keys.mediaIndication(data, length); });
}

ODSTK_STATUS ODSTK_LINK_PmkidCandidates(ODSTK_HANDLE link, const uint8_t* list) {
    if (!list) return ODSTK_STATUS_FAILURE;
    uint32_t count;
    // The count is read from bytes 4 to 7 in host order to size the logged list: 8 header bytes
    // plus 10 per candidate, so 2 candidates log 28 bytes. The size_t cast keeps 10 * count from
    // wrapping at 32 bits.
    memcpy(&count, list + 4, 4);
    return linkCall(link, "ODSTK_LINK_PmkidCandidates", hex(list, 8 + 10 * size_t(count)),
                    [&](Link& l) { l.keys.pmkidCandidates(list); });
}

ODSTK_STATUS ODSTK_LINK_Process(ODSTK_HANDLE link, uint32_t* waitMs) {
    if (!waitMs) return ODSTK_STATUS_FAILURE;
    return linkCall(link, "ODSTK_LINK_Process", "", [&](Link& l) {
        {
            State& s = state();
            std::lock_guard lock(s.mutex);
            *waitMs = s.processWait;
        }
        // With no start due, the wait is the scripted one. For example, with a start due at 30000
        // ms: at 20000 the wait becomes min(processWait, 10000). At 30005 with starts at 1, a
        // start goes out, starts becomes 2, the next start falls due at 60005, and the wait
        // becomes min(processWait, 30000).
        if (l.nextStartMs < 0) return;
        const int64_t now = ODSTK_GetTickCount();
        if (now >= l.nextStartMs) {
            // The third start has already gone, so repeating stops and the scripted wait is left
            // unchanged.
            if (l.starts >= kMaxStarts) {
                l.nextStartMs = -1;
                return;
            }
            transmit(l, odstk::eap::start(), "EAPOL-Start again");
            ++l.starts;
            l.nextStartMs = now + kStartPeriodMs;
        }
        *waitMs = static_cast<uint32_t>(std::min<int64_t>(*waitMs, l.nextStartMs - now));
    });
}

namespace odstk {

void toolkitLog(int level, const char* text, const uint8_t* data, uint32_t length) {
    ODSTK_LOG_CALLBACK callback;
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        // Levels above the one set are dropped. The initial level 0 drops every message until the
        // host sets a level.
        if (level > s.logLevel) return;
        callback = s.logCallback;
    }
    // The callback is copied under the mutex and called without it.
    if (callback) callback(level, 0, text, data, length);
}

void toolkitLogf(int level, const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts the text to 255 characters and a NUL.
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    toolkitLog(level, text);
}

void drawNonce(uint8_t nonce[32]) {
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        // A scripted nonce serves one draw, then the next draw is random again.
        if (s.nonce) {
            std::copy(s.nonce->begin(), s.nonce->end(), nonce);
            s.nonce.reset();
            return;
        }
    }
    // Without a working random source no nonce can be made, so the process aborts instead of
    // handing out predictable bytes.
    if (RAND_bytes(nonce, 32) != 1) abort();  // no entropy: nothing is safe
}

void toolkitLogSecret(int level, const char* text, uint32_t length) {
    toolkitLog(level, text);
    // Only the length is logged; the key bytes are never passed to the log.
    toolkitLogf(level, "%u bytes: <hidden text>\n", length);
}

}  // namespace odstk
