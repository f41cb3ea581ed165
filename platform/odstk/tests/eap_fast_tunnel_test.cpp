// The EAP-FAST peer inside its tunnel, against the TLS engine as server:
// each case opens a provisioning tunnel, sends the server's TLVs and reads
// the peer's answer (or its empty acknowledgement).
#include <gtest/gtest.h>

#include "../eap_fast.h"
#include "wltls.h"

namespace {

using namespace odstk::eap::fast;
using odstk::eap::TlsFrame;

const Bytes kAid{0xA1, 0xD0, 0x0E};

std::string hex(const Bytes& b) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) s += {kDigits[c >> 4], kDigits[c & 15]};
    return s;
}

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes drain(wltls::BIO* bio) {
    Bytes b(wltls::BIO_ctrl_pending(bio));
    if (!b.empty()) wltls::BIO_read(bio, b.data(), int(b.size()));
    return b;
}

// The records the host's callbacks saw: 37 with its fields.
struct Callbacks {
    std::vector<uint32_t> types;
    std::string cachedUser;
    Bytes cachedAuthority, cachedPac;
    uint32_t cachedExpiration = 0;
};

class Tunnel : public ::testing::Test {
  protected:
    void SetUp() override {
        ctx_ = wltls::SSL_CTX_new(wltls::TLSv1_server_method());
        server_ = wltls::SSL_new(ctx_);
        in_ = wltls::BIO_new(wltls::BIO_s_mem());
        out_ = wltls::BIO_new(wltls::BIO_s_mem());
        wltls::SSL_set_bio(server_, in_, out_);
        wltls::SSL_set_accept_state(server_);
        wltls::SSL_set_eap_fast_mode(server_, 1);
        host_.user = "bob";
        host_.password = "pw";
        host_.innerMethods = {6};
        host_.callback = [this](ODSTK_CB_RECORD& r) {
            const uintptr_t* w = ODSTK_CB_DataWords(&r);
            seen_.types.push_back(uint32_t(r.words[1]));
            if (r.words[1] != 37) return;
            seen_.cachedUser = reinterpret_cast<const char*>(w[0]);
            seen_.cachedAuthority.assign(reinterpret_cast<const uint8_t*>(w[2]),
                                         reinterpret_cast<const uint8_t*>(w[2]) + w[3]);
            seen_.cachedPac.assign(reinterpret_cast<const uint8_t*>(w[4]),
                                   reinterpret_cast<const uint8_t*>(w[4]) + w[5]);
            seen_.cachedExpiration = uint32_t(w[6]);
        };

        // Start with the A-ID, ClientHello, the server's flight, the
        // client's, the server's Finished: the tunnel is up.
        Bytes start{0x21};
        putTlv(start, kAuthorityId, kAid.data(), kAid.size());
        Peer::Step s = peer_.request(host_, start.data(), start.size());
        ASSERT_TRUE(s.respond);
        for (int round = 0; round < 3 && !wltls::SSL_is_init_finished(server_); ++round) {
            ASSERT_EQ(0x01, s.typeData.at(0));  // whole messages: no L, no M
            wltls::BIO_write(in_, s.typeData.data() + 1, int(s.typeData.size() - 1));
            wltls::SSL_do_handshake(server_);
            const Bytes flight = cat({0x01}, drain(out_));
            s = peer_.request(host_, flight.data(), flight.size());
            ASSERT_TRUE(s.respond) << s.log;
        }
        ASSERT_TRUE(wltls::SSL_is_init_finished(server_));
        EXPECT_EQ(Bytes{0x01}, s.typeData);  // the Finished acknowledged
        Bytes km(72);
        ASSERT_EQ(72u, wltls::SSL_get_fast_key_material(server_, km.data(), km.size()));
        chain_.start(km.data());
        EXPECT_EQ((std::vector<uint32_t>{38}), seen_.types);
    }
    void TearDown() override {
        wltls::SSL_free(server_);
        wltls::SSL_CTX_free(ctx_);
    }

    // The server's TLVs in, the peer's TLVs out ("ack" for the empty
    // response, "none" when it sends nothing).
    std::string send(const Bytes& tlvs) {
        wltls::SSL_write(server_, tlvs.data(), int(tlvs.size()));
        const Bytes request = cat({0x01}, drain(out_));
        Peer::Step s = peer_.request(host_, request.data(), request.size());
        if (!s.respond) return "none";
        if (s.typeData == Bytes{0x01}) return "ack";
        wltls::BIO_write(in_, s.typeData.data() + 1, int(s.typeData.size() - 1));
        Bytes plain(4096);
        const int n = wltls::SSL_read(server_, plain.data(), int(plain.size()));
        plain.resize(n > 0 ? size_t(n) : 0);
        return hex(plain);
    }

    // Intermediate-Result and a Crypto-Binding request after an inner
    // method without a key; wrongMac spoils its MAC.
    Bytes binding(bool wrongMac = false) {
        Bytes tlvs{0x80, 10, 0, 2, 0, 1};
        Bytes cb{0x80, 12, 0, 56, 0, 1, 1, 0};
        for (uint8_t i = 0; i < 32; ++i) cb.push_back(uint8_t(i * 2));
        cb.resize(kBindingSize);
        const uint8_t noKey[32] = {};
        EXPECT_TRUE(chain_.step(noKey));
        EXPECT_TRUE(chain_.compoundMac(cb.data(), cb.data() + kBindingMac));
        if (wrongMac) cb[kBindingMac] ^= 1;
        return cat(tlvs, cb);
    }

