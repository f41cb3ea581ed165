// Fuzz target of PEAPv0's inner packets as the toolkit stand-in reads them
// once decrypted: each piece of the input is one request (type and data, or
// a whole Extensions packet with its TLVs) to one conversation's inner
// methods, with both inner methods allowed.
#include <cstddef>
#include <cstdint>

#include "../platform/odstk/eap_tls.h"
#include "pieces.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Pieces pieces(data, size);
    odstk::eap::tls::InnerMethods inner;
    const odstk::eap::tls::Host host{"bob", "hunter2", {}, nullptr, nullptr};
    size_t checked = 0;
    for (std::span<const uint8_t> piece; pieces.next(piece, 2048);) {
        odstk::eap::tls::Inner r = inner.request(host, piece.data(), piece.size());
        for (uint8_t b : r.response) checked += b;
        if (r.failed) break;
    }
    return checked == size_t(-1);
}
