// The responder with the event-hub stand-in: requests from a sibling
// process travel through the hub and are answered in the area.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>

#include "handset/evhub.h"
#include "handset/wlanstats.h"
#include "testkit.h"

namespace {

// A staged stand-in, ended by its pid when the test is done.
struct Child : testkit::Child {
    explicit Child(const std::string& name)
        : testkit::Child("/usr/libexec/handset-sim/" + name, {name}) {}
};

TEST(WlanResponder, AnswersEachRequestThroughTheHub) {
    Child hub("evhub");
    ASSERT_TRUE(testkit::waitUntil([] {
        struct stat st;
        return stat(EVHUB_SOCKET_PATH, &st) == 0;
    }));
    Child responder("wlanresp");
    ASSERT_TRUE(testkit::waitForLogLine("6 wlanresp: answering WLAN statistics requests"));
    ASSERT_EQ(init_wlan_lib(), 0);

    std::array<int32_t, WLAN_STATS_SIZE / 4> stats{};
    ASSERT_EQ(WLAN_GetStatistics(stats.data()), 0);
    EXPECT_EQ(stats.front(), 1000);
    EXPECT_EQ(stats.back(), 1073);
    // A second request is answered by its own post, with the newer record.
    ASSERT_EQ(WLAN_GetStatistics(stats.data()), 0);
    EXPECT_EQ(stats.front(), 2000);

    std::array<int32_t, WLAN_TX_STATS_SIZE / 4> tx{};
    ASSERT_EQ(WLAN_GetTxStatistics(tx.data()), 0);
    EXPECT_EQ(tx.front(), 3000);
    EXPECT_EQ(tx.back(), 3115);

    EXPECT_EQ(WLAN_SetPowerMode(3, 2), 0);
    EXPECT_TRUE(testkit::waitForLogLine("6 wlanresp: power mode: client 3 mode 2"));
    const uint8_t mac[6] = {0x01, 0x00, 0x5e, 0x7f, 0x00, 0xfa};
    EXPECT_EQ(WLAN_SetRxMulticastAddress(mac), 0);
    EXPECT_TRUE(testkit::waitForLogLine("6 wlanresp: receive multicast 01:00:5e:7f:00:fa"));
}

}  // namespace
