// Vectors and hash tables: growth and zeroing, the resize thresholds, and a
// table checked against std::unordered_map through inserts, replacements and
// removals, with bucket collisions forced.
#include <gtest/gtest.h>
#include <malloc.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <unordered_map>

#include "clib.h"

namespace {

TEST(Vec, GrowsKeepsContentsZeroesTheRestAndKeepsItsHeader) {
    struct Hdr {
        uint32_t a, b;
    };
    // The arguments are elements added, total data bytes, user header bytes and alignment. This
    // makes three zeroed uint32_t elements after an 8-byte header, with the data 8-aligned.
    auto* v = static_cast<uint32_t*>(_vec_resize(nullptr, 3, 3 * 4, sizeof(Hdr), 8));
    ASSERT_EQ(3u, vecLen(v));
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(v) % 8);
    EXPECT_EQ((std::vector<uint32_t>{0, 0, 0}), std::vector<uint32_t>(v, v + 3));
    // The user header travels with the vector and must come through every move below.
    static_cast<Hdr*>(vecUserHeader(v, sizeof(Hdr)))->a = 77;
    for (int i = 0; i < 3; ++i) v[i] = 100 + i;
    // Two hundred rounds of five take the vector from 3 to 1003 elements.
    for (int round = 0; round < 200; ++round) {
        uint32_t n = vecLen(v);
        // The byte count is the new total, (n + 5) * 4, not the increment.
        v = static_cast<uint32_t*>(_vec_resize(v, 5, (n + 5) * 4, sizeof(Hdr), 8));
        ASSERT_EQ(n + 5, vecLen(v));
        // Every newly added slot must read zero, even after the vector moves.
        for (uint32_t i = n; i < n + 5; ++i) ASSERT_EQ(0u, v[i]) << i;
        for (uint32_t i = n; i < n + 5; ++i) v[i] = i;
        // Capacity may run ahead of use but never behind it.
        ASSERT_GE(vecCapacityBytes(v, sizeof(Hdr), 8), vecLen(v) * 4u);
    }
    EXPECT_EQ(100u, v[0]);
    EXPECT_EQ(102u, v[2]);
    EXPECT_EQ(77u, static_cast<Hdr*>(vecUserHeader(v, sizeof(Hdr)))->a);
    // The raw free gets the same header size and alignment the vector was made with.
    vecFreeRaw(v, sizeof(Hdr), 8);

    uint8_t* s = vecFromString("abcdef");
    // Removes two elements starting at index 1, so "abcdef" loses "bc".
    vecDelete(s, 2, 1);
    EXPECT_EQ("adef", std::string(reinterpret_cast<char*>(s), vecLen(s)));
    // A null pointer counts as an empty vector.
    EXPECT_EQ(0u, vecLen(static_cast<uint8_t*>(nullptr)));
    vecFree(s);
}

TEST(VecDeathTest, FailedAllocationAbortsWithTheReport) {
    // The allocator is replaced inside the death statement, so only the dying process sees the
    // change.
    EXPECT_DEATH(
        {
            // Small blocks still come (the report itself needs one).
            clibHeapOps.allocate = [](size_t size, size_t align, size_t) -> void* {
                // Only requests over 1 << 30 bytes fail; smaller ones are served at an alignment
                // of at least 16.
                return size > (size_t{1} << 30) ? nullptr : memalign(align < 16 ? 16 : align, size);
            };
            _vec_resize(nullptr, 2, size_t{1} << 30, 0, 0);
        },
        "_vec_resize:62: vec_resize fails, length increment 2, data bytes 1073741824, alignment 0");
}

// The checked forms hand a failed allocation back: the vector keeps its
// count and contents, and a new one is not made.
TEST(Vec, CheckedAppendLeavesTheVectorWhenMemoryRunsOut) {
    uint8_t* v = vecFromString("abc");
    const std::string big(4096, 'x');
    // The whole ops struct is saved and restored, so later tests get the real allocator back.
    const ClibHeapOps saved = clibHeapOps;
    clibHeapOps.allocate = [](size_t, size_t, size_t) -> void* { return nullptr; };
    // The failed append returns nullptr, but v itself is left as it was.
    EXPECT_EQ(nullptr, vecTryAdd(v, reinterpret_cast<const uint8_t*>(big.data()), big.size()));
    // Starting from null, a failed append makes no vector.
    EXPECT_EQ(nullptr, vecTryAdd1(static_cast<uint32_t*>(nullptr), 7u));
    clibHeapOps = saved;
    EXPECT_EQ("abc", std::string(reinterpret_cast<char*>(v), vecLen(v)));

    // The same 4096-byte append succeeds once allocation works again. The result may have moved,
    // so v is reassigned.
    v = vecTryAdd(v, reinterpret_cast<const uint8_t*>(big.data()), big.size());
    ASSERT_NE(nullptr, v);
    EXPECT_EQ("abc" + big, std::string(reinterpret_cast<char*>(v), vecLen(v)));
    vecFree(v);
}

