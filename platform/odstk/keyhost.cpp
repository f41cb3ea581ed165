// The key handler's host side: FHKM fed from the link's calls, and its
// callbacks raised as the records the daemon forwards to the driver.
#include "keyhost.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <stddef.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <iterator>

#include "log.h"

namespace odstk {

namespace {

// The driver's key record, inline in callback 6 from data word 2.
struct KeyRecord {
    uint32_t length;  // up to the end of the key
    uint32_t keyIndex;
    uint32_t keyLength;
    uint8_t bssid[6];
    uint8_t pad[6];  // the counter keeps its natural alignment, as on the handset
    uint64_t rsc;
    uint8_t key[32];
};
static_assert(offsetof(KeyRecord, rsc) == 24 && offsetof(KeyRecord, key) == 32);
static_assert(sizeof(KeyRecord) == 64);
static_assert(sizeof(KeyRecord) <= (ODSTK_CB_WORDS - ODSTK_CB_DATA - 2) * sizeof(uintptr_t));

// The PMKID map as the driver takes it, inline in callback 20 from data
// word 0: as many entries as the record holds.
struct PmkidEntry {
    uint8_t bssid[6];
    uint8_t pmkid[16];
};
constexpr size_t kMapRoom = (ODSTK_CB_WORDS - ODSTK_CB_DATA) * sizeof(uintptr_t);
constexpr size_t kMapHead = 8;
struct PmkidMap {
    uint32_t length;  // head and entries
    uint32_t count;
    PmkidEntry entries[(kMapRoom - kMapHead) / sizeof(PmkidEntry)];
};
static_assert(offsetof(PmkidMap, entries) == kMapHead && sizeof(PmkidMap) <= kMapRoom);

constexpr size_t kPmkLength = 32;
constexpr size_t kPmksaCache = 8;  // access points remembered, oldest dropped first
constexpr size_t kCandidate = 10;  // BSSID and flags

// The driver's WEP key record, inline in callback 5 from data word 0.
struct WepRecord {
    uint32_t length;    // of the record
    uint32_t keyIndex;  // slot 0-3, kTransmitKey for the key the station sends with
    uint32_t keyLength;
    uint8_t key[32];
};
static_assert(sizeof(WepRecord) == 44);
constexpr uint32_t kTransmitKey = 0x80000000;
constexpr size_t kMskLength = 64;
// 802.1X's RC4 key descriptor: EAPOL head, type, key length, replay
// counter, IV, index (bit 7: the unicast key), signature, then the key.
constexpr uint8_t kDescriptorRc4 = 1;
constexpr size_t kRc4Iv = 15, kRc4Index = 31, kRc4Signature = 32, kRc4KeyFrame = 48;
constexpr uint8_t kRc4Unicast = 0x80;

// An FHKM request as the driver takes it: a head, then the element.
struct FhkmRequestRecord {
    uint32_t flag;
    uint32_t length;
    uint8_t element[kFhkmRequestLength];
};

constexpr uint16_t kEtherEapolKey = 3;
constexpr size_t kEapolKeyFrame = 4 + 95;
constexpr size_t kMicOffset = 4 + 77;
constexpr uint8_t kDescriptorWpa = 254;  // the wire's value for the WPA handler's 1

// Key information bits.
constexpr uint16_t kVersionMask = 7, kPairwise = 0x8, kAck = 0x80, kMicBit = 0x100, kSecure = 0x200,
                   kRequest = 0x800, kEncrypted = 0x1000;
constexpr uint32_t kPairwiseKeyIndex = 0xE0000000, kGroupKeyIndex = 0x20000000;

size_t be16(const uint8_t* p) {
    return size_t(p[0]) << 8 | p[1];
}

uint64_t be64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
    return v;
}

// The MIC of a frame: HMAC-MD5 for key descriptor version 1, HMAC-SHA1 cut
// to 16 bytes for version 2, with the KCK over the frame, its MIC zero.
void mic(uint16_t keyInfo, const uint8_t* kck, const uint8_t* frame, size_t length,
         uint8_t out[16]) {
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    HMAC((keyInfo & kVersionMask) == 2 ? EVP_sha1() : EVP_md5(), kck, 16, frame, length, digest,
         &n);
    memcpy(out, digest, 16);
    OPENSSL_cleanse(digest, sizeof digest);
}

struct Gtk {
    uint32_t id = 0;
    uint32_t length = 0;
    uint8_t key[32] = {};
    ~Gtk() { OPENSSL_cleanse(key, sizeof key); }
};

// The GTK key data encapsulation: dd, length, 00-0F-AC 1, key id, reserved, key.
bool findGtk(const Bytes& data, Gtk& gtk) {
    for (size_t at = 0; at + 2 <= data.size();) {
        const size_t size = 2 + size_t(data[at + 1]);
        if (data[at] == 0xDD && data[at + 1] == 0) break;  // padding
        if (at + size > data.size()) break;
        const uint8_t* e = &data[at];
        if (e[0] == 0xDD && size >= 8 && e[2] == 0x00 && e[3] == 0x0F && e[4] == 0xAC &&
            e[5] == 1) {
            const size_t n = size - 8;
            if (n == 0 || n > sizeof gtk.key) return false;
            gtk.id = e[6] & 3;
            gtk.length = uint32_t(n);
            memcpy(gtk.key, e + 8, n);
            return true;
        }
        at += size;
    }
    return false;
}

template <typename Frame>
bool micValid(const Frame& f, const uint8_t* kck) {
    Bytes copy(f.frame, f.frame + f.length);
    memset(&copy[kMicOffset], 0, 16);
    uint8_t expected[16];
    mic(f.info, kck, copy.data(), copy.size(), expected);
    const bool ok = CRYPTO_memcmp(expected, f.frame + kMicOffset, 16) == 0;
    OPENSSL_cleanse(expected, sizeof expected);
    return ok;
}

// The key data, decrypted with the KEK when it is encrypted: AES key unwrap
// for version 2, RC4 keyed with the IV and the KEK for version 1.
template <typename Frame>
bool openKeyData(const Frame& f, const uint8_t* kek, SecretBytes& out) {
    const bool encrypted = (f.info & kEncrypted) || !(f.info & kPairwise);
    if (!encrypted) {
        out.assign(f.data, f.dataLength);
        return true;
    }
    if ((f.info & kVersionMask) == 1) {
        uint8_t key[32];
        memcpy(key, f.iv, 16);
        memcpy(key + 16, kek, 16);
        out.assign(f.data, f.dataLength);
        rc4Drop256(key, sizeof key, out.data(), out.size());
        OPENSSL_cleanse(key, sizeof key);
        return true;
    }
    if (f.dataLength < 24 || f.dataLength % 8) return false;
    out.assign(f.data, f.dataLength);
    EVP_CIPHER_CTX* x = EVP_CIPHER_CTX_new();
    int n = 0, last = 0;
    bool ok = x && EVP_DecryptInit_ex(x, EVP_aes_128_wrap(), nullptr, kek, nullptr) == 1 &&
              EVP_DecryptUpdate(x, out.data(), &n, f.data, int(f.dataLength)) == 1 &&
              EVP_DecryptFinal_ex(x, out.data() + n, &last) == 1;
    EVP_CIPHER_CTX_free(x);
    if (!ok) {
        toolkitLog(kLogError, "EAPOL-Key key data unwrap failure\n");
        out.wipe();
        return false;
    }
    SecretBytes plain;
    plain.assign(out.data(), size_t(n + last));
    out = plain;
    return true;
}

ODSTK_CB_RECORD record(uint32_t type) {
    ODSTK_CB_RECORD r{};
    r.words[1] = type;
    return r;
}

void putBe(uint8_t* p, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i, v >>= 8) p[i] = uint8_t(v);
}

}  // namespace

