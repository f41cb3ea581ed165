// The records the daemon reads from outside: the country table, BSSID lists
// and their elements (checked against tshark's 802.11 dissector), frequency
// to channel, and the union of the profiles' channel maps.
#include <gtest/gtest.h>
#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bss.h"
#include "entries.h"
#include "regulatory.h"
#include "testkit.h"

namespace {

using namespace linkmgr;
using linkmgr::test::cat;
using linkmgr::test::entryBytes;
using Bytes = std::vector<uint8_t>;

std::vector<CountryEntry> parse(const std::string& text) {
    // fmemopen reads the string as a stream, so each case needs no file.
    FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    auto out = parseCountryTable(f);
    fclose(f);
    return out;
}

TEST(CountryTable, ReadsEntriesCommentsAndHexFields) {
    testing::internal::CaptureStdout();
    auto t = parse(
        "# header comment\n"
        "US :10:50:00\n"
        "\n   # indented comment\n"
        "GB :30:5a:01   # trailing comment\n"
        "FR 32:57:1\n"    // a missing colon is reported and the number still read
        "JP :41:53:00");  // no line end at the end of the file
    // A missing colon is reported on standard output, with the line and column. The field is still
    // read.
    EXPECT_EQ("Expected a colon, got 3:33\n", testing::internal::GetCapturedStdout());
    // Comment and blank lines give no entries. Each code keeps three characters, trailing space
    // included.
    ASSERT_EQ(4u, t.size());
    struct {
        const char* code;
        int d24, d5, h;
    } want[] = {{"US ", 0x10, 0x50, 0},
                {"GB ", 0x30, 0x5a, 1},
                {"FR ", 0x32, 0x57, 1},
                {"JP ", 0x41, 0x53, 0}};
    for (size_t i = 0; i < t.size(); ++i) {
        EXPECT_STREQ(want[i].code, t[i].code) << i;
        EXPECT_EQ(want[i].d24, t[i].domain24) << i;
        EXPECT_EQ(want[i].d5, t[i].domain5) << i;
        EXPECT_EQ(want[i].h, t[i].dot11h) << i;
    }
}

TEST(CountryTable, KeepsTheFirst200AndMatchesThreeThenTwoCharacters) {
    std::string text;
    for (int i = 0; i < 205; ++i)
        text += "A" + std::string(1, static_cast<char>('!' + i % 90)) + "x:10:50:00\n";
    EXPECT_EQ(200u, parse(text).size());

    auto t = parse("USI:20:51:00\nUS :10:50:00\nCA :20:51:01\n");
    // An exact three-character match wins. "USO" has none, so it takes the first entry whose two
    // characters match, which is "USI", not "US ".
    EXPECT_EQ(0x10, lookupCountry(t, "US ")->domain24);
    EXPECT_EQ(0x20, lookupCountry(t, "USI")->domain24);
    EXPECT_EQ(0x20, lookupCountry(t, "USO")->domain24);  // first two-character match
    EXPECT_EQ(nullptr, lookupCountry(t, "ZZ "));

    std::vector<CountryEntry> none;
    // A missing file returns false.
    EXPECT_FALSE(readCountryTable("/nonexistent/country_table", none));
}

TEST(CountryTable, TheShippedTableCoversEveryDomainCode) {
    std::vector<CountryEntry> t;
    ASSERT_TRUE(readCountryTable(kCountryTablePath, t));
    std::set<int> d24, d5;
    for (const auto& e : t) {
        d24.insert(e.domain24);
        d5.insert(e.domain5);
    }
    EXPECT_EQ((std::set<int>{0x10, 0x20, 0x30, 0x31, 0x32, 0x40, 0x41, 0x43}), d24);
    EXPECT_EQ((std::set<int>{0, 0x50, 0x51, 0x52, 0x53, 0x54, 0x56, 0x57, 0x58, 0x59, 0x5a}), d5);
}

TEST(Frequency, ToChannel) {
    struct {
        uint32_t kHz;
        int channel;
    } cases[] = {{2412000, 1}, {2437000, 6}, {2472000, 13}, {2484000, 14},  {2477000, 0},
                 {2417500, 0}, {2400000, 0}, {5180000, 36}, {5825000, 165}, {5000000, 0}};
    for (const auto& c : cases) EXPECT_EQ(c.channel, frequencyToChannel(c.kHz)) << c.kHz;
    // 2477000 lies between channels 13 and 14, so it gives 0 and is logged under this process's
    // name. 2417500 and 5000000 are off the grid.
    EXPECT_TRUE(testkit::waitForLogLine("3 " + std::string(program_invocation_short_name) +
                                        ": Unable to convert freq 2477000 to channel"));
}

Bytes listOf(uint32_t count, const std::vector<Bytes>& entries) {
    // The list is a four-byte host-order count followed by the entries back to back.
    Bytes l(4);
    std::memcpy(l.data(), &count, 4);
    for (const auto& e : entries) l.insert(l.end(), e.begin(), e.end());
    return l;
}

TEST(BssidList, EntriesStayInsideTheBuffer) {
    Bytes a = entryBytes({0, 1, 'x'}), b = entryBytes({}, 5180000, -50, std::string(40, 'S'));
    Bytes stub = a;
    // The stub's length word is one byte too short for the fixed fields. The walk stops there, so
    // b after it is not counted either.
    uint32_t shortLength = entry::kElements - 1;
    std::memcpy(stub.data(), &shortLength, 4);
    Bytes big = a;
    uint32_t hugeLength = 100000;
    // A length of 100000 runs past the buffer, so that entry is dropped.
    std::memcpy(big.data(), &hugeLength, 4);
    struct {
        const char* name;
        Bytes list;
        size_t entries;
    } cases[] = {
        {"count and entries agree", listOf(2, {a, b}), 2},
        {"count beyond the buffer", listOf(5, {a, b}), 2},
        {"count below the entries", listOf(1, {a, b}), 1},
        {"entry too short for its fields ends the list", listOf(3, {a, stub, b}), 1},
        {"entry running past the buffer", listOf(2, {a, big}), 1},
        {"empty", listOf(0, {}), 0},
        {"no count", Bytes{1, 0}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.entries, bssidEntries(c.list.data(), c.list.size()).size()) << c.name;

    auto entries = bssidEntries(cases[0].list.data(), cases[0].list.size());
    EXPECT_EQ("handset", entries[0].ssid());
    EXPECT_EQ(std::string(32, 'S'), entries[1].ssid());  // the length says 40
    EXPECT_EQ(-50, entries[1].rssi());
    EXPECT_EQ(5180000u, entries[1].frequency());

    // An element length beyond the entry is cut to the entry's bytes.
    Bytes lying = entryBytes({5, 4, 0, 3, 0, 0});
    uint32_t ieLength = 4000;
    std::memcpy(&lying[entry::kElementLength], &ieLength, 4);
    BssidEntry e(lying.data(), lying.size());
    // The claimed element length of 4000 is cut to the 18 bytes the entry holds after its fixed
    // fields.
    EXPECT_EQ(18u, e.elementBytes());
}

Bytes wmm(uint8_t length, uint8_t subtype, uint8_t qosInfo, uint8_t ouiType = 2) {
    // A vendor element of id 221 with OUI type, subtype, version 1 and the QoS-info byte,
    // zero-padded to the given length.
    Bytes el{221, length, 0x00, 0x50, 0xf2, ouiType, subtype, 1, qosInfo};
    el.resize(2 + length, 0);
    return el;
}

TEST(Elements, KeepsTimCountryNameAndWmmByTheirRules) {
    Bytes tim{5, 4, 0, 3, 0, 0};
    Bytes country{7, 6, 'U', 'S', ' ', 1, 11, 17};
    Bytes shortName(2 + 27, 0), name(2 + 30, 0);
    // A name element of length 27 is rejected; only the 30-byte form counts.
    shortName[0] = name[0] = 133;
    shortName[1] = 27;
    name[1] = 30;
    std::memcpy(&name[12], "ap-one", 6);
    struct {
        const char* name;
        Bytes elements;
        bool tim, country, apName, wmm;
    } cases[] = {
        {"all four", cat({tim, country, name, wmm(24, 1, 0x80)}), true, true, true, true},
        {"short name, information element", cat({shortName, wmm(7, 0, 0)}), false, false, false,
         true},
        {"WMM of another length, subtype or OUI type",
         cat({wmm(8, 1, 0), wmm(24, 2, 0), wmm(24, 1, 0, 1)}), false, false, false, false},
        {"element overrunning the area", cat({Bytes{0, 0}, Bytes{5, 40, 0, 3}, Bytes(4, 0)}), false,
         false, false, false},
    };
    for (const auto& c : cases) {
        Bytes bytes = entryBytes(c.elements);
        ApElements el;
        parseElements(BssidEntry(bytes.data(), bytes.size()), el);
        EXPECT_EQ(c.tim, el.tim != nullptr) << c.name;
        EXPECT_EQ(c.country, el.country != nullptr) << c.name;
        EXPECT_EQ(c.apName, el.apName != nullptr) << c.name;
        EXPECT_EQ(c.wmm, el.wmm != nullptr) << c.name;
    }
    Bytes bytes = entryBytes(cat({tim, name, Bytes{5, 4, 0, 7, 0, 0}}));
    ApElements el;
    parseElements(BssidEntry(bytes.data(), bytes.size()), el);
    EXPECT_EQ(7, el.tim[3]);  // a later element of the same id replaces
    EXPECT_EQ("ap-one", apNameText(el.apName));
    Bytes unterminated = name;
    std::memset(&unterminated[12], 'n', unterminated.size() - 12);
    // Without a terminator, the name text stops at the 20 bytes from offset 12 to the end of the
    // element.
    EXPECT_EQ(std::string(20, 'n'), apNameText(unterminated.data()));
}

TEST(Elements, WalkLogsEachIdAndTheUapsdBit) {
    // Lowers the log mask to debug so the walk's level-7 lines are emitted.
    setlogmask(LOG_UPTO(LOG_DEBUG));
    openlog("walk", 0, LOG_USER);
    Bytes bytes = entryBytes(cat({Bytes{0, 0}, wmm(24, 1, 0x80), Bytes{48, 2, 1, 0}}));
    ApElements el;
    std::vector<int> ids;
    parseElements(BssidEntry(bytes.data(), bytes.size()), el, &ids);
    EXPECT_EQ((std::vector<int>{0, 221, 48}), ids);
    // QoS info 0x80 is what the walk reports as U-APSD enabled.
    for (const char* line : {"7 walk: Length of IEs is 29", "7 walk: IE 0 present",
                             "6 walk: found wmm IE and U-APSD is enabled", "7 walk: IE 221 present",
                             "7 walk: IE 48 present"})
        EXPECT_TRUE(testkit::waitForLogLine(line)) << line;
    closelog();
}

// tshark decodes the same element areas inside beacons written to a pcap:
// the ids the walk finds are its tag numbers, but for what the walk's stop
// rule leaves (an element starting in the area's last three bytes).
TEST(Elements, WalkAgreesWithTsharksTagNumbers) {
    struct Case {
        Bytes elements;
        size_t leftByStopRule;
    } cases[] = {
        {cat({Bytes{0, 4, 't', 'e', 's', 't'}, Bytes{1, 1, 0x82}, Bytes{5, 4, 0, 3, 0, 0},
              Bytes{7, 6, 'U', 'S', ' ', 1, 11, 17}, wmm(24, 1, 0x80), Bytes{48, 2, 1, 0}}),
         0},
        {cat({Bytes{0, 4, 't', 'e', 's', 't'}, Bytes{221, 30, 'a', 'b', 'c'}}), 0},
        {cat({Bytes{0, 4, 't', 'e', 's', 't'}, Bytes{50, 2, 1, 4, 9}, Bytes{3, 1, 6}}), 0},
        {cat({Bytes{0, 0}, Bytes{3, 1, 6}, Bytes{0, 0}}), 1},
        {cat({Bytes{0, 2, 'a', 'b'}, Bytes{3, 0}, Bytes{10, 0}}), 1},
        {cat({Bytes{0, 4, 't', 'e', 's', 't'}, Bytes{50, 2, 1}}), 1},
    };
    const char* pcap = "/tmp/beacons.pcap";
    {
        std::ofstream out(pcap, std::ios::binary);
        auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
        auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
        // A pcap header: magic, version 2.4, zero time zone and accuracy, snap length 65535, and
        // the link type.
        u32(0xa1b2c3d4);
        u16(2);
        u16(4);
        u32(0);
        u32(0);
        u32(65535);
        u32(105);  // IEEE 802.11
        for (const auto& c : cases) {
            // Frame control 0x80 marks a beacon. The destination is broadcast, and the next line
            // adds the same address as both source and BSSID.
            Bytes frame{0x80, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
            for (int i = 0; i < 2; ++i) frame.insert(frame.end(), {0x02, 0, 0, 0, 0, 1});
            frame.insert(frame.end(), {0, 0});  // sequence
            Bytes bytes = entryBytes(c.elements);
            frame.insert(frame.end(), bytes.begin() + entry::kElements, bytes.end());
            // A record header: seconds, microseconds, captured length and original length, with
            // both lengths equal to the frame size.
            u32(0);
            u32(0);
            u32(static_cast<uint32_t>(frame.size()));
            u32(static_cast<uint32_t>(frame.size()));
            out.write(reinterpret_cast<const char*>(frame.data()), frame.size());
        }
    }
    std::string decoded;
    // tshark prints one line per frame, holding that frame's tag numbers separated by commas.
    FILE* p = popen(
        (std::string("tshark -r ") + pcap + " -T fields -e wlan.tag.number 2>/dev/null").c_str(),
        "r");
    ASSERT_NE(nullptr, p);
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) decoded.append(buf, n);
    pclose(p);
    std::istringstream lines(decoded);
    for (const auto& c : cases) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line)) << decoded;
        std::vector<int> theirs;
        std::istringstream ids(line);
        for (std::string id; std::getline(ids, id, ',');) theirs.push_back(std::stoi(id));
        Bytes bytes = entryBytes(c.elements);
        ApElements el;
        std::vector<int> ours;
        parseElements(BssidEntry(bytes.data(), bytes.size()), el, &ours);
        // tshark may list only the elements the walk skips under its stop rule as extra; the rest
        // must match in order.
        ASSERT_EQ(theirs.size(), ours.size() + c.leftByStopRule) << line;
        EXPECT_TRUE(std::equal(ours.begin(), ours.end(), theirs.begin())) << line;
    }
}

