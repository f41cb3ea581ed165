// External private keys: an in-process provider whose RSA and DSA keys hold
// only the certificate's public values and hand every private operation
// (signature, RSA decryption) to the context's private-key callback.  libssl
// runs in the library context that holds it (with the default provider); the
// keys export nothing.
#pragma once

#include <openssl/types.h>

namespace wltls {

struct SSL;

// The library context of every libssl context of the facade.
OSSL_LIB_CTX* externalKeyLibCtx();

// A key of the provider standing for the certificate's private key (RSA:
// modulus and exponent; DSA: p, q, g and the public value), or null for
// another key type.  The caller owns it.
EVP_PKEY* externalKeyFor(X509* cert);

// The connection on whose behalf libssl runs on this thread: the provider's
// operations find their callbacks, records and options through it.
class ExternalKeyScope {
  public:
    explicit ExternalKeyScope(SSL* s);
    ~ExternalKeyScope();
    ExternalKeyScope(const ExternalKeyScope&) = delete;
    ExternalKeyScope& operator=(const ExternalKeyScope&) = delete;

  private:
    SSL* previous_;
};

}  // namespace wltls