SecretBytes pskFromPassphrase(const char* passphrase, const uint8_t* ssid, uint32_t ssidLength) {
    SecretBytes psk(32);
    if (PKCS5_PBKDF2_HMAC_SHA1(passphrase, int(strlen(passphrase)), ssid, int(ssidLength), 4096, 32,
                               psk.data()) != 1)
        psk.wipe();
    return psk;
}

LinkKeys::Pmksa::~Pmksa() {
    OPENSSL_cleanse(pmk, sizeof pmk);
}

const LinkKeys::Pmksa* LinkKeys::findPmksa(const uint8_t bssid[6]) const {
    for (const Pmksa& p : pmksas_)
        if (memcmp(p.bssid, bssid, 6) == 0) return &p;
    return nullptr;
}

void LinkKeys::associate(const ODSTK_NETWORK_INFO& info) {
    IeSet own;
    own.parse(info.assocRequestIEs.pData, info.assocRequestIEs.nLength);
    const bool rsn = !own.rsn.empty() || own.wpa.empty();
    if (rsn != fhkm_->rsn) fhkm_ = std::make_unique<FhkmContext>(rsn, this);
    FhkmContext& c = *fhkm_;
    FhkmReset(c);
    haveReplay_ = false;  // each association's authenticator counts afresh
    msk_.wipe();          // and authenticates afresh
    memcpy(c.station, info.aOwnMac, 6);
    memcpy(c.authenticator, info.aBSSID, 6);
    if (!psk_.empty())
        c.pmk = psk_;
    else if (const Pmksa* cached = findPmksa(info.aBSSID))
        c.pmk.assign(cached->pmk, kPmkLength);  // the access point may skip 802.1X
    FhkmSetOwnElements(c, info.assocRequestIEs.pData, info.assocRequestIEs.nLength);
    FhkmSetApElements(c, info.apIEs.pData, info.apIEs.nLength);
    if (info.assocResponseIEs.nLength)
        FhkmReassociationResponse(c, info.assocResponseIEs.pData, info.assocResponseIEs.nLength);
}

