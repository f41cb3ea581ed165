// The lookup tables and records of scanning and association: sort orders,
// back-off and roaming periods, QoS words, antenna and classifier records,
// the scan request, channel selection and marking.
#include <gtest/gtest.h>

#include <cstring>

#include "entries.h"
#include "scan.h"

namespace linkmgr::test {
namespace {

TEST(Sorting, OrderOfEachBandMode) {
    const EntryBytes a = entryBytes({}, 2412000, -60, "a");  // 2.4 GHz
    const EntryBytes b = entryBytes({}, 5180000, -50, "b");  // 5 GHz, stronger
    const EntryBytes c = entryBytes({}, 2437000, -40, "c");  // 2.4 GHz, strongest
    const EntryBytes d = entryBytes({}, 5000000, -30, "d");  // the band edge
    const EntryBytes e = entryBytes({}, 5745000, -70, "e");  // 5 GHz, weakest
    const EntryBytes f = entryBytes({}, 2462000, -60, "f");  // as strong as a, listed after it
    struct Case {
        int bandMode;
        const char* order;
    };
    const Case kCases[] = {
        {0, "cafdbe"},                 // 2.4 GHz first; 5000000 kHz is 5 GHz
        {2, "cafdbe"}, {1, "bedcaf"},  // 5 GHz first; 5000000 kHz counts as 2.4 GHz
        {3, "bedcaf"}, {4, "dcbafe"},  // signal alone; equals keep their order
    };
    for (const Case& k : kCases) {
        std::vector<BssidEntry> v;
        for (const EntryBytes* x : {&a, &b, &c, &d, &e, &f}) v.emplace_back(x->data(), x->size());
        sortByBandMode(v, k.bandMode);
        std::string got;
        for (const BssidEntry& x : v) got += x.ssid();
        EXPECT_EQ(k.order, got) << "band mode " << k.bandMode;
    }
}

TEST(Periods, BackoffBySelectorAndUi) {
    struct Case {
        bool ui;
        int selector;
        std::vector<int> periods;  // of successive passes from index 0
    };
    const Case kCases[] = {
        {false, 1, {1, 1, 30, 60, 90, 120, 180, 240, 300, 360, 420, 595, 595, 595}},
        {false, 2, {1, 1, 30, 45, 60, 90, 120, 180, 235, 235}},
        {false, 4, {1, 1, 20, 25, 30, 35, 40, 45, 50, 55, 55}},
        {false, 5, {1, 1, 20, 25, 25}},
        {false, 0, {1, 1, 30, 40, 50, 60, 70, 80, 90, 100, 110, 115, 115}},
        {false, 3, {1, 1, 30, 40, 50, 60, 70, 80, 90, 100, 110, 115, 115}},
        {false, 17, {17, 17, 17}},
        {true, 1, {1, 1, 5, 10, 10, 10}},
    };
    for (const Case& k : kCases) {
        int ui = 0, index = 0;
        std::vector<int> got;
        for (size_t i = 0; i < k.periods.size(); ++i)
            got.push_back(backoffPeriod(k.ui, k.selector, ui, index));
        EXPECT_EQ(k.periods, got) << "selector " << k.selector << " ui " << k.ui;
    }
    // The UI table keeps its own index; the selector's stays where it was,
    // and the UI index starts again once the UI is inactive.
    int ui = 0, index = 3;
    EXPECT_EQ(1, backoffPeriod(true, 1, ui, index));
    EXPECT_EQ(1, backoffPeriod(true, 1, ui, index));
    EXPECT_EQ(5, backoffPeriod(true, 1, ui, index));
    EXPECT_EQ(3, index);
    EXPECT_EQ(60, backoffPeriod(false, 1, ui, index));
    EXPECT_EQ(0, ui);
    // A stray index is clamped into the table.
    index = -4;
    EXPECT_EQ(1, backoffPeriod(false, 5, ui, index));
}

TEST(Periods, RoamingInAndOutOfCalls) {
    int index = 0;
    std::vector<int> idle, call;
    for (int i = 0; i < 7; ++i) idle.push_back(roamingPeriod(false, index));
    EXPECT_EQ((std::vector<int>{0, 1, 2, 5, 10, 10, 10}), idle);
    index = 0;
    for (int i = 0; i < 13; ++i) call.push_back(roamingPeriod(true, index));
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10, 10}), call);
}

TEST(Records, QosWords) {
    using W = QosWords;
    EXPECT_EQ((std::array<W, 4>{W{3, 60, 6, 6, 15, 0, 1}, W{2, 400, 10, 10, 5, 0, 1},
                                W{1, 400, 10, 10, 5, 0, 1}, W{0, 400, 10, 10, 5, 0, 1}}),
              qosWords(true, 5));
    EXPECT_EQ((std::array<W, 4>{W{3, 60, 6, 6, 15, 1, 0}, W{2, 400, 10, 10, 15, 0, 0},
                                W{1, 400, 10, 10, 15, 0, 0}, W{0, 400, 10, 10, 15, 0, 0}}),
              qosWords(false, 15));
}