TEST(Profiles, UnionOfTheEnabledProfilesMaps) {
    WlanProfile p[CFG_NUM_WLAN_PROFILES]{};
    // Sets the enabled flag and band mode, fills the whole 2.4 GHz map with v24, and sets one 5
    // GHz channel at index channel-1.
    auto fill = [](WlanProfile& w, int enabled, int band, uint8_t v24, int ch5, uint8_t v5) {
        w.profileEnabled = enabled;
        w.agMode = band;
        std::memset(w.channelMap24, v24, sizeof w.channelMap24);
        w.channelMap5[ch5 - 1] = v5;
    };
    fill(p[0], 1, 0, 0x81, 36, 0xc0);  // 2.4 GHz only: its 5 GHz map does not count
    fill(p[1], 1, 1, 0x40, 40, 0x91);  // 5 GHz only
    fill(p[2], 0, 4, 0x1f, 44, 0xff);  // disabled
    fill(p[3], 1, 7, 0x02, 48, 0x88);  // band mode above 4 counts as 0 once normalised
    normaliseBandMode(p[3]);
    EXPECT_EQ(0, p[3].agMode);
    ProfileUnion u = unionOfProfiles(p);
    EXPECT_EQ(3, u.enabled);
    EXPECT_EQ(3, u.bands);
    // 0x81 | 0x02 = 0x83. p[1] is 5 GHz only and p[2] is disabled, so their 2.4 GHz values don't
    // count.
    EXPECT_EQ(0x83, u.masks.band24[0]);
    EXPECT_EQ(0, u.masks.band5[35]);
    // Only p[1]'s channel 40 counts. p[3] is band 0 after normalising, so its channel 48 stays 0.
    EXPECT_EQ(0x91, u.masks.band5[39]);
    EXPECT_EQ(0, u.masks.band5[43]);
    EXPECT_EQ(0, u.masks.band5[47]);
}

}  // namespace