void LinkKeys::setPassphrase(const char* passphrase, const uint8_t* ssid, uint32_t ssidLength) {
    psk_.wipe();
    if (passphrase && (ssid || !ssidLength)) psk_ = pskFromPassphrase(passphrase, ssid, ssidLength);
}

bool LinkKeys::takeMsk(const uint8_t* msk, size_t length) {
    if (!msk || length < kPmkLength) return false;
    FhkmContext& c = *fhkm_;
    c.pmk.assign(msk, kPmkLength);
    msk_.assign(msk, std::min(length, kMskLength));
    std::erase_if(pmksas_,
                  [&](const Pmksa& p) { return memcmp(p.bssid, c.authenticator, 6) == 0; });
    if (pmksas_.size() == kPmksaCache) pmksas_.erase(pmksas_.begin());
    Pmksa& p = pmksas_.emplace_back();
    memcpy(p.bssid, c.authenticator, 6);
    memcpy(p.pmk, msk, kPmkLength);
    // PMKID = HMAC-SHA1-128(PMK, "PMK Name" | AA | SPA)
    uint8_t name[8 + 12] = {'P', 'M', 'K', ' ', 'N', 'a', 'm', 'e'};
    memcpy(name + 8, c.authenticator, 6);
    memcpy(name + 14, c.station, 6);
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    HMAC(EVP_sha1(), p.pmk, kPmkLength, name, sizeof name, digest, &n);
    memcpy(p.pmkid, digest, sizeof p.pmkid);
    return true;
}

void LinkKeys::pmkidCandidates(const uint8_t* list) {
    uint32_t count;
    memcpy(&count, list + 4, 4);
    std::vector<const Pmksa*> known;
    for (uint32_t i = 0; i < count; ++i)
        if (const Pmksa* p = findPmksa(list + 8 + kCandidate * i)) known.push_back(p);
    sendPmkidMap(known);
}

void LinkKeys::flushPmksas() {
    pmksas_.clear();
    sendPmkidMap({});
}

void LinkKeys::sendPmkidMap(const std::vector<const Pmksa*>& known) {
    PmkidMap map{};
    map.count = uint32_t(std::min(known.size(), std::size(map.entries)));
    map.length = uint32_t(kMapHead + map.count * sizeof(PmkidEntry));
    for (uint32_t i = 0; i < map.count; ++i) {
        memcpy(map.entries[i].bssid, known[i]->bssid, 6);
        memcpy(map.entries[i].pmkid, known[i]->pmkid, 16);
    }
    ODSTK_CB_RECORD r = record(ODSTK_CB_SET_PMKID_MAP);
    memcpy(ODSTK_CB_DataWords(&r), &map, sizeof map);
    raise_(r);
}

void LinkKeys::fhkmStart(const uint8_t* data) {
    FhkmStart(*fhkm_, data, data + 8);
}

void LinkKeys::mediaIndication(const uint8_t* data, uint32_t length) {
    if (length < 16) return;
    uint32_t flags;
    memcpy(&flags, data + 12, 4);
    FhkmAuthIndication(*fhkm_, flags, data + 4);
}

