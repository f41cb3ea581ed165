// Regulatory domains: the domain rows and their union, Country elements
// built (and decoded by tshark), read from access points and logged, and
// the regulatory step's decision for candidate access points.
#include <sys/shm.h>

#include <sstream>

#include "entries.h"
#include "fixture.h"

namespace linkmgr::test {
namespace {

// Copies the element's id byte, its length byte and that many body bytes, so a length byte of 10
// yields twelve values; any bytes after the element are not included.
std::vector<int> elementBytes(const CountryElement& e) {
    return std::vector<int>(e.bytes, e.bytes + 2 + e.bytes[1]);
}

// The mask's low six bits give the power and runs of equal bytes share one triplet. Channels 1-11
// at 0xD1 become (1,11,17), and 12-13 at 0xCE become (12,2,14). That body is 3 + 6 = 9 bytes, so a
// zero pad is added and the length byte reads 10.
TEST(CountryElements, TripletsPadAndLength) {
    Mask24 m24{};
    for (int c = 1; c <= 11; ++c) m24[c - 1] = 0xD1;
    m24[11] = m24[12] = 0xCE;
    EXPECT_EQ((std::vector<int>{7, 10, 'U', 'S', ' ', 1, 11, 17, 12, 2, 14, 0}),
              elementBytes(buildCountryElement(m24.data(), m24.size(), "US ")));

    Mask5 m5{};
    // Channels 36, 40 and so on are not adjacent entries in the mask, so each one gets its own
    // one-channel triplet.
    for (int c : {36, 40, 44, 48, 52}) m5[c - 1] = 0xD1;
    CountryElement e = buildCountryElement(m5.data(), m5.size(), "ETA");
    EXPECT_EQ(18, e.bytes[1]);  // five one-channel triplets, no pad
    EXPECT_EQ((std::vector<int>{36, 1, 17, 40, 1, 17}),
              std::vector<int>(e.bytes + 5, e.bytes + 11));

    // An all-zero mask leaves only the country string. Its 3 bytes are odd, so a pad byte makes
    // the length 4.
    EXPECT_EQ((std::vector<int>{7, 4, 'E', 'M', 'T', 0}),
              elementBytes(buildCountryElement(Mask24{}.data(), kChannels24, "EMT")));

    // 33 separate channels: 32 triplets fill the 102 bytes; the 33rd is left out.
    Mask5 many{};
    // This sets channels 1, 3, 5 and so on up to 65, each with power 5 (0xC5). No two of them are
    // adjacent, so each needs its own triplet.
    for (int i = 0; i < 33; ++i) many[2 * i] = 0xC5;
    // openlog gives the syslog lines the ident linkmgr, which the expected warning text starts
    // with.
    openlog("linkmgr", 0, LOG_USER);
    e = buildCountryElement(many.data(), many.size(), "XX ");
    // 32 triplets and the country string make 99 bytes, and the pad rounds that up to 100.
    EXPECT_EQ(100, e.bytes[1]);
    EXPECT_EQ(63, e.bytes[2 + 3 + 31 * 3]);  // the last triplet starts at channel 63
    // The byte after the 32nd triplet is the pad, not the start of a 33rd triplet.
    EXPECT_EQ(0, e.bytes[101]);
    EXPECT_TRUE(testkit::waitForLogLine(
        "4 linkmgr: Need to exceed MAX_TRIPLET_CHANNEL, channels numbers higer then 64 will not be "
        "available"));
}

// Builds two beacons that carry the built elements, writes them to a pcap file and checks tshark's
// field decode. This shows the element layout matches what a standard dissector expects.
TEST(CountryElements, TsharkDecodesWhatWeBuild) {
    Mask24 m24{};
    for (int c = 1; c <= 11; ++c) m24[c - 1] = 0xD1;
    m24[11] = m24[12] = 0xCE;
    Mask5 m5{};
    for (int c : {36, 40, 44, 48}) m5[c - 1] = 0xCF;
    for (int c = 52; c <= 64; c += 4) m5[c - 1] = 0x91;
    const CountryElement built[] = {buildCountryElement(m24.data(), kChannels24, "US "),
                                    buildCountryElement(m5.data(), kChannels5, "GBI")};
    const char* pcap = "/tmp/country.pcap";
    {
        std::ofstream out(pcap, std::ios::binary);
        auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
        // This is the pcap global header: magic, version 2.4 with both 16-bit halves in one word,
        // zero zone and accuracy, snap length 65535, and link type 105 for raw 802.11 frames.
        u32(0xa1b2c3d4);
        u32(2 | 4 << 16);
        u32(0);
        u32(0);
        u32(65535);
        u32(105);
        for (const auto& e : built) {
            // Frame control 0x80 marks a beacon. Then come the duration and a broadcast first
            // address, and the loop adds the two 02:00:00:00:00:01 addresses.
            Bytes frame{0x80, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
            for (int i = 0; i < 2; ++i) frame.insert(frame.end(), {0x02, 0, 0, 0, 0, 1});
            // Sequence control, an eight-byte timestamp, beacon interval 100, capability 0x0011,
            // and an SSID element of length zero. The Country element follows.
            frame.insert(frame.end(), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100, 0, 0x11, 0, 0, 0});
            frame.insert(frame.end(), e.bytes, e.bytes + 2 + e.bytes[1]);
            // Per-record header: zero seconds and microseconds, then the captured and original
            // lengths, which are both the whole frame.
            u32(0);
            u32(0);
            u32(static_cast<uint32_t>(frame.size()));
            u32(static_cast<uint32_t>(frame.size()));
            out.write(reinterpret_cast<const char*>(frame.data()), static_cast<long>(frame.size()));
        }
    }
    // tshark shows only the two-letter code ("GBI" reads as GB) and lists each triplet field
    // comma-separated across the element.
    std::string decoded;
    FILE* p = popen((std::string("tshark -r ") + pcap +
                     " -T fields -E separator=';' -e wlan.country_info.code -e "
                     "wlan.country_info.fnm.fcn -e wlan.country_info.fnm.nc -e "
                     "wlan.country_info.fnm.mtpl 2>/dev/null")
                        .c_str(),
                    "r");
    ASSERT_NE(nullptr, p);
    char buf[4096];
    // Reads until EOF, so all output from both frames is collected before pclose.
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) decoded.append(buf, n);
    pclose(p);
    EXPECT_EQ(
        "US;1,12;11,2;17,14\nGB;36,40,44,48,52,56,60,64;1,1,1,1,1,1,1,1;15,15,15,15,17,17,17,17\n",
        decoded);
}

TEST(Domains, RowsUnionAndMerges) {
    openlog("linkmgr", 0, LOG_USER);
    // regulatoryUnion logs each channel's merged byte at debug priority, so the mask must let
    // LOG_DEBUG lines through.
    setlogmask(LOG_UPTO(LOG_DEBUG));
    ChannelMasks u = regulatoryUnion();
    EXPECT_TRUE(testkit::waitForLogLine("7 linkmgr: Channel 1:CE"));
    EXPECT_TRUE(testkit::waitForLogLine("7 linkmgr: Channel 161:D1"));
    EXPECT_EQ(0xCE, u.band24[0]);
    EXPECT_EQ(0xCF, u.band5[35]);  // 0xCF and 0xD1 meet at the lower power
    EXPECT_EQ(0x8E, u.band5[51]);  // DFS rows keep bit 6 clear
    EXPECT_EQ(0xCF, u.band5[37]);  // channel 38 comes from 0x57 alone

    // Row 0x10 allows channel 11 at 17 dBm but not channel 12, whose entry is zero.
    EXPECT_EQ(0xD1, domainMask24(0x10, u.band24)[10]);
    EXPECT_EQ(0, domainMask24(0x10, u.band24)[11]);
    // The union domain returns the caller's own array by reference, not a copy of it.
    EXPECT_EQ(&u.band24, &domainMask24(kUnionDomain, u.band24));
    EXPECT_EQ(&u.band5, &domainMask5(kUnionDomain, u.band5));
    // 0x99 is logged in decimal as 153, and the lookup falls back to the first table row.
    EXPECT_EQ(0xD1, domainMask24(0x99, u.band24)[0]);  // unknown: the first row
    EXPECT_TRUE(testkit::waitForLogLine("3 linkmgr: Unknown regulatory domain 153"));
    EXPECT_EQ(Mask5{}, domainMask5(0, u.band5));

    // common ANDs the two flag bits and keeps the lower power. 0xD1 and 0x94 give 0x91: bit 6
    // drops out and the power is min(17, 20). Flags that share no bit give 0. unionMerge returns
    // the nonzero side when the other is zero, and in these rows it equals common when both are
    // nonzero.
    struct {
        uint8_t a, b, common, merged;
    } merges[] = {{0xD1, 0xCE, 0xCE, 0xCE},
                  {0xD1, 0x94, 0x91, 0x91},
                  {0x40, 0x80, 0, 0},
                  {0xD1, 0, 0, 0xD1},
                  {0, 0x8F, 0, 0x8F}};
    for (const auto& m : merges) {
        EXPECT_EQ(m.common, common(m.a, m.b));
        EXPECT_EQ(m.merged, unionMerge(m.a, m.b));
    }
}

TEST(Domains, CountryElementFillsAMaskAndTheDfsRange) {
    // The triplets are (36,4,20), (52,4,0x7f) and (177,2,9). Since 36 and 48 both get 0xD4 while
    // 39 is cleared, the four channels step by four.
    const uint8_t element[] = {7, 12, 'G', 'B', ' ', 36, 4, 20, 52, 4, 0x7f, 177, 2, 9};
    Mask5 m{};
    m.fill(0x55);
    // The fill writes every entry of the mask, so the 0x55 starting bytes do not survive where no
    // triplet reaches.
    fillFromCountryElement(element, m.data(), m.size(), 4);
    EXPECT_EQ(0xD4, m[35]);
    EXPECT_EQ(0xD4, m[47]);
    EXPECT_EQ(0, m[39 - 1]);
    EXPECT_EQ(0xFF, m[63]);   // the power's six bits
    // Power 9 with both flags gives 0xC9. The triplet's second channel, 181, lies past the mask
    // and is dropped.
    EXPECT_EQ(0xC9, m[176]);  // 177 fits, 181 does not
    int lo, hi;
    // No entry yet has bit 7 set with bit 6 clear, which is the DFS pattern. The 0xD4, 0xFF and
    // 0xC9 entries all keep bit 6, so no range is found.
    EXPECT_FALSE(dfsRange(m, lo, hi));
    m[99] = 0x91;
    m[139] = 0x8F;
    // 0x91 and 0x8F both have bit 7 set with bit 6 clear, so the range runs from the lowest such
    // channel to the highest.
    ASSERT_TRUE(dfsRange(m, lo, hi));
    EXPECT_EQ(100, lo);
    EXPECT_EQ(140, hi);
}

// Builds a raw Country element with no pad: id 7, a length of three plus the number of triplet
// bytes, and the first three characters of country. The string must therefore have at least three
// characters. For example, "ZZ ",{1,11,20} gives length 6.
EntryBytes countryElement(const char* country, std::initializer_list<uint8_t> triplets) {
    EntryBytes el{7, static_cast<uint8_t>(3 + triplets.size()), static_cast<uint8_t>(country[0]),
                  static_cast<uint8_t>(country[1]), static_cast<uint8_t>(country[2])};
    el.insert(el.end(), triplets);
    return el;
}

class Regulatory : public Linkmgr {
  protected:
    // Profile 0's 5 GHz map is reset to allow channels 36-165 at 0xD4, so every case meets the
    // same map.
    void SetUp() override {
        Linkmgr::SetUp();
        WlanProfile profile{};
        ASSERT_EQ(1, getWlanProfile(&profile, 0));
        std::memset(profile.channelMap5, 0, sizeof profile.channelMap5);
        for (int c = 36; c <= 165; ++c) profile.channelMap5[c - 1] = 0xD4;
        ASSERT_EQ(1, setWlanProfile(&profile, 0));
    }
    void domains(int d24, int d5) {
        // Every other global field is zeroed; only the two domain bytes are chosen.
        GlobalWlanConfig g{};
        g.regDomain24 = static_cast<uint8_t>(d24);
        g.regDomain5 = static_cast<uint8_t>(d5);
        ASSERT_EQ(1, setGlobalWlanConfig(&g));
    }
    int step(const EntryBytes& bytes) {
        // Exactly as long as the entry, so a read past it is caught.
        const EntryBytes exact(bytes.begin(), bytes.end());
        BssidEntry entry(exact.data(), exact.size());
        ApElements el;
        parseElements(entry, el);
        // The step runs under the daemon's lock, as it does in the daemon itself.
        return daemon.locked([&] { return daemon.regulatoryStep(entry, el); });
    }
    std::vector<int> element(uint32_t code) {
        auto all = sent(code);
        if (all.empty()) return {};
        // A sent payload can be longer than the element (102 bytes below), so it is cut at its
        // length byte.
        return std::vector<int>(all.back().begin(), all.back().begin() + 2 + all.back()[1]);
    }
};

// Each case sets the domains and sends the config event so the daemon rereads them. It then clears
// the driver log and runs one step, checking the result and the logged decision.
TEST_F(Regulatory, DecisionsForCandidateAccessPoints) {
    struct Case {
        const char* name;
        int d24, d5;
        EntryBytes ap;
        int result;
        const char* line;
    } cases[] = {
        {"no Country element: the phone's domains", 0x10, 0x50, entryBytes({}, 2437000), 0,
         "6 linkmgr: Using phone's Regulatory Domain 10 50"},
        {"channel 13 outside domain 0x10", 0x10, 0x50, entryBytes({}, 2472000), 21705,
         "3 linkmgr: AP found in channel 13, does not have 11.d enabled, and is outside of phones "
         "domain"},
        {"5 GHz domain 0x52 without Country element", 0x10, 0x52, entryBytes({}, 2437000), 12806,
         "4 linkmgr: AP is rejected 9"},
        {"country not in the table", 0x10, 0x50,
         entryBytes(countryElement("ZZ ", {1, 11, 20}), 2437000), 12806,
         "4 linkmgr: AP is rejected 2"},
        {"a Country element too short for its string, last in the list", 0x10, 0x50,
         entryBytes({0, 0, 7, 1, 'U', 0}, 2437000), 12806, "4 linkmgr: AP is rejected 2"},
        {"country not in the table, spectrum management", 0x10, 0x50,
         entryBytes(countryElement("ZZ ", {1, 11, 20}), 2437000, -50, "x", 100, 1), 12806,
         "4 linkmgr: AP is rejected 3"},
        {"US in the table: world mode", 0x30, 0x57,
         entryBytes(countryElement("USI", {1, 11, 20}), 2437000), 0, "6 linkmgr: Using World Mode"},
        {"world mode, the AP's channel not allowed", 0x30, 0x57,
         entryBytes(countryElement("US ", {1, 6, 20}), 2462000), 22306,
         "3 linkmgr: AP has 802.11d enabled, but the channel it is on is not allowed by "
         "configuration."},
        {"world mode with 802.11h: the DFS range", 0x10, 0x50,
         entryBytes(countryElement("GB ", {36, 4, 20, 52, 4, 20}), 5180000), 0,
         "7 linkmgr: DFS Range is 52 to 64 inclusive"},
    };
    connectedAtStart();
    ASSERT_EQ(0, start());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        domains(c.d24, c.d5);
        hub(EVHUB_EVENT_CONFIG_MGR, {CONFIG_GLOBAL_WLAN_EVENT});
        driver->clearCommands();
        EXPECT_EQ(c.result, step(c.ap));
        EXPECT_TRUE(log.waitFor(c.line)) << c.line;
        // Always 802.11h and d off first, then 802.11d on.
        auto d = sent(TIWLAN_CMD_ENABLE_802_11D);
        ASSERT_GE(d.size(), 2u);
        EXPECT_EQ(words({0}), d[0]);
        EXPECT_EQ(words({1}), d[1]);
        // 802.11h is switched off before anything else in every case.
        EXPECT_EQ(words({0}), sent(TIWLAN_CMD_ENABLE_802_11H).at(0));
    }
    // Leaves both domains at zero in the global config once the cases are done.
    domains(0, 0);
}

