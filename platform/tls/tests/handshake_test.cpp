// Engine client against engine server: both EAP-FAST flows, the key
// material, the records in both directions, and the alerts of the failures.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "conn.h"
#include "hello.h"
#include "tls_test_util.h"

namespace wltls {
namespace {

using tlstest::describeFlight;
using tlstest::hex;
using tlstest::Pair;
using tlstest::unhex;

const Bytes kPacKey = unhex("0B97390F37517809811EFD9C6E65942B632CE953893808BA360B037CD185E414");
// setServerPacKey matches the opaque byte for byte and never parses it.
const Bytes kPacOpaque = unhex("0002001C00112233445566778899AABBCCDDEEFF0011223344556677");

// Any other opaque leaves the server's PAC-Key unset, which the failure test shows ends in alert
// 42.
void setServerPacKey(SSL* s, const uint8_t* opaque, size_t length) {
    // The PAC-Opaque names the key; here there is one.
    if (length == kPacOpaque.size() && std::memcmp(opaque, kPacOpaque.data(), length) == 0)
        SSL_set_pac_key(s, kPacKey.data(), kPacKey.size());
}

// The client gets both the key and the opaque, so it offers resumption. The server learns the key
// only through the callback.
void resumable(Pair& p) {
    p.fast();
    SSL_set_pac_key(p.client, kPacKey.data(), kPacKey.size());
    SSL_set_pac_opaque(p.client, kPacOpaque.data(), kPacOpaque.size());
    SSL_set_pac_opaque_callback(p.server, setServerPacKey);
}

// Application data both ways, more than one record each.
void exchange(Pair& p) {
    // 40000 bytes need several records, since one record holds at most 16384 bytes of data.
    Bytes big(40000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 31);
    for (auto [from, to] : {std::pair{p.client, p.server}, std::pair{p.server, p.client}}) {
        ASSERT_EQ(SSL_write(from, big.data(), int(big.size())), int(big.size()));
        Pair::give(to, Pair::take(from));
        Bytes got;
        uint8_t buf[5000];
        int n;
        while ((n = SSL_read(to, buf, sizeof buf)) > 0) got.insert(got.end(), buf, buf + n);
        EXPECT_EQ(SSL_get_error(to, n), kErrorWantRead);
        EXPECT_EQ(got, big);
    }
}

Bytes fastKeyMaterial(SSL* s) {
    // Filled with 0xEE so that any write past 72 bytes would show at index 72.
    Bytes out(100, 0xEE);
    EXPECT_EQ(SSL_get_fast_key_material(s, out.data(), out.size()), 72u);
    EXPECT_EQ(out[72], 0xEE);
    out.resize(72);
    return out;
}

TEST(FastHandshake, ProvisioningIsAnonymousDiffieHellman) {
    Pair p;
    p.fast();
    // The client's first call sends its hello and then waits for the server.
    ASSERT_EQ(SSL_do_handshake(p.client), -1);
    ASSERT_EQ(SSL_get_error(p.client, -1), kErrorWantRead);
    const Bytes hello = Pair::take(p.client);
    ClientHello ch;
    // subspan(9) skips the 5-byte record header and the 4-byte handshake header.
    ASSERT_TRUE(parseClientHello(ByteView(hello).subspan(9), &ch));
    EXPECT_EQ(ch.suites, std::vector<uint16_t>{0x0034});
    EXPECT_TRUE(ch.rest.empty()) << "no extension block without a PAC-Opaque";
    Pair::give(p.server, hello);

    ASSERT_TRUE(p.handshake());
    EXPECT_STREQ(SSL_CIPHER_get_name(SSL_get_current_cipher(p.client)), "ADH-AES128-SHA");
    Bytes cm(48), sm(48);
    SSL_get_master_key(p.client, cm.data(), 48);
    SSL_get_master_key(p.server, sm.data(), 48);
    EXPECT_EQ(cm, sm);

    // The 72 bytes after the AES128-SHA key block (104 bytes).
    Bytes seed(64);
    SSL_get_server_random(p.client, seed.data(), 32);
    SSL_get_client_random(p.client, seed.data() + 32, 32);
    Bytes block(104 + 72);
    ASSERT_TRUE(tls1Prf(cm, "key expansion", seed, block.data(), block.size()));
    EXPECT_EQ(fastKeyMaterial(p.client), Bytes(block.begin() + 104, block.end()));
    EXPECT_EQ(fastKeyMaterial(p.server), fastKeyMaterial(p.client));
    exchange(p);
}

TEST(FastHandshake, PacResumptionIsAbbreviated) {
    Pair p;
    resumable(p);
    ASSERT_EQ(SSL_do_handshake(p.client), -1);
    const Bytes hello = Pair::take(p.client);
    ClientHello ch;
    ASSERT_TRUE(parseClientHello(ByteView(hello).subspan(9), &ch));
    // Resumption offers RC4-SHA alone.
    EXPECT_EQ(ch.suites, std::vector<uint16_t>{0x0005});
    ASSERT_TRUE(ch.pacOpaque);
    EXPECT_EQ(Bytes(ch.pacOpaque->begin(), ch.pacOpaque->end()), kPacOpaque);
    EXPECT_TRUE(ch.rest.empty());

    // Server: ServerHello, ChangeCipherSpec, Finished; then the client's two.
    Pair::give(p.server, hello);
    ASSERT_EQ(SSL_do_handshake(p.server), -1);
    const Bytes serverFlight = Pair::take(p.server);
    EXPECT_EQ(describeFlight(serverFlight, true), "22:2 20 22");
    Pair::give(p.client, serverFlight);
    ASSERT_EQ(SSL_do_handshake(p.client), 1);
    const Bytes clientFlight = Pair::take(p.client);
    EXPECT_EQ(describeFlight(clientFlight, true), "20 22");
    Pair::give(p.server, clientFlight);
    ASSERT_EQ(SSL_do_handshake(p.server), 1);

    EXPECT_STREQ(SSL_CIPHER_get_name(SSL_get_current_cipher(p.server)), "RC4-SHA");
    Bytes seed(64), master(48), expected(48), got(48);
    SSL_get_server_random(p.server, seed.data(), 32);
    SSL_get_client_random(p.server, seed.data() + 32, 32);
    // Both sides' master must equal the one derived from the PAC-Key and the randoms, with no key
    // exchange involved.
    ASSERT_EQ(tls_fast_tprf(kPacKey.data(), kPacKey.size(), "PAC to master secret label hash",
                            seed.data(), 64, expected.data(), 48),
              0);
    for (SSL* s : {p.client, p.server}) {
        SSL_get_master_key(s, got.data(), 48);
        EXPECT_EQ(got, expected);
    }
    EXPECT_EQ(fastKeyMaterial(p.client), fastKeyMaterial(p.server));
    exchange(p);
}

TEST(FastHandshake, TestSwitchOffersAes128ShaAfterRc4Sha) {
    Pair p;
    // Set on both contexts before make() builds the connections.
    SSL_CTX_set_fast_aes128_sha(p.cctx, 1);
    SSL_CTX_set_fast_aes128_sha(p.sctx, 1);
    p.make();
    resumable(p);
    ASSERT_EQ(SSL_do_handshake(p.client), -1);
    Bytes hello = Pair::take(p.client);
    ClientHello ch;
    ASSERT_TRUE(parseClientHello(ByteView(hello).subspan(9), &ch));
    EXPECT_EQ(ch.suites, (std::vector<uint16_t>{0x0005, 0x002F}));
    // A server given AES128-SHA alone takes it.
    hello[9 + 2 + 32 + 1 + 2 + 1] = 0x2F;  // the second suite byte
    hello[9 + 2 + 32 + 1 + 2 + 3] = 0x2F;
    Pair::give(p.server, hello);
    // The return is ignored; only the suite the server chose is checked.
    SSL_do_handshake(p.server);
    EXPECT_STREQ(SSL_CIPHER_get_name(SSL_get_current_cipher(p.server)), "AES128-SHA");
}

TEST(FastHandshake, BoundedDiffieHellmanExponent) {
    // 0 and 4096 both leave the exponent full-size, while 160 bounds it.
    for (int bound : {0, 160, 4096}) {
        Pair p;
        SSL_CTX_set_dh_exponent_size(p.sctx, bound);
        p.make();
        p.fast();
        SSL_do_handshake(p.client);
        Pair::give(p.server, Pair::take(p.client));
        SSL_do_handshake(p.server);
        // Reads the server's private exponent directly, after it has answered the hello.
        ASSERT_TRUE(p.server->dhX);
        // Unbounded (or a bound not below the prime): one bit less than it.
        EXPECT_EQ(BN_num_bits(p.server->dhX.get()), bound == 160 ? 160 : 2047) << bound;
    }
}

// A server flight written by the test: ServerHello and an anonymous
// ServerKeyExchange with the given prime and public value.
Bytes scriptedServer(const Bytes& clientHello, ByteView prime, ByteView y) {
    ClientHello ch;
    EXPECT_TRUE(parseClientHello(ByteView(clientHello).subspan(9), &ch));
    // Builds a ServerHello, handshake type 2, with a random of 32 bytes of 7 and suite 0x0034.
    Bytes msgs, body = buildServerHello(Bytes(32, 7), {}, 0x0034);
    msgs.push_back(2);
    putU24(msgs, uint32_t(body.size()));
    msgs.insert(msgs.end(), body.begin(), body.end());
    body.clear();
    // The ServerKeyExchange body holds the prime, generator 2 and y, each with a 16-bit length.
    putVec16(body, prime);
    putVec16(body, Bytes{2});
    putVec16(body, y);
    msgs.push_back(12);
    putU24(msgs, uint32_t(body.size()));
    msgs.insert(msgs.end(), body.begin(), body.end());
    // Adds a ServerHelloDone, type 14, with an empty body.
    msgs.insert(msgs.end(), {14, 0, 0, 0});
    // All three messages go in one handshake record, version 3.1, with a big-endian 16-bit length.
    Bytes rec{22, 3, 1, uint8_t(msgs.size() >> 8), uint8_t(msgs.size())};
    rec.insert(rec.end(), msgs.begin(), msgs.end());
    return rec;
}

TEST(FastHandshake, ClientChecksTheServersGroup) {
    const Bytes p2048(modpPrime(2048).begin(), modpPrime(2048).end());
    Bytes pMinus1 = p2048;
    // The prime is odd, so its last byte is at least 1, and subtracting there gives p - 1 with no
    // borrow.
    pMinus1.back() -= 1;
    Bytes notPublished = p2048;
    // One flipped bit keeps the length but gives a number outside the published group.
    notPublished[100] ^= 0x10;
    const Bytes two{2};
    // An alert of -1 means the client sent none. 71 is insufficient_security for a group it does
    // not accept, and 47 is illegal_parameter for y of 0, 1 or p - 1.
    struct Case {
        const char* what;
        Bytes prime, y;
        int alert;
    } cases[] = {
        {"2048-bit group", p2048, two, -1},
        {"768-bit group", Bytes(modpPrime(768).begin(), modpPrime(768).end()), two, 71},
        {"a prime of the right size, not the published one", notPublished, two, 71},
        {"y = 1", p2048, Bytes{1}, 47},
        {"y = p - 1", p2048, pMinus1, 47},
        {"y = 0", p2048, Bytes{0}, 47},
    };
    for (const Case& c : cases) {
        Pair p;
        p.fast();
        SSL_do_handshake(p.client);
        Pair::give(p.client, scriptedServer(Pair::take(p.client), c.prime, c.y));
        SSL_do_handshake(p.client);
        EXPECT_EQ(SSL_get_alert_sent(p.client), c.alert) << c.what;
    }
}

// Failures between two engines: who sends which alert.
TEST(FastHandshake, FailuresAndTheirAlerts) {
    // received set to false marks a case whose alert the client never sees. serverSends decides
    // which side is sender and which is receiver. The alerts are TLS's: 42 bad_certificate, 40
    // handshake_failure, 20 bad_record_mac.
    struct Case {
        const char* what;
        std::function<void(Pair&)> setup;
        bool serverSends;
        int alert;
        bool received = true;
    } cases[] = {
        {"the PAC-Opaque callback leaves the PAC-Key empty",
         [](Pair& p) {
             resumable(p);
             SSL_set_pac_opaque_callback(p.server, [](SSL*, const uint8_t*, size_t) {});
         },
         true, 42},
        {"no callback and no PAC-Key",
         [](Pair& p) {
             resumable(p);
             SSL_set_pac_opaque_callback(p.server, nullptr);
         },
         true, 42},
        {"a PAC offer to a server not in EAP-FAST mode",
         [](Pair& p) {
             resumable(p);
             SSL_set_eap_fast_mode(p.server, 0);
             SSL_set_pac_key(p.server, kPacKey.data(), kPacKey.size());
         },
         true, 40},
        // A server not in EAP-FAST mode hands a ClientHello without a
        // PAC-Opaque to libssl, which refuses anonymous suites (its alert
        // comes in a TLS 1.2 record, which the engine's client drops).
        {"a provisioning client meets a server not in EAP-FAST mode",
         [](Pair& p) {
             p.fast();
             SSL_set_eap_fast_mode(p.server, 0);
         },
         true, 40, false},
        {"another PAC-Key on the client: the server's Finished is wrong",
         [](Pair& p) {
             resumable(p);
             Bytes other = kPacKey;
             other[0] ^= 1;
             SSL_set_pac_key(p.client, other.data(), other.size());
         },
         false, 20},
    };
    for (const Case& c : cases) {
        Pair p;
        c.setup(p);
        EXPECT_FALSE(p.handshake()) << c.what;
        SSL* sender = c.serverSends ? p.server : p.client;
        SSL* receiver = c.serverSends ? p.client : p.server;
        EXPECT_EQ(SSL_get_alert_sent(sender), c.alert) << c.what;
        if (c.received) {
            EXPECT_EQ(SSL_get_alert_received(receiver), c.alert) << c.what;
        }
        // Whichever side sent the fatal alert must report an SSL error afterwards.
        EXPECT_EQ(SSL_get_error(sender, -1), kErrorSsl) << c.what;
    }
    // Reruns the empty-callback case to check the reason code the server records.
    Pair p;
    resumable(p);
    SSL_set_pac_opaque_callback(p.server, [](SSL*, const uint8_t*, size_t) {});
    p.handshake();
    EXPECT_EQ(SSL_get_error_reason(p.server), kReasonPacKeyMissing);
}

TEST(FastHandshake, FlightsCutIntoSingleBytes) {
    Pair p;
    p.fast();
    // Six rounds bound the loop in case the handshake stalls.
    for (int round = 0;
         round < 6 && !(SSL_is_init_finished(p.client) && SSL_is_init_finished(p.server));
         ++round) {
        for (auto [from, to] : {std::pair{p.client, p.server}, std::pair{p.server, p.client}}) {
            SSL_do_handshake(from);
            for (uint8_t b : Pair::take(from)) {
                // Feeds one byte at a time with a handshake call after each, so every record and
                // message must be parsed across partial input.
                Pair::give(to, {&b, 1});
                SSL_do_handshake(to);
                // Partial input may leave a side waiting, but must never make it fail.
                ASSERT_NE(SSL_get_error(to, -1), kErrorSsl);
            }
        }
    }
    EXPECT_TRUE(SSL_is_init_finished(p.client));
    EXPECT_TRUE(SSL_is_init_finished(p.server));
}

// After the handshake: a record changed in transit, and the record rules.
TEST(Records, TamperingAndLimits) {
    // An alert of -1 means the server must accept the stream and return data. The others: 20
    // bad_record_mac, 70 protocol_version, 10 unexpected_message, 22 record_overflow.
    struct Case {
        const char* what;
        bool resume;  // RC4-SHA, else ADH-AES128-SHA
        std::function<void(Pair&, Bytes&)> change;
        int alert;
    } cases[] = {
        {"RC4: first byte", true, [](Pair&, Bytes& r) { r[5] ^= 1; }, 20},
        {"RC4: last MAC byte", true, [](Pair&, Bytes& r) { r.back() ^= 0x80; }, 20},
        {"RC4: shorter than a MAC", true,
         [](Pair&, Bytes& r) {
             // Cuts the body to 19 bytes, one short of the 20-byte SHA-1 MAC, and sets the length
             // field to match.
             r.resize(5 + 19);
             r[3] = 0;
             r[4] = 19;
         },
         20},
        {"AES: first block", false, [](Pair&, Bytes& r) { r[5] ^= 1; }, 20},
        {"AES: padding byte", false, [](Pair&, Bytes& r) { r.back() ^= 1; }, 20},
        {"AES: MAC in the middle", false, [](Pair&, Bytes& r) { r[r.size() - 20] ^= 4; }, 20},
        {"AES: not whole blocks", false,
         [](Pair&, Bytes& r) {
             // Drops the last byte and lowers the length's low byte to match, so the body is no
             // longer a whole number of 16-byte blocks.
             r.pop_back();
             r[4] -= 1;
         },
         20},
        {"record version SSL 3.0", false, [](Pair&, Bytes& r) { r[2] = 0; }, 70},
        {"unknown record type", false,
         [](Pair& p, Bytes& r) {
             const uint8_t x = 'x';
             // Appends a correctly sealed record of type 99 after the real one.
             p.client->writeCipher.seal(99, {&x, 1}, r);
         },
         10},
        {"longer than any record", false,
         [](Pair&, Bytes& r) {
             // Claims 0x4801 = 18433 bytes, one more than the 16384 + 2048 = 18432 limit on a
             // ciphertext record.
             r[3] = 0x48;
             r[4] = 0x01;
         },
         22},
        {"five empty records in a row", false,
         [](Pair& p, Bytes& r) {
             // Valid empty records are sealed after the real one. Five in a row are refused, while
             // four followed by data are accepted.
             for (int i = 0; i < 5; ++i) p.client->writeCipher.seal(kApplicationData, {}, r);
         },
         10},
        {"four empty records, then data", false,
         [](Pair& p, Bytes& r) {
             for (int i = 0; i < 4; ++i) p.client->writeCipher.seal(kApplicationData, {}, r);
             const uint8_t x = 'x';
             p.client->writeCipher.seal(kApplicationData, {&x, 1}, r);
         },
         -1},
    };
    for (const Case& c : cases) {
        Pair p;
        if (c.resume)
            resumable(p);
        else
            p.fast();
        ASSERT_TRUE(p.handshake()) << c.what;
        const uint8_t data[] = "hello";
        SSL_write(p.client, data, 5);
        Bytes rec = Pair::take(p.client);
        c.change(p, rec);
        Pair::give(p.server, rec);
        uint8_t buf[16];
        int n = SSL_read(p.server, buf, sizeof buf);
        // The first read returns the original hello; the second reaches whatever the case
        // appended.
        if (n > 0) n = SSL_read(p.server, buf, sizeof buf);  // what a case added after it
        EXPECT_EQ(SSL_get_alert_sent(p.server), c.alert) << c.what;
        if (c.alert < 0)
            EXPECT_GT(n, 0) << c.what;
        else
            EXPECT_EQ(SSL_get_error(p.server, n), kErrorSsl) << c.what;
    }
}

TEST(Records, RenegotiationRefusedAndCloseNotify) {
    Pair p;
    p.fast();
    ASSERT_TRUE(p.handshake());
    // A second ClientHello gets a no_renegotiation warning; data goes on.
    Bytes hs{1};
    const Bytes body = buildClientHello(Bytes(32, 1), {}, {0x0034}, nullptr);
    putU24(hs, uint32_t(body.size()));
    hs.insert(hs.end(), body.begin(), body.end());
    Bytes rec;
    ASSERT_TRUE(p.client->writeCipher.seal(kHandshake, hs, rec));
    Pair::give(p.server, rec);
    uint8_t buf[16];
    // The server answers with a warning alert, not a failure, and still has no data to return.
    EXPECT_EQ(SSL_read(p.server, buf, sizeof buf), -1);
    EXPECT_EQ(SSL_get_error(p.server, -1), kErrorWantRead);
    EXPECT_EQ(SSL_get_alert_sent(p.server), 100);
    Pair::give(p.client, Pair::take(p.server));
    EXPECT_EQ(SSL_write(p.server, "ok", 2), 2);
    Pair::give(p.client, Pair::take(p.server));
    EXPECT_EQ(SSL_read(p.client, buf, sizeof buf), 2);
    // The client sees the warning and still reads the 2 bytes.
    EXPECT_EQ(SSL_get_alert_received(p.client), 100);

    // Returns 0 because the client has sent its close but not yet received one.
    EXPECT_EQ(SSL_shutdown(p.client), 0);
    Pair::give(p.server, Pair::take(p.client));
    EXPECT_EQ(SSL_read(p.server, buf, sizeof buf), 0);
    EXPECT_EQ(SSL_get_error(p.server, 0), kErrorZeroReturn);
    // Returns 1 because the server has already received the client's close.
    EXPECT_EQ(SSL_shutdown(p.server), 1);
}

TEST(Records, ApplicationDataBeforeTheHandshakeEnds) {
    Pair p;
    p.fast();
    SSL_do_handshake(p.client);
    Bytes early = Pair::take(p.client);
    // Appends a plaintext application-data record, type 23, version 3.1, length 2, right after the
    // ClientHello.
    early.insert(early.end(), {23, 3, 1, 0, 2, 'h', 'i'});
    Pair::give(p.server, early);
    // Three rounds of exchange let the server reach that record mid-handshake.
    for (int i = 0; i < 3; ++i) {
        SSL_do_handshake(p.server);
        Pair::give(p.client, Pair::take(p.server));
        SSL_do_handshake(p.client);
        Pair::give(p.server, Pair::take(p.client));
    }
    // 10 is unexpected_message.
    EXPECT_EQ(SSL_get_alert_sent(p.server), 10);
}

}  // namespace
}  // namespace wltls

namespace wltls {
namespace {

TEST(Facade, MasterSecretAndRandomsStored) {
    Pair p;
    const Bytes server(32, 0x51), client(32, 0xC1), master(48, 0x4D);
    // A null master is refused with 0.
    EXPECT_EQ(SSL_set_master_secret_randoms(p.client, server.data(), client.data(), nullptr), 0);
    ASSERT_EQ(SSL_set_master_secret_randoms(p.client, server.data(), client.data(), master.data()),
              1);
    Bytes s(32), c(32), m(64);
    EXPECT_EQ(SSL_get_server_random(p.client, s.data(), s.size()), 32u);
    EXPECT_EQ(SSL_get_client_random(p.client, c.data(), c.size()), 32u);
    // The 64-byte buffer receives only the 48 master bytes.
    EXPECT_EQ(SSL_get_master_key(p.client, m.data(), m.size()), 48u);
    EXPECT_EQ(s, server);
    EXPECT_EQ(c, client);
    EXPECT_EQ(Bytes(m.begin(), m.begin() + 48), master);
}

}  // namespace
}  // namespace wltls