    // The response the peer owes to binding(): its MAC under the same CMK.
    std::string bindingResponse() {
        Bytes cb{0x80, 12, 0, 56, 0, 1, 1, 1};
        for (uint8_t i = 0; i < 32; ++i) cb.push_back(uint8_t(i * 2 + (i == 31)));
        cb.resize(kBindingSize);
        chain_.compoundMac(cb.data(), cb.data() + kBindingMac);
        return hex(cb);
    }

    wltls::SSL_CTX* ctx_ = nullptr;
    wltls::SSL* server_ = nullptr;
    wltls::BIO *in_ = nullptr, *out_ = nullptr;
    Host host_;
    Peer peer_;
    Callbacks seen_;
    KeyChain chain_;
};

const std::string kResultFailure = "800300020002";

TEST_F(Tunnel, AnswersWhatItKnowsAndRefusesTheRest) {
    // An optional TLV it does not know is passed over: nothing to say.
    EXPECT_EQ("ack", send({0x00, 0x20, 0, 1, 7}));
    // An unknown mandatory one: the NAK TLV names it.
    EXPECT_EQ("80040006000000000020", send({0x80, 0x20, 0, 0}));
    // The inner identity request, answered with the user.
    EXPECT_EQ(
        "8009000802070008"
        "01626f62",
        send({0x80, 9, 0, 5, 1, 7, 0, 5, 1}));
    // GTC in anonymous provisioning: a Nak for MS-CHAPv2.
    EXPECT_EQ(
        "80090006020800060"
        "31a",
        send({0x80, 9, 0, 5, 1, 8, 0, 5, 6}));
}

TEST_F(Tunnel, BindsAndTakesAWholePac) {
    // Intermediate-Result and binding answered in kind, with the request
    // for the tunnel PAC that provisioning is for.
    EXPECT_EQ("800a00020001" + bindingResponse() + "800b0006000a00020001", send(binding()));

    Bytes pac;
    const Bytes key(32, 0x4B), opaque{1, 2, 3, 4}, lifetime{0x65, 0, 0, 1};
    putTlv(pac, kPacKey, key.data(), key.size());
    putTlv(pac, kPacOpaque, opaque.data(), opaque.size());
    Bytes info;
    putTlv(info, kPacLifetime, lifetime.data(), lifetime.size());
    putTlv(pac, kPacInfo, info.data(), info.size());
    Bytes tlvs{0x80, 3, 0, 2, 0, 1};
    putTlv(tlvs, kMandatory | kPacTlv, pac.data(), pac.size());
    // Result and the PAC-Acknowledgement.
    EXPECT_EQ(
        "800300020001"
        "800b0006"
        "000800020001",
        send(tlvs));
    EXPECT_EQ((std::vector<uint32_t>{38, 37}), seen_.types);
    EXPECT_EQ("bob", seen_.cachedUser);
    EXPECT_EQ(kAid, seen_.cachedAuthority);
    EXPECT_EQ(pac, seen_.cachedPac);
    EXPECT_EQ(0x65000001u, seen_.cachedExpiration);
    EXPECT_EQ("EAP-Failure (PAC provisioned)", peer_.failure(host_));
}

// Each of these ends the exchange: a failure Result, then silence.
TEST_F(Tunnel, EndsWithAFailureResult) {
    struct Case {
        const char* what;
        Bytes tlvs;  // empty: a binding with a wrong MAC
    };
    const Case cases[] = {
        {"a TLV past its container", {0x80, 3, 0, 5, 0, 1}},
        {"a Result without a binding", {0x80, 3, 0, 2, 0, 1}},
        {"a binding with a wrong MAC", {}},
        {"the server's failure", {0x80, 10, 0, 2, 0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        seen_ = {};
        chain_ = {};
        peer_.failure(host_);
        SetUp();
        EXPECT_EQ(kResultFailure, send(c.tlvs.empty() ? binding(true) : c.tlvs));
        EXPECT_EQ("none", send({0x80, 9, 0, 5, 1, 9, 0, 5, 1}));
        odstk::SecretBytes msk, emsk;
        EXPECT_EQ("EAP-Success without keys", peer_.success(host_, msk, emsk));
        EXPECT_TRUE(msk.empty());
    }
}

// A PAC short of its 32-byte key, or without PAC-Opaque, is acknowledged
// as a failure and not cached.
TEST_F(Tunnel, RefusesAPartialPac) {
    send(binding());
    for (const Bytes& pac :
         {Bytes{0, 1, 0, 16, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0, 2, 0, 1, 9},
          cat(cat({0, 1, 0, 32}, Bytes(32, 7)), {})}) {
        Bytes tlvs;
        putTlv(tlvs, kMandatory | kPacTlv, pac.data(), pac.size());
        EXPECT_EQ("800b0006000800020002", send(tlvs));
    }
    EXPECT_EQ((std::vector<uint32_t>{38}), seen_.types);
}

}  // namespace