TEST_F(Regulatory, ElementsHandedToTheDriver) {
    connectedAtStart();
    ASSERT_EQ(0, start());
    domains(0x10, 0x50);
    hub(EVHUB_EVENT_CONFIG_MGR, {CONFIG_GLOBAL_WLAN_EVENT});
    driver->clearCommands();
    ASSERT_EQ(0, step(entryBytes({}, 2437000)));
    // Profile map 0xD4 meets row 0x10's 0xD1: allowed, 17 dBm.
    EXPECT_EQ((std::vector<int>{7, 6, 'E', 'T', 'G', 1, 11, 17}),
              element(TIWLAN_CMD_COUNTRY_IE_24));
    // The driver always gets the fixed 102-byte buffer, whatever the element's own length.
    EXPECT_EQ(102u, sent(TIWLAN_CMD_COUNTRY_IE_24).back().size());
    auto eta = element(TIWLAN_CMD_COUNTRY_IE_5);
    ASSERT_GE(eta.size(), 8u);
    // 36-48 one by one, 52-64, 100-140, 149-161: 23 triplets.
    EXPECT_EQ((std::vector<int>{7, 72, 'E', 'T', 'A', 36, 1, 15}),
              std::vector<int>(eta.begin(), eta.begin() + 8));
    EXPECT_EQ(words({1}), sent(TIWLAN_CMD_ENABLE_802_11H).back());  // no Country element: bit 0
    EXPECT_TRUE(log.waitFor("6 linkmgr: Enabling 802.11d and 802.11h"));
    EXPECT_TRUE(log.waitFor("7 linkmgr: string: ETG"));
    EXPECT_TRUE(
        log.waitFor("7 linkmgr: firstChannelNumber: 1 numberOfChannels: 11 maxTxPowerLevel 17"));

    // World mode: the AP's country string on both elements; GB's 802.11h sends the range.
    driver->clearCommands();
    ASSERT_EQ(0, step(entryBytes(countryElement("GB ", {36, 4, 20, 52, 4, 20}), 5180000)));
    auto gb5 = element(TIWLAN_CMD_COUNTRY_IE_5);
    // Eight one-channel triplets at GB's 5 GHz powers (15 dBm), with the pad.
    EXPECT_EQ((std::vector<int>{7, 28, 'G', 'B', ' ', 36, 1, 15, 40, 1, 15}),
              std::vector<int>(gb5.begin(), gb5.begin() + 11));
    auto gb24 = element(TIWLAN_CMD_COUNTRY_IE_24);
    EXPECT_EQ((std::vector<int>{7, 6, 'G', 'B', ' ', 1, 13, 14}), gb24);
    // The range goes in one word, with the low channel in the low half and the high channel in the
    // high half: 52 | 64 << 16.
    EXPECT_EQ((std::vector<Bytes>{words({52 | 64 << 16})}), sent(TIWLAN_CMD_DFS_RANGE));
    EXPECT_TRUE(log.waitFor("7 linkmgr: string: GB "));
    domains(0, 0);
}

