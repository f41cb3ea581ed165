/*
 * Holds the fixed table of suites the engine can run and looks entries up by wire number or by
 * exact, case-sensitive name. The returned pointers point into that static table, so they stay
 * valid for the program's life. evpCipher maps a suite's bulk cipher to the matching cipher held
 * by the shared crypto library object.
 */
#include "suites.h"

#include "crypto.h"

namespace wltls {

namespace {

// Fields follow SSL_CIPHER's order. Each wire number is the low 16 bits of id, so ADH-AES128-SHA
// at 0x03000034 is 0x0034 on the wire.
constexpr SSL_CIPHER kCiphers[] = {
    {"ADH-AES128-SHA", 0x03000034, KeyExchange::kAnonDh, BulkCipher::kAes128Cbc, 16, 16, 20, 128,
     128, 0, 0},
    {"RC4-SHA", 0x03000005, KeyExchange::kRsa, BulkCipher::kRc4, 16, 0, 20, 128, 128, 0, 0},
    {"AES128-SHA", 0x0300002F, KeyExchange::kRsa, BulkCipher::kAes128Cbc, 16, 16, 20, 128, 128, 0,
     0},
    // Password-authenticated key exchange; no certificate.
    {"SPEKE-RC4-SHA", 0x03008001, KeyExchange::kSpeke, BulkCipher::kRc4, 16, 0, 20, 168, 168,
     0x80504000, 0x81},
    {"SPEKE-DES-CBC-SHA", 0x03008002, KeyExchange::kSpeke, BulkCipher::kDesCbc, 8, 8, 20, 56, 56,
     0x80501000, 0x81},
    {"SPEKE-DES-CBC3-SHA", 0x03008003, KeyExchange::kSpeke, BulkCipher::kDes3Cbc, 24, 8, 20, 168,
     168, 0x80502000, 0x81},
};

}  // namespace

std::span<const SSL_CIPHER> cipherTable() {
    return kCiphers;
}

const SSL_CIPHER* findCipher(uint16_t wire) {
    for (const SSL_CIPHER& c : kCiphers)
        if (c.wire() == wire) return &c;
    return nullptr;
}

const SSL_CIPHER* findCipher(std::string_view name) {
    for (const SSL_CIPHER& c : kCiphers)
        if (name == c.name) return &c;
    return nullptr;
}

const EVP_CIPHER* evpCipher(const SSL_CIPHER& suite) {
    const CryptoLib& lib = cryptoLib();
    switch (suite.cipher) {
        case BulkCipher::kRc4:
            return lib.rc4;
        case BulkCipher::kAes128Cbc:
            return lib.aes128cbc;
        case BulkCipher::kDesCbc:
            return lib.descbc;
        case BulkCipher::kDes3Cbc:
            return lib.des3cbc;
    }
    // Reached only for a value outside the enum's listed cases.
    return nullptr;
}

}  // namespace wltls
