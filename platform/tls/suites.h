// The cipher suites the engine runs, as a table.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace wltls {

enum class KeyExchange : uint8_t { kAnonDh, kRsa, kSpeke };
enum class BulkCipher : uint8_t { kRc4, kAes128Cbc, kDesCbc, kDes3Cbc };

struct SSL_CIPHER {
    const char* name;
    uint32_t id;  // 0x0300 in the upper half, the wire number below
    KeyExchange kx;
    BulkCipher cipher;
    uint8_t keyLen;
    uint8_t ivLen;     // also the block size; 0 for a stream cipher
    uint8_t macLen;    // HMAC-SHA1
    uint16_t bits;     // strength bits
    uint16_t algBits;  // algorithm bits
    // The algorithm word and strength flags of the TLS layer's table, kept
    // for the SPEKE suites (key exchange bit kSpekeBit); 0 for the others.
    uint32_t algorithms;
    uint8_t strength;

    uint16_t wire() const { return uint16_t(id & 0xFFFF); }
    // A suite that needs the server's certificate unless a PAC resumes it.
    bool needsCertificate() const { return kx == KeyExchange::kRsa; }
};

inline constexpr uint32_t kSpekeBit = 0x80000000;
inline constexpr uint16_t kRc4Sha = 0x0005;
inline constexpr uint16_t kAes128Sha = 0x002F;
inline constexpr uint16_t kAdhAes128Sha = 0x0034;

// Every suite, in the engine's preference order.
std::span<const SSL_CIPHER> cipherTable();
const SSL_CIPHER* findCipher(uint16_t wire);
const SSL_CIPHER* findCipher(std::string_view name);
// The cipher a suite needs from the engine's library context, or null when
// the providers lack it (the suite then fails closed).
const EVP_CIPHER* evpCipher(const SSL_CIPHER& suite);

}  // namespace wltls
