// WARP: the MKCID an access point's elements give, the cache keeping one
// entry per MKCID in insertion order, references outliving the cache's, and
// the assertion texts of missing arguments.
#include "odstk/warp.h"

#include "keys_fixture.h"

namespace {

using namespace keytest;
using odstk::Bytes;

// A type 3 element with five bytes after its six-byte header.
const Bytes kWarp3 = {221, 9, 0x00, 0xC0, 0xB9, 3, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
// Header only, so it carries no identifier.
const Bytes kWarp3Empty = {221, 4, 0x00, 0xC0, 0xB9, 3};
// Fifteen bytes, which the ACE source accepts; kAceShort drops the last byte and is refused.
const Bytes kAce = {221, 13, 0x00, 0x0B, 0x85, 250, 0x01, 1, 2, 3, 4, 5, 6, 7, 8};
const Bytes kAceShort = {221, 12, 0x00, 0x0B, 0x85, 250, 0x01, 1, 2, 3, 4, 5, 6, 7};
// Differs from kWarp3Empty only in its sixth byte, the type, so neither source reads it.
const Bytes kOther = {221, 4, 0x00, 0xC0, 0xB9, 4};

// Concatenates the elements in the order given, which lets a case put ACE before type 3.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

odstk::IeSet parsed(const Bytes& elements) {
    odstk::IeSet set;
    set.parse(elements.data(), elements.size());
    return set;
}

using Warp = KeyTest;

TEST_F(Warp, MkcidChoice) {
    // In the first case type 3 wins even though ACE comes earlier in the elements; an empty mkcid
    // is expected whenever found is 0.
    struct Case {
        const char* name;
        Bytes elements;
        int found;
        Bytes mkcid;
        const char* line;
    } cases[] = {
        {"type 3 and ACE",
         cat({kAce, kOther, kWarp3}),
         1,
         {0, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE},
         "4 [WARP] Using MKCID:\n [6 bytes]"},
        {"ACE only",
         cat({kOther, kAce}),
         1,
         {2, 1, 2, 3, 4, 5, 6, 7, 8},
         "4 [WARP] Using MobilityGroupIdentifier as MKCID:\n [8 bytes]"},
        {"type 3 without content",
         cat({kWarp3Empty, kAce}),
         1,
         {2, 1, 2, 3, 4, 5, 6, 7, 8},
         "4 [WARP] Using MobilityGroupIdentifier as MKCID:\n [8 bytes]"},
        {"ACE of 14 bytes", kAceShort, 0, {}, "4 [WARP] MKCID not found\n"},
        {"nothing", kOther, 0, {}, "4 [WARP] MKCID not found\n"},
        // An element running past the end is not read.
        {"cut type 3",
         Bytes(kWarp3.begin(), kWarp3.end() - 1),
         0,
         {},
         "4 [WARP] MKCID not found\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        logLines().clear();
        // Preset to two bytes, so an expected empty result proves that the function clears its
        // output.
        Bytes mkcid = {9, 9};
        EXPECT_EQ(odstk::odWarpChooseMkcid(mkcid, parsed(k.elements)), k.found);
        EXPECT_EQ(mkcid, k.mkcid);
        // The type 3 line dumps all six MKCID bytes, while the ACE line dumps only the eight after
        // the leading marker.
        EXPECT_TRUE(logged(k.line));
    }
}

TEST_F(Warp, CacheKeepsOneEntryPerMkcidInInsertionOrder) {
    const uint8_t a[] = {0, 1}, b[] = {2, 7}, pmk1[] = {0x11}, pmk2[] = {0x22, 0x22};
    odstk::odWarpPMKSA* held;
    {
        odstk::odWarpPMKSACache cache;
        auto add = [&](const uint8_t* mkcid, const uint8_t* pmk, uint32_t pmkLength,
                       uint32_t created) {
            auto* p = odstk::odWarpPMKSA::create(mkcid, 2, pmk, pmkLength, created, 60);
            cache.insert(p);
            return p;
        };
        // Two references: the one create gave and the one the cache took.
        held = add(a, pmk1, 1, 100);  // the caller keeps its reference
        EXPECT_EQ(held->refs(), 2u);
        add(b, pmk1, 1, 110)->release();
        add(a, pmk2, 2, 120)->release();  // replaces the first, goes to the end

        EXPECT_EQ(cache.size(), 2u);
        odstk::odWarpPMKSA* first = cache.first();
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->mkcid(), Bytes(b, b + 2));
        odstk::odWarpPMKSA* second = odstk::odWarpPMKSACache::next(first);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(second->mkcid(), Bytes(a, a + 2));
        EXPECT_EQ(second->pmk(), Bytes(pmk2, pmk2 + 2));
        EXPECT_EQ(second->created(), 120u);
        EXPECT_EQ(odstk::odWarpPMKSACache::next(second), nullptr);
        // find returns the cache's entry for that MKCID, the replacement.
        EXPECT_EQ(cache.find(Bytes(a, a + 2)), second);
        // The replaced entry lives on for its holder, out of the cache.
        EXPECT_EQ(held->refs(), 1u);
        cache.insert(second);  // already there: no second reference
        EXPECT_EQ(second->refs(), 1u);
    }
    // held outlived the cache: the cache's destructor dropped only its own references.
    EXPECT_EQ(held->pmk(), Bytes(pmk1, pmk1 + 1));
    held->release();
}

TEST_F(Warp, UpdateElementCachesThePmkUnderTheMkcid) {
    Host host;
    odstk::FhkmContext c{true, &host};
    const Bytes pmk(32, 0x5a);
    c.pmk.assign(pmk.data(), pmk.size());
    Bytes update(26, 0);
    update[0] = 221, update[1] = 24, update[2] = 0x00, update[3] = 0xC0, update[4] = 0xB9;
    update[5] = 5;
    update[22] = 0x00, update[23] = 0x01, update[24] = 0x51, update[25] = 0x80;  // 86400 s

    odstk::odWarpPMKSACache cache;
    // The context has no AP elements yet, so no MKCID can be chosen.
    odstk::odWarpHandleUpdate(cache, c, update, 1000);  // no MKCID source yet
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_TRUE(logged("3 [WARP] Received WARP Update element in handshake\n"));
    EXPECT_TRUE(logged("4 WARP Update element:\n [26 bytes]"));
    EXPECT_FALSE(logged("3 [WARP] WARP PMKSA added to cache\n"));

    FhkmSetApElements(c, kAce.data(), uint32_t(kAce.size()));
    odstk::odWarpHandleUpdate(cache, c, Bytes(update.begin(), update.end() - 1), 1000);
    EXPECT_EQ(cache.size(), 0u);  // too short to carry a lifetime
    odstk::odWarpHandleUpdate(cache, c, update, 1000);
    ASSERT_EQ(cache.size(), 1u);
    EXPECT_TRUE(logged("3 [WARP] WARP PMKSA added to cache\n"));
    const odstk::odWarpPMKSA* p = cache.first();
    EXPECT_EQ(p->mkcid(), (Bytes{2, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(p->pmk(), pmk);
    EXPECT_EQ(p->created(), 1000u);
    EXPECT_EQ(p->lifetime(), 86400u);
    // Only the cache's reference remains, because odWarpHandleUpdate released its own after
    // inserting.
    EXPECT_EQ(p->refs(), 1u);
}

TEST(WarpDeathTest, MissingArgumentsAreProgrammingErrors) {
    // The threadsafe style re-runs the test binary in the child process, so the death checks work
    // when other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const uint8_t b[1] = {1};
    // The expected text is the format that odAssertFailed writes to stderr.
    EXPECT_DEATH(odstk::odWarpPMKSA::create(nullptr, 1, b, 1, 0, 0),
                 "ASSERTION FAILED at odSupp/common/odWarpPMKSACache:183:\npMKCID != NULL\n");
    EXPECT_DEATH(odstk::odWarpPMKSA::create(b, 1, nullptr, 1, 0, 0),
                 "ASSERTION FAILED at odSupp/common/odWarpPMKSACache:185:\npPMK != NULL\n");
    odstk::odWarpPMKSACache cache;
    EXPECT_DEATH(cache.insert(nullptr),
                 "ASSERTION FAILED at odSupp/common/odWarpPMKSACache:192:\np != NULL\n");
}

}  // namespace
