// tshark reads saved engine traffic: with the CLIENT_RANDOM key log it
// decrypts both Finished messages of each flow (RC4-SHA, AES128-SHA), one
// flipped MAC bit hides them, and the engine's alerts decode by their names.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "test_pki.h"
#include "tls_test_util.h"

namespace wltls {
namespace {

using tlstest::hex;
using tlstest::Pair;
using tlstest::unhex;

const Bytes kPacKey = unhex("0B97390F37517809811EFD9C6E65942B632CE953893808BA360B037CD185E414");
const Bytes kPacOpaque = unhex("0002001C00112233445566778899AABBCCDDEEFF0011223344556677");

// A pcap of one TCP connection over loopback (127.0.0.1:40000 to
// 127.0.0.2:443), each flight one segment.
class Capture {
  public:
    Capture() {
        put32(0xA1B2C3D4);
        put16(2);
        put16(4);
        put32(0);
        put32(0);
        put32(262144);
        put32(1);                  // Ethernet
        segment(true, 0x02, {});   // SYN
        segment(false, 0x12, {});  // SYN, ACK
        segment(true, 0x10, {});   // ACK
    }
    void flight(bool fromClient, ByteView data) {
        if (!data.empty()) segment(fromClient, 0x18, data);
    }
    void save(const std::string& path) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(file_.data()), std::streamsize(file_.size()));
    }

  private:
    void put16(uint16_t v) { file_.insert(file_.end(), {uint8_t(v), uint8_t(v >> 8)}); }
    void put32(uint32_t v) {
        put16(uint16_t(v));
        put16(uint16_t(v >> 16));
    }
    void segment(bool fromClient, uint8_t flags, ByteView data) {
        Bytes p(14, 0);
        p[12] = 0x08;  // IPv4
        const size_t ipLen = 20 + 20 + data.size();
        const uint8_t a = fromClient ? 1 : 2, b = fromClient ? 2 : 1;
        p.insert(p.end(), {0x45,
                           0,
                           uint8_t(ipLen >> 8),
                           uint8_t(ipLen),
                           0,
                           0,
                           0x40,
                           0,
                           64,
                           6,
                           0,
                           0,
                           127,
                           0,
                           0,
                           a,
                           127,
                           0,
                           0,
                           b});
        const uint16_t sport = fromClient ? 40000 : 443, dport = fromClient ? 443 : 40000;
        uint32_t& seq = fromClient ? clientSeq_ : serverSeq_;
        const uint32_t ack = fromClient ? serverSeq_ : clientSeq_;
        putBe(p, sport, 2);
        putBe(p, dport, 2);
        putBe(p, seq, 4);
        putBe(p, (flags & 0x10) ? ack : 0, 4);
        p.insert(p.end(), {0x50, flags, 0xFF, 0xFF, 0, 0, 0, 0});
        p.insert(p.end(), data.begin(), data.end());
        seq += uint32_t(data.size()) + ((flags & 0x02) ? 1 : 0);
        ++time_;
        put32(time_);
        put32(0);
        put32(uint32_t(p.size()));
        put32(uint32_t(p.size()));
        file_.insert(file_.end(), p.begin(), p.end());
    }
    static void putBe(Bytes& p, uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) p.push_back(uint8_t(v >> (8 * i)));
    }

    Bytes file_;
    uint32_t clientSeq_ = 1000, serverSeq_ = 5000, time_ = 1700000000;
};

std::string tshark(const std::string& pcap, const std::string& keylog, const std::string& field) {
    const std::string cmd = "tshark -r " + pcap + " -o tls.keylog_file:" + keylog +
                            " -d tcp.port==443,tls -T fields -e " + field + " 2>/dev/null";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[512];
    while (p != nullptr && fgets(buf, sizeof buf, p) != nullptr) out += buf;
    if (p != nullptr) pclose(p);
    std::string fields;  // the non-empty values, comma separated
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        if (end > at) fields += (fields.empty() ? "" : ",") + out.substr(at, end - at);
        at = end + 1;
    }
    return fields;
}

// Runs a handshake and application data both ways, flight by flight, into
// a capture; `change` may alter each flight first.
void capture(Pair& p, const std::string& name,
             const std::function<void(bool fromClient, int n, Bytes&)>& change) {
    Capture cap;
    int n = 0;
    for (int round = 0; round < 4; ++round) {
        for (bool fromClient : {true, false}) {
            SSL* from = fromClient ? p.client : p.server;
            SSL* to = fromClient ? p.server : p.client;
            SSL_do_handshake(from);
            if (round == 3 && SSL_is_init_finished(from)) SSL_write(from, "data", 4);
            Bytes flight = Pair::take(from);
            change(fromClient, n++, flight);
            cap.flight(fromClient, flight);
            Pair::give(to, flight);
        }
    }
    cap.save("/tmp/" + name + ".pcap");
    uint8_t random[32], master[48];
    SSL_get_client_random(p.client, random, 32);
    SSL_get_master_key(p.client, master, 48);
    std::ofstream("/tmp/" + name + ".keys")
        << "CLIENT_RANDOM " << hex(random) << " " << hex(master) << "\n";
}

void resumable(Pair& p) {
    p.fast();
    SSL_set_pac_key(p.client, kPacKey.data(), kPacKey.size());
    SSL_set_pac_opaque(p.client, kPacOpaque.data(), kPacOpaque.size());
    SSL_set_pac_opaque_callback(p.server, [](SSL* s, const uint8_t*, size_t) {
        SSL_set_pac_key(s, kPacKey.data(), kPacKey.size());
    });
}

