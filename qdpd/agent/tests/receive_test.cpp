// The receive side: a table of packets and what becomes of them, the cache's
// replacement and ageing on the alarm queue in virtual time, broadcasts from
// the queue, limits and interface flags.
#include <net/if.h>
#include <syslog.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clib.h"

#include "agent.h"
#include "fakes.h"
#include "testkit.h"

namespace {

using qdp::test::Bytes;

// The interval timer in virtual time; firing runs the agent's alarm.
struct FakeTimer : qdp::AlarmTimer {
    // set records the armed seconds. advance counts them down and calls onAlarm at zero, and the
    // agent can rearm through set.
    void set(unsigned s) override { left = s; }
    timeval remaining() override { return {left, 0}; }
    long left = 0;
};

// One TLV to encode, without the 4-byte header that packet adds.
struct Tlv {
    uint16_t type;
    Bytes value;
};

// The string's bytes with no terminating zero, since each value is delimited by its TLV length
// alone.
Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Six TLVs, device ID first, that the tests show are enough for a packet to be cached. Removing
// the platform TLV makes the packet lack required TLVs.
std::vector<Tlv> sixTlvs(const std::string& id) {
    return {{qdp::kTlvDeviceId, text(id)},
            {qdp::kTlvPortId, text("Port 0")},
            {qdp::kTlvCapabilities, {0, 0, 0, 0x90}},
            {qdp::kTlvSoftwareVersion, text("LOAD1")},
            {qdp::kTlvPlatform, text("VX-3860W")},
            {qdp::kTlvAddresses, {0, 0, 0, 1, 1, 1, 0xcc, 0, 4, 10, 1, 2, 3}}};
}

// A packet with its checksum in place.
Bytes packet(const std::vector<Tlv>& tlvs, uint8_t version = 2, uint8_t ttl = 180) {
    // Version, TTL, then a zero checksum field that the sum below is computed over.
    Bytes p{version, ttl, 0, 0};
    for (const auto& t : tlvs) {
        // Each length counts the 4-byte header, and both type and length are big-endian. For
        // example, a device ID of "A" gives length 5, encoded as the bytes 0 and 5.
        size_t n = 4 + t.value.size();
        p.insert(p.end(), {static_cast<uint8_t>(t.type >> 8), static_cast<uint8_t>(t.type),
                           static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
        p.insert(p.end(), t.value.begin(), t.value.end());
    }
    // Stored low byte first, the order the receive check expects.
    uint16_t sum = qdp::qdpChecksum(p.data(), static_cast<int>(p.size()));
    p[2] = static_cast<uint8_t>(sum);
    p[3] = static_cast<uint8_t>(sum >> 8);
    return p;
}

class Receive : public ::testing::Test {
  protected:
    void SetUp() override {
        openlog("qdpd", LOG_NDELAY, 0);
        // Every packet arrives on the loopback index, so cached entries name "lo" and interface
        // flags are set on it.
        lo = static_cast<int>(if_nametoindex("lo"));
        ASSERT_GT(lo, 0);
    }
    void receive(const Bytes& p) {
        agent.receiveQdpPacket(p.data(), static_cast<int>(p.size()), lo);
    }
    // Virtual seconds pass; the alarm fires when its time comes.
    void advance(int seconds) {
        // The count only moves while the timer is armed. Reaching zero runs the alarm, which may
        // arm the timer again. With the timer unarmed, seconds pass with no effect.
        for (int i = 0; i < seconds; ++i)
            if (timer.left > 0 && --timer.left == 0) agent.onAlarm();
    }

    qdp::test::FakeEnv env;
    qdp::test::FakeLink link;
    qdp::Daemon daemon{env, link};
    FakeTimer timer;
    qdp::Agent agent{daemon, timer};
    int lo = 0;
};

TEST_F(Receive, PacketsAcceptedAndRefused) {
    // The TLVs are taken by value, so each case edits its own copy of six.
    auto with = [](std::vector<Tlv> t, auto change) {
        change(t);
        return t;
    };
    auto six = sixTlvs("A");
    Bytes badSum = packet(six);
    // Flipping one bit of the stored sum's low byte leaves the content valid but the checksum
    // wrong.
    badSum[2] ^= 1;
    // The field is zeroed before summing because the sum covers the whole packet with the field at
    // zero, as in packet().
    auto resum = [](Bytes p) {
        p[2] = p[3] = 0;
        uint16_t s = qdp::qdpChecksum(p.data(), static_cast<int>(p.size()));
        p[2] = static_cast<uint8_t>(s);
        p[3] = static_cast<uint8_t>(s >> 8);
        return p;
    };
    Bytes truncated = packet(six);
    // Bytes 6 and 7 hold the first TLV's length, 5 for "A". Setting the low byte to 255 runs far
    // past the 61 bytes of TLVs, in a 65-byte packet.
    truncated[7] = 0xff;  // device id length runs past the packet
    truncated = resum(truncated);
    Bytes shortTlv = packet(six);
    // A type-9 TLV whose length of 2 is less than its own 4-byte header.
    shortTlv.insert(shortTlv.end(), {0, 9, 0, 2});
    shortTlv = resum(shortTlv);
    // The one-byte packet is reported for its version, so the version check comes before the
    // header-length check. The empty packet has no version byte and gets the length line instead.
    struct Case {
        const char* name;
        Bytes bytes;
        bool cached;
        const char* log;  // "" for none
    } cases[] = {
        {"six TLVs", packet(six), true, ""},
        {"version 253", packet(six, 253), true, ""},
        {"unknown TLV skipped",
         packet(with(six,
                     [](auto& t) {
                         t.push_back({0x99, {1}});
                     })),
         true, ""},
        {"version 254", packet(six, 254), false, " Illegal version (254) in pkt"},
        {"version 255, short", {255}, false, " Illegal version (255) in pkt"},
        {"header", {2, 180, 0}, false, " Header too short (pkt is 3 bytes)"},
        {"empty", {}, false, " Header too short (pkt is 0 bytes)"},
        {"checksum", badSum, false, " Checksum failed (0x"},
        {"ttl", packet(six, 2, 0), false, " TTL of zero, not caching packet"},
        {"no platform", packet(with(six, [](auto& t) { t.erase(t.begin() + 4); })), false,
         " Missing required TLVs"},
        {"capabilities of 6",
         packet(with(six,
                     [](auto& t) {
                         // Two value bytes plus the 4-byte header give the 6 in the log line. The
                         // MTU and short-address cases are sized the same way.
                         t[2].value = {0, 0x90};
                     })),
         false, "  Capabilities TLV wrong size (6)"},
        {"mtu of 6",
         packet(with(six,
                     [](auto& t) {
                         t.push_back({qdp::kTlvMtu, {0, 1}});
                     })),
         false, "  MTU TLV wrong size (6)"},
        {"tlv length past the end", truncated, false, "Invalid TLV length (255)"},
        {"tlv length below 4", shortTlv, false, "Invalid TLV length (2)"},
        {"address protocol past the TLV",
         packet(with(six, [](auto& t) { t[5].value = {0, 0, 0, 1, 1, 9, 0xcc}; })), false,
         "  IDRP prot. too long (9)"},
        {"address past the TLV",
         packet(with(six, [](auto& t) { t[5].value = {0, 0, 0, 1, 1, 1, 0xcc, 0, 4, 10}; })), false,
         "  IDRP addr too long (4)"},
        {"address TLV short",
         packet(with(six,
                     [](auto& t) {
                         t[5].value = {0, 0};
                     })),
         false, "  Address TLV too short (6)"},
    };
    for (const auto& c : cases) {
        // A fresh agent per case keeps an "A" cached by an earlier case from hiding a refusal. All
        // cases share the daemon and the timer.
        qdp::Agent fresh{daemon, timer};
        fresh.receiveQdpPacket(c.bytes.data(), static_cast<int>(c.bytes.size()), lo);
        EXPECT_EQ(c.cached, fresh.neighbour("A") != nullptr) << c.name;
        if (*c.log) {
            // Lines are matched by substring, since some carry changing text such as the checksum
            // after "0x".
            EXPECT_TRUE(testkit::waitForLogContaining(c.log)) << c.name;
        }
    }
}

TEST_F(Receive, CachedTlvsReplacementAndAgeing) {
    auto six = sixTlvs("QVP020000000001");
    // A TTL of 10 makes the entry expire 10 virtual seconds later.
    receive(packet(six, 2, 10));
    qdp::AlarmEntry* first = agent.neighbour("QVP020000000001");
    ASSERT_NE(nullptr, first);
    ASSERT_EQ(6u, vecLen(first->tlvs));
    EXPECT_EQ(0u, first->deviceIdIndex);
    // Cached values are zero-terminated, so the platform at index 4 can be compared as a C string.
    EXPECT_STREQ("VX-3860W", reinterpret_cast<char*>(first->tlvs[4].value));
    EXPECT_STREQ("lo", first->interface);
    EXPECT_EQ(1u, agent.statistics().version2Cached);

    // At 6 seconds the second packet moves the expiry to 16. At 11 the first expiry has passed,
    // yet the entry remains. At 16 it is removed.
    advance(6);
    receive(packet(six, 2, 10));  // replaces the entry and its expiry
    EXPECT_EQ(1, agent.neighbourCount());
    advance(5);  // past the first expiry
    EXPECT_NE(nullptr, agent.neighbour("QVP020000000001"));
    advance(5);
    EXPECT_EQ(nullptr, agent.neighbour("QVP020000000001"));
    EXPECT_EQ(0, agent.neighbourCount());
    EXPECT_TRUE(testkit::waitForLogLine("7 qdpd: qdp_entry_remove()"));

    // Version 1 marks the interface.
    receive(packet(six, 1, 30));
    EXPECT_EQ(qdp::kIfVersion1Seen, agent.interfaceFlags("lo"));
    EXPECT_EQ(1u, agent.statistics().version1Cached);
}

// clib's heap with its allocation number failAt failing.
struct FailingHeap {
    // Only allocate is replaced. The lambda has no captures so that it converts to the table's
    // function pointer, which is why the count and target are static. The failAt-th call returns
    // null and every other call goes to the saved allocator. The destructor restores the table, so
    // the failure lasts only for the object's scope.
    explicit FailingHeap(int n) {
        saved = clibHeapOps;
        made = 0;
        failAt = n;
        clibHeapOps.allocate = [](size_t size, size_t align, size_t offset) -> void* {
            return ++made == failAt ? nullptr : saved.allocate(size, align, offset);
        };
    }
    ~FailingHeap() { clibHeapOps = saved; }
    static inline ClibHeapOps saved;
    static inline int made = 0, failAt = 0;
};

// Memory that runs out at any allocation of a packet's check or caching:
// the packet is dropped with the line of the step that failed, the entry
// cached before stays as it was, and nothing leaks.
TEST_F(Receive, OutOfMemoryAtEachAllocationDropsThePacket) {
    // M is cached first with TTL 30, so each failed attempt with TTL 90 can be seen to leave the
    // old delay in place.
    receive(packet(sixTlvs("M"), 2, 30));
    ASSERT_NE(nullptr, agent.neighbour("M"));
    const Bytes newer = packet(sixTlvs("M"), 2, 90);
    const std::string lines[] = {"2 qdpd:   Out of memory allocating TLV ptr",
                                 "2 qdpd:  Out of memory allocating TLV cache entry"};
    int seen[2] = {testkit::countLogContaining(lines[0]), testkit::countLogContaining(lines[1])};
    int failures[2] = {0, 0};  // while checking, while copying
    // k selects which allocation fails, up to 99. If a receive makes fewer than k allocations,
    // none failed and the loop stops with the packet cached.
    for (int k = 1; k < 100; ++k) {
        const qdp::Statistics before = agent.statistics();
        int made = 0;
        {
            FailingHeap heap(k);
            receive(newer);
            made = FailingHeap::made;
        }
        if (made < k) break;  // nothing failed: the packet is cached
        const std::string mark = "test: allocation " + std::to_string(k) + " failed";
        // The mark goes through syslog and is waited for, so every agent line logged before it has
        // reached the log before the counts are read.
        syslog(LOG_INFO, "%s", mark.c_str());
        ASSERT_TRUE(testkit::waitForLogContaining(mark));
        int step = -1;
        for (int i = 0; i < 2; ++i) {
            int now = testkit::countLogContaining(lines[i]);
            // The failing step is the line whose count rose by exactly one. -1 means neither line
            // rose.
            if (now == seen[i] + 1) step = i;
            seen[i] = now;
        }
        ASSERT_NE(-1, step) << "allocation " << k << ": no out-of-memory line";
        ++failures[step];
        // A failure while checking also counts as a TLV error. A failure while copying only raises
        // outOfMemory.
        EXPECT_EQ(before.tlvErrors + (step == 0 ? 1 : 0), agent.statistics().tlvErrors) << k;
        EXPECT_EQ(before.outOfMemory + 1, agent.statistics().outOfMemory) << k;
        EXPECT_EQ(1, agent.neighbourCount()) << k;
        EXPECT_EQ(30, agent.neighbour("M")->delay) << k;
    }
    EXPECT_GE(failures[0], 1);
    EXPECT_GE(failures[1], 1);
    // The last attempt succeeded, so the entry now carries the newer packet's TTL of 90.
    EXPECT_EQ(90, agent.neighbour("M")->delay);
    EXPECT_EQ(6u, vecLen(agent.neighbour("M")->tlvs));
}

TEST_F(Receive, BroadcastsFromTheQueueAndNeighboursStillAge) {
    // One-shot broadcasts leave no periodic entry behind; the neighbour must
    // still expire after them.
    receive(packet(sixTlvs("B"), 2, 5));
    // After B is cached with TTL 5, the triggered broadcasts put two packets on the link within 2
    // virtual seconds.
    agent.scheduleTriggeredBroadcasts("eth0");
    advance(2);
    EXPECT_EQ(2u, link.sent.size());
    // At 5 seconds B expires, although only one-shot entries were on the queue.
    advance(3);
    EXPECT_EQ(nullptr, agent.neighbour("B"));

    link.sent.clear();
    // Starting schedules the first periodic broadcast one second on, then one every 60 seconds:
    // the count is 1 at 1 second and 2 at 61.
    agent.qdpd_start();
    EXPECT_TRUE(daemon.running);
    advance(1);
    EXPECT_EQ(1u, link.sent.size());
    advance(59);
    EXPECT_EQ(1u, link.sent.size());
    advance(1);
    EXPECT_EQ(2u, link.sent.size());
    // A neighbour whose TTL reaches past the clock's wrap still ages right.
    receive(packet(sixTlvs("C"), 2, 250));
    // From 61 seconds, the 250 seconds until C expires include broadcasts at 121, 181, 241 and
    // 301, taking the count from 2 to 6.
    advance(249);
    EXPECT_NE(nullptr, agent.neighbour("C"));
    advance(1);
    EXPECT_EQ(nullptr, agent.neighbour("C"));
    EXPECT_EQ(6u, link.sent.size());

    // Stopping clears the queue, so the following 120 seconds send nothing.
    agent.qdpdStop();
    EXPECT_FALSE(daemon.running);
    EXPECT_EQ(nullptr, agent.queueHead());
    advance(120);
    EXPECT_EQ(6u, link.sent.size());
}

TEST_F(Receive, NeighbourLimitAndDisabledInterface) {
    // With a limit of 2, the third neighbour is refused and the limit is logged.
    daemon.settings().maxNeighbours = 2;
    for (const char* id : {"N1", "N2", "N3"}) receive(packet(sixTlvs(id)));
    EXPECT_EQ(2, agent.neighbourCount());
    EXPECT_EQ(nullptr, agent.neighbour("N3"));
    EXPECT_TRUE(testkit::waitForLogLine("4 qdpd:  Too many neighbors: 2 !!"));

    // With lo disabled, N4 is not cached even though the limit leaves room.
    agent.setInterfaceFlags("lo", qdp::kIfDisabled);
    daemon.settings().maxNeighbours = 1000;
    receive(packet(sixTlvs("N4")));
    EXPECT_EQ(nullptr, agent.neighbour("N4"));
}

TEST_F(Receive, Diagnostics) {
    Bytes p;
    for (int i = 0; i < 20; ++i) p.push_back(static_cast<uint8_t>(i));
    // The 20 bytes are logged 16 to a line in groups of four, and the remaining 4 go on a second
    // line.
    qdp::dumpPacketToLog(p.data(), static_cast<int>(p.size()));
    EXPECT_TRUE(
        testkit::waitForLogLine("7 qdpd:   00-01-02-03 04-05-06-07 08-09-0a-0b 0c-0d-0e-0f"));
    EXPECT_TRUE(testkit::waitForLogLine("7 qdpd:   10-11-12-13"));
    EXPECT_TRUE(testkit::waitForLogLine("7 qdpd: dumping packet done"));
    // Only the first 8 bytes are passed: the packet header and the first TLV's header.
    qdp::logPacketHeader(packet(sixTlvs("A")).data(), 8);
    EXPECT_TRUE(testkit::waitForLogLine("7 qdpd: Device ID: 0001"));
    FILE* f = tmpfile();
    // dumpHex returns 0 on success. Only its first line is read back: an 8-digit offset, then 16
    // bytes.
    ASSERT_EQ(0, qdp::dumpHex(f, p.data(), 18));
    rewind(f);
    char line[128] = "";
    ASSERT_NE(nullptr, fgets(line, sizeof(line), f));
    EXPECT_STREQ("00000000: 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\n", line);
    fclose(f);
}

}  // namespace
