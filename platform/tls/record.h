// The TLS 1.0 record layer: framing, and the protection of one direction
// (HMAC-SHA1 with RC4 or a CBC cipher whose IV chains from record to record).
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <span>

#include "crypto.h"
#include "suites.h"

namespace wltls {

enum ContentType : uint8_t {
    kChangeCipherSpec = 20,
    kAlert = 21,
    kHandshake = 22,
    kApplicationData = 23,
};

// The alerts the engine sends or names.
enum AlertCode : uint8_t {
    kCloseNotify = 0,
    kUnexpectedMessage = 10,
    kBadRecordMac = 20,
    kRecordOverflow = 22,
    kHandshakeFailure = 40,
    kBadCertificate = 42,
    kIllegalParameter = 47,
    kDecodeError = 50,
    kDecryptError = 51,
    kProtocolVersion = 70,
    kInsufficientSecurity = 71,
    kInternalError = 80,
    kNoRenegotiation = 100,
};

inline constexpr uint16_t kTls10 = 0x0301;
inline constexpr size_t kRecordHeader = 5;
inline constexpr size_t kMaxPlaintext = 16384;
inline constexpr size_t kMaxCiphertext = kMaxPlaintext + 2048;

struct RecordView {
    uint8_t type = 0;
    uint16_t version = 0;
    std::span<uint8_t> fragment;
};

enum class Split { kRecord, kNeedMore, kOverflow };

// Takes the first whole record off `in`: its view and the bytes it used.  A
// fragment longer than any protected record may be is kOverflow at once, so a
// peer cannot make the reader wait for (and buffer) more.
Split splitRecord(std::span<uint8_t> in, RecordView* rec, size_t* used);

// One direction's protection.  Until init() records pass in the clear.
class RecordCipher {
  public:
    RecordCipher() = default;
    ~RecordCipher();
    RecordCipher(const RecordCipher&) = delete;
    RecordCipher& operator=(const RecordCipher&) = delete;

    bool init(const SSL_CIPHER& suite, ByteView macKey, ByteView key, ByteView iv, bool encrypt);
    bool active() const { return ctx_ != nullptr; }

    // Appends one record (header and protected fragment) to out; plain holds
    // at most kMaxPlaintext bytes.
    bool seal(uint8_t type, ByteView plain, Bytes& out);

    // Checks and decrypts a fragment in place.  Returns 0 with the plaintext
    // length, or the alert to send: bad_record_mac for any fault of MAC,
    // padding or length (one answer, in time independent of where the record
    // was wrong), record_overflow for a plaintext over kMaxPlaintext.
    uint8_t open(uint8_t type, uint16_t version, std::span<uint8_t> fragment, size_t* plainLen);

  private:
    bool macOf(uint8_t type, uint16_t version, ByteView data, uint8_t* out);

    EVP_CIPHER_CTX* ctx_ = nullptr;
    Hmac mac_;
    uint64_t seq_ = 0;
    size_t block_ = 0;  // 0 for a stream cipher
    size_t macLen_ = 0;
};

}  // namespace wltls
