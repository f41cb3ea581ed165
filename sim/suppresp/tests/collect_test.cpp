// suppresp beside the simulator in one process: the settings of the
// configuration datagrams decide the authentication outcome at the SSID.
#include <gtest/gtest.h>

#include <cstring>

#include "collect.h"
#include "tiwlan/recorder.h"
#include "tiwlan/supp_config.h"
#include "world.h"

namespace {

using tiwlan::Bytes;

// The code word comes first, then the payload, matching how Collector::take splits them.
Bytes datagram(uint32_t code, Bytes payload = {}) {
    Bytes d = tiwlan::words({code});
    d.insert(d.end(), payload.begin(), payload.end());
    return d;
}

Bytes text(const std::string& s) {
    // The + 1 keeps the terminating zero that c_str guarantees.
    return Bytes(s.c_str(), s.c_str() + s.size() + 1);
}

Bytes ssid(const std::string& s) {
    Bytes r = tiwlan::words({static_cast<uint32_t>(s.size())});
    // The name follows the length word and is padded with zeros to the 36-byte SSID layout.
    r.resize(36);
    std::memcpy(r.data() + 4, s.data(), s.size());
    return r;
}

Bytes wepKey(uint32_t index, const Bytes& key) {
    // The words are the layout size, the slot index and the key length; the key starts at offset
    // 12, zero-padded to 44. Collector reads the slot from the index word's low two bits.
    Bytes r = tiwlan::words({44, index, static_cast<uint32_t>(key.size())});
    r.resize(44);
    std::memcpy(r.data() + 12, key.data(), key.size());
    return r;
}

const char* kScenario = R"(
ap PSK
  bssid 02:00:00:00:00:01
  ssid psknet
  security psk "pass phrase"
ap EAP
  bssid 02:00:00:00:00:02
  ssid eapnet
  security eap alice "s3cret"
ap WEP
  bssid 02:00:00:00:00:03
  ssid wepnet
  security wep 0102030405
)";

TEST(Collector, TheSettingsDecideTheOutcome) {
    struct Case {
        const char* name;
        std::vector<Bytes> settings;
        const char* ssid;
        std::vector<uint32_t> events;
    };
    // Each later datagram replaces an earlier one with the same code, so "old" overrides the right
    // password. Indexes 0 and 0x80000002 are different slots, so both WEP keys are kept. A start
    // datagram empties the settings before the SSID arrives. Every refusal expects the same two
    // ids.
    const Case kCases[] = {
        {"pass phrase", {datagram(SUPP_CFG_PASSPHRASE, text("pass phrase"))}, "psknet", {0, 3, 20}},
        {"wrong pass phrase", {datagram(SUPP_CFG_PASSPHRASE, text("guess"))}, "psknet", {0, 17}},
        {"user and password",
         {datagram(SUPP_CFG_USER_NAME, text("alice")), datagram(SUPP_CFG_PASSWORD, text("s3cret"))},
         "eapnet",
         {0, 3, 20}},
        {"the latest password counts",
         {datagram(SUPP_CFG_USER_NAME, text("alice")), datagram(SUPP_CFG_PASSWORD, text("s3cret")),
          datagram(SUPP_CFG_PASSWORD, text("old"))},
         "eapnet",
         {0, 17}},
        {"WEP key in slot 2",
         {datagram(SUPP_CFG_WEP_KEY, wepKey(0, {9, 9, 9, 9, 9})),
          datagram(SUPP_CFG_WEP_KEY, wepKey(0x80000002, {1, 2, 3, 4, 5}))},
         "wepnet",
         {0, 3, 20}},
        {"a restart forgets the settings",
         {datagram(SUPP_CFG_PASSPHRASE, text("pass phrase")),
          datagram(SUPP_CFG_START, text("tiwlan0"))},
         "psknet",
         {0, 17}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        int64_t now = 0;
        // A fresh world and collector per case keep one case's settings and events from reaching
        // the next.
        auto world = std::make_shared<wlansim::World>(wlansim::parseScenario(kScenario),
                                                      [&now] { return now; });
        std::vector<uint32_t> events;
        world->attach([&](uint32_t id, Bytes) { events.push_back(id); });
        suppresp::Collector collector(world);
        // Only the SSID datagram yields a value, and it is the join command's result, 0 even when
        // authentication is later refused.
        for (const Bytes& d : c.settings) EXPECT_FALSE(collector.take(d.data(), d.size()));
        Bytes s = datagram(SUPP_CFG_SSID, ssid(c.ssid));
        EXPECT_EQ(0, collector.take(s.data(), s.size()));
        // Moving the clock and advancing the world delivers the events that the join scheduled.
        now += 100;
        world->advance();
        EXPECT_EQ(c.events, events);
    }
}

}  // namespace