TEST_F(Regulatory, HandsetDomainsFromTheDriverAndWorldModeRestore) {
    // With both configured domains at zero, the daemon takes the phone's domains from the driver's
    // two get commands.
    domains(0, 0);
    driver->setDefault(TIWLAN_CMD_GET_REG_DOMAIN_24, {0, {0x30}});
    driver->setDefault(TIWLAN_CMD_GET_REG_DOMAIN_5, {0, {0x5a}});
    connectedAtStart();
    ASSERT_EQ(0, start());
    step(entryBytes({}, 2437000));
    EXPECT_TRUE(log.waitFor("6 linkmgr: Using phone's Regulatory Domain 30 5a"));

    // A manufacturing value (element 8) comes before the driver: 5 GHz in
    // its first byte, 2.4 GHz in its second.  cfgstore writes it once into
    // the block; the test does here.
    auto* block = static_cast<PhoneCfg*>(shmat(shmget(ftok("/tmp", 'y'), 0, 0), nullptr, 0));
    // shmat reports failure as (void*)-1, not as a null pointer.
    ASSERT_NE(reinterpret_cast<void*>(-1), block);
    block->mfgVar.mask = MFG_ELEM_REG_DOMAIN;
    // The log prints the 2.4 GHz domain first, so 0x41 is 2.4 GHz and 0x59 is 5 GHz. On a
    // little-endian host, 0x59 is the first byte in memory.
    block->mfgVar.regDomain = 0x4159;
    driver->clearCommands();
    step(entryBytes({}, 2437000));
    EXPECT_TRUE(log.waitFor("6 linkmgr: Using phone's Regulatory Domain 41 59"));
    // When the manufacturing value is set, the daemon does not ask the driver at all.
    EXPECT_TRUE(sent(TIWLAN_CMD_GET_REG_DOMAIN_24).empty());
    // Cleared so that later steps fall back to the driver's answer again.
    block->mfgVar.mask = 0;
    shmdt(block);

    // Leaving the connected state restores world mode with "EMT".
    driver->clearCommands();
    // The driver answers the disassociate command with a disassociated event.
    driver->scriptEvent(TIWLAN_CMD_DISASSOCIATE, EVENT_DISASSOCIATED);
    clock.autoAdvance = false;  // the event ends the wait, however late
    std::thread t([&] { hub(EVHUB_EVENT_CONFIG_MGR, {CONFIG_WLAN_PROFILE_EVENT, 0}); });
    t.join();
    // Once by the disassociated event, once more by entering state 0, and
    // once by the scan pass that starts then (its scan waits for ever).
    EXPECT_TRUE(testkit::waitUntil([&] { return sent(TIWLAN_CMD_COUNTRY_IE_5).size() == 3; }));
    // Each of the three restores turns 802.11h off.
    EXPECT_EQ(std::vector<Bytes>(3, words({0})), sent(TIWLAN_CMD_ENABLE_802_11H));
    auto d = sent(TIWLAN_CMD_ENABLE_802_11D);
    ASSERT_GE(d.size(), 2u);
    EXPECT_EQ(words({0}), d[d.size() - 2]);
    EXPECT_EQ(words({1}), d.back());
    auto emt = element(TIWLAN_CMD_COUNTRY_IE_24);
    // "EMT" allows 2.4 GHz channels 1-14 at 14 dBm.
    EXPECT_EQ((std::vector<int>{7, 6, 'E', 'M', 'T', 1, 14, 14}), emt);
    EXPECT_EQ('E', element(TIWLAN_CMD_COUNTRY_IE_5).at(2));
}

}  // namespace
}  // namespace linkmgr::test
