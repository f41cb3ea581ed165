// The engine's key derivations and ciphers against published vectors and
// against libcrypto's own TLS 1.0 PRF run through the openssl command.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdio>
#include <string>

#include "crypto.h"
#include "tls_test_util.h"
#include "wltls.h"

namespace wltls {
namespace {

using tlstest::hex;
using tlstest::unhex;

// RFC 4851, appendix B.1.
const Bytes kPacKey = unhex("0B97390F37517809811EFD9C6E65942B632CE953893808BA360B037CD185E414");
const Bytes kServerRandom =
    unhex("3FFB11C46CBFA57A5440DAE822D311D3F76DE41DD933E5937097EBA9B366F42A");
const Bytes kClientRandom =
    unhex("000000026A66432A8D14432CEC582D2FC79C3364BA04AD3A5254D6A579AD1E00");

// The TLS 1.0 PRF as libcrypto computes it (its seed is label and seed).
std::string opensslPrf(ByteView secret, std::string_view label, ByteView seed, size_t n) {
    // Runs openssl kdf with stderr merged into the output. The hex seed is the label bytes
    // followed by the seed, as the TLS 1.0 PRF prefixes the label. Colons and newlines are
    // stripped so the digits compare with hex(). A failed command yields error text or nothing,
    // which will not match.
    const std::string cmd = "openssl kdf -keylen " + std::to_string(n) +
                            " -kdfopt digest:MD5-SHA1 -kdfopt hexsecret:" + hex(secret) +
                            " -kdfopt hexseed:" + hex(Bytes(label.begin(), label.end())) +
                            hex(seed) + " TLS1-PRF 2>&1";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[4096];
    while (p != nullptr && fgets(buf, sizeof buf, p) != nullptr) out += buf;
    if (p != nullptr) pclose(p);
    std::string digits;
    for (char c : out)
        if (c != ':' && c != '\n') digits += c;
    return digits;
}

TEST(FastKeys, AppendixB1) {
    // The PAC-to-master derivation takes the server random first, then the client random.
    const Bytes seed = concat(kServerRandom, kClientRandom);
    Bytes master(48);
    // tls_fast_tprf returns 0 on success and -1 when it refuses.
    ASSERT_EQ(tls_fast_tprf(kPacKey.data(), kPacKey.size(), "PAC to master secret label hash",
                            seed.data(), seed.size(), master.data(), master.size()),
              0);
    EXPECT_EQ(hex(master),
              "4A1A512C0160BC023CCFBC833F03BC6488C1312F0BA9A27716A8D8E8BDC9D229384B7A85BE164D27"
              "33D5247987B1C5A2");

    // The RC4-SHA key block (72 bytes), then the 40-byte session key seed.
    Bytes block(72 + 40);
    // The RC4-SHA key block is 2 × (20 MAC + 16 key + 0 IV) = 72 bytes.
    ASSERT_TRUE(tls1Prf(master, "key expansion", seed, block.data(), block.size()));
    EXPECT_EQ(hex(block).substr(0, 8), "5959BE8E");
    // Hex offset 144 is byte 72, the first byte of the session key seed.
    EXPECT_EQ(hex(block).substr(144, 8), "D64B7D72");
    EXPECT_EQ(hex(block), opensslPrf(master, "key expansion", seed, block.size()));
}

TEST(Prf, MatchesLibcrypto) {
    const Bytes seed = unhex("00112233445566778899AABBCCDDEEFF");
    struct Case {
        size_t secretLen, outLen;
    } cases[] = {
        {48, 12},   // Finished
        {47, 104},  // an odd secret shares its middle byte; a key block
        {1, 200},   // several rounds of both hashes
        {256, 48},  // a 2048-bit Diffie-Hellman premaster
    };
    // Each secret is a fixed byte pattern, so the engine and openssl hash the same input.
    for (const Case& c : cases) {
        Bytes secret(c.secretLen);
        for (size_t i = 0; i < secret.size(); ++i) secret[i] = uint8_t(i * 7 + 3);
        Bytes out(c.outLen);
        ASSERT_TRUE(tls1Prf(secret, "master secret", seed, out.data(), out.size()));
        EXPECT_EQ(hex(out), opensslPrf(secret, "master secret", seed, c.outLen))
            << c.secretLen << " " << c.outLen;
    }
}

TEST(Tprf, RefusesWhatItCannotCount) {
    uint8_t out[8];
    // Refuses a null key with a nonzero length, then a null label.
    EXPECT_EQ(tls_fast_tprf(nullptr, 4, "x", nullptr, 0, out, sizeof out), -1);
    EXPECT_EQ(tls_fast_tprf(out, 4, nullptr, nullptr, 0, out, sizeof out), -1);
    // 255 × 20 = 5100 bytes is the most output the function gives: one byte more is refused, while
    // exactly 5100 is accepted.
    Bytes big(255 * 20 + 1);
    EXPECT_EQ(tls_fast_tprf(out, 4, "x", nullptr, 0, big.data(), big.size()), -1);
    EXPECT_EQ(tls_fast_tprf(out, 4, "x", nullptr, 0, big.data(), big.size() - 1), 0);
}

// RFC 6229: RC4 comes from the engine's own library context only.
TEST(Rc4, KnownAnswersFromThePrivateContext) {
    ASSERT_NE(cryptoLib().rc4, nullptr);
    // RC4 must not be fetchable from the default library context; only cryptoLib's own context
    // offers it.
    EVP_CIPHER* fromDefault = EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
    EXPECT_EQ(fromDefault, nullptr) << "the legacy provider leaked into the default context";
    EVP_CIPHER_free(fromDefault);

    struct Case {
        const char* key;
        const char* stream;
    } cases[] = {
        {"0102030405", "B2396305F03DC027CCC3524A0A1118A8"},
        {"0102030405060708090A0B0C0D0E0F10", "9AC7CC9A609D1EF7B2932899CDE41B97"},
    };
    for (const Case& c : cases) {
        const Bytes key = unhex(c.key);
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        // Sets the cipher first, then the key length, then the key, because RC4 keys vary in
        // length and the length must be known before the key is loaded.
        ASSERT_TRUE(EVP_EncryptInit_ex2(ctx, cryptoLib().rc4, nullptr, nullptr, nullptr));
        ASSERT_TRUE(EVP_CIPHER_CTX_set_key_length(ctx, int(key.size())));
        ASSERT_TRUE(EVP_EncryptInit_ex2(ctx, nullptr, key.data(), nullptr, nullptr));
        uint8_t zeros[16] = {}, out[16];
        int n = 0;
        // Encrypting zeros yields the raw keystream, which is what the vectors list.
        ASSERT_TRUE(EVP_EncryptUpdate(ctx, out, &n, zeros, 16));
        EVP_CIPHER_CTX_free(ctx);
        EXPECT_EQ(hex({out, 16}), c.stream) << c.key;
    }
}

}  // namespace
}  // namespace wltls