void LinkKeys::installKey(uint32_t cipher, const uint8_t* key, uint32_t keyLength,
                          uint32_t keyIndex, const uint8_t peer[6], uint64_t rsc) {
    if (keyLength > sizeof KeyRecord{}.key) return;  // no driver record holds it
    KeyRecord k{};
    k.length = uint32_t(offsetof(KeyRecord, key)) + keyLength;
    k.keyIndex = keyIndex;
    k.keyLength = keyLength;
    memcpy(k.bssid, peer, 6);
    k.rsc = rsc;
    memcpy(k.key, key, keyLength);
    ODSTK_CB_RECORD r = record(ODSTK_CB_ADD_KEY);
    ODSTK_CB_DataWords(&r)[0] = cipher;
    memcpy(ODSTK_CB_DataWords(&r) + 2, &k, sizeof k);
    OPENSSL_cleanse(&k, sizeof k);
    raise_(r);
    OPENSSL_cleanse(&r, sizeof r);
}

void LinkKeys::fhkmRequest(uint32_t flag, const uint8_t* element, uint32_t length) {
    FhkmRequestRecord request{flag, length, {}};
    if (length > sizeof request.element) return;
    if (length) memcpy(request.element, element, length);
    ODSTK_CB_RECORD r = record(ODSTK_CB_WVX_FHKM_REQUEST);
    ODSTK_CB_DataWords(&r)[0] = reinterpret_cast<uintptr_t>(&request);
    ODSTK_CB_DataWords(&r)[1] = length;
    raise_(r);
}

void LinkKeys::fhkmResult(uint32_t result, uint32_t code) {
    ODSTK_CB_RECORD r = record(ODSTK_CB_WVX_FHKM_RESULT);
    ODSTK_CB_DataWords(&r)[0] = result;
    ODSTK_CB_DataWords(&r)[1] = code;
    raise_(r);
}

void LinkKeys::handshakeFailure(uint32_t code, uint32_t flag) {
    ODSTK_CB_RECORD r = record(ODSTK_CB_CONNECTION_ERROR);
    ODSTK_CB_DataWords(&r)[0] = code;
    ODSTK_CB_DataWords(&r)[1] = flag;
    raise_(r);
}

void LinkKeys::reauthenticate(const uint8_t*) {
    // A new authentication starts as the first one did.
    ODSTK_CB_RECORD r = record(ODSTK_CB_START_AUTHENTICATION);
    raise_(r);
}

void LinkKeys::sendEapolKey(uint32_t descriptor, uint16_t keyInfo, uint64_t replayCounter) {
    sendKeyFrame(descriptor == 1 ? kDescriptorWpa : uint8_t(descriptor), keyInfo, replayCounter,
                 nullptr, {}, fhkm_->installedPtk.data());
}

// The parts of an EAPOL-Key frame the station reads.
struct LinkKeys::KeyFrame {
    const uint8_t* frame;
    size_t length;  // header and body
    uint8_t descriptor;
    uint16_t info;
    uint16_t keyLength;
    uint64_t replay;
    const uint8_t* nonce;
    const uint8_t* iv;
    uint64_t rsc;
    const uint8_t* data;
    size_t dataLength;
};

void LinkKeys::sendKeyFrame(uint8_t descriptor, uint16_t keyInfo, uint64_t replay,
                            const uint8_t* nonce, const Bytes& data, const uint8_t* kck) {
    Bytes frame(kEapolKeyFrame + data.size(), 0);
    frame[0] = 1;  // 802.1X version
    frame[1] = kEtherEapolKey;
    putBe(&frame[2], frame.size() - 4, 2);
    frame[4] = descriptor;
    putBe(&frame[5], keyInfo, 2);
    putBe(&frame[9], replay, 8);
    if (nonce) memcpy(&frame[17], nonce, 32);
    putBe(&frame[97], data.size(), 2);
    if (!data.empty()) memcpy(&frame[kEapolKeyFrame], data.data(), data.size());
    mic(keyInfo, kck, frame.data(), frame.size(), &frame[kMicOffset]);
    ODSTK_CB_RECORD r = record(ODSTK_CB_TRANSMIT_EAPOL);
    ODSTK_CB_DataWords(&r)[0] = reinterpret_cast<uintptr_t>(frame.data());
    ODSTK_CB_DataWords(&r)[1] = frame.size();
    raise_(r);
}

