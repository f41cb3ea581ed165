// EAP-FAST's pieces against numbers nobody here made: the key chain and
// the Compound MAC from RFC 4851's appendix B.1 session key seed (the full
// values from an independent T-PRF in Python), MS-CHAPv2 against RFC 2759
// and RFC 3079; the TLV codec as a table.
#include <gtest/gtest.h>

#include "../eap_fast.h"
#include "../mschapv2.h"

namespace {

using namespace odstk::eap::fast;

Bytes unhex(const std::string& h) {
    Bytes b;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        b.push_back(uint8_t(std::stoi(h.substr(i, 2), nullptr, 16)));
    return b;
}

std::string hex(const uint8_t* p, size_t n) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) s += {kDigits[p[i] >> 4], kDigits[p[i] & 15]};
    return s;
}

// The session key seed of RFC 4851 B.1 (the TLS engine's test derives it
// from the appendix's PAC-Key and randoms).
const Bytes kSessionKeySeed =
    unhex("D64B7D7217592805AFF9B7FF666DA1968F0B5E06467A448464C1C80C96440998FF92A8B4C6422871");

TEST(FastKeyChain, AppendixB1) {
    KeyChain chain;
    chain.start(kSessionKeySeed.data());
    const uint8_t noKey[32] = {};  // the appendix's inner method has none
    ASSERT_TRUE(chain.step(noKey));
    // IMCK 16153C3F...; its last 20 bytes are the CMK, its first 40 make
    // the MSK below.
    EXPECT_EQ("765D8F0BC507C6B904D06956728B6BB815EC577B", hex(chain.cmk(), 20));
    const odstk::SecretBytes msk = chain.msk(), emsk = chain.emsk();
    EXPECT_EQ(
        hex(msk.data(), msk.size()),
        "4D83A9BE6F8A74ED6A02660A634D2C33C2DA6015C6370451903863DA543E14B92799181E07BF0F5A5E3C3"
        "293808C6C4967ED24FE4540A0595E37C2E9D05D0AE3");
    EXPECT_EQ(
        hex(emsk.data(), emsk.size()),
        "3AD4ABDB76B27F3BEA322C2B74F42855EF2DBA78C9572F0D06CD517C209398A976EA7021D70E255497EDB"
        "28AF6EDFD0A2AE7A15890105044B38285DB0614D2F9");

    // A server's Crypto-Binding request and the peer's response under that
    // CMK: version 1, received version 1, subtype 0 / 1, the nonce + 1.
    struct Case {
        std::string tlv;  // with its MAC
    };
    for (const Case& c :
         {Case{"800C0038000101000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F20"
               "EF28C3F893E966EC3DAE112058DE6E55265F95A4"},
          Case{"800C0038000101010102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F21"
               "E1822F93252D6D543CCA95612B5B7B61FE210471"}}) {
        Bytes tlv = unhex(c.tlv);
        ASSERT_EQ(kBindingSize, tlv.size());
        const std::string want = hex(tlv.data() + kBindingMac, 20);
        std::fill(tlv.begin() + kBindingMac, tlv.end(), 0);
        uint8_t mac[20];
        ASSERT_TRUE(chain.compoundMac(tlv.data(), mac));
        EXPECT_EQ(want, hex(mac, 20));
    }
}

TEST(FastTlvs, ParseAndBounds) {
    struct Case {
        const char* what;
        Bytes data;
        bool ok;
        std::vector<std::pair<uint16_t, bool>> tlvs;  // type, mandatory
    };
    const Case cases[] = {
        {"empty", {}, true, {}},
        {"result, mandatory", {0x80, 3, 0, 2, 0, 1}, true, {{3, true}}},
        {"two, the reserved bit dropped",
         {0x40, 9, 0, 0, 0, 11, 0, 1, 7},
         true,
         {{9, false}, {11, false}}},
        {"value past the end", {0x80, 3, 0, 3, 0, 1}, false, {}},
        {"header cut", {0x80, 3, 0}, false, {}},
        {"good then cut", {0, 4, 0, 0, 0x80}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Tlv> tlvs;
        EXPECT_EQ(c.ok, parseTlvs(c.data.data(), c.data.size(), tlvs));
        if (!c.ok) continue;
        ASSERT_EQ(c.tlvs.size(), tlvs.size());
        for (size_t i = 0; i < tlvs.size(); ++i) {
            EXPECT_EQ(c.tlvs[i].first, tlvs[i].type);
            EXPECT_EQ(c.tlvs[i].second, tlvs[i].mandatory);
        }
    }
    Bytes out;
    putTlv(out, kMandatory | kResultTlv, Bytes{0, 1}.data(), 2);
    EXPECT_EQ((Bytes{0x80, 3, 0, 2, 0, 1}), out);
}

TEST(MsChapV2, Rfc2759AndRfc3079Vectors) {
    const Bytes auth = unhex("5B5D7C7D7B3F2F3E3C2C602132262628");
    const Bytes peer = unhex("21402324255E262A28295F2B3A337C7E");
    const odstk::mschapv2::Result r =
        odstk::mschapv2::respond("DOMAIN\\User", "clientPass", auth.data(), peer.data());
    ASSERT_TRUE(r.ok);
    EXPECT_EQ("82309ECD8D708B5EA08FAA3981CD83544233114A3D85D6DF", hex(r.ntResponse, 24));
    EXPECT_EQ("S=407A5589115FD0D6209F510FE9C04566932CDA56", r.authenticatorResponse);
    // The peer's receive key (RFC 3079's send start key of the server)
    // first, then its send key.
    EXPECT_EQ("8B7CDC149B993A1BA118CB153F56DCCBD5F0E9521E3EA9589645E86051C82226",
              hex(r.sessionKey.data(), r.sessionKey.size()));
}

}  // namespace
