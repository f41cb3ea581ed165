// Fuzz target of the TLS engine's Hello readers: every input is read as a
// ClientHello and a ServerHello body and a "speke" block, and handed as a ClientHello to an
// EAP-FAST server engine (whose PAC-Opaque callback sets a PAC-Key for
// inputs with an odd last byte, so both server paths run).
#include <cstddef>
#include <cstdint>

#include "conn.h"
#include "hello.h"
#include "speke.h"
#include "wltls.h"

namespace wltls {
namespace {

void setKey(SSL* s, const uint8_t* opaque, size_t length) {
    if (length > 0 && (opaque[length - 1] & 1)) {
        static const uint8_t key[32] = {1, 2, 3};
        SSL_set_pac_key(s, key, sizeof key);
    }
}

void run(const uint8_t* data, size_t size) {
    const ByteView body(data, size);
    ClientHello ch;
    if (parseClientHello(body, &ch)) {
        // Every view must lie inside the input.
        for (ByteView v : {ch.sessionId, ch.compressions, ch.rest})
            if (!v.empty() && (v.data() < data || v.data() + v.size() > data + size))
                __builtin_trap();
    }
    ServerHello sh;
    parseServerHello(body, &sh);
    SpekeOffer offer;
    parseSpekeBlock(body, &offer);

    if (size > 0xFFFF) return;
    static SSL_CTX* ctx = SSL_CTX_new(TLSv1_server_method());
    SSL* s = SSL_new(ctx);
    SSL_set_bio(s, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
    SSL_set_eap_fast_mode(s, 1);
    SSL_set_pac_opaque_callback(s, setKey);
    Bytes rec;
    const size_t msgLen = size + 4;
    rec.insert(rec.end(), {22, 3, 1, uint8_t(msgLen >> 8), uint8_t(msgLen), 1, 0,
                           uint8_t(size >> 8), uint8_t(size)});
    rec.insert(rec.end(), data, data + size);
    // Long inputs go in several records, as a peer may send them.
    for (size_t at = 5; at < rec.size(); at += 16384) {
        const size_t n = std::min<size_t>(16384, rec.size() - at);
        const uint8_t header[5] = {22, 3, 1, uint8_t(n >> 8), uint8_t(n)};
        BIO_write(s->rbio, header, 5);
        BIO_write(s->rbio, rec.data() + at, int(n));
    }
    SSL_do_handshake(s);
    SSL_free(s);
}

}  // namespace
}  // namespace wltls

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    wltls::run(data, size);
    return 0;
}
