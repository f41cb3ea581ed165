/*
 * Frames TLS 1.0 records and protects one direction with MAC-then-encrypt: an HMAC over sequence
 * number, header and content, plus padding for CBC suites, all encrypted under one EVP context
 * whose state carries the CBC chain from record to record. splitRecord only frames; a RecordCipher
 * passes records in the clear until init succeeds, and seal and open each advance its sequence
 * number. open checks padding and MAC with branch-free masks, so a bad record costs the same work
 * wherever it was wrong.
 */
#include "record.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

namespace wltls {

namespace {

// Constant-time helpers: all ones when the condition holds, else zero.
size_t ctMsb(size_t a) {
    // 0 minus the top bit is all ones when that bit is set and 0 otherwise.
    return size_t(0) - (a >> (sizeof(a) * 8 - 1));
}
size_t ctLt(size_t a, size_t b) {
    // The expression's top bit equals the top bit of a - b corrected for wraparound, so it is set
    // exactly when a < b.
    return ctMsb(a ^ ((a ^ b) | ((a - b) ^ b)));
}
size_t ctGe(size_t a, size_t b) {
    return ~ctLt(a, b);
}
size_t ctIsZero(size_t a) {
    // ~a & (a - 1) has its top bit set only for a = 0: a = 0 gives all ones, while a = 4 gives ~4
    // & 3 = 3, top bit clear.
    return ctMsb(~a & (a - 1));
}
size_t ctEq(size_t a, size_t b) {
    return ctIsZero(a ^ b);
}

constexpr size_t kShaBlock = 64;

// SHA-1 compression blocks of an HMAC inner hash over n message bytes.
size_t innerBlocks(size_t n) {
    // One block for the key XOR ipad, then n bytes plus SHA-1's 0x80 byte and 8-byte length,
    // rounded up: n = 33 gives (64 + 33 + 9 + 63) / 64 = 2.
    return (kShaBlock + n + 9 + kShaBlock - 1) / kShaBlock;
}

}  // namespace

Split splitRecord(std::span<uint8_t> in, RecordView* rec, size_t* used) {
    if (in.size() < kRecordHeader) return Split::kNeedMore;
    const size_t length = size_t(in[3]) << 8 | in[4];
    // The size test comes before the completeness test, so an oversized length is refused from its
    // header alone.
    if (length > kMaxCiphertext) return Split::kOverflow;
    if (in.size() < kRecordHeader + length) return Split::kNeedMore;
    rec->type = in[0];
    rec->version = uint16_t(in[1] << 8 | in[2]);
    // The fragment is a view into in; rec and used are written only for kRecord.
    rec->fragment = in.subspan(kRecordHeader, length);
    *used = kRecordHeader + length;
    return Split::kRecord;
}

RecordCipher::~RecordCipher() {
    EVP_CIPHER_CTX_free(ctx_);
}

bool RecordCipher::init(const SSL_CIPHER& suite, ByteView macKey, ByteView key, ByteView iv,
                        bool encrypt) {
    const EVP_CIPHER* cipher = evpCipher(suite);
    // The old context is freed first, so a failed init leaves the direction inactive.
    EVP_CIPHER_CTX_free(ctx_);
    ctx_ = nullptr;
    if (cipher == nullptr || !mac_.setKey(cryptoLib().sha1, macKey)) return false;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) return false;
    OSSL_PARAM params[] = {OSSL_PARAM_END};
    // The key length is set between the two init calls so a cipher with a variable key length
    // takes key.size(); padding is off because seal adds TLS padding and open checks it.
    if (!EVP_CipherInit_ex2(ctx, cipher, nullptr, nullptr, encrypt ? 1 : 0, params) ||
        !EVP_CIPHER_CTX_set_key_length(ctx, int(key.size())) ||
        !EVP_CipherInit_ex2(ctx, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), -1,
                            nullptr) ||
        !EVP_CIPHER_CTX_set_padding(ctx, 0)) {
        EVP_CIPHER_CTX_free(ctx);
        return false;
    }
    ctx_ = ctx;
    // A new key restarts the sequence number at 0; block_ takes the suite's IV length, which is 0
    // for a stream cipher.
    seq_ = 0;
    block_ = suite.ivLen;
    macLen_ = suite.macLen;
    return true;
}

bool RecordCipher::macOf(uint8_t type, uint16_t version, ByteView data, uint8_t* out) {
    uint8_t header[13];
    // The MAC input starts with 13 bytes: the 64-bit sequence number big-endian, then type,
    // version and the 16-bit content length.
    for (int i = 0; i < 8; ++i) header[i] = uint8_t(seq_ >> (56 - 8 * i));
    header[8] = type;
    header[9] = uint8_t(version >> 8);
    header[10] = uint8_t(version);
    header[11] = uint8_t(data.size() >> 8);
    header[12] = uint8_t(data.size());
    return mac_.reset() && mac_.update(header) && mac_.update(data) && mac_.final(out);
}

