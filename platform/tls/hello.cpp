/*
 * Parses and builds the bodies of the TLS 1.0 ClientHello and ServerHello over a Reader that takes
 * big-endian fields off a byte view and, on any read past its end, empties itself so every later
 * read fails. parseClientHello reads the fixed fields, then lets readExtensions check the whole
 * extension block before it takes the first non-empty extension 35; a malformed block is not an
 * error and leaves rest untouched. Parsed views point into the caller's body, which must outlive
 * the result. The builders always write kTls10 and null compression.
 */
#include "hello.h"

#include "record.h"

namespace wltls {

bool Reader::u8(uint8_t* v) {
    ByteView b;
    if (!bytes(1, &b)) return false;
    *v = b[0];
    return true;
}

bool Reader::u16(uint16_t* v) {
    ByteView b;
    if (!bytes(2, &b)) return false;
    *v = uint16_t(b[0] << 8 | b[1]);
    return true;
}

bool Reader::u24(uint32_t* v) {
    ByteView b;
    if (!bytes(3, &b)) return false;
    *v = uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | b[2];
    return true;
}

bool Reader::bytes(size_t n, ByteView* v) {
    // Written as a subtraction so a huge n cannot overflow pos_ + n. After a failure the reader
    // also reports empty().
    if (b_.size() - pos_ < n) {
        b_ = {};
        pos_ = 0;
        return false;
    }
    *v = b_.subspan(pos_, n);
    pos_ += n;
    return true;
}

// E.g. 02 AA BB yields the view AA BB.
bool Reader::vec8(ByteView* v) {
    uint8_t n;
    return u8(&n) && bytes(n, v);
}

bool Reader::vec16(ByteView* v) {
    uint16_t n;
    return u16(&n) && bytes(n, v);
}

// E.g. 0x0301 is written as 03 01.
void putU16(Bytes& out, uint16_t v) {
    out.insert(out.end(), {uint8_t(v >> 8), uint8_t(v)});
}

void putU24(Bytes& out, uint32_t v) {
    out.insert(out.end(), {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}

// The length is cut to 16 bits, so the caller must keep v under 65536 bytes.
void putVec16(Bytes& out, ByteView v) {
    putU16(out, uint16_t(v.size()));
    out.insert(out.end(), v.begin(), v.end());
}

namespace {

// Reads the extension block at the start of `after` when it is well formed.
bool readExtensions(ByteView after, ClientHello* out) {
    Reader r(after);
    ByteView block;
    if (!r.vec16(&block)) return false;
    // Its entries must tile the block before any of them counts.
    Reader check(block);
    while (!check.empty()) {
        uint16_t type;
        ByteView data;
        if (!check.u16(&type) || !check.vec16(&data)) return false;
    }
    Reader ext(block);
    while (!ext.empty()) {
        uint16_t type;
        ByteView data;
        ext.u16(&type);
        ext.vec16(&data);
        // The first non-empty extension 35 wins; later ones are ignored.
        if (type == kExtPacOpaque && !data.empty() && !out->pacOpaque) out->pacOpaque = data;
    }
    out->extensionBlock = true;
    // Whatever follows the block stays in rest for the caller; on failure rest keeps what
    // parseClientHello set.
    out->rest = r.rest();
    return true;
}

}  // namespace

bool parseClientHello(ByteView body, ClientHello* out) {
    *out = ClientHello{};
    Reader r(body);
    ByteView random, suites;
    // Fails on a session id over 32 bytes, an odd or empty suite list, or no compression method.
    if (!r.u16(&out->version) || !r.bytes(32, &random) || !r.vec8(&out->sessionId) ||
        out->sessionId.size() > 32 || !r.vec16(&suites) || suites.size() % 2 != 0 ||
        suites.empty() || !r.vec8(&out->compressions) || out->compressions.empty())
        return false;
    std::copy(random.begin(), random.end(), out->random.begin());
    // E.g. 00 2F 00 35 gives the suites 0x002F and 0x0035.
    for (size_t i = 0; i < suites.size(); i += 2)
        out->suites.push_back(uint16_t(suites[i] << 8 | suites[i + 1]));
    out->rest = r.rest();
    readExtensions(out->rest, out);
    return true;
}

Bytes buildClientHello(ByteView random, ByteView sessionId, const std::vector<uint16_t>& suites,
                       const Bytes* pacOpaque) {
    Bytes b;
    putU16(b, kTls10);
    b.insert(b.end(), random.begin(), random.end());
    b.push_back(uint8_t(sessionId.size()));
    b.insert(b.end(), sessionId.begin(), sessionId.end());
    putU16(b, uint16_t(suites.size() * 2));
    for (uint16_t s : suites) putU16(b, s);
    b.insert(b.end(), {1, 0});  // null compression only
    if (pacOpaque != nullptr && !pacOpaque->empty()) {
        // Block length is type (2) + length (2) + data: a 32-byte PAC-Opaque gives 36.
        putU16(b, uint16_t(4 + pacOpaque->size()));
        putU16(b, kExtPacOpaque);
        putVec16(b, *pacOpaque);
    }
    return b;
}

bool parseServerHello(ByteView body, ServerHello* out) {
    *out = ServerHello{};
    Reader r(body);
    ByteView random;
    if (!r.u16(&out->version) || !r.bytes(32, &random) || !r.vec8(&out->sessionId) ||
        out->sessionId.size() > 32 || !r.u16(&out->suite) || !r.u8(&out->compression))
        return false;
    std::copy(random.begin(), random.end(), out->random.begin());
    // The extension block is optional; when present it must end the body and its entries must fill
    // it exactly, and their contents are discarded.
    if (r.empty()) return true;
    ByteView block;
    if (!r.vec16(&block) || !r.empty()) return false;
    Reader ext(block);
    while (!ext.empty()) {
        uint16_t type;
        ByteView data;
        if (!ext.u16(&type) || !ext.vec16(&data)) return false;
    }
    return true;
}

// Writes no extension block.
Bytes buildServerHello(ByteView random, ByteView sessionId, uint16_t suite) {
    Bytes b;
    putU16(b, kTls10);
    b.insert(b.end(), random.begin(), random.end());
    b.push_back(uint8_t(sessionId.size()));
    b.insert(b.end(), sessionId.begin(), sessionId.end());
    putU16(b, suite);
    b.push_back(0);
    return b;
}

}  // namespace wltls
