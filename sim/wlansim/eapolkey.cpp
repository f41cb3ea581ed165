/*
 * Carries out the authenticator's side of the WPA/RSN 4-way and group key handshakes. keyFrame
 * builds every EAPOL-Key frame, giving it a new replay counter and recording it in outstanding_;
 * take accepts a station frame only when it echoes one of those counters, has the right layout and
 * a valid MIC. step_ moves from kMessage1 to kMessage3 to kAuthorised; groupMessage1 enters kGroup
 * and take leaves it. The PTK is derived when message 2 arrives: its first 16 bytes key the MICs,
 * the next 16 are the KEK used by wrap, and the rest is the temporal key.
 */
#include "eapolkey.h"

#include "fhkm.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

namespace wlansim {
namespace {

// EAPOL-Key frame offsets (the EAPOL header included) and key-information bits.
constexpr size_t kDescriptor = 4, kInfo = 5, kKeyLength = 7, kReplay = 9, kNonce = 17, kIv = 49,
                 kRsc = 65, kMic = 81, kDataLength = 97, kHead = 99;
// The low three bits of Key Information hold the descriptor version; the others are the flags
// tested by take and set by the message builders.
constexpr uint16_t kVersionMask = 7, kPairwise = 0x8, kInstall = 0x40, kAck = 0x80, kMicBit = 0x100,
                   kSecure = 0x200, kRequest = 0x800, kEncrypted = 0x1000;
constexpr uint8_t kDescriptorRsn = 2, kDescriptorWpa = 254;

// Reads n bytes big-endian; n must be at most 8.
uint64_t be(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

void putBe(uint8_t* p, uint64_t v, int n) {
    // Writes the low n bytes of v big-endian: v = 0x1234, n = 2 gives 12 34.
    for (int i = n - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

// The result is the digest length, 20 bytes for SHA-1 and 16 for MD5; the stack copy is wiped.
Bytes hmac(const EVP_MD* md, const uint8_t* key, size_t keyLength, const Bytes& data) {
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    HMAC(md, key, static_cast<int>(keyLength), data.data(), data.size(), out, &n);
    Bytes b(out, out + n);
    OPENSSL_cleanse(out, sizeof out);
    return b;
}

bool contains(const std::vector<uint64_t>& v, uint64_t x) {
    return std::find(v.begin(), v.end(), x) != v.end();
}

}  // namespace

// key must not be empty (i % key.size()); the loop runs 256 + n steps and XORs only the outputs
// after the first 256 into data.
void rc4Drop256(const Bytes& key, uint8_t* data, size_t n) {
    uint8_t s[256];
    for (int i = 0; i < 256; ++i) s[i] = static_cast<uint8_t>(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + key[i % key.size()]) & 255;
        std::swap(s[i], s[j]);
    }
    int i = 0, j = 0;
    for (size_t k = 0; k < 256 + n; ++k) {
        i = (i + 1) & 255;
        j = (j + s[i]) & 255;
        std::swap(s[i], s[j]);
        if (k >= 256) data[k - 256] ^= s[(s[i] + s[j]) & 255];
    }
    OPENSSL_cleanse(s, sizeof s);
}

void randomBytes(uint8_t* out, size_t n) {
    RAND_bytes(out, static_cast<int>(n));
}

// With n = 64 four 20-byte blocks are made with counters 0 to 3 (80 bytes) and cut to 64; an empty
// label gets no zero separator.
Bytes prf(const Bytes& key, const std::string& label, const Bytes& data, size_t n) {
    Bytes input(label.begin(), label.end());
    if (!label.empty()) input.push_back(0);
    input.insert(input.end(), data.begin(), data.end());
    input.push_back(0);
    Bytes out;
    for (uint8_t counter = 0; out.size() < n; ++counter) {
        input.back() = counter;
        Bytes block = hmac(EVP_sha1(), key.data(), key.size(), input);
        out.insert(out.end(), block.begin(), block.end());
    }
    out.resize(n);
    return out;
}

Bytes pmkFromPassphrase(const std::string& passphrase, const std::string& ssid) {
    Bytes pmk(32);
    // The SSID is the salt.
    PKCS5_PBKDF2_HMAC_SHA1(passphrase.data(), static_cast<int>(passphrase.size()),
                           reinterpret_cast<const uint8_t*>(ssid.data()),
                           static_cast<int>(ssid.size()), 4096, 32, pmk.data());
    return pmk;
}

KeyHandshake::KeyHandshake(Setup setup, Random random)
    : s_(std::move(setup)), random_(std::move(random)) {
    // 48 is the RSN element ID; an empty element or any other first byte selects WPA.
    rsn_ = !s_.apElement.empty() && s_.apElement[0] == 48;
    aNonce_.resize(32);
    // One ANonce per association, reused by every message 1 and message 3.
    random_(aNonce_.data(), aNonce_.size());
}

KeyHandshake::KeyHandshake(Setup setup, Random random, Bytes ptk)
    : s_(std::move(setup)), random_(std::move(random)), ptk_(std::move(ptk)) {
    rsn_ = !s_.apElement.empty() && s_.apElement[0] == 48;
    // Starts authorised; aNonce_ stays empty and message1 and message3 return nothing.
    step_ = Step::kAuthorised;
}

Bytes KeyHandshake::temporalKey() const {
    // The PTK is KCK(16) | KEK(16) | TK, so a 32-byte TKIP key needs a 64-byte PTK and CCMP 48; a
    // shorter PTK, such as none yet, gives an empty key.
    const size_t n = s_.pairwise == 2 ? 32 : 16;
    return ptk_.size() >= 32 + n ? Bytes(ptk_.begin() + 32, ptk_.begin() + 32 + int(n)) : Bytes();
}

Bytes KeyHandshake::keyFrame(uint16_t info, uint16_t keyLength, const Bytes& nonce, const Bytes& iv,
                             uint64_t rsc, const Bytes& data, bool sign) {
    // The frame starts zeroed, so the nonce, IV and MIC fields that are not filled stay zero, as
    // the MIC computation requires.
    Bytes f(kHead + data.size(), 0);
    f[0] = 2;  // 802.1X-2004
    f[1] = 3;  // EAPOL-Key
    // The EAPOL length excludes the 4-byte EAPOL header.
    putBe(&f[2], f.size() - 4, 2);
    f[kDescriptor] = rsn_ ? kDescriptorRsn : kDescriptorWpa;
    putBe(&f[kInfo], info, 2);
    putBe(&f[kKeyLength], keyLength, 2);
    // Resends get new counters too; every counter stays acceptable until outstanding_ is cleared
    // on a step change, so a reply to any resend is taken.
    putBe(&f[kReplay], ++replay_, 8);
    outstanding_.push_back(replay_);
    // A given nonce must hold 32 bytes and an IV 16.
    if (!nonce.empty()) std::memcpy(&f[kNonce], nonce.data(), 32);
    if (!iv.empty()) std::memcpy(&f[kIv], iv.data(), 16);
    // The RSC is little-endian, unlike the other fields.
    for (int i = 0; i < 8; ++i) f[kRsc + i] = static_cast<uint8_t>(rsc >> (8 * i));
    putBe(&f[kDataLength], data.size(), 2);
    std::copy(data.begin(), data.end(), f.begin() + kHead);
    if (sign) {
        // The MIC covers the whole frame with its MIC field still zero, keyed with the 16-byte
        // KCK; version 2 uses HMAC-SHA1 cut to 16 bytes, others HMAC-MD5.
        Bytes mic = hmac((info & kVersionMask) == 2 ? EVP_sha1() : EVP_md5(), ptk_.data(), 16, f);
        std::copy(mic.begin(), mic.begin() + 16, f.begin() + kMic);
    }
    return f;
}

bool KeyHandshake::micValid(const Bytes& frame, uint16_t info) const {
    Bytes copy = frame;
    // Recomputes over a copy with the MIC zeroed, as it was when signed, and compares in constant
    // time.
    std::fill(copy.begin() + kMic, copy.begin() + kMic + 16, 0);
    Bytes mic = hmac((info & kVersionMask) == 2 ? EVP_sha1() : EVP_md5(), ptk_.data(), 16, copy);
    return CRYPTO_memcmp(mic.data(), frame.data() + kMic, 16) == 0;
}

// The key data under the KEK: AES key wrap (RSN, padded to eight-byte
// blocks of at least 16 bytes with dd 00...), RC4 under IV and KEK (WPA).
Bytes KeyHandshake::wrap(const Bytes& plain, const Bytes& iv) const {
    // KEK is PTK bytes 16 to 31, so ptk_ must already hold at least 32 bytes.
    const Bytes kek(ptk_.begin() + 16, ptk_.begin() + 32);
    if (!rsn_) {
        // WPA's RC4 key is the IV followed by the KEK; its key data is not padded.
        Bytes key = iv;
        key.insert(key.end(), kek.begin(), kek.end());
        Bytes out = plain;
        rc4Drop256(key, out.data(), out.size());
        return out;
    }
    Bytes padded = plain;
    // 22 bytes get dd and one zero (24); 5 bytes get dd and zeros up to 16; 16 or 24 bytes stay as
    // they are.
    if (padded.size() % 8 != 0 || padded.size() < 16) {
        padded.push_back(0xdd);
        while (padded.size() % 8 != 0 || padded.size() < 16) padded.push_back(0);
    }
    // Key wrap adds one 8-byte block; out is then cut to the length OpenSSL reports.
    Bytes out(padded.size() + 8);
    EVP_CIPHER_CTX* x = EVP_CIPHER_CTX_new();
    int n = 0, last = 0;
    EVP_EncryptInit_ex(x, EVP_aes_128_wrap(), nullptr, kek.data(), nullptr);
    EVP_EncryptUpdate(x, out.data(), &n, padded.data(), static_cast<int>(padded.size()));
    EVP_EncryptFinal_ex(x, out.data() + n, &last);
    EVP_CIPHER_CTX_free(x);
    OPENSSL_cleanse(padded.data(), padded.size());
    out.resize(static_cast<size_t>(n + last));
    return out;
}

Bytes KeyHandshake::message1() {
    // Only before message 2 verifies; an empty frame means there is nothing to send.
    if (step_ != Step::kMessage1) return {};
    const uint16_t version = rsn_ ? 2 : 1;
    return keyFrame(version | kPairwise | kAck, s_.pairwise == 2 ? 32 : 16, aNonce_, {}, 0, {},
                    false);
}

Bytes KeyHandshake::message3(const GroupKey& gtk) {
    if (step_ != Step::kMessage3) return {};
    if (!rsn_)  // WPA: the element in the clear; the group key follows by itself
        return keyFrame(1 | kPairwise | kInstall | kAck | kMicBit, 32, aNonce_, {}, 0, s_.apElement,
                        true);
    // RSN key data: the access point's element, any extra elements, then the GTK KDE, all wrapped
    // under the KEK.
    Bytes data = s_.apElement;
    data.insert(data.end(), s_.message3Extra.begin(), s_.message3Extra.end());
    // KDE header dd, length 6 + key length (OUI, type 1, key ID byte, reserved byte): a 16-byte
    // key gives length 22.
    const Bytes kde{0xdd, static_cast<uint8_t>(6 + gtk.key.size()), 0x00, 0x0f, 0xac,
                    1,    static_cast<uint8_t>(gtk.id & 3),         0};
    data.insert(data.end(), kde.begin(), kde.end());
    data.insert(data.end(), gtk.key.begin(), gtk.key.end());
    Bytes wrapped = wrap(data, {});
    OPENSSL_cleanse(data.data(), data.size());
    return keyFrame(2 | kPairwise | kInstall | kAck | kMicBit | kSecure | kEncrypted,
                    s_.pairwise == 2 ? 32 : 16, aNonce_, {}, 0, wrapped, true);
}

Bytes KeyHandshake::groupMessage1(const GroupKey& gtk) {
    if (step_ != Step::kAuthorised && step_ != Step::kGroup) return {};
    // Entering from kAuthorised drops older counters; a resend while in kGroup keeps earlier group
    // counters valid.
    if (step_ == Step::kAuthorised) outstanding_.clear();
    step_ = Step::kGroup;
    const uint16_t keyLength = static_cast<uint16_t>(gtk.key.size());
    if (!rsn_) {
        Bytes iv(16);
        random_(iv.data(), iv.size());
        // WPA puts the key ID in bits 4 and 5 of Key Information and sends the key under RC4 with
        // a fresh random IV, without the pairwise bit.
        return keyFrame(uint16_t(1 | kAck | kMicBit | kSecure | (gtk.id & 3) << 4), keyLength, {},
                        iv, 0, wrap(gtk.key, iv), true);
    }
    Bytes data{0xdd, static_cast<uint8_t>(6 + gtk.key.size()), 0x00, 0x0f, 0xac,
               1,    static_cast<uint8_t>(gtk.id & 3),         0};
    data.insert(data.end(), gtk.key.begin(), gtk.key.end());
    Bytes wrapped = wrap(data, {});
    OPENSSL_cleanse(data.data(), data.size());
    return keyFrame(2 | kAck | kMicBit | kSecure | kEncrypted, keyLength, {}, {}, 0, wrapped, true);
}

KeyHandshake::Outcome KeyHandshake::take(const Bytes& f) {
    // Short frames and frames that are not EAPOL-Key are dropped; bytes past the declared length,
    // such as Ethernet padding, are cut off below.
    if (f.size() < kHead || f[1] != 3) return Outcome::kDropped;
    const size_t length = 4 + be(&f[2], 2);
    if (length < kHead || length > f.size()) return Outcome::kDropped;
    const Bytes frame(f.begin(), f.begin() + int(length));
    const uint16_t info = static_cast<uint16_t>(be(&frame[kInfo], 2));
    const uint64_t replay = be(&frame[kReplay], 8);
    const size_t dataLength = be(&frame[kDataLength], 2);
    // Dropped unless descriptor and version match this handshake, Ack and Request are clear, a MIC
    // is present, the key data fits, and the counter echoes one sent in this step.
    if (frame[kDescriptor] != (rsn_ ? kDescriptorRsn : kDescriptorWpa) ||
        (info & kVersionMask) != (rsn_ ? 2 : 1) || (info & (kAck | kRequest)) ||
        !(info & kMicBit) || kHead + dataLength > length || !contains(outstanding_, replay))
        return Outcome::kDropped;
    const bool pairwise = info & kPairwise;
    switch (step_) {
        case Step::kMessage1: {
            if (!pairwise) return Outcome::kDropped;
            const Bytes sNonce(frame.begin() + kNonce, frame.begin() + kNonce + 32);
            if (s_.fhkm) {
                baseKey_ = fhkmBaseKey(s_.pmk, s_.aa, s_.spa, sNonce, aNonce_);
                ptk_ = fhkmPtk(baseKey_, 1, s_.aa);
            } else {
                // PTK data is min(AA, SPA) | max | min(nonces) | max, ordered bytewise by
                // std::minmax on vectors.
                const auto& [aaLow, aaHigh] = std::minmax(s_.aa, s_.spa);
                const auto& [nLow, nHigh] = std::minmax(aNonce_, sNonce);
                Bytes data = aaLow;
                for (const Bytes* b : {&aaHigh, &nLow, &nHigh})
                    data.insert(data.end(), b->begin(), b->end());
                ptk_ = prf(s_.pmk, "Pairwise key expansion", data, 64);
            }
            // The PTK is derived first because it keys the MIC; on failure it is wiped and step_
            // stays, so a later message 2 can still succeed.
            if (!micValid(frame, info)) {
                OPENSSL_cleanse(baseKey_.data(), baseKey_.size());
                baseKey_.clear();
                OPENSSL_cleanse(ptk_.data(), ptk_.size());
                ptk_.clear();
                return Outcome::kMicFailure;
            }
            // The four-iterator std::equal also requires equal lengths; a mismatch leaves the step
            // unchanged.
            if (!std::equal(frame.begin() + kHead, frame.begin() + int(kHead + dataLength),
                            s_.stationElement.begin(), s_.stationElement.end()))
                return Outcome::kMismatch;
            step_ = Step::kMessage3;
            // Counters of message 1 are no longer accepted once message 3 is due.
            outstanding_.clear();
            return Outcome::kMessage3;
        }
        case Step::kMessage3:
        case Step::kGroup:
            // Message 4 must carry the pairwise bit and a group message 2 must not.
            if (pairwise != (step_ == Step::kMessage3)) return Outcome::kDropped;
            if (!micValid(frame, info)) return Outcome::kMicFailure;
            outstanding_.clear();
            if (step_ == Step::kGroup) {
                step_ = Step::kAuthorised;
                return Outcome::kGroupDone;
            }
            step_ = Step::kAuthorised;
            return Outcome::kAuthorised;
        // Once authorised, frames are dropped until groupMessage1 starts a group handshake.
        case Step::kAuthorised:
            break;
    }
    return Outcome::kDropped;
}

}  // namespace wlansim
