/*
 * Builds and reads the SPEKE block of a ClientHello, maps group ids to primes, protects the client
 * identity and computes the verifier. Identity protection derives 40 bytes with the TLS 1.0 PRF
 * from the identity secret and both randoms, client first. The first 20 bytes key an HMAC-SHA1
 * over the padded identity, and the last 20 seed a PRF keystream XORed over identity and MAC
 * together. recoverIdentity undoes protectIdentity with the same keys and the same order of
 * randoms.
 */
#include "speke.h"

#include <openssl/crypto.h>

#include <cstring>

#include "hello.h"

namespace wltls {

namespace {

constexpr uint8_t kName[] = {'s', 'p', 'e', 'k', 'e'};
constexpr size_t kIdKeys = 40;

bool idKeys(ByteView idSecret, ByteView clientRandom, ByteView serverRandom,
            uint8_t keys[kIdKeys]) {
    return tls1Prf(idSecret, "id key expansion", concat(clientRandom, serverRandom), keys, kIdKeys);
}

// XORs data with the "id encrypt" stream of its length.
bool idCrypt(const uint8_t keys[kIdKeys], ByteView clientRandom, ByteView serverRandom,
             Bytes& data) {
    // Because the stream is XORed, one call both encrypts and decrypts; the stream is as long as
    // the data, MAC included.
    Bytes stream(data.size());
    if (!tls1Prf({keys + 20, 20}, "id encrypt", concat(clientRandom, serverRandom), stream.data(),
                 stream.size()))
        return false;
    for (size_t i = 0; i < data.size(); ++i) data[i] ^= stream[i];
    cleanse(stream);
    return true;
}

}  // namespace

ByteView spekeGroupPrime(int group) {
    switch (group) {
        case 1:
            return modpPrime(768);
        case 2:
            return modpPrime(1024);
        case 5:
            return modpPrime(1536);
        case 14:
            return modpPrime(2048);
        default:
            return {};
    }
}

Bytes buildSpekeBlock(const std::vector<uint8_t>& groups, const std::vector<uint8_t>& modes) {
    // Bytes{5} is the single byte 5, the name's length prefix. Each group entry is kind 1 and a
    // 32-bit id whose top three bytes are zero, so groups {2, 14} give length 10 and 01 00 00 00
    // 02 01 00 00 00 0e.
    Bytes b{5};
    b.insert(b.end(), std::begin(kName), std::end(kName));
    putU16(b, uint16_t(5 * groups.size()));
    for (uint8_t g : groups) b.insert(b.end(), {1, 0, 0, 0, g});
    b.push_back(uint8_t(modes.size()));
    b.insert(b.end(), modes.begin(), modes.end());
    return b;
}

SpekeBlock parseSpekeBlock(ByteView at, SpekeOffer* offer) {
    *offer = SpekeOffer{};
    Reader r(at);
    ByteView name, entries, modes;
    if (!r.vec8(&name) || name.size() != 5 || std::memcmp(name.data(), kName, 5) != 0)
        return SpekeBlock::kNone;
    if (!r.vec16(&entries) || !r.vec8(&modes)) return SpekeBlock::kMalformed;
    Reader e(entries);
    while (!e.empty()) {
        uint8_t kind;
        ByteView skip;
        uint16_t len;
        uint32_t group;
        ByteView idBytes;
        if (!e.u8(&kind)) return SpekeBlock::kMalformed;
        switch (kind) {
            case 0:
                if (!e.u16(&len) || !e.bytes(len, &skip)) return SpekeBlock::kMalformed;
                break;
            case 1:
                if (!e.bytes(4, &idBytes)) return SpekeBlock::kMalformed;
                // Group ids are kept as read, without any check against spekeGroupPrime.
                group = uint32_t(idBytes[0]) << 24 | uint32_t(idBytes[1]) << 16 |
                        uint32_t(idBytes[2]) << 8 | idBytes[3];
                offer->groups.push_back(group);
                break;
            case 2:
                if (!e.bytes(8, &skip)) return SpekeBlock::kMalformed;
                break;
            default:
                return SpekeBlock::kMalformed;
        }
    }
    offer->modes.assign(modes.begin(), modes.end());
    return SpekeBlock::kOk;
}

bool protectIdentity(ByteView idSecret, ByteView clientRandom, ByteView serverRandom,
                     ByteView identity, Bytes* out) {
    uint8_t keys[kIdKeys];
    if (identity.size() > 0xFFFF - 64 || !idKeys(idSecret, clientRandom, serverRandom, keys))
        return false;
    // l is the next multiple of 32 strictly above the length: 5 bytes give 32 with last byte 26,
    // and 32 bytes give 64 with last byte 31. The size limit keeps l + 20 within 0xFFFF.
    const size_t l = (identity.size() / 32 + 1) * 32;
    Bytes data(identity.begin(), identity.end());
    data.resize(l, 0);
    data[l - 1] = uint8_t(l - identity.size() - 1);
    // The 20-byte MAC over the l padded bytes is appended, then identity, padding and MAC are
    // encrypted together.
    data.resize(l + 20);
    Hmac mac(cryptoLib().sha1, {keys, 20});
    const bool ok = mac.update({data.data(), l}) && mac.final(data.data() + l) &&
                    idCrypt(keys, clientRandom, serverRandom, data);
    OPENSSL_cleanse(keys, sizeof keys);
    if (ok) *out = std::move(data);
    return ok;
}

bool recoverIdentity(ByteView idSecret, ByteView clientRandom, ByteView serverRandom,
                     ByteView protectedId, Bytes* identity) {
    const size_t n = protectedId.size();
    // 21 bytes is the shortest possible input: a 20-byte MAC and the pad-length byte.
    if (n < 21) return false;
    uint8_t keys[kIdKeys], mac[20];
    Bytes data(protectedId.begin(), protectedId.end());
    bool ok = idKeys(idSecret, clientRandom, serverRandom, keys) &&
              idCrypt(keys, clientRandom, serverRandom, data);
    Hmac h(cryptoLib().sha1, {keys, 20});
    ok = ok && h.update({data.data(), n - 20}) && h.final(mac) &&
         CRYPTO_memcmp(mac, data.data() + n - 20, 20) == 0;
    OPENSSL_cleanse(keys, sizeof keys);
    // The pad-length byte just before the MAC gives the identity length: n = 52 with pad 26 leaves
    // 52 - 21 - 26 = 5 bytes, and the check on pad keeps that from going below zero.
    const size_t pad = data[n - 21];
    if (!ok || pad > n - 21) {
        cleanse(data);
        return false;
    }
    identity->assign(data.begin(), data.begin() + long(n - 21 - pad));
    cleanse(data);
    return true;
}

bool spekeVerifier(ByteView secret, ByteView clientValue, uint8_t out[kSpekeVerifier]) {
    Hmac h(cryptoLib().sha1, secret);
    // Fails unless the HMAC output is exactly kSpekeVerifier bytes long.
    return h.size() == kSpekeVerifier && h.update(clientValue) && h.final(out);
}

}  // namespace wltls
