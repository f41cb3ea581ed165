/*
 * Per-network settings sent by configuration datagrams, turned into a supplicant network and its
 * toolkit identity, and the manager's start and stop. Word setters map datagram values through
 * small tables into one global settings record, and text setters store wiped-on-reset copies.
 * SetSSID acts only while the manager is started: it builds an identity when an EAP type was set,
 * pushes WVX and driver-option words to the adapter, and hands the network to the supplicant. It
 * then resets the record, so each network's settings must arrive again before its SSID. The
 * private-key password is shared with the supplicant thread under a mutex.
 */
#include "manager.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "handset/cxx/unique_fd.h"
#include "supplicant.h"
#include "toolkit_log.h"
#include "trace.h"

namespace {

SuppSettings gSettings;
std::atomic<bool> gStarted{false};     // read by tests and the daemon's other threads
ODSTK_HANDLE gLastIdentity = nullptr;  // one reference of the manager's
// Set by the event thread's datagrams, read by the supplicant thread's
// callback 22.
std::mutex gPrivateKeyPasswordMutex;
// Set by every non-null SetPassword, wiped by DiscardPrivateKeyPassword, and handed out only as a
// copy.
OwnedText gPrivateKeyPassword;
// The certificate flag of the latest CreateIdentity call, atomic so LastCertificateFlag can read
// it from another thread.
std::atomic<uint32_t> gLastCertificateFlag{0};

// Copied into every reset record; peapList points at elements 1–2 and fastList at element 3 of
// that copy, so the lists stay valid as long as the global record.
constexpr uint32_t kInnerMethods[4] = {25, 26, 6, 6};
// Adapter word codes passed to SetWord.
constexpr uint32_t TIWLAN_WVX_CONFIG = 0x22348c, TIWLAN_WVX_NETWORK_EAP = 0x223494,
                   TIWLAN_DRIVER_OPTION = 0x2234ac;

// memcpy reads a host-order word from a payload that may be unaligned.
uint32_t word(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// Without an adapter the value is dropped silently.
void setDriverValue(uint32_t code, uint32_t value) {
    if (g_pAdapter) g_pAdapter->SetWord(code, value);
}

}  // namespace

// The old text is wiped first; the stored size includes the terminator, and a null text leaves the
// object empty.
void OwnedText::assign(const char* text) {
    reset();
    if (!text) return;
    size_ = strlen(text) + 1;
    text_ = std::make_unique<char[]>(size_);
    memcpy(text_.get(), text, size_);
}

// explicit_bzero keeps the secret from lingering in freed heap memory.
void OwnedText::reset() {
    if (text_) explicit_bzero(text_.get(), size_);
    text_.reset();
    size_ = 0;
}

SuppSettings& Settings() {
    return gSettings;
}

// wvxConfigured and driverOptionPending survive per-network resets and are cleared only at
// start-up or once SetSSID has applied them.
void ResetSettings(bool startUp) {
    SuppSettings& s = gSettings;
    s.eapType = -1;
    memcpy(s.innerMethods, kInnerMethods, sizeof kInnerMethods);
    s.peapList = s.fastList = nullptr;
    s.peapCount = s.fastCount = 0;
    s.eapPresent = s.hashPresent = 0;
    s.networkMode = 2;
    s.authentication = 0;
    s.is8021X = 0;
    s.keyType = 1;
    s.encryption = 0;
    s.wvxNetworkEap = s.wvxConfig = s.driverOption = 0;
    s.certificateFlag = 0;
    explicit_bzero(s.wep, sizeof s.wep);
    s.passphrase.reset();
    s.userName.reset();
    s.password.reset();
    if (startUp) s.wvxConfigured = s.driverOptionPending = 0;
}

// The value tables: datagram value -> record value; another value stores
// the fallback and answers -1.
namespace {

// Linear search over the table. For example, SetEncryption with the value 5 finds no entry, so it
// stores 0 and answers -1.
template <typename T, size_t N>
int mapValue(const uint8_t* payload, const std::pair<uint32_t, T> (&table)[N], T fallback,
             T& field) {
    const uint32_t v = word(payload);
    for (const auto& [from, to] : table)
        if (from == v) {
            field = to;
            return 0;
        }
    field = fallback;
    return -1;
}

}  // namespace

int SetNetworkMode(const uint8_t* p) {
    static constexpr std::pair<uint32_t, uint32_t> kTable[] = {{0, 1}, {1, 2}};
    return mapValue(p, kTable, 0u, gSettings.networkMode);
}

int SetAuthMode(const uint8_t* p) {
    // Datagram values 3 and 4 both give 3, and 6 and 7 both give 4; 2 gives -1, and an unlisted 5
    // stores 0 and answers -1.
    static constexpr std::pair<uint32_t, int32_t> kTable[] = {{0, 1}, {1, 2}, {2, -1}, {3, 3},
                                                              {4, 3}, {6, 4}, {7, 4}};
    return mapValue(p, kTable, 0, gSettings.authentication);
}

int SetEncryption(const uint8_t* p) {
    static constexpr std::pair<uint32_t, uint32_t> kTable[] = {{0, 1}, {1, 0}, {4, 2}, {6, 3}};
    return mapValue(p, kTable, 0u, gSettings.encryption);
}

int SetKeyType(const uint8_t* p) {
    static constexpr std::pair<uint32_t, uint32_t> kTable[] = {{0, 1}, {1, 2}};
    return mapValue(p, kTable, 1u, gSettings.keyType);
}

int SetEAPType(const uint8_t* p) {
    SuppSettings& s = gSettings;
    s.eapPresent = 1;  // every value, one rejected too
    switch (const uint32_t type = word(p)) {
        // Type 13 clears the PEAP list; 17, 25 and 43 mark the network as 802.1X, 25 selecting two
        // PEAP inner methods and 43 one FAST inner method.
        case 13:
            s.eapType = 13;
            s.peapList = nullptr;
            s.peapCount = 0;
            return 0;
        case 17:
            s.eapType = 17;
            s.is8021X = 1;
            return 0;
        case 25:
            s.eapType = 25;
            s.is8021X = 1;
            s.peapList = &s.innerMethods[1];  // MS-CHAPv2, GTC
            s.peapCount = 2;
            return 0;
        case 43:
            s.eapType = 43;
            s.is8021X = 1;
            s.fastList = &s.innerMethods[3];  // GTC
            s.fastCount = 1;
            return 0;
        // Accepted but not stored: only eapPresent changes.
        case 6:
        case 26:
            (void)type;
            return 0;
        default:
            TraceTisMgr("SetEAPType:Set Unknown type\n");
            return -1;
    }
}

int SetPassphrase(const char* text) {
    gSettings.passphrase.assign(text);
    return 0;
}

int SetUserName(const char* text) {
    gSettings.userName.assign(text);
    return 0;
}

// A non-null password also becomes the private-key password; a null one leaves that password as it
// was.
int SetPassword(const char* text) {
    gSettings.password.assign(text);
    if (text) {
        std::lock_guard lock(gPrivateKeyPasswordMutex);
        gPrivateKeyPassword.assign(text);
    }
    return 0;
}

// The slot is the second word with its top bit cleared: 0x80000002 gives slot 2, and anything
// above 3 is refused. The key bytes are copied from the start of the record.
int SetWepKey(const uint8_t* record) {
    if (!record) return -1;
    const uint32_t slot = word(record + 4) & 0x7fffffff;
    if (slot > 3) return -1;
    memcpy(gSettings.wep[slot].key, record, sizeof gSettings.wep[slot].key);
    gSettings.wep[slot].valid = 1;
    return 0;
}

// A certificate hash also marks the network as 802.1X.
int SetCertificateHash(const uint8_t* hash, uint8_t flag) {
    if (!hash) return -1;
    memcpy(gSettings.certificateHash, hash, 20);
    gSettings.hashPresent = 1;
    gSettings.certificateFlag = flag;
    gSettings.is8021X = 1;
    return 0;
}

int SetWvxConfig(const uint8_t* p) {
    gSettings.wvxConfig = word(p);
    gSettings.wvxConfigured = 1;
    return 0;
}

int SetWvxNetworkEap(const uint8_t* p) {
    gSettings.wvxNetworkEap = word(p);
    gSettings.wvxConfigured = 1;
    gSettings.eapPresent = 1;
    return 0;
}

// One-shot: the next SSID sends it and then clears it.
int SetDriverOption(const uint8_t* p) {
    gSettings.driverOption = word(p);
    gSettings.driverOptionPending = 1;
    return 0;
}

// The payload holds the SSID length as its first word and the SSID bytes after it. Every path
// through a started manager ends in ResetSettings(false), and so does the not-started path.
int SetSSID(SuppSettings& s, const uint8_t* payload) {
    // Before the supplicant runs there is nobody to hand the network to.
    if (!ManagerStarted()) {
        ResetSettings(false);
        return 0;
    }
    if (s.eapPresent) {
        // The previous identity's reference is released before a new one replaces it.
        if (gLastIdentity) ODSTK_Release(gLastIdentity);
        gLastIdentity = nullptr;
        const uint8_t* hash = s.hashPresent ? s.certificateHash : nullptr;
        const char* outer = s.eapType == 43 ? "anonymous" : nullptr;
        CreateIdentity(s.userName.get(), s.password.get(), s.eapType, outer, s.peapList,
                       s.peapCount, s.fastList, s.fastCount, hash, s.certificateFlag ? 1 : 0);
        if (s.wvxConfigured) {
            TraceTisMgr("SetSSID: send WVX configurations \n");
            // The WVX config word is sent only when non-zero, while the network EAP word is always
            // sent.
            if (s.wvxConfig) setDriverValue(TIWLAN_WVX_CONFIG, s.wvxConfig);
            setDriverValue(TIWLAN_WVX_NETWORK_EAP, s.wvxNetworkEap);
        } else {
            setDriverValue(TIWLAN_WVX_NETWORK_EAP, 0);
        }
    } else {
        setDriverValue(TIWLAN_WVX_NETWORK_EAP, 0);
        // WVX is switched off once and then forgotten, until a setter marks it again.
        if (s.wvxConfigured) {
            setDriverValue(TIWLAN_WVX_CONFIG, 0);
            s.wvxConfigured = 0;
        }
        ResetIdentity();
    }
    if (s.driverOptionPending) {
        setDriverValue(TIWLAN_DRIVER_OPTION, s.driverOption);
        s.driverOption = 0;
        s.driverOptionPending = 0;
    } else {
        setDriverValue(TIWLAN_DRIVER_OPTION, 0);
    }
    const int result =
        SetNetworkParams(s.networkMode, s.authentication, s.is8021X, s.keyType, s.encryption,
                         s.passphrase.get(), s.wep, payload + 4, word(payload));
    ResetSettings(false);
    return result;
}

void ResetIdentity() {
    SUPP_SetIdentity(nullptr);  // g_hIdentity is the critical section's to read
}

// The current identity is dropped first, so a failed create leaves none, though the flag is
// recorded anyway. Method 0 takes the single outer type, 21 none, 25 the PEAP list and 43 the FAST
// list, before the commit.
void CreateIdentity(const char* user, const char* password, int32_t eapType, const char* outer,
                    const uint32_t* peapList, uint32_t peapCount, const uint32_t* fastList,
                    uint32_t fastCount, const uint8_t* hash, uint32_t certificateFlag) {
    ResetIdentity();
    gLastCertificateFlag = certificateFlag;
    ODSTK_HANDLE identity = nullptr;
    if (ODSTK_FAILED(ODSTK_CONTEXT_CreateIdentity(SupplicantContext(), &identity)) || !identity)
        return;
    const uint32_t outerMethods[1] = {static_cast<uint32_t>(eapType)};
    ODSTK_IDENTITY_SetUserName(identity, user);
    ODSTK_IDENTITY_SetPassword(identity, password);
    ODSTK_IDENTITY_SetOuterIdentity(identity, outer);
    ODSTK_IDENTITY_SetMethods(identity, 0, outerMethods, 1);
    ODSTK_IDENTITY_SetMethods(identity, 21, nullptr, 0);
    ODSTK_IDENTITY_SetMethods(identity, 25, peapList, peapCount);
    ODSTK_IDENTITY_SetMethodOption(identity, 25, 0);
    ODSTK_IDENTITY_SetMethods(identity, 43, fastList, fastCount);
    ODSTK_IDENTITY_SetMethodOption(identity, 43, 0);
    if (hash) ODSTK_IDENTITY_SetCertificateHash(identity, hash);
    ODSTK_IDENTITY_Commit(identity);
    // The manager keeps one reference, released by the next SetSSID with an EAP type or by
    // termination.
    gLastIdentity = identity;
    SUPP_SetIdentity(identity);
}

int SetNetworkParams(uint32_t mode, int32_t authentication, uint32_t is8021X, uint32_t keyType,
                     uint32_t encryption, const char* passphrase, const WepSlot* wep,
                     const uint8_t* ssid, uint32_t ssidLength) {
    // An SSID of no length: the state machine takes the driver's after
    // association (the record then has none).
    SUPP_SetNetworkInfo(mode, authentication, is8021X, keyType, encryption, passphrase, wep, ssid,
                        ssidLength);
    return 0;
}

// Answers 1 when already started or after a successful start, and 0 when SUPP_Initialize fails.
// gStarted is set before initialisation and cleared again on failure.
int InitTIS_Manager(const char* ifname) {
    if (gStarted) return 1;
    gStarted = true;
    CreateLibLinux();
    ODSTK_SetLogCallback(OnToolkitLog);
    ODSTK_SetLogLevel(4);
    ResetStateMachine();
    if (SUPP_Initialize(ifname)) return 1;
    // Not started: a later start datagram tries again.
    ReleaseAdapter();
    gStarted = false;
    return 0;
}

// The supplicant is stopped before the adapter and library are released; after that the password
// is wiped and the identity reference dropped.
void TerminateTIS_Manager() {
    SUPP_Terminate();
    ReleaseAdapter();
    DestroyLibLinux();
    DiscardPrivateKeyPassword();
    if (gLastIdentity) ODSTK_Release(gLastIdentity);
    gLastIdentity = nullptr;
    gStarted = false;
}

bool ManagerStarted() {
    return gStarted;
}

// Clears the next network under ServicesLock, then signals g_hEvent so the supplicant thread
// notices.
void StopSupplicantServices() {
    ODSTK_EVENT_Wait(ServicesLock(), ODSTK_INFINITE);
    SetNextNetworkInfo(nullptr);
    ODSTK_EVENT_Signal(ServicesLock());
    ODSTK_EVENT_Signal(g_hEvent);
}

bool GetMyCertificate(uint8_t hash[20], const char* name) {
    // A plain file name in "my/", at most 16 characters.
    char path[20];
    // strnlen stops at 17, so 17 means too long or null; "my/" plus 16 characters plus the
    // terminator fill the 20-byte path.
    const size_t length = name ? strnlen(name, 17) : 17;
    handset::cxx::UniqueFd fd;
    if (length <= 16 && !strchr(name, '/')) {
        snprintf(path, sizeof path, "my/%s", name);
        // Without blocking: a pipe or device there must not stop the event
        // thread; only a regular file is read.
        fd.reset(open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        struct stat st;
        if (fd.get() >= 0 && (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) fd.reset();
    }
    if (fd.get() < 0) {
        printf("GetMyCertificate: Failed to open file '.cer'\n");
        return false;
    }
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr) == 1;
    uint8_t buf[4096];
    // Reads 4 KiB chunks until end of file; a read error fails the hash.
    for (ssize_t n; ok && (n = read(fd.get(), buf, sizeof buf)) != 0;)
        ok = n > 0 && EVP_DigestUpdate(ctx, buf, static_cast<size_t>(n)) == 1;
    uint8_t digest[20];
    unsigned int size = 0;
    ok = ok && EVP_DigestFinal_ex(ctx, digest, &size) == 1 && size == 20;
    EVP_MD_CTX_free(ctx);
    if (!ok) {
        printf("GetMyCertificate: Failed to open file '.cer'\n");
        return false;
    }
    memcpy(hash, digest, 20);
    printf("GetMyCertificate: File hash: ");
    for (uint8_t b : digest) printf("%x ", b);
    printf("\n");
    fflush(stdout);
    return true;
}

// Hands out a toolkit-allocated copy, or null when the password is unset or empty.
char* CopyPrivateKeyPassword() {
    std::lock_guard lock(gPrivateKeyPasswordMutex);
    const char* text = gPrivateKeyPassword.get();
    return text && text[0] ? ODSTK_StrDup(text) : nullptr;
}

void DiscardPrivateKeyPassword() {
    std::lock_guard lock(gPrivateKeyPasswordMutex);
    gPrivateKeyPassword.reset();
}

uint32_t LastCertificateFlag() {
    return gLastCertificateFlag;
}