TEST(Records, AntennaAndClassifier) {
    struct Case {
        int setting;
        std::array<uint8_t, 5> record;
    };
    const Case kCases[] = {
        {0, {0, 2, 0, 2, 1}}, {1, {0, 1, 0, 1, 1}},  {2, {1, 2, 1, 2, 1}},
        {3, {0, 2, 0, 2, 1}}, {-1, {0, 2, 0, 2, 1}},  // unknown: setting 0's
    };
    for (const Case& k : kCases) {
        std::array<uint8_t, 5> got;
        std::memcpy(got.data(), antennaRecord(k.setting), 5);
        EXPECT_EQ(k.record, got) << "setting " << k.setting;
    }
    EXPECT_EQ((std::array<uint8_t, 12>{46, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0}), classifierRecord(46));
}

TEST(Records, ScanRequestBytes) {
    const uint8_t filter[6] = {2, 0, 0, 0, 1, 1};
    ScanRequest active = makeScanRequest(BAND_5, true, "handset", 3, {36, 40}, filter);
    const auto* b = reinterpret_cast<const uint8_t*>(&active);
    EXPECT_EQ(7, b[0]);
    EXPECT_EQ(0, std::memcmp(b + 1, "handset", 7));
    uint32_t w[3];
    std::memcpy(w, b + 36, 8);
    std::memcpy(&w[2], b + 48, 4);
    EXPECT_EQ(1u, w[0]);   // active
    EXPECT_EQ(1u, w[1]);   // 5 GHz
    EXPECT_EQ(32u, w[2]);  // the 5 GHz rate mask
    EXPECT_EQ(3, b[44]);
    EXPECT_EQ(2, b[68]);
    const uint8_t entry40[24] = {2,    0,    0, 0, 1, 1, 0, 0, 0x10, 0x27, 0,  0,
                                 0x10, 0x27, 0, 0, 0, 0, 0, 0, 0,    1,    40, 0};
    EXPECT_EQ(0, std::memcmp(b + 72 + 24, entry40, 24));
    EXPECT_EQ(0, b[72 + 48 + 22]);  // nothing after the last channel

    // Passive: no SSID, dwell 105000, end after one frame of condition 48.
    ScanRequest passive = makeScanRequest(BAND_24, false, "handset", 1, {1});
    b = reinterpret_cast<const uint8_t*>(&passive);
    EXPECT_EQ(0, b[0]);
    EXPECT_EQ(1, b[48]);
    const uint8_t entry1[24] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0, 0, 0x28, 0x9a, 1, 0,
                                0x28, 0x9a, 1,    0,    48,   0,    0, 0, 1,    1,    1, 0};
    EXPECT_EQ(0, std::memcmp(b + 72, entry1, 24));

    // At most 16 channels per request.
    std::vector<int> many(25);
    for (int i = 0; i < 25; ++i) many[i] = i + 1;
    EXPECT_EQ(16, makeScanRequest(BAND_5, false, "", 1, many).channelCount);
}

TEST(Channels, SelectionModes) {
    const uint8_t a[6] = {0x80, 0xC0, 0x14, 0x00, 0xD4, 0xD4};
    const uint8_t b[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0x94, 0x00};
    EXPECT_EQ((std::vector<int>{1, 2, 5}), selectChannels(a, b, 6, Select::Allowed));
    EXPECT_EQ((std::vector<int>{2}), selectChannels(a, b, 6, Select::Active));
    EXPECT_EQ((std::vector<int>{1, 3, 5}), selectChannels(a, b, 6, Select::PassiveOnly));
}

TEST(Channels, MarkingStaysInsideTheMasks) {
    struct Case {
        uint32_t kHz;
        int band;  // 0 2.4 GHz, 1 5 GHz, -1 nothing marked
        int index;
    };
    const Case kCases[] = {
        {2412000, 0, 0},   {2484000, 0, 13}, {5180000, 1, 35},
        {5900000, 1, 179}, {2413000, -1, 0},  // not a channel
        {5000000, -1, 0},                     // channel 0
        {5905000, -1, 0},                     // channel 181
        {9000000, -1, 0},
    };
    for (const Case& k : kCases) {
        ChannelMasks m;
        markHeard(m, k.kHz);
        ChannelMasks want;
        if (k.band == 0) want.band24[k.index] = 0x40;
        if (k.band == 1) want.band5[k.index] = 0x40;
        EXPECT_EQ(want.band24, m.band24) << k.kHz;
        EXPECT_EQ(want.band5, m.band5) << k.kHz;
    }
}

}  // namespace
}  // namespace linkmgr::test
