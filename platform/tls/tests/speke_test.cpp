// SPEKE between two engines: every group and mode, the group and mode
// agreement, the stops for the application (257, 258) and the alerts; the
// block codec and the protected identity against libcrypto's own PRF.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <functional>
#include <string>

#include "conn.h"
#include "hello.h"
#include "speke.h"
#include "tls_test_util.h"

namespace wltls {
namespace {

using tlstest::hex;
using tlstest::Pair;
using tlstest::unhex;

// What the application derives from the password (not ours to choose).
const Bytes kBase = unhex("0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF");

// Runs the openssl command's TLS1-PRF with the MD5-SHA1 digest, the TLS 1.0 PRF. The label bytes
// and then the seed are passed as one hex seed, since that PRF takes them joined. The command
// prints colon-separated hex; dropping colons and newlines leaves plain hex for unhex.
std::string opensslPrf(ByteView secret, std::string_view label, ByteView seed, size_t n) {
    const std::string cmd = "openssl kdf -keylen " + std::to_string(n) +
                            " -kdfopt digest:MD5-SHA1 -kdfopt hexsecret:" + hex(secret) +
                            " -kdfopt hexseed:" + hex(Bytes(label.begin(), label.end())) +
                            hex(seed) + " TLS1-PRF 2>&1";
    std::string out, digits;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[4096];
    while (p != nullptr && fgets(buf, sizeof buf, p) != nullptr) out += buf;
    if (p != nullptr) pclose(p);
    for (char c : out)
        if (c != ':' && c != '\n') digits += c;
    return digits;
}

// Sets the suite list, each side's groups and the shared modes on both contexts before make(). The
// defaults are one suite, group 2 on each side and mode 0.
struct SpekePair : Pair {
    explicit SpekePair(const char* suite = "SPEKE-RC4-SHA", std::vector<int> clientGroups = {2},
                       std::vector<int> serverGroups = {2}, std::vector<int> modes = {0}) {
        for (SSL_CTX* ctx : {cctx, sctx}) SSL_CTX_set_cipher_list(ctx, suite);
        for (int g : clientGroups) SSL_CTX_add_speke_group(cctx, g);
        for (int g : serverGroups) SSL_CTX_add_speke_group(sctx, g);
        for (int m : modes) {
            SSL_CTX_add_speke_mode(cctx, m);
            SSL_CTX_add_speke_mode(sctx, m);
        }
        make();
    }
    // Runs both sides; a side stopping for its value gets the base.
    bool run(bool serverBase = true) {
        // Each round steps the client and then the server, passing each one's output to the other.
        // Twelve rounds bound the loop when a side waits forever. With serverBase false, the
        // server stays stopped at its value request.
        for (int round = 0; round < 12; ++round) {
            for (SSL* s : {client, server}) {
                const int r = SSL_do_handshake(s);
                if (r < 0 && SSL_get_error(s, r) == kErrorWantSpekeValue &&
                    (s == client || serverBase))
                    SSL_set_speke_base(s, kBase.data(), kBase.size());
                give(s == client ? server : client, take(s));
            }
            // Ends early on success, or once either side reaches State::kFailed.
            if (SSL_is_init_finished(client) && SSL_is_init_finished(server)) return true;
            if (SSL_get_state(client) == int(State::kFailed) ||
                SSL_get_state(server) == int(State::kFailed))
                break;
        }
        // On failure, each side is stepped once more before false is returned.
        SSL_do_handshake(client);
        SSL_do_handshake(server);
        return false;
    }
};

TEST(Speke, EveryGroupAndModeAndSuite) {
    struct Case {
        const char* suite;
        int group, mode;
        // Lengths 0, 31, 32, 64 and 100 cover an empty identity and both sides of the 32-byte
        // padding step seen in the identity test. 100 still fits the 128-byte buffer read back
        // below.
        size_t identityLength;
    } cases[] = {
        {"SPEKE-RC4-SHA", 1, 0, 5},        {"SPEKE-RC4-SHA", 2, 1, 31},
        {"SPEKE-RC4-SHA", 5, 1, 32},       {"SPEKE-RC4-SHA", 14, 0, 0},
        {"SPEKE-DES-CBC-SHA", 14, 1, 7},   {"SPEKE-DES-CBC3-SHA", 2, 0, 64},
        {"SPEKE-DES-CBC3-SHA", 1, 1, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.suite) + " group " + std::to_string(c.group) + " mode " +
                     std::to_string(c.mode));
        SpekePair p(c.suite, {c.group}, {c.group}, {c.mode});
        Bytes identity(c.identityLength);
        // Bytes cycle through 'a' to 'z', so lengths past 26 repeat letters.
        for (size_t i = 0; i < identity.size(); ++i) identity[i] = uint8_t('a' + i % 26);
        SSL_set_speke_identity(p.client, identity.data(), identity.size());
        ASSERT_TRUE(p.run());
        const SSL_CIPHER* suite = SSL_get_current_cipher(p.server);
        EXPECT_STREQ(SSL_CIPHER_get_name(suite), c.suite);
        int algBits = 0;
        // The call must return the same algorithm bits it writes out: 56 for single DES and 168
        // for the other two suites as listed.
        EXPECT_EQ(SSL_CIPHER_get_bits(suite, &algBits), algBits);
        EXPECT_EQ(algBits, std::string(c.suite) == "SPEKE-DES-CBC-SHA" ? 56 : 168);
        // Only the low byte of the id may differ between these suites; the top three bytes are
        // 0x030080.
        EXPECT_EQ(SSL_CIPHER_get_id(suite) & 0xFFFFFF00, 0x03008000u);
        // This is the byte length of the chosen group's prime, e.g. 128 for group 2.
        EXPECT_EQ(SSL_get_speke_prime_size(p.client), int(spekeGroupPrime(c.group).size()));
        uint8_t buf[128];
        size_t n = 0;
        // The server has the identity only from the client's handshake messages.
        ASSERT_EQ(SSL_get_speke_identity(p.server, buf, sizeof buf, &n), 1);
        EXPECT_EQ(Bytes(buf, buf + n), identity);
        Bytes cm(48), sm(48);
        SSL_get_master_key(p.client, cm.data(), 48);
        SSL_get_master_key(p.server, sm.data(), 48);
        EXPECT_EQ(cm, sm);
        // Records both ways in the suite's cipher.
        ASSERT_EQ(SSL_write(p.client, "ping", 4), 4);
        Pair::give(p.server, Pair::take(p.client));
        EXPECT_EQ(SSL_read(p.server, buf, sizeof buf), 4);
        ASSERT_EQ(SSL_write(p.server, "pong", 4), 4);
        Pair::give(p.client, Pair::take(p.server));
        EXPECT_EQ(SSL_read(p.client, buf, sizeof buf), 4);
    }
}

TEST(Speke, AgreementAndItsFailures) {
    {
        // Group 2 is the only group both sides offer, so it is chosen although the client lists 14
        // first.
        SpekePair p("SPEKE-RC4-SHA", {14, 2}, {2}, {0});
        ASSERT_TRUE(p.run());
        EXPECT_EQ(SSL_get_speke_prime_size(p.server), 128);
    }
    {
        // With no shared group, the server sends alert 40, handshake_failure.
        SpekePair p("SPEKE-RC4-SHA", {14, 5}, {2}, {0});
        EXPECT_FALSE(p.run());
        EXPECT_EQ(SSL_get_alert_sent(p.server), 40);
    }
    // Disjoint modes.
    SpekePair p("SPEKE-RC4-SHA", {2}, {2}, {});
    SSL_CTX_add_speke_mode(p.cctx, 1);
    SSL_CTX_add_speke_mode(p.sctx, 0);
    EXPECT_FALSE(p.run());
    EXPECT_EQ(SSL_get_alert_sent(p.server), 40);
}

TEST(Speke, ServerWithTheSecretFinishesFirst) {
    // When a side stops for its value, step supplies the base, steps again and returns whatever
    // the side then emits.
    auto step = [](SSL* s) {
        if (SSL_do_handshake(s) < 0 && SSL_get_error(s, -1) == kErrorWantSpekeValue) {
            SSL_set_speke_base(s, kBase.data(), kBase.size());
            SSL_do_handshake(s);
        }
        return Pair::take(s);
    };
    SpekePair q;
    Pair::give(q.server, step(q.client));
    Bytes params = step(q.server);
    // 22 is the handshake record type and the number after the colon is the message type: 2
    // ServerHello, 128 the SPEKE parameters, 14 ServerHelloDone.
    EXPECT_EQ(tlstest::describeFlight(params, true), "22:2 22:128 22:14");
    Pair::give(q.client, params);
    Bytes values = step(q.client);
    EXPECT_EQ(tlstest::describeFlight(values, true), "22:129 22:130");
    Pair::give(q.server, values);
    Bytes finish = step(q.server);
    // The server sends 131, ChangeCipherSpec (20) and its Finished, shown without a type, before
    // the client's Finished. The last server step consumes the client's 20 and 22 and returns 1.
    EXPECT_EQ(tlstest::describeFlight(finish, true), "22:131 20 22");
    Pair::give(q.client, finish);
    Bytes last = step(q.client);
    EXPECT_EQ(tlstest::describeFlight(last, true), "20 22") << "no 132 without 133";
    Pair::give(q.server, last);
    EXPECT_EQ(SSL_do_handshake(q.server), 1);
    EXPECT_TRUE(SSL_is_init_finished(q.client));
}

// The server sets its value itself and takes the secret from the
// application: it asks for the client's verifier (133, 132) and checks it.
TEST(Speke, ServerAsksForTheVerifier) {
    // Both a correct secret and one off by one are tried; the wrong one must end in alert 49 from
    // the server.
    for (bool rightSecret : {true, false}) {
        SpekePair p;
        // The server's own value base^(2y) and the secret (client value)^y,
        // computed here as an application would.
        Bn base(BN_bin2bn(kBase.data(), int(kBase.size()), nullptr));
        Bn prime(BN_bin2bn(spekeGroupPrime(2).data(), 128, nullptr));
        Bn y(BN_new()), twoY(BN_new()), value(BN_new()), secret(BN_new());
        BN_CTX* bc = BN_CTX_new();
        // y has 192 bits with the top bit set; shifting left by one gives 2y, so value is
        // base^(2y) mod the 128-byte group-2 prime.
        BN_rand(y.get(), 192, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
        BN_lshift1(twoY.get(), y.get());
        BN_mod_exp(value.get(), base.get(), twoY.get(), prime.get(), bc);
        // BN_num_bytes gives the minimal length, so v is shorter than 128 bytes when the value has
        // leading zero bytes.
        Bytes v(BN_num_bytes(value.get()));
        BN_bn2bin(value.get(), v.data());

        int secretStops = 0;
        // Each round steps the client and then the server and carries bytes both ways. It ends
        // when the server finishes, fails, or after ten rounds.
        for (int round = 0; round < 10 && !SSL_is_init_finished(p.server); ++round) {
            int r = SSL_do_handshake(p.client);
            if (r < 0 && SSL_get_error(p.client, r) == kErrorWantSpekeValue)
                SSL_set_speke_base(p.client, kBase.data(), kBase.size());
            Pair::give(p.server, Pair::take(p.client));
            r = SSL_do_handshake(p.server);
            if (r < 0 && SSL_get_error(p.server, r) == kErrorWantSpekeValue) {
                // In state 0x2F06 the server is given its public value directly instead of a base.
                EXPECT_EQ(SSL_get_state(p.server), 0x2F06);
                SSL_set_speke_public(p.server, v.data(), v.size());
                r = SSL_do_handshake(p.server);
            }
            // The secret stop, in state 0x2F0A, comes once the server holds the client's value,
            // which it copies into peer.
            if (r < 0 && SSL_get_error(p.server, r) == kErrorWantSpekeSecret) {
                ++secretStops;
                EXPECT_EQ(SSL_get_state(p.server), 0x2F0A);
                uint8_t peer[256];
                size_t n = 0;
                ASSERT_EQ(SSL_get_speke_peer_public(p.server, peer, sizeof peer, &n), 1);
                Bn clientValue(BN_bin2bn(peer, int(n), nullptr));
                BN_mod_exp(secret.get(), clientValue.get(), y.get(), prime.get(), bc);
                // Adding one yields a secret the client cannot share, so the server's check of the
                // client's verifier must fail.
                if (!rightSecret) BN_add_word(secret.get(), 1);
                Bytes sb(BN_num_bytes(secret.get()));
                BN_bn2bin(secret.get(), sb.data());
                EXPECT_EQ(SSL_set_speke_secret(p.server, sb.data(), sb.size()), 1);
                uint8_t verifier[20];
                // A 19-byte buffer is too small: the call returns 0 and still reports the needed
                // 20 bytes in n.
                EXPECT_EQ(SSL_get_speke_peer_verifier(p.server, verifier, 19, &n), 0);
                EXPECT_EQ(n, 20u);
                r = SSL_do_handshake(p.server);
            }
            Pair::give(p.client, Pair::take(p.server));
            if (SSL_get_state(p.server) == int(State::kFailed)) break;
        }
        BN_CTX_free(bc);
        EXPECT_EQ(secretStops, 1);
        if (rightSecret) {
            // One more client step reads the server's last flight.
            SSL_do_handshake(p.client);
            EXPECT_TRUE(SSL_is_init_finished(p.server));
            EXPECT_TRUE(SSL_is_init_finished(p.client));
            // A full handshake took place, not an abbreviated one.
            EXPECT_FALSE(p.server->abbreviated);
        } else {
            EXPECT_EQ(SSL_get_alert_sent(p.server), 49);
        }
    }
}

TEST(Speke, StopsForThePasswordNobodyGives) {
    SpekePair p;
    // run(false) never gives the server its base, so the client cannot complete either.
    p.run(false);
    EXPECT_EQ(SSL_do_handshake(p.client), -1);
    // The client got its value in run(); a client without one stops at 257.
    SpekePair q;
    // The first call sends the hello and waits, hence want-read.
    ASSERT_EQ(SSL_do_handshake(q.client), -1);
    EXPECT_EQ(SSL_get_error(q.client, -1), kErrorWantRead);
    Pair::give(q.server, Pair::take(q.client));
    SSL_do_handshake(q.server);
    Pair::give(q.client, Pair::take(q.server));
    EXPECT_EQ(SSL_do_handshake(q.client), -1);
    // After the server's reply, the client stops for its value in state 0x1F02. The same error
    // also compares equal to 257.
    EXPECT_EQ(SSL_get_error(q.client, -1), kErrorWantSpekeValue);
    EXPECT_EQ(SSL_get_state(q.client), 0x1F02);
    EXPECT_EQ(SSL_get_error(q.client, -1), 257);
}

// Values and messages a peer may send wrongly.
TEST(Speke, Alerts) {
    // A prime is odd, so its last byte is at least 1; lowering it by one gives p - 1 with no
    // borrow.
    Bytes pMinus1(spekeGroupPrime(2).begin(), spekeGroupPrime(2).end());
    pMinus1.back() -= 1;
    struct Case {
        const char* what;
        std::function<void(SpekePair&)> act;  // runs the handshake
        bool serverSends;
        int alert, reason;
    } cases[] = {
        {"client value 1",
         [](SpekePair& p) {
             const uint8_t one = 1;
             // The client is given public value 1 directly; the server refuses it, and p - 1
             // below, with alert 49, access_denied.
             SSL_set_speke_public(p.client, &one, 1);
             p.run();
         },
         true, 49, 0},
        {"client value p - 1",
         [&](SpekePair& p) {
             SSL_set_speke_public(p.client, pMinus1.data(), pMinus1.size());
             p.run();
         },
         true, 49, 0},
        {"a block of kind 3",
         [](SpekePair& p) {
             SSL_do_handshake(p.client);
             Bytes hello = Pair::take(p.client);
             // The block's first entry kind: after record header and
             // message header, version, random, session id, suites,
             // compressions, then 1 + 5 + 2.
             hello[5 + 4 + 2 + 32 + 1 + 2 + 2 + 2 + 8] = 3;
             // The changed byte is at index 58: 5 + 4 + 2 + 32 = 43, then 1 for an empty session
             // id, 2 + 2 for the one suite, 2 for the compressions, and 8 for the block's name
             // length, five name bytes and list length.
             Pair::give(p.server, hello);
             // The unknown kind draws alert 50, decode_error, with reason 229.
             SSL_do_handshake(p.server);
         },
         true, 50, 229},
        {"server sends a ServerHelloDone for 128",
         [](SpekePair& p) {
             SSL_do_handshake(p.client);
             Pair::take(p.client);
             Bytes msgs = {2};
             // A ServerHello for suite 0x8001 is followed directly by an empty message 14,
             // skipping 128. The client answers with alert 10, unexpected_message, and reason 262.
             const Bytes sh = buildServerHello(Bytes(32, 1), {}, 0x8001);
             putU24(msgs, uint32_t(sh.size()));
             msgs.insert(msgs.end(), sh.begin(), sh.end());
             msgs.insert(msgs.end(), {14, 0, 0, 0});
             // The record header is type 22, version 3.1, then the two-byte big-endian length.
             Bytes rec{22, 3, 1, uint8_t(msgs.size() >> 8), uint8_t(msgs.size())};
             rec.insert(rec.end(), msgs.begin(), msgs.end());
             Pair::give(p.client, rec);
             SSL_do_handshake(p.client);
         },
         false, 10, 262},
    };
    for (const Case& c : cases) {
        SpekePair p;
        c.act(p);
        SSL* sender = c.serverSends ? p.server : p.client;
        EXPECT_EQ(SSL_get_alert_sent(sender), c.alert) << c.what;
        // A reason of 0 leaves the reason unchecked.
        if (c.reason != 0) {
            EXPECT_EQ(SSL_get_error_reason(sender), c.reason) << c.what;
        }
    }
}

// Message 128 as the client reads it.
TEST(Speke, ServerParameters) {
    struct Case {
        const char* what;
        const char* body;
        int alert;
    } cases[] = {
        {"mode 2", "0202", 40},
        {"group 3", "0300", 40},
        {"truncated", "02", 50},
        {"mode 1 without its values", "0201 0001 05", 50},
    };
    for (const Case& c : cases) {
        SpekePair p;
        SSL_do_handshake(p.client);
        Pair::take(p.client);
        Bytes msgs = {2};
        const Bytes sh = buildServerHello(Bytes(32, 1), {}, 0x8001);
        putU24(msgs, uint32_t(sh.size()));
        msgs.insert(msgs.end(), sh.begin(), sh.end());
        // As the case names show, a body starts with a group byte and a mode byte: 0202 is group 2
        // with mode 2, 0300 group 3 with mode 0. Unknown values give 40; a short body, or mode 1
        // without its fields, gives 50.
        const Bytes body = unhex(c.body);
        msgs.push_back(128);
        putU24(msgs, uint32_t(body.size()));
        msgs.insert(msgs.end(), body.begin(), body.end());
        Bytes rec{22, 3, 1, uint8_t(msgs.size() >> 8), uint8_t(msgs.size())};
        rec.insert(rec.end(), msgs.begin(), msgs.end());
        Pair::give(p.client, rec);
        SSL_do_handshake(p.client);
        EXPECT_EQ(SSL_get_alert_sent(p.client), c.alert) << c.what;
    }
}

TEST(SpekeBlock, Codec) {
    const Bytes built = buildSpekeBlock({14, 2}, {1, 0});
    // After the name length and name comes list length 0x000A = 10, for two 5-byte kind-1 entries
    // holding four-byte groups 14 and 2. Then come mode count 2 and modes 1 and 0.
    EXPECT_EQ(hex(built), "057370656B65000A010000000E0100000002020100");
    // In the skip case, the 0x13 = 19 list bytes hold a 5-byte kind-0 entry (two-byte length 2
    // plus its data), a 9-byte kind-2 entry (eight fixed bytes) and a 5-byte entry for group 5;
    // the trailing 00 is a zero mode count. List length 4 cannot hold a 5-byte entry.
    struct Case {
        const char* what;
        const char* block;
        SpekeBlock result;
        std::vector<uint32_t> groups;
    } cases[] = {
        {"built", "057370656B65000A010000000E0100000002020100", SpekeBlock::kOk, {14, 2}},
        {"kinds 0 and 2 skipped",
         "057370656B65 0013 00000299AA 020102030405060708 0100000005 00",
         SpekeBlock::kOk,
         {5}},
        {"kind 3", "057370656B65 0005 0300000002 00", SpekeBlock::kMalformed, {}},
        {"entry past the list", "057370656B65 0004 0100000002 00", SpekeBlock::kMalformed, {}},
        {"no mode count", "057370656B65 0005 0100000002", SpekeBlock::kMalformed, {}},
        {"another name", "05737065616B 0005 0100000002 00", SpekeBlock::kNone, {}},
        {"name of length 4", "04737065 6B", SpekeBlock::kNone, {}},
        {"nothing", "", SpekeBlock::kNone, {}},
    };
    for (const Case& c : cases) {
        const Bytes b = unhex(c.block);
        SpekeOffer offer;
        EXPECT_EQ(parseSpekeBlock(b, &offer), c.result) << c.what;
        // A rejected or foreign block leaves offer.groups empty.
        EXPECT_EQ(offer.groups, c.groups) << c.what;
    }
}

// Protection built here again from libcrypto's TLS1-PRF and HMAC.
TEST(SpekeIdentity, PaddingAndKeysAgainstLibcrypto) {
    const Bytes secret = unhex("00112233445566778899AABBCCDDEEFF00112233");
    const Bytes cr(32, 0xC1), sr(32, 0x5E);
    // 31 bytes pad to 32 with one pad byte, and 32 pad to 64 with thirty-two. The last padded byte
    // is 0 and 31 respectively, one less than the pad count.
    for (size_t len : {31u, 32u}) {
        const Bytes identity(len, 'x');
        Bytes sealed;
        ASSERT_TRUE(protectIdentity(secret, cr, sr, identity, &sealed));
        const size_t l = len == 31 ? 32 : 64;
        ASSERT_EQ(sealed.size(), l + 20);
        // The first 20 bytes of the 40-byte PRF output key the HMAC; the last 20 seed the
        // keystream.
        const Bytes keys = unhex(opensslPrf(secret, "id key expansion", concat(cr, sr), 40));
        const Bytes stream =
            unhex(opensslPrf(ByteView(keys).subspan(20), "id encrypt", concat(cr, sr), l + 20));
        Bytes plain(sealed.size());
        // The keystream covers the padded identity and the 20-byte MAC, so the MAC is sent
        // encrypted.
        for (size_t i = 0; i < plain.size(); ++i) plain[i] = sealed[i] ^ stream[i];
        EXPECT_EQ(plain[l - 1], len == 31 ? 0 : 31);
        uint8_t mac[20];
        unsigned macLen = 0;
        // The MAC is HMAC-SHA1 over the l padded bytes and follows right after them.
        HMAC(EVP_sha1(), keys.data(), 20, plain.data(), l, mac, &macLen);
        EXPECT_EQ(hex({mac, 20}), hex(ByteView(plain).subspan(l, 20)));
        Bytes back;
        ASSERT_TRUE(recoverIdentity(secret, cr, sr, sealed, &back));
        EXPECT_EQ(back, identity);

        // Whatever is wrong, the same answer.
        for (size_t at : {size_t(0), l - 1, l + 5}) {
            Bytes bad = sealed;
            // The positions are the first identity byte, the last padding byte and a MAC byte.
            bad[at] ^= 0x40;
            EXPECT_FALSE(recoverIdentity(secret, cr, sr, bad, &back)) << at;
        }
        // 20 bytes cannot hold any padded block plus its MAC.
        EXPECT_FALSE(recoverIdentity(secret, cr, sr, ByteView(sealed).first(20), &back));
    }
}

// RFC 2202 through the verifier function.
TEST(SpekeVerifier, HmacSha1KnownAnswers) {
    struct Case {
        const char* key;
        const char* data;
        const char* mac;
    } cases[] = {
        {"0B0B0B0B0B0B0B0B0B0B0B0B0B0B0B0B0B0B0B0B", "4869205468657265",
         "B617318655057264E28BC0B6FB378C8EF146BE00"},
        {"4A656665", "7768617420646F2079612077616E7420666F72206E6F7468696E673F",
         "EFFCDF6AE5EB2FA2D27416D5F184DF9C259A7C79"},
    };
    for (const Case& c : cases) {
        const Bytes key = unhex(c.key), data = unhex(c.data);
        // Both data strings start with a nonzero byte, so the number's shortest big-endian form is
        // the data itself.
        Bn value(BN_bin2bn(data.data(), int(data.size()), nullptr));
        uint8_t out[20];
        EXPECT_EQ(SSL_speke_verifier(EVP_sha1(), value.get(), key.data(), key.size(), out), 20);
        EXPECT_EQ(hex({out, 20}), c.mac);
    }
}

// FIPS 81's CBC example; three equal keys make 3DES single DES.
TEST(SpekeCiphers, DesAndTripleDesKnownAnswers) {
    const Bytes key = unhex("0123456789ABCDEF"), iv = unhex("1234567890ABCDEF");
    const std::string plain = "Now is the time for all ";
    const char* expected = "E5C7CDDE872BF27C43E934008C389C0F683788499A7C05F6";
    for (const EVP_CIPHER* cipher : {cryptoLib().descbc, cryptoLib().des3cbc}) {
        ASSERT_NE(cipher, nullptr);
        // Single DES takes the 8-byte key; triple DES takes it three times as 24 bytes.
        const Bytes k = cipher == cryptoLib().descbc ? key : concat(concat(key, key), key);
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        ASSERT_TRUE(EVP_EncryptInit_ex2(ctx, cipher, k.data(), iv.data(), nullptr));
        // Padding is off because the text is exactly three 8-byte blocks, so the update call alone
        // yields all 24 output bytes.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        uint8_t out[24];
        int n = 0;
        ASSERT_TRUE(
            EVP_EncryptUpdate(ctx, out, &n, reinterpret_cast<const uint8_t*>(plain.data()), 24));
        EVP_CIPHER_CTX_free(ctx);
        EXPECT_EQ(hex({out, 24}), expected);
    }
}

TEST(SpekeContext, Limits) {
    SSL_CTX* ctx = SSL_CTX_new(TLSv1_method());
    // Group 3 is refused.
    EXPECT_EQ(SSL_CTX_add_speke_group(ctx, 3), -1);
    // Eight adds alternating 14 and 2 succeed, so repeated groups are accepted; a ninth fails even
    // for group 5, which the suite test uses.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(SSL_CTX_add_speke_group(ctx, i % 2 ? 2 : 14), 0);
    EXPECT_EQ(SSL_CTX_add_speke_group(ctx, 5), -1);
    // Mode 2 is refused, and so is a second mode 0, unlike repeated groups.
    EXPECT_EQ(SSL_CTX_add_speke_mode(ctx, 2), -1);
    EXPECT_EQ(SSL_CTX_add_speke_mode(ctx, 1), 0);
    EXPECT_EQ(SSL_CTX_add_speke_mode(ctx, 0), 0);
    EXPECT_EQ(SSL_CTX_add_speke_mode(ctx, 0), -1);
    SSL* s = SSL_new(ctx);
    EXPECT_EQ(SSL_set_speke_base(s, kBase.data(), kBase.size()), -1) << "no group chosen yet";
    EXPECT_EQ(SSL_get_speke_prime_size(s), -1);
    size_t n = 0;
    uint8_t buf[4];
    // With no identity set the call gives -1. After 5 bytes are set, a 4-byte buffer gives 0, with
    // the needed 5 in n.
    EXPECT_EQ(SSL_get_speke_identity(s, buf, sizeof buf, &n), -1);
    SSL_set_speke_identity(s, reinterpret_cast<const uint8_t*>("alice"), 5);
    EXPECT_EQ(SSL_get_speke_identity(s, buf, sizeof buf, &n), 0);
    EXPECT_EQ(n, 5u);
    SSL_free(s);
    SSL_CTX_free(ctx);
}

}  // namespace
}  // namespace wltls