bool RecordCipher::seal(uint8_t type, ByteView plain, Bytes& out) {
    if (plain.size() > kMaxPlaintext) return false;
    size_t length = plain.size();
    if (!active()) {
        out.insert(out.end(), {type, uint8_t(kTls10 >> 8), uint8_t(kTls10), uint8_t(length >> 8),
                               uint8_t(length)});
        out.insert(out.end(), plain.begin(), plain.end());
        return true;
    }
    length += macLen_;
    size_t pad = 0;
    if (block_ > 0) {
        // The pad bytes and the length byte all hold pad - 1: 10 plain + 20 MAC = 30 with 16-byte
        // blocks gives pad 2 and length 32, and a length already on a block boundary gets a whole
        // block of 16.
        pad = block_ - length % block_;  // the pad bytes and the length byte
        length += pad;
    }
    const size_t at = out.size();
    out.resize(at + kRecordHeader + length);
    uint8_t* rec = out.data() + at;
    rec[0] = type;
    rec[1] = uint8_t(kTls10 >> 8);
    rec[2] = uint8_t(kTls10);
    rec[3] = uint8_t(length >> 8);
    rec[4] = uint8_t(length);
    uint8_t* body = rec + kRecordHeader;
    if (!plain.empty()) std::memcpy(body, plain.data(), plain.size());
    if (!macOf(type, kTls10, plain, body + plain.size())) return false;
    if (pad > 0) std::memset(body + plain.size() + macLen_, int(pad - 1), pad);
    int outLen = 0;
    // Content, MAC and padding are encrypted in place; the sequence number advances only once the
    // record is complete.
    if (!EVP_CipherUpdate(ctx_, body, &outLen, body, int(length)) || size_t(outLen) != length)
        return false;
    ++seq_;
    return true;
}

uint8_t RecordCipher::open(uint8_t type, uint16_t version, std::span<uint8_t> fragment,
                           size_t* plainLen) {
    const size_t n = fragment.size();
    if (!active()) {
        if (n > kMaxPlaintext) return kRecordOverflow;
        *plainLen = n;
        return 0;
    }
    // The length is public: a fragment that cannot hold a MAC (and, for CBC,
    // whole blocks and a padding byte) is refused at once.
    if (n < macLen_ + (block_ ? 1 : 0) || (block_ && n % block_ != 0)) return kBadRecordMac;
    uint8_t* data = fragment.data();
    int outLen = 0;
    if (!EVP_CipherUpdate(ctx_, data, &outLen, data, int(n)) || size_t(outLen) != n)
        return kBadRecordMac;

    size_t good = ~size_t(0);
    size_t removed = 0;  // padding and its length byte
    if (block_ > 0) {
        // The last byte claims the padding length; good is cleared when the fragment cannot hold
        // that padding, the MAC and the length byte.
        const size_t padLen = data[n - 1];
        good &= ctGe(n, macLen_ + padLen + 1);
        // Every byte that may be padding is looked at, whatever padLen says.
        const size_t toCheck = std::min<size_t>(256, n);
        for (size_t i = 0; i < toCheck; ++i) {
            // For each of the last toCheck bytes, inPad is all ones when i <= padLen, and such a
            // byte must equal padLen; i = 0 is the length byte itself.
            const size_t inPad = ~ctLt(padLen, i);  // i <= padLen
            good &= ~(inPad & ctMsb(size_t(0) - (padLen ^ data[n - 1 - i])));
        }
        // On bad padding nothing is removed, so the MAC still covers n - macLen bytes. With n =
        // 32, a 20-byte MAC and the last two bytes 1, removed is 2 and contentLen 10.
        removed = good & (padLen + 1);
    }
    const size_t contentLen = n - removed - macLen_;

    uint8_t expected[EVP_MAX_MD_SIZE];
    if (!macOf(type, version, {data, contentLen}, expected)) return kBadRecordMac;
    if (block_ > 0) {
        // The MAC above took fewer compressions for a longer padding; the
        // rest are done on scratch so the time does not tell the padding.
        const size_t extra = innerBlocks(13 + n - macLen_ - 1) - innerBlocks(13 + contentLen);
        static const uint8_t kScratch[kShaBlock] = {};
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        if (md != nullptr && EVP_DigestInit_ex(md, cryptoLib().sha1, nullptr)) {
            for (size_t i = 0; i < extra; ++i) EVP_DigestUpdate(md, kScratch, sizeof kScratch);
        }
        EVP_MD_CTX_free(md);
    }

    // Copy the received MAC from its secret-dependent place without a
    // secret-dependent memory access: collect it rotated, then rotate back.
    uint8_t rotated[EVP_MAX_MD_SIZE] = {};
    uint8_t received[EVP_MAX_MD_SIZE] = {};
    const size_t macEnd = n - removed;
    // Only the last 256 + macLen bytes can hold the MAC; j counts positions modulo macLen, and
    // rotate keeps the j at which the MAC starts (i == contentLen).
    const size_t scanStart = n > 256 + macLen_ ? n - (256 + macLen_) : 0;
    size_t rotate = 0;
    for (size_t i = scanStart, j = 0; i < n; ++i) {
        const size_t started = ctEq(i, contentLen);
        const size_t inMac = ctGe(i, contentLen) & ctLt(i, macEnd);
        rotate |= j & started;
        rotated[j] |= uint8_t(data[i] & inMac);
        j = (j + 1 == macLen_) ? 0 : j + 1;
    }
    for (size_t i = 0; i < macLen_; ++i) {
        // MAC byte i sits at rotated[(rotate + i) mod macLen]; each byte is found by reading every
        // slot and masking, so no memory index depends on the padding.
        size_t from = rotate + i;
        from -= macLen_ & ctGe(from, macLen_);
        uint8_t b = 0;
        for (size_t k = 0; k < macLen_; ++k) b |= uint8_t(rotated[k] & ctEq(k, from));
        received[i] = b;
    }
    // CRYPTO_memcmp gives 0 on a match; the sequence number advances whether or not the record
    // passes.
    good &= ctIsZero(size_t(CRYPTO_memcmp(expected, received, macLen_)));
    ++seq_;
    if (!good) return kBadRecordMac;
    // The length is judged only after the MAC, so a forged record yields bad_record_mac.
    if (contentLen > kMaxPlaintext) return kRecordOverflow;
    *plainLen = contentLen;
    return 0;
}

}  // namespace wltls
