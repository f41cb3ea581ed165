// WLAN security configuration: the datagrams a profile and an access point
// make, byte for byte as the security daemon's socket receives them, the
// cipher list of RSN and WPA elements, the dump without secrets, and the
// status after authentication.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "bss.h"
#include "entries.h"
#include "handset/cxx/unique_fd.h"
#include "security.h"
#include "testkit.h"
#include "tiwlan/recorder.h"
#include "tiwlan/supp_config.h"

namespace linkmgr::test {
namespace {

using tiwlan::Bytes;
using tiwlan::words;

// One datagram: the code, then the payload.
Bytes dg(uint32_t code, const Bytes& payload = {}) {
    // The code goes first as one word built by words, then the payload bytes follow unchanged;
    // with no payload the datagram is that word alone.
    Bytes d = words({code});
    d.insert(d.end(), payload.begin(), payload.end());
    return d;
}
Bytes text(const std::string& s) {
    // The terminating NUL is part of the payload, so "bob" becomes four bytes.
    return Bytes(s.c_str(), s.c_str() + s.size() + 1);
}
// Builds the expected key payload: the fixed word 44, the index and the length, then the material
// zero-padded or cut to exactly 32 bytes, so {'a','b'} becomes 'a','b' and thirty zeros.
Bytes keyRecord(uint32_t index, uint32_t length, Bytes material) {
    Bytes k = words({44, index, length});
    material.resize(32, 0);
    k.insert(k.end(), material.begin(), material.end());
    return k;
}

// Elements of the access points.
// (RSN elements with their capabilities word, which tshark insists on.)
const EntryBytes kRsnAes8021x{48,   20,   1, 0, 0x00, 0x0f, 0xac, 4,    1, 0, 0x00,
                              0x0f, 0xac, 4, 1, 0,    0x00, 0x0f, 0xac, 1, 0, 0};
// Identical to kRsnAes8021x except for the last key-management suite type, 2 instead of 1.
const EntryBytes kRsnAesPsk{48,   20,   1, 0, 0x00, 0x0f, 0xac, 4,    1, 0, 0x00,
                            0x0f, 0xac, 4, 1, 0,    0x00, 0x0f, 0xac, 2, 0, 0};
// A vendor element (OUI 00:50:f2, type 1) with TKIP as group and single pairwise suite, and one
// key-management suite from OUI 00:40:96 with type 0.
const EntryBytes kWpaTkipFhkm{221, 22, 0x00, 0x50, 0xf2, 1, 1, 0, 0x00, 0x50, 0xf2, 2,
                              1,   0,  0x00, 0x50, 0xf2, 2, 1, 0, 0x00, 0x40, 0x96, 0};

// Binds a datagram socket at SUPP_SERVER_PATH before the state machine starts, so every
// configuration datagram the code under test sends queues there for receive to read.
class Security : public ::testing::Test {
  protected:
    void SetUp() override {
        // An existing directory makes mkdir fail harmlessly; removing a stale socket file keeps
        // bind from failing because the address is in use.
        mkdir("/var/run", 0755);
        unlink(SUPP_SERVER_PATH);
        server.reset(socket(AF_UNIX, SOCK_DGRAM, 0));
        sockaddr_un me{};
        me.sun_family = AF_UNIX;
        std::strcpy(me.sun_path, SUPP_SERVER_PATH);
        ASSERT_EQ(0, bind(server.get(), reinterpret_cast<sockaddr*>(&me), sizeof me));
        // The recorder must be installed before TI_AdapterInit so the adapter's driver commands
        // are recorded rather than sent anywhere else.
        tiwlan::useDriver(driver);
        h = TI_AdapterInit("tiwlan0");
        ASSERT_EQ(0, TI_StartSM(h));
        // Starting the state machine announces the interface name first; receive also drains the
        // queue, so each test starts with no datagrams pending.
        ASSERT_EQ(dg(SUPP_CFG_START, text("tiwlan0")), receive().at(0));
        // Debug-level lines must pass the mask, because the tests search the log for dump lines.
        openlog("linkmgr", 0, LOG_USER);
        setlogmask(LOG_UPTO(LOG_DEBUG));
    }
    void TearDown() override {
        TI_AdapterDeinit(h);
        tiwlan::useDriver(nullptr);
    }
    std::vector<Bytes> receive() {
        std::vector<Bytes> out;
        uint8_t buf[SUPP_MAX_DATAGRAM];
        // MSG_DONTWAIT makes recv fail once the queue is empty, so the loop returns every queued
        // datagram in order, or an empty vector when none were sent.
        for (ssize_t n; (n = recv(server.get(), buf, sizeof buf, MSG_DONTWAIT)) >= 0;)
            out.emplace_back(buf, buf + n);
        return out;
    }
    // Every WEP key gets length 40 but no material, so a WEP profile built here sends no keys
    // until a test copies material in.
    WlanProfile profile(int mode) {
        WlanProfile p{};
        p.securityMode = mode;
        std::strcpy(p.ssid, "handset");
        p.ssidLength = 7;
        std::strcpy(p.userName, "bob");
        std::strcpy(p.password, "hunter2");
        std::strcpy(p.passPhrase, "long pass phrase");
        for (auto& k : p.wepKeys) k.keyLength = 40;
        return p;
    }
    handset::cxx::UniqueFd server;
    std::shared_ptr<tiwlan::Recorder> driver = std::make_shared<tiwlan::Recorder>();
    TI_HANDLE h = nullptr;
    // The request writes into this array; after the WEP request in the dump test it reads {1, 1,
    // 0, 5}.
    SecurityStatus status = {0, 0, 0, 5};
};

TEST_F(Security, DatagramsOfEachKindOfProfile) {
    WlanProfile open = profile(0);
    WlanProfile wepAscii = profile(1);
    // Length 128 gives a 13-byte record, and transmit key 2 appears with index 0x80000002, the
    // high bit marking the transmit key.
    wepAscii.staticKeyStyle = 1;
    wepAscii.txkey = 2;
    wepAscii.wepKeys[2].keyLength = 128;
    std::memcpy(wepAscii.wepKeys[2].keyMaterial, "ABCDEFGHIJKLM", 13);
    // Texts shorter than their key: what lies past the text's end is not key.
    wepAscii.wepKeys[1].keyLength = 128;
    // The NUL after "ab" ends the key text, so key 1 carries only 'a','b' padded with zeros while
    // its record length stays 13.
    std::memcpy(wepAscii.wepKeys[1].keyMaterial, "ab\0stale bytes", 15);
    WlanProfile wepHex = profile(1);
    wepHex.txkey = 0;
    // Hex digits are read in either case: "0a1B2c3D4e" becomes 0a 1b 2c 3d 4e, five bytes for a
    // 40-bit key.
    std::memcpy(wepHex.wepKeys[0].keyMaterial, "0a1B2c3D4e", 10);
    std::memcpy(wepHex.wepKeys[3].keyMaterial, "zz00000001", 10);  // not hex: counts as 0
    // Only "1A" comes before the NUL, so key 1 carries 0x1a followed by zeros; key 2 has no
    // material and sends no record at all.
    std::memcpy(wepHex.wepKeys[1].keyMaterial, "1A\0FFFFFFF", 10);
    // A copy of the hexadecimal profile with mode 2: the same key records, but the authentication
    // mode becomes 1.
    WlanProfile shared = wepHex;
    shared.securityMode = 2;
    // WEP mode with no key material sends encryption 1, the same as the open profile, and no key
    // records.
    WlanProfile noKeys = profile(1);

    // The LEAP and EAP cases end with these two datagrams, after the WVX settings.
    const Bytes creds[] = {dg(SUPP_CFG_USER_NAME, text("bob")),
                           dg(SUPP_CFG_PASSWORD, text("hunter2"))};
    struct Case {
        const char* name;
        WlanProfile profile;
        EntryBytes elements;
        uint8_t privacy;
        std::vector<Bytes> datagrams;
    } cases[] = {
        {"open",
         open,
         {},
         0,
         {dg(SUPP_CFG_NETWORK_MODE, words({1})), dg(SUPP_CFG_AUTH_MODE, words({0})),
          dg(SUPP_CFG_EAP_TYPE, words({0xffffffff})), dg(SUPP_CFG_ENCRYPTION, words({1})),
          dg(SUPP_CFG_KEY_TYPE, words({0}))}},
        {"WEP, ASCII key 2 as the transmit key",
         wepAscii,
         {},
         0x10,
         {dg(SUPP_CFG_NETWORK_MODE, words({1})), dg(SUPP_CFG_AUTH_MODE, words({0})),
          dg(SUPP_CFG_EAP_TYPE, words({0xffffffff})), dg(SUPP_CFG_ENCRYPTION, words({0})),
          dg(SUPP_CFG_KEY_TYPE, words({0})), dg(SUPP_CFG_WEP_KEY, keyRecord(1, 13, {'a', 'b'})),
          dg(SUPP_CFG_WEP_KEY,
             keyRecord(0x80000002, 13,
                       Bytes{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M'}))}},
        {"WEP, hexadecimal 40-bit keys",
         wepHex,
         {},
         0x10,
         {dg(SUPP_CFG_NETWORK_MODE, words({1})), dg(SUPP_CFG_AUTH_MODE, words({0})),
          dg(SUPP_CFG_EAP_TYPE, words({0xffffffff})), dg(SUPP_CFG_ENCRYPTION, words({0})),
          dg(SUPP_CFG_KEY_TYPE, words({0})),
          dg(SUPP_CFG_WEP_KEY, keyRecord(0x80000000, 5, {0x0a, 0x1b, 0x2c, 0x3d, 0x4e})),
          dg(SUPP_CFG_WEP_KEY, keyRecord(1, 5, {0x1a})),
          dg(SUPP_CFG_WEP_KEY, keyRecord(3, 5, {0x00, 0x00, 0x00, 0x00, 0x01}))}},
        {"WEP without key material: no encryption",
         noKeys,
         {},
         0x10,
         {dg(SUPP_CFG_NETWORK_MODE, words({1})), dg(SUPP_CFG_AUTH_MODE, words({0})),
          dg(SUPP_CFG_EAP_TYPE, words({0xffffffff})), dg(SUPP_CFG_ENCRYPTION, words({1})),
          dg(SUPP_CFG_KEY_TYPE, words({0}))}},
        {"shared key",
         shared,
         {},
         0x10,
         {dg(SUPP_CFG_NETWORK_MODE, words({1})), dg(SUPP_CFG_AUTH_MODE, words({1})),
          dg(SUPP_CFG_EAP_TYPE, words({0xffffffff})), dg(SUPP_CFG_ENCRYPTION, words({0})),
          dg(SUPP_CFG_KEY_TYPE, words({0})),
          dg(SUPP_CFG_WEP_KEY, keyRecord(0x80000000, 5, {0x0a, 0x1b, 0x2c, 0x3d, 0x4e})),
          dg(SUPP_CFG_WEP_KEY, keyRecord(1, 5, {0x1a})),
          dg(SUPP_CFG_WEP_KEY, keyRecord(3, 5, {0x00, 0x00, 0x00, 0x00, 0x01}))}},
        {"LEAP without WPA or RSN: WEP",
         profile(3),
         {},
         0x10,
         {dg(SUPP_CFG_NETWORK_MODE, words({1})), dg(SUPP_CFG_AUTH_MODE, words({0})),
          dg(SUPP_CFG_EAP_TYPE, words({17})), dg(SUPP_CFG_ENCRYPTION, words({0})),
          dg(SUPP_CFG_KEY_TYPE, words({1})), dg(SUPP_CFG_WVX_CONFIG, words({0})),
          dg(SUPP_CFG_WVX_NETWORK_EAP, words({1})), creds[0], creds[1]}},
        {"LEAP with WPA TKIP and FHKM",
         profile(3),
         kWpaTkipFhkm,
         0x10,
         {dg(SUPP_CFG_NETWORK_MODE, words({1})), dg(SUPP_CFG_AUTH_MODE, words({3})),
          dg(SUPP_CFG_EAP_TYPE, words({17})), dg(SUPP_CFG_ENCRYPTION, words({4})),
          dg(SUPP_CFG_KEY_TYPE, words({1})), dg(SUPP_CFG_WVX_CONFIG, words({7})),
          dg(SUPP_CFG_WVX_NETWORK_EAP, words({1})), creds[0], creds[1]}},
        {"EAP-FAST on RSN AES",
         profile(4),
         kRsnAes8021x,
         0x10,
         {dg(SUPP_CFG_NETWORK_MODE, words({1})), dg(SUPP_CFG_AUTH_MODE, words({6})),
          dg(SUPP_CFG_EAP_TYPE, words({43})), dg(SUPP_CFG_ENCRYPTION, words({6})),
          dg(SUPP_CFG_KEY_TYPE, words({1})), dg(SUPP_CFG_WVX_CONFIG, words({0})),
          dg(SUPP_CFG_WVX_NETWORK_EAP, words({1})), creds[0], creds[1]}},
        {"AKM with a pre-shared key",
         profile(5),
         kRsnAesPsk,
         0x10,
         {dg(SUPP_CFG_NETWORK_MODE, words({1})), dg(SUPP_CFG_AUTH_MODE, words({7})),
          dg(SUPP_CFG_EAP_TYPE, words({0xffffffff})), dg(SUPP_CFG_ENCRYPTION, words({6})),
          dg(SUPP_CFG_KEY_TYPE, words({0})), dg(SUPP_CFG_WVX_CONFIG, words({0})),
          dg(SUPP_CFG_WVX_NETWORK_EAP, words({0})),
          dg(SUPP_CFG_PASSPHRASE, text("long pass phrase"))}},
        {"AKM, RSN 802.1X and WPA FHKM: AES, no FHKM",
         profile(5),
         cat({kRsnAes8021x, kWpaTkipFhkm}),
         0x10,
         {dg(SUPP_CFG_NETWORK_MODE, words({1})), dg(SUPP_CFG_AUTH_MODE, words({6})),
          dg(SUPP_CFG_EAP_TYPE, words({17})), dg(SUPP_CFG_ENCRYPTION, words({6})),
          dg(SUPP_CFG_KEY_TYPE, words({1})), dg(SUPP_CFG_WVX_CONFIG, words({0})),
          dg(SUPP_CFG_WVX_NETWORK_EAP, words({1})), creds[0], creds[1]}},
        {"AKM, WPA with FHKM only",
         profile(5),
         {221, 18, 0x00, 0x50, 0xf2, 1, 1, 0, 0x00, 0x50, 0xf2, 2, 1, 0, 0x00, 0x50, 0xf2, 2, 1, 0},
         0x10,
         {}},
    };
    // The last case: a WPA element whose only key management is FHKM.
    EntryBytes& fhkmOnly = cases[10].elements;
    // The element above declares one key-management suite but holds none; appending the four suite
    // bytes and raising the length from 18 to 22 completes it.
    fhkmOnly.insert(fhkmOnly.end(), {0x00, 0x40, 0x96, 0});
    fhkmOnly[1] = 22;
    // A WPA element whose only key management is FHKM leads to authentication mode 3, EAP type 43,
    // encryption 4 and WVX setting 7.
    cases[10].datagrams = {dg(SUPP_CFG_NETWORK_MODE, words({1})),
                           dg(SUPP_CFG_AUTH_MODE, words({3})),
                           dg(SUPP_CFG_EAP_TYPE, words({43})),
                           dg(SUPP_CFG_ENCRYPTION, words({4})),
                           dg(SUPP_CFG_KEY_TYPE, words({1})),
                           dg(SUPP_CFG_WVX_CONFIG, words({7})),
                           dg(SUPP_CFG_WVX_NETWORK_EAP, words({1})),
                           creds[0],
                           creds[1]};
    // All cases reuse one adapter and one status array; each call to receive empties the socket,
    // so every case sees only its own datagrams.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EntryBytes ap = entryBytes(c.elements);
        // The privacy byte is written into the capability field: 0x10 for an access point with
        // encryption, 0 for an open one.
        ap[entry::kCapability] = c.privacy;
        EXPECT_EQ(0, wlan_security_request(h, c.profile, BssidEntry(ap.data(), ap.size()), status));
        EXPECT_EQ(c.datagrams, receive());
    }
    // While the state machine runs, no key or setting reached the driver.
    EXPECT_TRUE(driver->commands().empty());  // all of it went to the security daemon
    // None of the password, passphrase or ASCII key text may appear in any log line written by the
    // cases above.
    for (const auto& line : testkit::logLines()) {
        EXPECT_EQ(std::string::npos, line.find("hunter2")) << line;
        EXPECT_EQ(std::string::npos, line.find("long pass")) << line;
        EXPECT_EQ(std::string::npos, line.find("ABCDEFG")) << line;
    }
}

// A mismatch between the profile and the access point's privacy, or an unknown mode, returns -1
// and sends no datagram; the reason is logged.
TEST_F(Security, ProfilesThatDoNotFitTheAccessPointSendNothing) {
    struct Case {
        int mode;
        uint8_t privacy;
        const char* line;
    } cases[] = {
        {0, 0x10, "AP has encryption enabled unexpectedly !"},
        {4, 0, "AP does not have encryption enabled as expected !"},
        {6, 0x10, "Unexpected WLAN security mode = 6"},
    };
    for (const auto& c : cases) {
        EntryBytes ap = entryBytes({});
        ap[entry::kCapability] = c.privacy;
        EXPECT_EQ(-1, wlan_security_request(h, profile(c.mode), BssidEntry(ap.data(), ap.size()),
                                            status));
        EXPECT_TRUE(receive().empty());
        EXPECT_TRUE(testkit::waitForLogContaining(c.line)) << c.line;
    }
}

// The low bits of the expected lists combine by OR, as the third case shows: 4 from RSN and 3 from
// WPA give 7.
TEST_F(Security, CipherListsOfRsnAndWpaElements) {
    struct Case {
        const char* name;
        EntryBytes elements;
        uint32_t list;
    } cases[] = {
        {"RSN AES with 802.1X", kRsnAes8021x, 4 | CIPHER_AES | AKM_RSN_8021X},
        {"WPA TKIP with FHKM", kWpaTkipFhkm, 3 | CIPHER_TKIP | AKM_WPA_FHKM},
        {"both, OR-ed", cat({kRsnAesPsk, kWpaTkipFhkm}),
         7 | CIPHER_AES | CIPHER_TKIP | AKM_RSN_PSK | AKM_WPA_FHKM},
        {"counts cut to the suites present",
         {48, 14, 1, 0, 0x00, 0x0f, 0xac, 2, 9, 0, 0x00, 0x0f, 0xac, 5, 0, 0},
         3 | CIPHER_WEP104},
        {"no group suite", {48, 2, 1, 0}, 0},
        {"maker group suites and LEAP",
         {221, 22, 0x00, 0x50, 0xf2, 1, 1, 0, 0x00, 0x40, 0x96, 1,
          1,   0,  0x00, 0x50, 0xf2, 1, 1, 0, 0x00, 0x40, 0x96, 0xff},
         5 | CIPHER_WEP40 | AKM_WPA_8021X},
        {"other vendor elements", {221, 7, 0x00, 0x50, 0xf2, 2, 0, 1, 0}, 0},
    };
    // Each case is parsed from a fresh entry built from its elements alone.
    for (const auto& c : cases) {
        EntryBytes ap = entryBytes(c.elements);
        EXPECT_EQ(c.list, wlan_security_get_ie_ciphers(BssidEntry(ap.data(), ap.size()))) << c.name;
    }
    // The function logs the list it found and names the maker group suite it recognises.
    EXPECT_TRUE(testkit::waitForLogContaining("Cipher list found = 4000104"));
    EXPECT_TRUE(testkit::waitForLogContaining("ssn_mc_suite == DOT11_ORVEX_VKIP_AND_MMH = 409601"));
}

// tshark reads the same suites, U-APSD bit and DTIM period out of a beacon
// carrying the test's elements.
TEST_F(Security, TsharkReadsTheElementsAsWeDo) {
    // QoS info 0x80 sits at byte 8 from the element ID; the resize pads the element to its full 2
    // + 24 bytes with zeros.
    EntryBytes wmm{221, 24, 0x00, 0x50, 0xf2, 2, 1, 1, 0x80};
    wmm.resize(2 + 24, 0);
    // TIM body: DTIM count 0, DTIM period 3, bitmap control 0, one bitmap byte.
    const EntryBytes tim{5, 4, 0, 3, 0, 0};
    EntryBytes ap = entryBytes(cat({kRsnAes8021x, kWpaTkipFhkm, wmm, tim}));
    const BssidEntry entry(ap.data(), ap.size());
    ApElements el;
    // parseElements points wmm and tim at their elements' first byte, so tim[3] is the period and
    // wmm[8] the QoS info.
    parseElements(entry, el);
    ASSERT_NE(nullptr, el.wmm);
    ASSERT_NE(nullptr, el.tim);
    EXPECT_EQ(4 | 3 | CIPHER_AES | CIPHER_TKIP | AKM_RSN_8021X | AKM_WPA_FHKM,
              wlan_security_get_ie_ciphers(entry));

    const char* pcap = "/tmp/elements.pcap";
    {
        FILE* f = fopen(pcap, "wb");
        // pcap global header: magic, version 2.4 with major and minor as 16-bit halves, zone and
        // accuracy 0, snap length 65535, link type 105.
        const uint32_t header[6] = {0xa1b2c3d4, 2 | 4 << 16, 0, 0, 65535, 105};
        fwrite(header, sizeof header, 1, f);
        // A frame-control byte 0x80, zero duration and a broadcast destination, then the same
        // address twice as source and BSSID, then zero sequence control.
        Bytes frame{0x80, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
        for (int i = 0; i < 2; ++i) frame.insert(frame.end(), {0x02, 0, 0, 0, 0, 1});
        frame.insert(frame.end(), {0, 0});
        // The entry's bytes from entry::kElements onward follow the header as the frame body.
        frame.insert(frame.end(), ap.begin() + entry::kElements, ap.end());
        // Record header: zero timestamp, and the captured and original lengths both equal to the
        // frame size.
        const uint32_t record[4] = {0, 0, static_cast<uint32_t>(frame.size()),
                                    static_cast<uint32_t>(frame.size())};
        fwrite(record, sizeof record, 1, f);
        fwrite(frame.data(), frame.size(), 1, f);
        fclose(f);
    }
    std::string decoded;
    // tshark prints the nine fields of the one frame on one line, separated by ';'; stderr is
    // discarded, so only fields reach the pipe.
    FILE* p =
        popen((std::string("tshark -r ") + pcap +
               " -T fields -E 'separator=;' -e wlan.rsn.gcs.type -e wlan.rsn.pcs.type -e "
               "wlan.rsn.akms.type -e wlan.wfa.ie.wpa.mcs.type -e wlan.wfa.ie.wpa.ucs.type -e "
               "wlan.wfa.ie.wpa.akms.oui -e wlan.wfa.ie.wpa.akms.type -e "
               "wlan.wfa.ie.wme.qos_info.ap.u_apsd -e wlan.tim.dtim_period 2>/dev/null")
                  .c_str(),
              "r");
    ASSERT_NE(nullptr, p);
    char buf[1024];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) decoded.append(buf, n);
    pclose(p);
    // RSN: group and pairwise CCMP (4), 802.1X (1); WPA: TKIP (2), the
    // maker's FHKM suite (00:40:96, 0); U-APSD on; DTIM period 3.
    EXPECT_EQ("4;4;1;2;2;16534;0;1;3\n", decoded);
    EXPECT_EQ(3, el.tim[3]);
    EXPECT_TRUE(el.wmm[8] & 0x80);
}

// out[0] and out[2] are copied from the status, while out[3] comes from encrypt and the driver's
// reply: encrypt 3 or 2 takes the driver's mode, encrypt 1 yields 5 for driver modes 3 and 0, and
// a failed query yields 5.
TEST_F(Security, StatusAfterAuthentication) {
    struct Case {
        int32_t encrypt;
        int32_t driverMode;
        int32_t result;
        int32_t authMode;
    } cases[] = {
        {3, 7, 0, 7}, {3, 4, 0, 4}, {2, 3, 0, 3},  {3, 6, 0, 6},
        {1, 3, 0, 5}, {1, 0, 0, 5}, {3, 6, -2, 5},
    };
    for (const auto& c : cases) {
        SecurityStatus s = {5, c.encrypt, 7, 0};
        // Each case scripts the result code and the one-word mode that the authentication-mode
        // query returns; result -2 makes the query fail.
        driver->script(TIWLAN_CMD_GET_AUTH_MODE,
                       {c.result, words({static_cast<uint32_t>(c.driverMode)})});
        int32_t out[4];
        wlan_security_get_status(h, s, out);
        EXPECT_EQ(c.authMode, out[3]) << c.encrypt << " " << c.driverMode;
        EXPECT_EQ(5, out[0]);
        EXPECT_EQ(7, out[2]);
    }
    EXPECT_TRUE(testkit::waitForLogContaining(" changed to os802_11AuthModeWPANone"));
    EXPECT_TRUE(testkit::waitForLogContaining("OS_WVX_CONFIGURATION_ENABLE_ALL"));
    EXPECT_TRUE(testkit::waitForLogContaining("TI_GetAuthenticationMode failed"));
    EXPECT_TRUE(testkit::waitForLogContaining("auth_status->authMode = os802_11AuthModeWPA2PSK"));
}

TEST_F(Security, TheDumpHidesSecretsAndLongLinesGoInPieces) {
    WlanProfile wep = profile(1);
    wep.txkey = 1;
    std::memcpy(wep.wepKeys[1].keyMaterial, "0102030405", 10);
    EntryBytes ap = entryBytes({});
    ap[entry::kCapability] = 0x10;
    ASSERT_EQ(0, wlan_security_request(h, wep, BssidEntry(ap.data(), ap.size()), status));
    // The dump prints placeholders for the password and passphrase, the key index in hexadecimal
    // with the transmit bit set, and 5 as the length of a 40-bit key.
    for (const char* part : {": Password = <hidden text>", ": WPA_PSK passPhrase: <hidden text>",
                             ": wepKey[1].KeyIndex = 80000001", ": txKey index = 1",
                             ": wepKey[1].KeyLength = 5", ": UserName = bob"})
        EXPECT_TRUE(testkit::waitForLogContaining(part)) << part;
    EXPECT_TRUE(testkit::waitForLogContaining("6 linkmgr: wlan_security_request:"));
    EXPECT_EQ((std::vector<int32_t>{1, 1, 0, 5}), std::vector<int32_t>(status, status + 4));

    // A refused setting ends the configuration with its error.
    driver->clearCommands();
    TI_StopSM(h);
    receive();
    // The first key added fails with -9; the request stops there and returns that error, and the
    // log records each step of the failure.
    driver->script(TIWLAN_CMD_ADD_KEY, {-9, {}});
    EXPECT_EQ(-9, wlan_security_request(h, wep, BssidEntry(ap.data(), ap.size()), status));
    EXPECT_TRUE(testkit::waitForLogContaining("TI_AddKey 1 failed = -9"));
    EXPECT_TRUE(testkit::waitForLogContaining("Setting WLAN config failed"));
    EXPECT_TRUE(testkit::waitForLogContaining("WLAN security request result = -9"));
}

}  // namespace
}  // namespace linkmgr::test