void LinkKeys::receiveEapol(const uint8_t* p, uint32_t n) {
    if (p && n > 4 && p[1] == kEtherEapolKey && p[4] == kDescriptorRc4) {
        wepKeyMessage(p, n);
        return;
    }
    if (!p || n < kEapolKeyFrame || p[1] != kEtherEapolKey) return;
    KeyFrame f{};
    f.frame = p;
    f.length = 4 + be16(p + 2);
    if (f.length < kEapolKeyFrame || f.length > n) return;
    f.descriptor = p[4];
    f.info = uint16_t(be16(p + 5));
    f.keyLength = uint16_t(be16(p + 7));
    f.replay = be64(p + 9);
    f.nonce = p + 17;
    f.iv = p + 49;
    for (int i = 7; i >= 0; --i) f.rsc = f.rsc << 8 | p[65 + i];
    f.data = p + kEapolKeyFrame;
    f.dataLength = be16(p + 97);
    const unsigned version = f.info & kVersionMask;
    if (f.dataLength > f.length - kEapolKeyFrame) return;
    if (f.descriptor != (fhkm_->rsn ? 2 : kDescriptorWpa) || (version != 1 && version != 2)) return;
    // Only the authenticator's messages, each newer than the last whose MIC
    // verified (message 1 has none, so it never moves the counter).
    if (!(f.info & kAck) || (f.info & kRequest)) return;
    if (haveReplay_ && f.replay <= lastReplay_) {
        toolkitLog(kLogWarning, "EAPOL-Key replay counter not increasing: dropped\n");
        return;
    }
    if (!(f.info & kPairwise))
        groupMessage1(f);
    else if (f.info & kMicBit)
        pairwiseMessage3(f);
    else
        pairwiseMessage1(f);
}

void LinkKeys::pairwiseMessage1(const KeyFrame& f) {
    FhkmContext& c = *fhkm_;
    if (f.keyLength == 0 || f.keyLength > 32) return;
    if (c.pmk.empty()) {
        // An empty key would sign an answer anyone can forge; 802.1X has not
        // given one yet.
        toolkitLog(kLogWarning, "EAPOL-Key message 1 before a PMK: dropped\n");
        return;
    }
    // A temporary PTK: the installed keys stay until a message 3 verifies.
    FhkmComputePtk(c, f.nonce, f.keyLength);
    sendKeyFrame(f.descriptor, uint16_t((f.info & kVersionMask) | kPairwise | kMicBit), f.replay,
                 c.sNonce, c.ownElement(), c.ptk.data());
}

void LinkKeys::pairwiseMessage3(const KeyFrame& f) {
    FhkmContext& c = *fhkm_;
    // Only after a message 2 of ours, whose nonce this PTK needs.
    if (!c.haveSNonce || c.ptk.size() < 48 || f.keyLength == 0 || f.keyLength > 32) return;
    // Anyone can send a message 1 between the authenticator's and this one:
    // the PTK follows the nonce message 3 carries, which the authenticator
    // signs, not that of the last message 1.
    if (memcmp(f.nonce, c.aNonce, 32) != 0) FhkmComputePtk(c, f.nonce, f.keyLength);
    if (!micValid(f, c.ptk.data())) {
        toolkitLog(kLogError, "EAPOL-Key message 3 MIC failure\n");
        return;
    }
    lastReplay_ = f.replay, haveReplay_ = true;
    c.replayCounter = f.replay;
    SecretBytes keyData;
    if (!openKeyData(f, c.ptk.data() + 16, keyData)) return;
    Gtk gtk;
    const bool haveGtk = c.rsn && findGtk(keyData, gtk);
    const uint16_t secure = c.rsn ? kSecure : 0;
    sendKeyFrame(f.descriptor, uint16_t((f.info & kVersionMask) | kPairwise | kMicBit | secure),
                 f.replay, nullptr, {}, c.ptk.data());
    const Bytes& own = c.ownElement();
    installKey(firstPairwiseSuite(own, c.rsn).type, c.ptk.data() + 32, f.keyLength,
               kPairwiseKeyIndex, c.authenticator, 0);
    if (haveGtk)
        installKey(groupSuite(own, c.rsn).type, gtk.key, gtk.length, gtk.id | kGroupKeyIndex,
                   c.authenticator, f.rsc);
    FhkmKeysInstalled(c, uint16_t(f.info & kVersionMask), f.keyLength);
    IeSet inKeyData;
    inKeyData.parse(keyData.data(), keyData.size());
    const Bytes& update = inKeyData.warp[kWarpUpdateType];
    if (c.rsn && !update.empty()) odWarpHandleUpdate(warp_, c, update, uint32_t(time(nullptr)));
}

