// The simulator process as the sandbox runs it: the adapter library of this
// process reaches it over its socket, script lines change the world, and
// tiwlan0's carrier and EAPOL frames follow the association.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <mutex>

#include "handset/cxx/unique_fd.h"
#include "testkit.h"
#include "tiwlan/cti_adapter.h"
#include "tiwlan/recorder.h"
#include "tiwlan/sim_wire.h"
#include "tiwlan/ti_adapter.h"

namespace {

using tiwlan::Bytes;

std::mutex gMutex;
std::vector<std::pair<uint32_t, Bytes>> gEvents;

void onEvent(const TI_EventData* e) {
    std::lock_guard lock(gMutex);
    gEvents.emplace_back(e->id, Bytes(e->data, e->data + e->length));
}

// A handler that asks the driver from the event thread, which also reads
// the simulator's events: the answer comes on the commands' connection.
TI_HANDLE gAdapter = nullptr;
Bytes gAskedBssid;

void onEventAsking(const TI_EventData* e) {
    onEvent(e);
    uint8_t bssid[6] = {};
    const int result = TI_GetBSSID(gAdapter, bssid);
    std::lock_guard lock(gMutex);
    if (result == 0) gAskedBssid.assign(bssid, bssid + 6);
}

std::vector<uint32_t> eventIds() {
    std::lock_guard lock(gMutex);
    std::vector<uint32_t> ids;
    for (auto& [id, data] : gEvents) ids.push_back(id);
    return ids;
}

bool eventsAre(std::vector<uint32_t> ids) {
    return testkit::waitUntil([&] { return eventIds() == ids; });
}

std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    char buf[512];
    while (p && fgets(buf, sizeof buf, p)) out += buf;
    if (p) pclose(p);
    return out;
}

bool carrier() {
    return run("ip link show tiwlan0").find("LOWER_UP") != std::string::npos;
}

// A raw socket on the peer end: what the access point's side sees.
handset::cxx::UniqueFd peerSocket() {
    handset::cxx::UniqueFd fd(socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL)));
    sockaddr_ll at{};
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(ETH_P_ALL);
    at.sll_ifindex = static_cast<int>(if_nametoindex("tiwlan0peer"));
    EXPECT_EQ(0, bind(fd.get(), reinterpret_cast<sockaddr*>(&at), sizeof at));
    return fd;
}

Bytes ownAddress() {
    std::ifstream in("/sys/class/net/tiwlan0/address");
    std::string text;
    in >> text;
    Bytes mac(6);
    unsigned b[6];
    sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]);
    for (int i = 0; i < 6; ++i) mac[i] = static_cast<uint8_t>(b[i]);
    return mac;
}

