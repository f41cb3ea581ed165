// The push receiver and its credential cache (see push.h).
#include "services/push.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "browser/browser.h"
#include "handset/cxx/fifo_make.h"
#include "handset/cxx/io.h"
#include "handset/cxx/unique_fd.h"
#include "http/http.h"
#include "images/images.h"
#include "libhandset.h"
#include "services/sbxml.h"
#include "ui/clock.h"
#include "ui/handles.h"
#include "ui/modules.h"
#include "ui/shell.h"

namespace {

constexpr size_t kField = 32;  // 31 characters and a zero
constexpr size_t kSaltBytes = 16;
constexpr mode_t kPostPipeMode = 0660;
// The main loop normally takes a pushed object at once; it is waited for
// this long (within the relay's 10 s).
constexpr auto kHandoffWait = std::chrono::seconds(5);
// A pushed Execute that sbxml runs later, after its start, is waited for
// this long, so that the Response reports this push and not an older one.
constexpr int kExecuteWaitSteps = 100;
constexpr useconds_t kExecuteWaitStepUs = 10000;
constexpr const char* kNotAuthorisedText = "020\r\n<OrvexIPPhoneError Number=\"%d\" />";
constexpr int kNotAuthorisedNumber = 4;
constexpr useconds_t kReadRetryUs = 100000;

// A pair the server passed is taken from the cache for this long after the
// check, so that a password revoked on the server stops working.
constexpr int64_t kCheckedForUs = int64_t(3600) * 1000000;

struct Cache {
    CredentialEntry entries[kCredentialEntries];
    int64_t checkedUs[kCredentialEntries];  // gui clock when the server passed the pair
    unsigned char salt[kSaltBytes];
    uint32_t lastStamp;
};

std::mutex cacheMutex;
std::unique_ptr<Cache> cache;  // null when it could not be made

// A credential as the push brought it: at most 31 characters, zero-padded.
struct Field {
    char text[kField] = {};
    explicit Field(const char* from) {
        if (from != nullptr) std::memcpy(text, from, strnlen(from, kField - 1));
    }
    ~Field() { explicit_bzero(text, sizeof text); }
};

// The crypto library's digest calls.  The library is opened at the first
// digest, when the first push comes: linked into the program, its loading
// alone kept some 1.4 MB of it resident in every idle gui.
struct Crypto {
    decltype(&EVP_MD_CTX_new) ctxNew;
    decltype(&EVP_MD_CTX_free) ctxFree;
    decltype(&EVP_sha256) sha256;
    decltype(&EVP_DigestInit_ex) init;
    decltype(&EVP_DigestUpdate) update;
    decltype(&EVP_DigestFinal_ex) final;
};

template <typename F>
bool bind(void* library, const char* name, F& to) {
    to = reinterpret_cast<F>(dlsym(library, name));
    return to != nullptr;
}

// Null when the library or one of its calls is missing (logged once).
const Crypto* crypto() {
    static const Crypto* const loaded = [] {
        static Crypto c{};
        void* library = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
        const bool ok = library != nullptr && bind(library, "EVP_MD_CTX_new", c.ctxNew) &&
                        bind(library, "EVP_MD_CTX_free", c.ctxFree) &&
                        bind(library, "EVP_sha256", c.sha256) &&
                        bind(library, "EVP_DigestInit_ex", c.init) &&
                        bind(library, "EVP_DigestUpdate", c.update) &&
                        bind(library, "EVP_DigestFinal_ex", c.final);
        if (!ok) syslog(LOG_ERR, "push: no digests (%s)\n", dlerror());
        return ok ? &c : nullptr;
    }();
    return loaded;
}

// The password as the cache keeps it: SHA-256 over the salt and the text.
bool passwordDigest(const Cache& c, const char* password, unsigned char (&out)[kField]) {
    const Crypto* lib = crypto();
    if (lib == nullptr) return false;
    const Field field(password);
    const size_t length = strnlen(field.text, kField - 1);
    EVP_MD_CTX* ctx = lib->ctxNew();
    unsigned int size = 0;
    const bool ok = ctx != nullptr && lib->init(ctx, lib->sha256(), nullptr) == 1 &&
                    lib->update(ctx, c.salt, sizeof c.salt) == 1 &&
                    lib->update(ctx, field.text, length) == 1 && lib->final(ctx, out, &size) == 1 &&
                    size == kField;
    lib->ctxFree(ctx);
    return ok;
}

// Not zero when the fields differ; the time taken tells nothing of where.
unsigned char differs(const void* a, const void* b, size_t size) {
    const auto* x = static_cast<const volatile unsigned char*>(a);
    const auto* y = static_cast<const volatile unsigned char*>(b);
    unsigned char d = 0;
    for (size_t i = 0; i < size; ++i) d |= x[i] ^ y[i];
    return d;
}

// Milliseconds of the gui clock, never 0 (a free entry's mark) and rising
// with every use, so that the least recently used pair is always the one
// replaced, even within one millisecond.
uint32_t stamp(Cache& c) {
    uint32_t now = uint32_t(guiClock().nowUs() / 1000);
    if (now <= c.lastStamp) now = c.lastStamp + 1;
    if (now == 0) now = 1;
    c.lastStamp = now;
    return now;
}

// ---- one push ----

void answer(int result, const std::string& text) {
    // The text goes in whole, zero-padded words with at least one zero.
    const size_t words = text.size() / 4 + 1;
    std::unique_ptr<char[]> block(new (std::nothrow) char[words * 4]());
    if (block == nullptr) return;
    std::memcpy(block.get(), text.data(), text.size());
    if (fifoNameSend(HTTP_RESP_PIPE, result, int(words), block.get()) != 0)
        syslog(LOG_ERR, "push answer %d not sent\n", result);
}

// The credentials of this push, taken from the gui area.
void pushCredentials(char (&user)[kField], char (&password)[kField]) {
    void* area = nullptr;
    int semid = 0;
    if (getGGuiVarPoint(&area, &semid) != 0 || area == nullptr) return;
    auto* bytes = static_cast<char*>(area);
    std::memcpy(user, bytes + GGUI_PUSH_USER, kField - 1);
    std::memcpy(password, bytes + GGUI_PUSH_PASSWORD, kField - 1);
    // The area is open to every local process: the pair leaves it at once.
    explicit_bzero(bytes + GGUI_PUSH_USER, kField);
    explicit_bzero(bytes + GGUI_PUSH_PASSWORD, kField);
    releaseGGuiVarPoint(area, &semid);
}

// Asks the authentication server; true when it answered "AUTHORIZED" within
// the wait.  The POST is ended when the wait ends.
bool serverAuthorises(const char* user, const char* password) {
    URLSettings urls{};
    getURLSettings(&urls);
    const std::string url(urls.authenticationUrl,
                          strnlen(urls.authenticationUrl, sizeof urls.authenticationUrl));
    if (url.empty()) return false;
    std::string body = "UserID=" + urlEscape(user) + "&Password=" + urlEscape(password) +
                       "&devicename=" + getDeviceName();
    // A cut body would have the server judge another password than the one
    // that would be cached.
    const bool fits = body.size() <= kHttpPostMax;
    uint32_t serial = 0;
    if (fits) serial = httpQueueAuthPost(url.c_str(), body.data());
    explicit_bzero(body.data(), body.size());
    if (!fits) syslog(LOG_WARNING, "push credentials too long to be checked\n");
    if (serial == 0) return false;
    int verdict = 0;
    const int64_t start = guiClock().nowUs();
    for (int second = 1; second <= kAuthWaitSeconds && verdict == 0; ++second) {
        guiClock().sleepUntilUs(start + int64_t(second) * 1000000);
        verdict = httpAuthAnswer(serial);
    }
    if (verdict == 0) httpCancelAuthPost(serial);
    return verdict == 1;
}

bool authorised() {
    char user[kField] = {};
    char password[kField] = {};
    pushCredentials(user, password);
    authResult = 0;
    bool ok = credentialLookup(user, password) == 1;
    if (!ok && serverAuthorises(user, password)) {
        credentialStore(user, password);
        ok = true;
    }
    explicit_bzero(password, sizeof password);
    return ok;
}

// The pushed text, bounded by the record's words.
std::string recordText(const EvqMsg* msg) {
    const auto* text = reinterpret_cast<const char*>(msg->data);
    return std::string(text, strnlen(text, size_t(msg->nwords) * 4));
}

std::string xmlAnswer(const std::string& text) {
    syslog(LOG_DEBUG, ">>> AUTO: HTTP_POST=%s\n", text.c_str());
    if (SIG3GUI_IsGetDeviceCaps(text.c_str()) == 1) {
        char caps[512] = {};
        SIG3GUI_GetDeviceCaps(caps);
        return caps;
    }
    executeDone = 0;
    // Shown or executed on the main loop; this thread waits for it there.
    auto handoff = std::make_shared<PushHandoff>();
    auto object = std::make_unique<PushedObject>();
    object->text = text;
    object->handoff = handoff;
    postToGui(kRecPushedObject, int32_t(guiHandleAdd(kRecPushedObject, std::move(object))));
    {
        std::unique_lock lock(handoff->mutex);
        handoff->cv.wait_for(lock, kHandoffWait, [&] { return handoff->done; });
    }
    // Only an Execute object sets the flag; nothing else is waited for.
    if (text.find("<OrvexIPPhoneExecute") == std::string::npos) return "";
    for (int i = 0; i < kExecuteWaitSteps && executeDone == 0; ++i) usleep(kExecuteWaitStepUs);
    if (executeDone == 0) return "";
    char* response = sbxmlBuildResponse();
    std::string out = response != nullptr ? response : "";
    std::free(response);
    return out;
}

// The capture goes to its one path: whatever is there goes first, and the
// file is made afresh without following a link.
bool writeScreenshot(const uint8_t* bmp) {
    if (unlink(HTTP_SCREENSHOT_FILE) != 0 && errno == EISDIR) rmdir(HTTP_SCREENSHOT_FILE);
    handset::cxx::UniqueFd file(
        open(HTTP_SCREENSHOT_FILE, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) return false;
    if (handset::cxx::writeFull(file.get(), bmp, kCaptureBytes) == ssize_t(kCaptureBytes))
        return true;
    unlink(HTTP_SCREENSHOT_FILE);
    return false;
}

void screenshot() {
    uint8_t* bmp = ScreenCapture();
    const bool written = bmp != nullptr && writeScreenshot(bmp);
    std::free(bmp);
    if (written)
        answer(kPushDone, HTTP_SCREENSHOT_FILE);
    else
        answer(kPushNoScreenshot, "");
}

void handlePush(EvqMsg* msg) {
    const int id = msg->id;
    if (!authorised()) {
        evqMsgFree(msg);
        char text[64];
        std::snprintf(text, sizeof text, kNotAuthorisedText, kNotAuthorisedNumber);
        answer(kPushNotAuthorised, text);
        return;
    }
    if (id == HTTP_POST_XML) {
        const std::string text = recordText(msg);
        evqMsgFree(msg);
        answer(kPushDone, xmlAnswer(text));
    } else if (id == HTTP_POST_SCREENSHOT) {
        evqMsgFree(msg);
        screenshot();
    } else {
        evqMsgFree(msg);  // nothing to answer: the relay times out
    }
}

// The salt comes from the kernel: the crypto library's generator would load
// its providers at start-up and keep some 3 MB of the library resident in an
// idle gui, for 16 bytes; the library is first used when a push comes.
bool kernelRandom(unsigned char* out, size_t size) {
    for (size_t got = 0; got < size;) {
        const ssize_t n = getrandom(out + got, size - got, 0);
        if (n < 0 && errno != EINTR) return false;
        if (n > 0) got += size_t(n);
    }
    return true;
}

}  // namespace

PushedObject::~PushedObject() {
    if (handoff == nullptr) return;
    std::lock_guard lock(handoff->mutex);
    handoff->done = true;
    handoff->cv.notify_all();
}

void showPushedObject(const PushedObject& object) {
    sbxmlShowObject(object.text.c_str(), 0);
}

int credentialInit() {
    auto fresh = std::unique_ptr<Cache>(new (std::nothrow) Cache{});
    if (fresh != nullptr && !kernelRandom(fresh->salt, sizeof fresh->salt)) fresh.reset();
    std::lock_guard lock(cacheMutex);
    if (cache != nullptr) explicit_bzero(cache.get(), sizeof *cache);
    cache = std::move(fresh);
    return cache != nullptr ? 1 : 0;
}

int credentialLookup(const char* user, const char* password) {
    std::lock_guard lock(cacheMutex);
    if (cache == nullptr) return 0;
    const Field name(user);
    unsigned char digest[kField];
    if (!passwordDigest(*cache, password, digest)) return 0;
    CredentialEntry* found = nullptr;
    const int64_t now = guiClock().nowUs();
    for (int i = 0; i < kCredentialEntries; ++i) {
        CredentialEntry& e = cache->entries[i];
        // Every entry is compared whole, so the time taken tells nothing.
        const bool same =
            (differs(e.user, name.text, kField) | differs(e.password, digest, kField)) == 0;
        if (!same || e.lastUsed == 0 || found != nullptr) continue;
        if (now - cache->checkedUs[i] < kCheckedForUs) {
            found = &e;
        } else {
            explicit_bzero(&e, sizeof e);  // expired: asked again, and free meanwhile
        }
    }
    explicit_bzero(digest, sizeof digest);
    if (found == nullptr) return 0;
    found->lastUsed = stamp(*cache);
    return 1;
}

void credentialStore(const char* user, const char* password) {
    std::lock_guard lock(cacheMutex);
    if (cache == nullptr) return;
    CredentialEntry* oldest = &cache->entries[0];
    for (CredentialEntry& e : cache->entries)
        if (e.lastUsed < oldest->lastUsed) oldest = &e;
    unsigned char digest[kField];
    if (!passwordDigest(*cache, password, digest)) return;
    const Field name(user);
    std::memcpy(oldest->user, name.text, kField);
    std::memcpy(oldest->password, digest, kField);
    explicit_bzero(digest, sizeof digest);
    oldest->lastUsed = stamp(*cache);
    cache->checkedUs[oldest - cache->entries] = guiClock().nowUs();
}

void* pushThread(void*) {
    recordThreadId(kThreadPush);
    credentialInit();
    const int pipe = handset::cxx::makeFifo(HTTP_POST_PIPE, kPostPipeMode);
    if (pipe < 0) {
        syslog(LOG_ERR, "Failed to create queue %s!\n", HTTP_POST_PIPE);
        for (;;) pause();
    }
    for (;;) {
        EvqMsg* msg = nullptr;
        if (fifoRead(pipe, &msg, 1) != 0 || msg == nullptr) {
            evqMsgFree(msg);
            usleep(kReadRetryUs);  // a failing pipe is not spun on
            continue;
        }
        handlePush(msg);
    }
}
