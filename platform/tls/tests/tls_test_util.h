// Helpers of the TLS engine's tests.
#pragma once

#include <string>
#include <string_view>

#include "crypto.h"

namespace tlstest {

inline std::string hex(wltls::ByteView b) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (uint8_t c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

inline wltls::Bytes unhex(std::string_view s) {
    wltls::Bytes out;
    auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
        if (s[i] == ' ') {
            --i;
            continue;
        }
        out.push_back(uint8_t(nibble(s[i]) << 4 | nibble(s[i + 1])));
    }
    return out;
}

}  // namespace tlstest

#include "conn.h"
#include "wltls.h"

namespace tlstest {

// A client and a server connection over memory BIOs, and the bytes between
// them moved by hand so a test can look at or change each flight.
struct Pair {
    wltls::SSL_CTX* cctx = wltls::SSL_CTX_new(wltls::TLSv1_client_method());
    wltls::SSL_CTX* sctx = wltls::SSL_CTX_new(wltls::TLSv1_server_method());
    wltls::SSL* client = nullptr;
    wltls::SSL* server = nullptr;

    Pair() { make(); }
    ~Pair() {
        wltls::SSL_free(client);
        wltls::SSL_free(server);
        wltls::SSL_CTX_free(cctx);
        wltls::SSL_CTX_free(sctx);
    }
    // New connections (after a change to a context).
    void make() {
        wltls::SSL_free(client);
        wltls::SSL_free(server);
        client = wltls::SSL_new(cctx);
        server = wltls::SSL_new(sctx);
        for (wltls::SSL* s : {client, server}) {
            wltls::SSL_set_bio(s, wltls::BIO_new(wltls::BIO_s_mem()),
                               wltls::BIO_new(wltls::BIO_s_mem()));
        }
    }
    void fast() {
        wltls::SSL_set_eap_fast_mode(client, 1);
        wltls::SSL_set_eap_fast_mode(server, 1);
    }
    // What a side has written and not yet been moved.
    static wltls::Bytes take(wltls::SSL* s) {
        wltls::Bytes out(wltls::BIO_ctrl_pending(s->wbio));
        if (!out.empty()) wltls::BIO_read(s->wbio, out.data(), int(out.size()));
        return out;
    }
    static void give(wltls::SSL* s, wltls::ByteView bytes) {
        wltls::BIO_write(s->rbio, bytes.data(), int(bytes.size()));
    }
    // Runs both handshakes, moving every flight whole, until both are done
    // or one fails; true when both finished.
    bool handshake() {
        for (int round = 0; round < 10; ++round) {
            const int c = wltls::SSL_do_handshake(client);
            give(server, take(client));
            const int s = wltls::SSL_do_handshake(server);
            give(client, take(server));
            if (c == 1 && s == 1) return true;
            if ((c < 0 && wltls::SSL_get_error(client, c) == wltls::kErrorSsl) ||
                (s < 0 && wltls::SSL_get_error(server, s) == wltls::kErrorSsl)) {
                // Let the other side read the alert.
                wltls::SSL_do_handshake(client);
                wltls::SSL_do_handshake(server);
                return false;
            }
        }
        return false;
    }
};

// The record types and handshake types of a flight, as "22:2 20 22:20"
// (handshake types only of records still in the clear).
inline std::string describeFlight(wltls::ByteView b, bool clear) {
    std::string out;
    while (b.size() >= 5) {
        const size_t len = size_t(b[3]) << 8 | b[4];
        if (!out.empty()) out += ' ';
        out += std::to_string(b[0]);
        if (b[0] == 22 && clear) {
            wltls::ByteView msgs = b.subspan(5, len);
            while (msgs.size() >= 4) {
                out += ':' + std::to_string(msgs[0]);
                const size_t ml = size_t(msgs[1]) << 16 | size_t(msgs[2]) << 8 | msgs[3];
                msgs = msgs.subspan(std::min(msgs.size(), 4 + ml));
            }
        }
        if (b[0] == 20) clear = false;  // what follows is protected
        b = b.subspan(std::min(b.size(), 5 + len));
    }
    return out;
}

}  // namespace tlstest
