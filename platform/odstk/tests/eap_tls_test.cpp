// PEAPv0's inner packets as the stand-in answers them: requests without
// their EAP header, the Extensions request whole, the Result TLV answered
// with success only after an inner method succeeded.  (Whole conversations
// run against hostapd in wlauthd's hostapd tests.)
#include <gtest/gtest.h>

#include "../eap_tls.h"

namespace odstk::eap::tls {
namespace {

using Bytes = std::vector<uint8_t>;

// Vectors sized once: growing small ones trips the optimiser's bounds
// warnings.
Bytes joined(const Bytes& head, const Bytes& tail) {
    Bytes b(head.size() + tail.size());
    std::copy(head.begin(), head.end(), b.begin());
    std::copy(tail.begin(), tail.end(), b.begin() + ptrdiff_t(head.size()));
    return b;
}

Bytes text(uint8_t type, const std::string& s) {
    return joined({type}, Bytes(s.begin(), s.end()));
}

// An Extensions request: code 1, id 9, its TLVs.
Bytes extensions(const Bytes& tlvs) {
    return joined({1, 9, 0, uint8_t(5 + tlvs.size()), kExtensions}, tlvs);
}

const Bytes kResultSuccess{0x80, 0x03, 0, 2, 0, 1};
const Bytes kResultFailure{0x80, 0x03, 0, 2, 0, 2};
const Bytes kAnswerSuccess{2, 9, 0, 11, kExtensions, 0x80, 0x03, 0, 2, 0, 1};
const Bytes kAnswerFailure{2, 9, 0, 11, kExtensions, 0x80, 0x03, 0, 2, 0, 2};

TEST(PeapInner, RequestsAndTheResult) {
    std::vector<uint32_t> gtcOnly{kGtc};
    Bytes crypto(60, 0);
    crypto[1] = 12;  // a Crypto-Binding TLV beside the Result: left unanswered
    crypto[3] = 56;
    const Bytes withBinding = joined(kResultSuccess, crypto);
    struct Step {
        Bytes request;
        Bytes response;
        bool failed;
    };
    struct Case {
        const char* what;
        std::vector<uint32_t> methods;
        std::vector<Step> steps;
        bool done;
    } cases[] = {
        {"identity, GTC, Result success",
         {},
         {{{1}, text(1, "bob"), false},
          {text(kGtc, "Password"), text(kGtc, "hunter2"), false},
          {extensions(kResultSuccess), kAnswerSuccess, false}},
         true},
        {"MS-CHAPv2 refused for GTC, then GTC, Result beside a Crypto-Binding",
         gtcOnly,
         {{{kMsChapV2, 1, 1, 0, 26, 16}, {3, kGtc}, false},
          {text(kGtc, "Password"), text(kGtc, "hunter2"), false},
          {extensions(withBinding), kAnswerSuccess, false}},
         true},
        {"Result success before any inner method succeeded",
         {},
         {{extensions(kResultSuccess), kAnswerFailure, true}},
         false},
        {"the server's Result failure",
         {},
         {{text(kGtc, "Password"), text(kGtc, "hunter2"), false},
          {extensions(kResultFailure), kAnswerFailure, true}},
         false},
        {"a TLV past its end", {}, {{extensions({0x80, 0x03, 0, 9, 0, 1}), {}, true}}, false},
        {"no Result", {}, {{extensions(crypto), {}, true}}, false},
    };
    for (const Case& c : cases) {
        InnerMethods inner;
        Host host{"bob", "hunter2", c.methods, nullptr, nullptr};
        for (const Step& s : c.steps) {
            Inner r = inner.request(host, s.request.data(), s.request.size());
            EXPECT_EQ(r.response, s.response) << c.what << r.log;
            EXPECT_EQ(r.failed, s.failed) << c.what << r.log;
        }
        EXPECT_EQ(inner.done(), c.done) << c.what;
    }
}

}  // namespace
}  // namespace odstk::eap::tls