TEST(Process, ServesTheAdapterAndFollowsTheAssociation) {
    std::ofstream("/tmp/test.scenario") << "ap AP1\n bssid 02:00:00:00:01:01\n ssid handset\n"
                                           " channel 1\n rssi -50\n";
    testkit::Child sim("/usr/libexec/handset-sim/wlansim", {"wlansim", "/tmp/test.scenario"});
    ASSERT_TRUE(testkit::waitUntil([] { return access(tiwlan::kSimSocket, F_OK) == 0; }));
    ASSERT_TRUE(testkit::waitUntil([] { return !carrier(); }));

    TI_HANDLE h = gAdapter = TI_AdapterInit("tiwlan0");
    ASSERT_NE(nullptr, h);
    for (uint32_t id : {0, 1, 3, 8, 20}) {
        TI_EventRecord r{id, {}, id == 3 ? onEventAsking : onEvent};
        TI_RegisterEvent(h, &r);
    }
    uint8_t frame[60] = {0x02, 0, 0, 0, 1, 1};
    EXPECT_EQ(ENOTCONN, TI_SendPacket(h, frame, sizeof frame));
    ASSERT_EQ(0, TI_SetSSID(h, "handset"));
    ASSERT_TRUE(eventsAre({0, 3, 20}));
    {
        std::lock_guard lock(gMutex);
        EXPECT_EQ((Bytes{0x02, 0, 0, 0, 1, 1}), gAskedBssid);
    }
    EXPECT_TRUE(testkit::waitUntil(carrier));
    EXPECT_NE(std::string::npos,
              run("ip link show tiwlan0peer").find("link/ether 02:00:00:00:01:01"));
    EXPECT_TRUE(testkit::waitForLogLine("6 wlansim: associated with AP1"));
    EXPECT_TRUE(testkit::waitForLogContaining("wlansim: 0x222014 07000000"));

    // EAPOL both ways: a frame given to the driver leaves on tiwlan0; one
    // sent to the handset's address comes back as event 8.
    auto peer = peerSocket();
    Bytes own = ownAddress();
    std::memcpy(frame + 6, own.data(), 6);
    frame[12] = 0x88;
    frame[13] = 0x8e;
    frame[14] = 0x01;  // EAPOL-Start
    frame[15] = 0x01;
    ASSERT_EQ(0, TI_SendPacket(h, frame, 18));
    uint8_t got[256];
    ssize_t n = 0;
    ASSERT_TRUE(testkit::waitUntil([&] {
        n = recv(peer.get(), got, sizeof got, MSG_DONTWAIT);
        return n >= 18 && got[12] == 0x88 && got[13] == 0x8e;
    }));
    EXPECT_EQ(0, std::memcmp(frame, got, 18));

    // An EAP-Request/Identity from the access point to the handset.
    Bytes answer{0,    0,    0, 0, 0, 0, 0x02, 0, 0,    0,    1,   1,
                 0x88, 0x8e, 2, 0, 0, 5, 1,    1, 0x00, 0x05, 0x01};
    std::memcpy(answer.data(), own.data(), 6);
    ASSERT_EQ(static_cast<ssize_t>(answer.size()),
              send(peer.get(), answer.data(), answer.size(), 0));
    ASSERT_TRUE(eventsAre({0, 3, 20, 8}));
    {
        std::lock_guard lock(gMutex);
        EXPECT_EQ(answer, gEvents.back().second);
    }

    // A script line takes the access point away: disassociated, no carrier.
    EXPECT_EQ("", tiwlan::simulatorScript("drop AP1"));
    EXPECT_TRUE(eventsAre({0, 3, 20, 8, 1}));
    EXPECT_TRUE(testkit::waitUntil([] { return !carrier(); }));
    EXPECT_EQ("no access point AP7", tiwlan::simulatorScript("drop AP7"));

    TI_AdapterDeinit(h);
    EXPECT_EQ(0, sim.stop());
}

// Debian's authenticator on the access points' side of tiwlan0: an
// EAPOL-Start given to the driver reaches it, its EAP-Request/Identity
// comes back as event 8.
TEST(Process, HostapdAnswersAnEapolStart) {
    {
        std::lock_guard lock(gMutex);
        gEvents.clear();
    }
    std::ofstream("/tmp/test.scenario") << "ap AP1\n bssid 02:00:00:00:01:01\n ssid handset\n";
    testkit::Child sim("/usr/libexec/handset-sim/wlansim", {"wlansim", "/tmp/test.scenario"});
    ASSERT_TRUE(testkit::waitUntil([] { return access(tiwlan::kSimSocket, F_OK) == 0; }));
    TI_HANDLE h = TI_AdapterInit("tiwlan0");
    ASSERT_NE(nullptr, h);
    for (uint32_t id : {0, 3, 8, 20}) {
        TI_EventRecord r{id, {}, onEvent};
        TI_RegisterEvent(h, &r);
    }
    ASSERT_EQ(0, TI_SetSSID(h, "handset"));
    ASSERT_TRUE(eventsAre({0, 3, 20}));
    ASSERT_TRUE(testkit::waitUntil(carrier));

    std::ofstream("/tmp/hostapd.eap_user") << "\"alice\" MD5 \"secret\"\n";
    std::ofstream("/tmp/hostapd.conf") << "interface=tiwlan0peer\ndriver=wired\nieee8021x=1\n"
                                          "eap_server=1\neap_user_file=/tmp/hostapd.eap_user\n";
    testkit::Child hostapd("/usr/sbin/hostapd", {"hostapd", "/tmp/hostapd.conf"});
    // hostapd reads the port-access group address once it runs: send the
    // start until it answers.
    Bytes own = ownAddress();
    Bytes start{0x01, 0x80, 0xc2, 0x00, 0x00, 0x03, 0, 0, 0, 0, 0, 0, 0x88, 0x8e, 0x01, 0x01, 0, 0};
    std::memcpy(start.data() + 6, own.data(), 6);
    auto identityRequest = [] {
        std::lock_guard lock(gMutex);
        for (auto& [id, f] : gEvents)
            if (id == 8 && f.size() >= 23 && f[15] == 0 && f[18] == 1 && f[22] == 1) return true;
        return false;
    };
    EXPECT_TRUE(testkit::waitUntil([&] {
        EXPECT_EQ(0, TI_SendPacket(h, start.data(), static_cast<uint32_t>(start.size())));
        return testkit::waitUntil(identityRequest, std::chrono::milliseconds(200));
    }));
    TI_AdapterDeinit(h);
}

