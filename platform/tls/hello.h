// The Hello messages' bodies: the ClientHello with the extension block read
// after the compression methods (and what follows it left for the caller),
// and the ServerHello.  Shared by both roles and the fuzz target.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "crypto.h"

namespace wltls {

inline constexpr uint16_t kExtPacOpaque = 35;

// Reads big-endian fields off the front of a byte view; a read past the end
// fails and leaves the reader failed.
class Reader {
  public:
    explicit Reader(ByteView b) : b_(b) {}
    bool u8(uint8_t* v);
    bool u16(uint16_t* v);
    bool u24(uint32_t* v);
    bool bytes(size_t n, ByteView* v);
    bool vec8(ByteView* v);   // u8 length, then that many bytes
    bool vec16(ByteView* v);  // u16 length, then that many bytes
    ByteView rest() const { return b_.subspan(pos_); }
    bool empty() const { return pos_ == b_.size(); }

  private:
    ByteView b_;
    size_t pos_ = 0;
};

void putU16(Bytes& out, uint16_t v);
void putU24(Bytes& out, uint32_t v);
void putVec16(Bytes& out, ByteView v);

struct ClientHello {
    uint16_t version = 0;
    std::array<uint8_t, 32> random{};
    ByteView sessionId;
    std::vector<uint16_t> suites;
    ByteView compressions;
    bool extensionBlock = false;  // a well-formed block was read
    // Extension 35 with data (an empty one carries no PAC-Opaque).
    std::optional<ByteView> pacOpaque;
    // What follows the compression methods and was not read as an
    // extension block.
    ByteView rest;
};

// Returns false for a body that does not hold the fixed fields (decode
// error).  Bytes after the compression methods are read as an extension block
// only when one is well formed: its length fits the message and its entries
// fill it exactly; otherwise nothing of them is consumed.
bool parseClientHello(ByteView body, ClientHello* out);

// The body of a ClientHello; with a PAC-Opaque, the extension block carrying
// it as extension 35.
Bytes buildClientHello(ByteView random, ByteView sessionId, const std::vector<uint16_t>& suites,
                       const Bytes* pacOpaque);

struct ServerHello {
    uint16_t version = 0;
    std::array<uint8_t, 32> random{};
    ByteView sessionId;
    uint16_t suite = 0;
    uint8_t compression = 0;
};

// Extensions after the compression method are read over and ignored; a body
// that does not parse is false.
bool parseServerHello(ByteView body, ServerHello* out);
Bytes buildServerHello(ByteView random, ByteView sessionId, uint16_t suite);

}  // namespace wltls