TEST(Hash, GrowsPastThreeQuartersAndShrinksOnlyAboveThirtyTwo) {
    // A request for 10 still gets 32 slots.
    void* h = hashCreate(10, nullptr);
    EXPECT_EQ(32u, hashCapacity(h));
    // 24 keys are exactly three quarters of 32 and fit; the 25th doubles the table to 64. &k
    // passes a one-word value equal to the key.
    for (uword k = 1; k <= 24; ++k) h = hashSet(h, k, &k, nullptr);
    EXPECT_EQ(32u, hashCapacity(h));
    uword k = 25;
    h = hashSet(h, k, &k, nullptr);
    EXPECT_EQ(64u, hashCapacity(h));
    for (k = 1; k <= 25; ++k) ASSERT_EQ(k, *hashGet(h, k));
    hashFree(h);

    // A request for 100 is given 128.
    h = hashCreate(100, nullptr);
    ASSERT_EQ(128u, hashCapacity(h));
    for (k = 1; k <= 34; ++k) h = hashSet(h, k, &k, nullptr);
    // Shrinking needs capacity above 4 * count + 4. With 33 left that is 136 and with 31 left it
    // is 128; 128 is above neither, so the size holds.
    h = hashUnset(h, 34, nullptr);  // 33 left
    EXPECT_EQ(128u, hashCapacity(h));
    h = hashUnset(hashUnset(h, 33, nullptr), 32, nullptr);  // 31 left
    EXPECT_EQ(128u, hashCapacity(h));
    hashFree(h);

    h = hashCreate(256, nullptr);
    for (k = 1; k <= 64; ++k) h = hashSet(h, k, &k, nullptr);
    ASSERT_EQ(256u, hashCapacity(h));
    h = hashUnset(h, 64, nullptr);  // 63: 256 is not above 4 * 63 + 4
    EXPECT_EQ(256u, hashCapacity(h));
    h = hashUnset(h, 63, nullptr);  // 62: 252 < 256
    EXPECT_EQ(128u, hashCapacity(h));
    // Every remaining key comes through the halving with its value.
    for (k = 1; k <= 62; ++k) ASSERT_EQ(k, *hashGet(h, k));

    // A fixed-size table of key-and-one-value pairs stays at 32 slots while holding 100 keys.
    HashHeader fixed{};
    fixed.flags = HASH_FLAG_FIXED_SIZE;
    fixed.log2PairWords = 1;
    void* f = hashCreate(0, &fixed);
    for (k = 1; k <= 100; ++k) f = hashSet(f, k, &k, nullptr);
    EXPECT_EQ(32u, hashCapacity(f));
    EXPECT_EQ(100u, hashElts(f));
    hashFree(f);
    hashFree(h);
}

// Gives every key the same sum, so all keys collide.
uword collide(void*, uword) {
    return 7;
}

// log2PairWords makes each pair 2^n words, one key plus value words; collisions swaps in collide
// as the key sum.
struct Shape {
    const char* name;
    uint32_t log2PairWords;
    bool collisions;
};

class HashModel : public ::testing::TestWithParam<Shape> {};

// Random operations against a reference map; every lookup, the count and a
// full iteration agree after each step.
TEST_P(HashModel, AgreesWithAReferenceMap) {
    const Shape shape = GetParam();
    HashHeader tmpl{};
    tmpl.log2PairWords = shape.log2PairWords;
    if (shape.collisions) tmpl.keySum = reinterpret_cast<uword>(collide);
    // 0 for key-only tables, 1 for pairs, 3 for wide pairs.
    const uword valueWords = (uword{1} << shape.log2PairWords) - 1;
    void* h = hashCreate(0, &tmpl);
    std::map<uword, uword> ref;
    std::mt19937 rng(42);
    for (int step = 0; step < 3000; ++step) {
        uword key = rng() % 150;
        // Always three words, enough for the widest pair; only value[0] is tracked in ref.
        uword value[3] = {rng(), rng(), rng()};
        // Two steps in three set and one unsets, with keys drawn from 150.
        if (rng() % 3) {
            uword old[3] = {};
            bool had = ref.count(key);
            h = hashSet(h, key, value, old);
            // Old values are compared only when the key existed and the table has value words.
            if (had && valueWords) {
                ASSERT_EQ(ref[key], old[0]);
            }
            ref[key] = value[0];
        } else {
            uword old[3] = {};
            bool had = ref.count(key);
            h = hashUnset(h, key, old);
            if (had && valueWords) {
                ASSERT_EQ(ref[key], old[0]);
            }
            ref.erase(key);
        }
        ASSERT_EQ(ref.size(), hashElts(h));
        // The full check runs at steps 0, 97, 194 and so on.
        if (step % 97) continue;
        for (uword k = 0; k < 150; ++k) {
            HashPair* p = hashGetPair(h, k);
            ASSERT_EQ(ref.count(k) == 1, p != nullptr) << k;
            if (p && valueWords) {
                ASSERT_EQ(ref[k], p->value[0]);
            }
        }
        std::set<uword> seen;
        uword it = 0;
        while (HashPair* p = hashNext(h, &it)) ASSERT_TRUE(seen.insert(p->key).second);
        ASSERT_EQ(0u, it);
        ASSERT_EQ(ref.size(), seen.size());
    }
    // The copy is checked only after the original has been freed.
    void* copy = hashDuplicate(h);
    hashFree(h);
    for (auto& [k, v] : ref) {
        ASSERT_NE(nullptr, hashGetPair(copy, k));
        if (valueWords) {
            ASSERT_EQ(v, *hashGet(copy, k));
        }
    }
    hashFree(copy);
}

