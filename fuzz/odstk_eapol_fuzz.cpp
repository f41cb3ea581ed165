// Fuzz target of the toolkit stand-in's EAPOL input: the input is an
// association (flags, then the station's, the access point's and the
// response's elements), then a series of records as the driver hands them
// to a link: EAPOL frames (each to the key handler and, on an 802.1X
// network, to the EAP core, as the link's receive does), authentication
// requests, fast-handoff starts and new associations.  A frame's record byte
// can ask for its lengths, the nonce, an encrypted key data field and the
// MIC to be made right with the keys the handshake has so far, so the fuzzer
// gets past the checks to the key data (for 802.1X's RC4 key messages: the
// lengths and the signature).  The PMK comes as a method's MSK (in place of
// the pass phrase's 4,096 rounds) and the station's nonce is fixed.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "../platform/odstk/eap.h"
#include "../platform/odstk/keyhost.h"
#include "pieces.h"

namespace {

using odstk::Bytes;

size_t checked = 0;

// Reads every byte a record points at, so one outside what it names is caught.
void readAll(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) checked += p[i];
}

void onRecord(ODSTK_CB_RECORD& r) {
    uintptr_t* d = ODSTK_CB_DataWords(&r);
    if (r.words[1] == ODSTK_CB_TRANSMIT_EAPOL || r.words[1] == ODSTK_CB_WVX_FHKM_REQUEST)
        readAll(reinterpret_cast<const uint8_t*>(d[0]), d[1]);
}

void putBe16(uint8_t* p, size_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

enum : uint8_t { kFixLengths = 4, kFixNonce = 8, kEncrypt = 16, kSign = 32 };
constexpr size_t kHead = 99, kMic = 81;
constexpr size_t kRc4Head = 48, kRc4Signature = 32;
// The PMK, then the key that signs RC4 key messages.
const uint8_t kMsk[] = "0123456789abcdef0123456789abcdeffedcba9876543210fedcba9876543210";

// An RC4 key message made right as asked: its length and signature.
void fixUpRc4(Bytes& f, uint8_t how) {
    if (how & kFixLengths) putBe16(&f[2], f.size() - 4);
    if (how & kSign) {
        std::memset(&f[kRc4Signature], 0, 16);
        uint8_t digest[EVP_MAX_MD_SIZE];
        unsigned n = 0;
        HMAC(EVP_md5(), kMsk + 32, 32, f.data(), f.size(), digest, &n);
        std::memcpy(&f[kRc4Signature], digest, 16);
    }
}

// Makes a frame's checks pass as asked, with the keys of the handshake so far.
void fixUp(Bytes& f, uint8_t how, odstk::FhkmContext& c) {
    if (f.size() >= kRc4Head && f[4] == 1) return fixUpRc4(f, how);
    if (f.size() < kHead) return;
    const uint16_t info = uint16_t(f[5] << 8 | f[6]);
    const odstk::SecretBytes& ptk = (info & 8) ? c.ptk : c.installedPtk;
    if ((how & kEncrypt) && ptk.size() >= 32) {
        Bytes data(f.begin() + kHead, f.end());
        const uint8_t* kek = ptk.data() + 16;
        if ((info & 7) == 2) {
            if (data.size() < 16 || data.size() % 8) data.push_back(0xDD);
            while (data.size() < 16 || data.size() % 8) data.push_back(0);
            Bytes wrapped(data.size() + 8);
            EVP_CIPHER_CTX* x = EVP_CIPHER_CTX_new();
            int n = 0;
            EVP_CIPHER_CTX_set_flags(x, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
            if (EVP_EncryptInit_ex(x, EVP_aes_128_wrap(), nullptr, kek, nullptr) != 1 ||
                EVP_EncryptUpdate(x, wrapped.data(), &n, data.data(), int(data.size())) != 1)
                __builtin_trap();
            EVP_CIPHER_CTX_free(x);
            data = wrapped;
        } else {
            uint8_t key[32];
            std::memcpy(key, &f[49], 16);
            std::memcpy(key + 16, kek, 16);
            odstk::rc4Drop256(key, sizeof key, data.data(), data.size());
        }
        f.resize(kHead);
        f.insert(f.end(), data.begin(), data.end());
        how |= kFixLengths;
    }
    if (how & kFixLengths) {
        putBe16(&f[2], f.size() - 4);
        putBe16(&f[97], f.size() - kHead);
    }
    if (how & kFixNonce) std::memcpy(&f[17], c.aNonce, 32);
    if ((how & kSign) && ptk.size() >= 16) {
        std::memset(&f[kMic], 0, 16);
        uint8_t digest[EVP_MAX_MD_SIZE];
        unsigned n = 0;
        HMAC((info & 7) == 2 ? EVP_sha1() : EVP_md5(), ptk.data(), 16, f.data(), f.size(), digest,
             &n);
        std::memcpy(&f[kMic], digest, 16);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Pieces input(data, size);
    const uint8_t flags = input.byte();
    std::span<const uint8_t> piece;
    Bytes elements[3];
    for (Bytes& e : elements)
        if (input.next(piece, 512)) e.assign(piece.begin(), piece.end());
    ODSTK_NETWORK_INFO info{};
    const uint8_t own[6] = {0x02, 0, 0, 0, 0, 0x01}, bssid[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 1};
    std::memcpy(info.aOwnMac, own, 6);
    std::memcpy(info.aBSSID, bssid, 6);
    info.b8021X = flags & 1;
    info.assocRequestIEs = {elements[0].data(), uint32_t(elements[0].size())};
    info.apIEs = {elements[1].data(), uint32_t(elements[1].size())};
    info.assocResponseIEs = {elements[2].data(), uint32_t(elements[2].size())};
    odstk::eap::Peer peer;
    peer.identity = "anonymous";
    peer.user = "bob";
    peer.password = "pw";
    peer.fastMethods = {6};
    if (flags & 2) peer.methods = {43, 25};
    odstk::eap::Session session;

    odstk::LinkKeys keys(onRecord);
    auto associate = [&] {
        keys.associate(info);
        keys.takeMsk(kMsk, 64);
        odstk::FhkmContext& c = keys.context();
        std::memset(c.sNonce, 0x5A, 32);
        c.haveSNonce = true;
    };
    associate();
    for (int count = 0; count < 16; ++count) {
        const uint8_t how = input.byte();
        if (!input.next(piece, 1024)) break;
        // Each record in a buffer of exactly its size.
        Bytes record(piece.begin(), piece.end());
        switch (how & 3) {
            case 0: {
                fixUp(record, how, keys.context());
                keys.receiveEapol(record.data(), uint32_t(record.size()));
                if (info.b8021X) {
                    const odstk::eap::Answer a = session.answer(peer, record.data(), record.size());
                    readAll(a.frame.data(), a.frame.size());
                }
                break;
            }
            case 1:
                keys.mediaIndication(record.data(), uint32_t(record.size()));
                break;
            case 2:
                record.resize(14);  // the driver's record: timestamp and BSSID
                keys.fhkmStart(record.data());
                break;
            case 3:
                associate();
                break;
        }
    }
    return 0;
}