// An enterprise access point: the simulator runs hostapd on the network
// side with the shared configuration, carries the EAP exchange to it, opens
// on the supplicant's report of success, and ends hostapd with itself.
TEST(Process, TheEnterpriseAccessPointsHostapdMeetsTheStation) {
    {
        std::lock_guard lock(gMutex);
        gEvents.clear();
    }
    std::ofstream("/tmp/enterprise.scenario")
        << "ap ENT\n bssid 02:00:00:00:01:07\n ssid corp\n security eap\n"
           " authenticator hostapd\n rsn group=ccmp pairwise=ccmp akm=8021x\n";
    testkit::Child sim("/usr/libexec/handset-sim/wlansim", {"wlansim", "/tmp/enterprise.scenario"});
    const char* kOutput = "/var/log/hostapd.log";
    auto hostapdSaid = [&](const std::string& text) {
        return testkit::waitUntil(
            [&] { return testkit::readFile(kOutput).find(text) != std::string::npos; });
    };
    ASSERT_TRUE(hostapdSaid("AP-ENABLED")) << testkit::readFile(kOutput);
    ASSERT_TRUE(testkit::waitUntil([] { return access(tiwlan::kSimSocket, F_OK) == 0; }));

    TI_HANDLE h = TI_AdapterInit("tiwlan0");
    ASSERT_NE(nullptr, h);
    for (uint32_t id : {0, 1, 3, 8, 17, 20}) {
        TI_EventRecord r{id, {}, onEvent};
        TI_RegisterEvent(h, &r);
    }
    // A supplicant on the host: the access point waits for its report.
    ASSERT_EQ(0, tiwlan::simulatorCommand(TIWLAN_CMD_REGISTER_EVENT, Bytes(24, 0)));
    ASSERT_EQ(0, TI_SetSSID(h, "corp"));
    ASSERT_TRUE(eventsAre({0}));

    // EAPOL-Start until hostapd asks who is there, then EAP-FAST's identity.
    const Bytes own = ownAddress();
    Bytes start{0x01, 0x80, 0xc2, 0x00, 0x00, 0x03, 0, 0, 0, 0, 0, 0, 0x88, 0x8e, 0x01, 0x01, 0, 0};
    std::memcpy(start.data() + 6, own.data(), 6);
    uint8_t id = 0;
    auto identityRequest = [&] {
        std::lock_guard lock(gMutex);
        for (auto& [event, f] : gEvents)
            if (event == 8 && f.size() >= 23 && f[15] == 0 && f[18] == 1 && f[22] == 1)
                return id = f[19], true;
        return false;
    };
    ASSERT_TRUE(testkit::waitUntil([&] {
        EXPECT_EQ(0, TI_SendPacket(h, start.data(), static_cast<uint32_t>(start.size())));
        return testkit::waitUntil(identityRequest, std::chrono::milliseconds(200));
    }));
    // EAPOL length and EAP length 14: the EAP header, type 1, the name.
    Bytes identity{0x02, 0, 0, 0, 1, 7, 0, 0, 0, 0, 0, 0, 0x88, 0x8e, 2, 0, 0, 14, 2, id, 0, 14, 1};
    const std::string name = "anonymous";
    identity.insert(identity.end(), name.begin(), name.end());
    std::memcpy(identity.data() + 6, own.data(), 6);
    ASSERT_EQ(0, TI_SendPacket(h, identity.data(), static_cast<uint32_t>(identity.size())));
    char mac[18];
    snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", own[0], own[1], own[2], own[3],
             own[4], own[5]);
    EXPECT_TRUE(hostapdSaid(std::string("CTRL-EVENT-EAP-STARTED ") + mac));
    // The shared configuration: EAP-FAST for "anonymous".
    EXPECT_TRUE(hostapdSaid(std::string("CTRL-EVENT-EAP-PROPOSED-METHOD vendor=0 method=43")))
        << testkit::readFile(kOutput);

    ASSERT_EQ(0, tiwlan::simulatorCommand(TIWLAN_CMD_WVX_NOTIFY_AUTH_SUCCESS, Bytes(42, 0)));
    EXPECT_TRUE(testkit::waitUntil([] {
        const std::vector<uint32_t> ids = eventIds();
        return ids.size() >= 3 && ids[ids.size() - 2] == 3 && ids.back() == 20;
    })) << ::testing::PrintToString(eventIds());
    TI_AdapterDeinit(h);

    // Nothing of it is left running.
    EXPECT_EQ(0, sim.stop());
    EXPECT_EQ("", run("grep -lx hostapd /proc/[0-9]*/comm 2>/dev/null"));
}

}  // namespace
