// Test certificates made with `openssl req` and `x509` (no key lives in the
// tree), and the facade calls that put them into a context.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "wltls.h"

namespace wltls {

// A CA and leaves signed by it: "rsa", "dsa" (1024-bit, SHA-1 sized q) and
// "ec", each NAME.pem with NAME.key.
inline const std::string kPkiDir = "/tmp/pki";

inline void makeCertificates() {
    const std::string script = "set -e; mkdir -p " + kPkiDir + "; cd " + kPkiDir + R"(
        q() { "$@" >/dev/null 2>&1; }
        q openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -subj /CN=test-ca -days 2
        q openssl dsaparam -out dsa.param 1024
        for k in rsa:2048 dsa:dsa.param ec:ec.param; do
            n=${k%%:*}
            [ $n = ec ] && q openssl ecparam -name prime256v1 -out ec.param
            q openssl req -newkey $k -nodes -keyout $n.key -out $n.csr -subj /CN=$n-leaf
            q openssl x509 -req -in $n.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out $n.pem -days 2
        done)";
    ASSERT_EQ(system(script.c_str()), 0);
}

inline X509* certificate(const std::string& name) {
    FILE* f = fopen((kPkiDir + "/" + name + ".pem").c_str(), "r");
    X509* x = f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
    if (f) fclose(f);
    return x;
}

inline EVP_PKEY* privateKey(const std::string& name) {
    FILE* f = fopen((kPkiDir + "/" + name + ".key").c_str(), "r");
    EVP_PKEY* k = f ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr;
    if (f) fclose(f);
    return k;
}

// Gives a context its certificate and, unless external, its private key.
inline void useCertificate(SSL_CTX* ctx, const std::string& name, bool withKey = true) {
    X509* x = certificate(name);
    ASSERT_EQ(SSL_CTX_use_certificate(ctx, x), 1);
    X509_free(x);
    if (withKey) {
        EVP_PKEY* k = privateKey(name);
        ASSERT_EQ(SSL_CTX_use_PrivateKey(ctx, k), 1);
        EVP_PKEY_free(k);
    }
}

inline void trustCa(SSL_CTX* ctx) {
    X509* ca = certificate("ca");
    X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), ca);
    X509_free(ca);
}

// What a private-key callback does with a key it holds: RSA decryption
// (kKeyRsaDecrypt), else a signature over the input as it is.
inline bool keyOperation(EVP_PKEY* key, int algorithm, const uint8_t* in, size_t inLen,
                         uint8_t* out, size_t cap, size_t* outLen) {
    EVP_PKEY_CTX* pc = EVP_PKEY_CTX_new(key, nullptr);
    size_t n = cap;
    bool ok;
    if (algorithm == kKeyRsaDecrypt) {
        ok = EVP_PKEY_decrypt_init(pc) > 0 &&
             EVP_PKEY_CTX_set_rsa_padding(pc, RSA_PKCS1_PADDING) > 0 &&
             EVP_PKEY_decrypt(pc, out, &n, in, inLen) > 0;
    } else {
        ok =
            EVP_PKEY_sign_init(pc) > 0 &&
            (algorithm != kKeyRsaSign || EVP_PKEY_CTX_set_rsa_padding(pc, RSA_PKCS1_PADDING) > 0) &&
            EVP_PKEY_sign(pc, out, &n, in, inLen) > 0;
    }
    EVP_PKEY_CTX_free(pc);
    *outLen = n;
    return ok;
}

}  // namespace wltls