// A WEP key of 802.1X (RFC 3580): signed with HMAC-MD5 under the MSK's
// second half, RC4-encrypted under the IV and the first half, or absent for
// the first half's first bytes.
void LinkKeys::wepKeyMessage(const uint8_t* p, uint32_t n) {
    if (n < kRc4KeyFrame) return;
    const size_t length = 4 + be16(p + 2);
    if (length < kRc4KeyFrame || length > n) return;
    if (msk_.size() < kMskLength) {
        toolkitLog(kLogWarning, "EAPOL-Key RC4 descriptor before an MSK: dropped\n");
        return;
    }
    const size_t keyLength = be16(p + 5), carried = length - kRc4KeyFrame;
    const uint64_t replay = be64(p + 7);
    if (keyLength == 0 || keyLength > sizeof WepRecord{}.key || (carried && carried != keyLength))
        return;
    if (haveReplay_ && replay <= lastReplay_) {
        toolkitLog(kLogWarning, "EAPOL-Key replay counter not increasing: dropped\n");
        return;
    }
    Bytes copy(p, p + length);
    memset(&copy[kRc4Signature], 0, 16);
    uint8_t signature[EVP_MAX_MD_SIZE];
    unsigned m = 0;
    HMAC(EVP_md5(), msk_.data() + kPmkLength, kPmkLength, copy.data(), copy.size(), signature, &m);
    const bool signedRight = CRYPTO_memcmp(signature, p + kRc4Signature, 16) == 0;
    OPENSSL_cleanse(signature, sizeof signature);
    if (!signedRight) {
        toolkitLog(kLogError, "EAPOL-Key RC4 descriptor signature failure\n");
        return;
    }
    lastReplay_ = replay, haveReplay_ = true;
    WepRecord k{};
    k.length = sizeof k;
    k.keyIndex = (p[kRc4Index] & 3) | (p[kRc4Index] & kRc4Unicast ? kTransmitKey : 0);
    k.keyLength = uint32_t(keyLength);
    if (carried) {
        uint8_t rc4Key[16 + kPmkLength];
        memcpy(rc4Key, p + kRc4Iv, 16);
        memcpy(rc4Key + 16, msk_.data(), kPmkLength);
        memcpy(k.key, p + kRc4KeyFrame, keyLength);
        rc4(rc4Key, sizeof rc4Key, 0, k.key, keyLength);
        OPENSSL_cleanse(rc4Key, sizeof rc4Key);
    } else {
        memcpy(k.key, msk_.data(), keyLength);
    }
    ODSTK_CB_RECORD r = record(ODSTK_CB_SET_WEP);
    memcpy(ODSTK_CB_DataWords(&r), &k, sizeof k);
    OPENSSL_cleanse(&k, sizeof k);
    raise_(r);
    OPENSSL_cleanse(&r, sizeof r);
}

void LinkKeys::groupMessage1(const KeyFrame& f) {
    FhkmContext& c = *fhkm_;
    if (!(f.info & kMicBit) || c.installedPtk.size() < 32) return;
    if (!micValid(f, c.installedPtk.data())) {
        toolkitLog(kLogError, "EAPOL-Key group message MIC failure\n");
        return;
    }
    lastReplay_ = f.replay, haveReplay_ = true;
    c.replayCounter = f.replay;
    SecretBytes keyData;
    if (!openKeyData(f, c.installedPtk.data() + 16, keyData)) return;
    Gtk gtk;
    if (c.rsn) {
        if (!findGtk(keyData, gtk)) return;
    } else {
        if (keyData.empty() || keyData.size() > sizeof gtk.key) return;
        gtk.id = (f.info >> 4) & 3;
        gtk.length = uint32_t(keyData.size());
        memcpy(gtk.key, keyData.data(), keyData.size());
    }
    sendKeyFrame(f.descriptor, uint16_t((f.info & kVersionMask) | kMicBit | kSecure), f.replay,
                 nullptr, {}, c.installedPtk.data());
    installKey(groupSuite(c.ownElement(), c.rsn).type, gtk.key, gtk.length, gtk.id | kGroupKeyIndex,
               c.authenticator, f.rsc);
}

}  // namespace odstk
