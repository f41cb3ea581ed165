// The whole handset on the pre-shared-key network of psk.scenario, with
// the saved settings beside it: the installed linkmgr, wlauthd and ipmand
// among the stand-ins, Debian's dnsmasq on the network side.  The first
// profile's pass phrase is not its access point's: the 4-way handshake
// fails, the access point deauthenticates, linkmgr says "Authentication
// Failed" and gui shows "Authentication failed".  The second joins "office" by the handshake (keys
// the authenticator's), takes its lease and brings the network up, takes a group rekey and a roam
// with a new handshake without losing the link. tshark, given the pass phrase and SSID, decrypts
// the captured handshakes down to the group keys; with another pass phrase it cannot.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "frame_recorder.h"
#include "golden.h"
#include "handset_rig.h"

namespace {

using Bytes = std::vector<uint8_t>;
using rig::kStep;

// The log lines that match, in order.
std::vector<std::smatch> matches(const std::regex& re, std::vector<std::string>& keep) {
    keep = testkit::logLines();
    std::vector<std::smatch> out;
    for (const std::string& l : keep) {
        std::smatch m;
        if (std::regex_search(l, m, re)) out.push_back(m);
    }
    return out;
}

// The prompt line's text (right of its icon, which animates) as gui draws
// it on the 176-pixel-wide screen.
constexpr int kScreenWidth = 176, kPromptLeft = 18, kPromptTop = 183;
constexpr int kPromptWidth = kScreenWidth - kPromptLeft, kPromptHeight = 17;

// True once a frame kept from `next` on shows the golden prompt `name`
// (each frame checked once; the last one that did not is written beside
// the build's golden outputs).
bool promptShown(runtools::FrameRecorder& frames, size_t& next, const char* name) {
    for (; next < frames.count(); ++next) {
        const runtools::FrameRecorder::Frame raw = frames.raw(next);
        std::vector<uint16_t> screen(raw.size() / 2);
        std::memcpy(screen.data(), raw.data(), screen.size() * 2);
        if (golden::Matches(name, &screen[kPromptTop * kScreenWidth + kPromptLeft], kPromptWidth,
                            kPromptHeight, kScreenWidth))
            return true;
    }
    return false;
}

uint32_t u32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

// The EAPOL frames of a capture on "any" (Linux cooked headers: the
// sender's address at 6, the protocol at 14) as 802.11 data frames between
// the sender and the other address (link type 105), which tshark's
// 802.11 dissector decrypts.
void toWlan(const std::string& from, const std::string& to, const Bytes& station) {
    std::ifstream in(from, std::ios::binary);
    Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(file.size(), 24u);
    ASSERT_EQ(113u, u32(file, 20)) << "not a cooked capture";
    std::ofstream out(to, std::ios::binary);
    Bytes ap;  // whoever is not the station
    const uint32_t head[6] = {0xa1b2c3d4, 0x00040002, 0, 0, 65535, 105};
    out.write(reinterpret_cast<const char*>(head), sizeof head);
    for (size_t at = 24; at + 16 <= file.size();) {
        const uint32_t length = u32(file, at + 8);
        const size_t frame = at + 16;
        at = frame + length;
        if (at > file.size() || length < 16 + 4) break;
        if (file[frame + 14] != 0x88 || file[frame + 15] != 0x8e) continue;
        const Bytes sender(file.begin() + long(frame) + 6, file.begin() + long(frame) + 12);
        const bool toAp = sender == station;
        if (!toAp) ap = sender;
        if (ap.empty()) continue;
        Bytes f = {0x08, uint8_t(toAp ? 0x01 : 0x02), 0, 0};
        const Bytes& a1 = toAp ? ap : station;
        const Bytes& a2 = toAp ? station : ap;
        for (const Bytes* a : {&a1, &a2, const_cast<const Bytes*>(&ap)})
            f.insert(f.end(), a->begin(), a->end());
        f.insert(f.end(), {0, 0, 0xAA, 0xAA, 0x03, 0, 0, 0, 0x88, 0x8E});
        f.insert(f.end(), file.begin() + long(frame) + 16, file.begin() + long(at));
        const uint32_t record[4] = {u32(file, frame - 16), u32(file, frame - 12),
                                    uint32_t(f.size()), uint32_t(f.size())};
        out.write(reinterpret_cast<const char*>(record), sizeof record);
        out.write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
    }
}

// The group keys tshark finds in the capture with this pass phrase and SSID.
std::vector<std::string> gtksWith(const std::string& capture, const std::string& passphrase) {
    const std::string out = testkit::commandOutput(
        "tshark -n -r " + capture +
        " -o wlan.enable_decryption:TRUE -o 'uat:80211_keys:\"wpa-pwd\",\"" + passphrase +
        ":office\"' -Y wlan.rsn.ie.gtk_kde.gtk -T fields -e wlan.rsn.ie.gtk_kde.gtk 2>/dev/null");
    std::vector<std::string> keys;
    std::istringstream lines(out);
    for (std::string l; std::getline(lines, l);)
        if (!l.empty()) keys.push_back(l);
    return keys;
}

TEST(PskNetwork, RefusedWithAWrongPassPhraseJoinsRekeysAndRoams) {
    ASSERT_TRUE(testkit::inSandbox());
    const std::string mac = testkit::readFile("/sys/class/net/tiwlan0/address").substr(0, 17);
    Bytes station;
    for (size_t i = 0; i < 17; i += 3)
        station.push_back(uint8_t(std::stoi(mac.substr(i, 2), nullptr, 16)));

    // All of the network side ("any"): tiwlan0peer is down between
    // associations.  First: tshark takes a while to start on a busy machine.
    auto capture = std::make_unique<testkit::Child>(
        "/usr/sbin/ip", std::vector<std::string>{"ip", "netns", "exec", "lan", "tshark", "-i",
                                                 "any", "-F", "pcap", "-w", "/tmp/psk.pcap"});
    ASSERT_TRUE(testkit::waitUntil(
        [] {
            struct stat st {};
            return stat("/tmp/psk.pcap", &st) == 0 && st.st_size >= 24;
        },
        kStep));
    runtools::FrameRecorder frames;
    rig::Handset handset("psk", rig::kWithScreen);
    ASSERT_TRUE(handset.guiUp);

    // Profile 1: the handset's message 2 is signed with another PMK; the
    // access point deauthenticates, linkmgr tells the user, and gui shows it
    // for a few seconds (every frame is kept: a busy machine's checks may
    // come later).
    EXPECT_TRUE(testkit::waitForLogContaining(
        "wlansim: LAB: MIC failure in 4-way handshake message 2/4", kStep));
    EXPECT_TRUE(testkit::waitForLogContaining(
        "wlansim: LAB deauthenticates the station (reason 15: 4-way handshake timeout)", kStep));
    EXPECT_TRUE(testkit::waitForLogLine("4 linkmgr: Authentication Failed", kStep));
    EXPECT_EQ(0, testkit::countLogContaining("LAB authorised"));
    size_t frame = 0;
    EXPECT_TRUE(
        testkit::waitUntil([&] { return promptShown(frames, frame, "prompt_auth_failed"); }, kStep))
        << "no frame of " << frames.count() << " showed the prompt";

    // Profile 2: authorised on message 4, with the authenticator's keys;
    // the lease, and the network up.
    const std::regex authorised(R"(wlansim: (OFFICE\d) authorised the station)");
    std::vector<std::string> lines;
    ASSERT_TRUE(testkit::waitUntil([&] { return !matches(authorised, lines).empty(); }, kStep));
    const std::string first = matches(authorised, lines).front()[1];
    const std::string second = first == "OFFICE1" ? "OFFICE2" : "OFFICE1";
    EXPECT_TRUE(testkit::waitForLogContaining(
        "wlansim: " + first + ": the station's pairwise key is the authenticator's", kStep));
    handset.expectNetworkUp();
    EXPECT_EQ(0, testkit::countLogContaining("differs from the authenticator's"));

    // A group rekey: the group key handshake, the new key the
    // authenticator's, the link kept.
    // (Counted once the key of message 3 is in: it may come after the
    // network is up.)
    const std::string groupKeyRight = first + ": the station's group key";
    EXPECT_TRUE(
        testkit::waitUntil([&] { return testkit::countLogContaining(groupKeyRight) > 0; }, kStep));
    const int keysBefore = testkit::countLogContaining(groupKeyRight);
    const int disassociations = testkit::countLogContaining("linkmgr: Disassociated Event");
    EXPECT_EQ("", tiwlan::simulatorScript("rekey " + first));
    EXPECT_TRUE(
        testkit::waitForLogContaining(first + " takes group key handshake message 2/2", kStep));
    EXPECT_TRUE(testkit::waitUntil(
        [&] { return testkit::countLogContaining(groupKeyRight) > keysBefore; }, kStep));

    // The first access point fades, the driver roams, and the second one's
    // own handshake runs.
    EXPECT_EQ("", tiwlan::simulatorScript("rssi " + second + " -50"));
    EXPECT_EQ("", tiwlan::simulatorScript("rssi " + first + " -88"));
    EXPECT_TRUE(testkit::waitForLogContaining("roaming from " + first + " to " + second, kStep));
    EXPECT_TRUE(
        testkit::waitForLogContaining("wlansim: " + second + " authorised the station", kStep));
    EXPECT_TRUE(testkit::waitForLogContaining(
        "wlansim: " + second + ": the station's pairwise key is the authenticator's", kStep));
    EXPECT_TRUE(testkit::waitForLogContaining("5 linkmgr: Roaming completed", kStep));
    EXPECT_EQ(disassociations, testkit::countLogContaining("linkmgr: Disassociated Event"));
    EXPECT_EQ(0, testkit::countLogContaining("differs from the authenticator's"));

    // The frames on the network side, as tshark decrypts them: a group key
    // in each message 3 and group message 1 of the office handshakes.
    usleep(300 * 1000);  // the last frames reach the file
    capture->stop();
    capture.reset();
    toWlan("/tmp/psk.pcap", "/tmp/psk-wlan.pcap", station);
    const std::vector<std::string> gtks = gtksWith("/tmp/psk-wlan.pcap", "correct horse battery");
    EXPECT_GE(gtks.size(), 3u);  // two 4-way handshakes and the rekey
    for (const std::string& k : gtks)
        EXPECT_TRUE(std::regex_match(k, std::regex("[0-9a-f]{32}"))) << k;
    EXPECT_TRUE(gtksWith("/tmp/psk-wlan.pcap", "a guess").empty());

    EXPECT_EQ(0, handset.linkmgr.stop());
}

}  // namespace