TEST(Tshark, DecryptsBothFinishedUnlessAMacBitFlips) {
    struct Case {
        const char* name;
        bool resume;
        bool flip;  // the last byte of the server's last handshake flight
        const char* handshakeTypes;
    } cases[] = {
        {"rc4", true, false, "1,2,20,20"},
        {"rc4-flipped", true, true, "1,2"},
        {"adh-aes", false, false, "1,2,12,14,16,20,20"},
        {"adh-aes-flipped", false, true, "1,2,12,14,16,20"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p;
        if (c.resume) {
            resumable(p);
        } else {
            p.fast();
        }
        capture(p, c.name, [&](bool fromClient, int n, Bytes& flight) {
            // The server's Finished: its first flight when resuming, its
            // second otherwise.
            if (c.flip && !fromClient && n == (c.resume ? 1 : 3) && !flight.empty())
                flight.back() ^= 1;
        });
        const std::string pcap = "/tmp/" + std::string(c.name) + ".pcap";
        const std::string keys = "/tmp/" + std::string(c.name) + ".keys";
        EXPECT_EQ(tshark(pcap, keys, "tls.handshake.type"), c.handshakeTypes);
    }
}

TEST(Tshark, AlertsDecode) {
    struct Case {
        const char* name;
        std::function<void(Pair&)> setup;
        const char* alert;
    } cases[] = {
        {"alert40",
         [](Pair& p) {
             resumable(p);
             SSL_set_eap_fast_mode(p.server, 0);
         },
         "40"},
        {"alert42",
         [](Pair& p) {
             resumable(p);
             SSL_set_pac_opaque_callback(p.server, nullptr);
         },
         "42"},
        {"alert71",
         [](Pair& p) {
             p.fast();
             ByteView small = modpPrime(768);
             const uint8_t g = 2;
             SSL_CTX_set_tmp_dh_params(p.sctx, small.data(), small.size(), &g, 1);
         },
         "71"},
    };
    for (const Case& c : cases) {
        Pair p;
        c.setup(p);
        capture(p, c.name, [](bool, int, Bytes&) {});
        EXPECT_EQ(tshark("/tmp/" + std::string(c.name) + ".pcap",
                         "/tmp/" + std::string(c.name) + ".keys", "tls.alert_message.desc"),
                  c.alert)
            << c.name;
    }
}

// SPEKE's framing as tshark reads it: the suite in both Hellos, the
// "speke" block taken for an extension block whose length does not fit, and
// messages 128-133 of no type it knows.
TEST(Tshark, SpekeFraming) {
    Pair p;
    for (SSL_CTX* ctx : {p.cctx, p.sctx}) {
        SSL_CTX_set_cipher_list(ctx, "SPEKE-DES-CBC3-SHA");
        SSL_CTX_add_speke_group(ctx, 2);
        SSL_CTX_add_speke_mode(ctx, 1);
    }
    p.make();
    const uint8_t base[] = {5, 5, 5};
    Capture cap;
    for (int round = 0; round < 5; ++round) {
        for (bool fromClient : {true, false}) {
            SSL* from = fromClient ? p.client : p.server;
            if (SSL_do_handshake(from) < 0 && SSL_get_error(from, -1) == kErrorWantSpekeValue) {
                SSL_set_speke_base(from, base, sizeof base);
                SSL_do_handshake(from);
            }
            Bytes flight = Pair::take(from);
            cap.flight(fromClient, flight);
            Pair::give(fromClient ? p.server : p.client, flight);
        }
    }
    ASSERT_TRUE(SSL_is_init_finished(p.client));
    cap.save("/tmp/speke.pcap");
    std::ofstream("/tmp/speke.keys") << "";
    EXPECT_EQ(tshark("/tmp/speke.pcap", "/tmp/speke.keys", "tls.handshake.ciphersuite"),
              "0x8003,0x8003");
    const std::string expert = tshark("/tmp/speke.pcap", "/tmp/speke.keys", "_ws.expert.message");
    EXPECT_NE(expert.find("Vector length 1395 is too large"), std::string::npos) << expert;
    // 128-133 are no types it knows: it takes them for encrypted messages.
    EXPECT_EQ(tshark("/tmp/speke.pcap", "/tmp/speke.keys", "tls.handshake.type"), "1,2,14");
}

// A ClientKeyExchange corrupted on its way to a server whose key answers
// through the private-key callback: the server says nothing until the
// client's Finished has arrived, then bad_record_mac, as for any wrong key.
TEST(Tshark, CorruptedPremasterAlertsOnlyAfterFinished) {
    makeCertificates();
    static EVP_PKEY* key = privateKey("rsa");
    Pair p;
    SSL_CTX_set_cipher_list(p.cctx, "AES128-SHA");
    useCertificate(p.sctx, "rsa", false);
    SSL_CTX_set_private_key_callback(
        p.sctx,
        [](int algorithm, const uint8_t* in, size_t inLen, uint8_t* out, size_t cap, size_t* outLen,
           void*) { return keyOperation(key, algorithm, in, inLen, out, cap, outLen) ? 0 : 1; },
        nullptr);
    p.make();
    capture(p, "premaster", [](bool fromClient, int, Bytes& flight) {
        if (fromClient && flight.size() > 9 && flight[0] == 22 && flight[5] == 16)
            flight[5 + (size_t(flight[3]) << 8 | flight[4]) - 1] ^= 1;  // its last byte
    });
    // Per segment: the record types; the server's alert follows the client's
    // ClientKeyExchange, ChangeCipherSpec and Finished.
    EXPECT_EQ(tshark("/tmp/premaster.pcap", "/tmp/premaster.keys", "tls.record.content_type"),
              "22,22,22,22,22,20,22,21");
    EXPECT_EQ(tshark("/tmp/premaster.pcap", "/tmp/premaster.keys", "tls.alert_message.desc"), "20");
    EVP_PKEY_free(key);
}

}  // namespace
}  // namespace wltls