INSTANTIATE_TEST_SUITE_P(Shapes, HashModel,
                         ::testing::Values(Shape{"Pairs", 1, false}, Shape{"Keys", 0, false},
                                           Shape{"WidePairs", 2, false},
                                           Shape{"PairsColliding", 1, true},
                                           Shape{"KeysColliding", 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Hash, VectorKeysMatchByContentAndStatsFormat) {
    HashHeader tmpl{};
    tmpl.log2PairWords = 1;
    // Keys are vector pointers, and the sum and equality functions look at the bytes, so a
    // separate vector with the same text finds the entry.
    tmpl.keySum = reinterpret_cast<uword>(hashVectorKeySum);
    tmpl.keyEqual = reinterpret_cast<uword>(hashVectorKeyEqual);
    void* h = hashCreate(0, &tmpl);
    uint8_t* a = vecFromString("QVP000102030405");
    uword one = 1;
    h = hashSet(h, reinterpret_cast<uword>(a), &one, nullptr);
    uint8_t* probe = vecFromString("QVP000102030405");
    uint8_t* other = vecFromString("QVP000102030406");
    ASSERT_NE(nullptr, hashGet(h, reinterpret_cast<uword>(probe)));
    EXPECT_EQ(nullptr, hashGet(h, reinterpret_cast<uword>(other)));
    // Different contents, and the same contents under seeds 0 and 1, must give different sums in
    // these cases.
    EXPECT_NE(hashBytes(probe, vecLen(probe), 0), hashBytes(other, vecLen(other), 0));
    EXPECT_NE(hashBytes(probe, vecLen(probe), 0), hashBytes(probe, vecLen(probe), 1));

    // One element in 32 slots, so .968 and .031 are 31/32 and 1/32 cut to three places.
    uint8_t* s = clibFormat(nullptr, "%U", hashFormatStats, h, 1);
    std::string text(reinterpret_cast<char*>(s), vecLen(s));
    EXPECT_NE(std::string::npos, text.find(", 1 elts, capacity 32, ")) << text;
    EXPECT_NE(std::string::npos, text.find("\n  profile 0: .968 1: .031\n")) << text;
    EXPECT_NE(std::string::npos, text.find("  lookup # of compares: 1: 1.000\n")) << text;
    for (uint8_t* v : {a, probe, other, s}) vecFree(v);
    hashFree(h);
}

// Owners free each key as the walk hands it out (the table is freed after).
TEST(Hash, WalkSurvivesFreeingTheKeysItHandedOut) {
    HashHeader tmpl{};
    tmpl.log2PairWords = 1;
    tmpl.keySum = reinterpret_cast<uword>(hashVectorKeySum);
    tmpl.keyEqual = reinterpret_cast<uword>(hashVectorKeyEqual);
    void* h = hashCreate(0, &tmpl);
    // 200 vector keys, each allocated here and owned by the test.
    for (int i = 0; i < 200; ++i) {
        uword v = static_cast<uword>(i);
        h = hashSet(h, reinterpret_cast<uword>(vecFromString(std::to_string(i).c_str())), &v,
                    nullptr);
    }
    std::set<uword> values;
    uword it = 0;
    while (HashPair* p = hashNext(h, &it)) {
        values.insert(p->value[0]);
        // Each key is freed right after hashNext returns it, before the walk moves on. All 200
        // values must still come out, and the cursor must end at 0.
        vecFree(reinterpret_cast<uint8_t*>(p->key));
    }
    EXPECT_EQ(0u, it);
    EXPECT_EQ(200u, values.size());
    hashFree(h);
}

}  // namespace
