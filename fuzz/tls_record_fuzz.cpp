// Fuzz target of the TLS engine's record layer: the first input byte picks
// the reader, the rest are bytes from the peer.
//   0: a server engine before the ClientHello;
//   1: a client engine (provisioning) after its ClientHello;
//   2: a client engine resuming with a PAC, after its ClientHello;
//   3, 4: record protection with fixed keys (RC4-SHA, AES128-SHA): each
//         record taken off the input is opened;
//   5: a SPEKE server (groups 2 and 14, both modes) before the ClientHello;
//   6: a SPEKE client after its ClientHello (messages 128-133 from the
//      input).  Both give their value when the handshake asks.
#include <cstddef>
#include <cstdint>

#include "conn.h"
#include "record.h"

namespace wltls {
namespace {

void engine(bool server, bool resume, ByteView input) {
    static SSL_CTX* sctx = SSL_CTX_new(TLSv1_server_method());
    static SSL_CTX* cctx = SSL_CTX_new(TLSv1_client_method());
    SSL* s = SSL_new(server ? sctx : cctx);
    SSL_set_bio(s, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
    SSL_set_eap_fast_mode(s, 1);
    if (resume) {
        static const uint8_t key[32] = {9}, opaque[8] = {1, 2, 3, 4};
        SSL_set_pac_key(s, key, sizeof key);
        SSL_set_pac_opaque(s, opaque, sizeof opaque);
    }
    if (!server) SSL_do_handshake(s);
    BIO_write(s->rbio, input.data(), int(input.size()));
    if (SSL_do_handshake(s) == 1) {
        uint8_t buf[512];
        while (SSL_read(s, buf, sizeof buf) > 0) {
        }
    }
    SSL_free(s);
}

void speke(bool server, ByteView input) {
    static SSL_CTX* ctx[2] = {SSL_CTX_new(TLSv1_client_method()),
                              SSL_CTX_new(TLSv1_server_method())};
    static const bool ready = [] {
        for (SSL_CTX* c : ctx) {
            SSL_CTX_set_cipher_list(c, "SPEKE-RC4-SHA:SPEKE-DES-CBC3-SHA");
            SSL_CTX_add_speke_group(c, 2);
            SSL_CTX_add_speke_group(c, 14);
            SSL_CTX_add_speke_mode(c, 1);
            SSL_CTX_add_speke_mode(c, 0);
        }
        return true;
    }();
    (void)ready;
    SSL* s = SSL_new(ctx[server]);
    SSL_set_bio(s, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
    SSL_set_speke_identity(s, reinterpret_cast<const uint8_t*>("handset"), 7);
    if (!server) SSL_do_handshake(s);
    BIO_write(s->rbio, input.data(), int(input.size()));
    static const uint8_t base[] = {7, 7, 7, 7};
    for (int i = 0; i < 3; ++i) {
        const int r = SSL_do_handshake(s);
        if (r < 0 && SSL_get_error(s, r) == kErrorWantSpekeValue)
            SSL_set_speke_base(s, base, sizeof base);
        else
            break;
    }
    SSL_free(s);
}

void protectedRecords(const char* name, Bytes input) {
    static const uint8_t keys[64] = {1, 2, 3, 4, 5, 6, 7, 8};
    RecordCipher rc;
    const SSL_CIPHER& suite = *findCipher(name);
    if (!rc.init(suite, {keys, 20}, {keys + 20, suite.keyLen}, {keys + 36, suite.ivLen}, false))
        return;
    std::span<uint8_t> rest(input);
    RecordView rec;
    size_t used = 0, plainLen = 0;
    while (splitRecord(rest, &rec, &used) == Split::kRecord) {
        if (rc.open(rec.type, rec.version, rec.fragment, &plainLen) == 0 &&
            plainLen > rec.fragment.size())
            __builtin_trap();
        rest = rest.subspan(used);
    }
}

void run(const uint8_t* data, size_t size) {
    if (size == 0 || size > 1 << 17) return;
    const ByteView input(data + 1, size - 1);
    switch (data[0] % 7) {
        case 0:
            engine(true, false, input);
            break;
        case 1:
            engine(false, false, input);
            break;
        case 2:
            engine(false, true, input);
            break;
        case 3:
            protectedRecords("RC4-SHA", Bytes(input.begin(), input.end()));
            break;
        case 4:
            protectedRecords("AES128-SHA", Bytes(input.begin(), input.end()));
            break;
        case 5:
            speke(true, input);
            break;
        case 6:
            speke(false, input);
            break;
    }
}

}  // namespace
}  // namespace wltls

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    wltls::run(data, size);
    return 0;
}
