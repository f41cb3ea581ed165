// Hash tables of word pairs: a vector of buckets behind a header and a bitmap
// that tells inline buckets (one pair) from indirect ones (a pair array).
#include <algorithm>
#include <cstring>

#include "clib.h"

namespace {

// The smallest bucket count. Every count is a power of two, so bucketIndex can mask instead of
// dividing.
constexpr uword kMinBuckets = 32;
// An indirect bucket of multi-word pairs keeps its pair count in the low 27 bits of its second
// word, and the log2 of its capacity above them.
constexpr uint32_t kCountBits = 27;
constexpr uword kCountMask = (uword{1} << kCountBits) - 1;

// One bitmap bit per bucket, 64 to a word, so 100 buckets need 2 words.
size_t bitmapWords(uword buckets) {
    return (buckets + 63) / 64;
}
size_t headerBytes(uword buckets) {
    // Pad so that header + count keeps the buckets word aligned.
    size_t raw = sizeof(HashHeader) + bitmapWords(buckets) * sizeof(uword);
    // Rounds raw + 4 up to a multiple of 8, then takes the 4 back. For example, a raw size of 40
    // gives 44, and the 4 bytes after it end on 48.
    return (raw + 4 + 7) / 8 * 8 - 4;
}
// The bitmap follows the header directly. A set bit marks a bucket whose own words hold its single
// pair.
uword* bitmapOf(void* t) {
    return reinterpret_cast<uword*>(hashHeader(t) + 1);
}
bool isInline(void* t, uword b) {
    return (bitmapOf(t)[b / 64] >> (b % 64)) & 1;
}
void setInline(void* t, uword b, bool on) {
    uword bit = uword{1} << (b % 64);
    if (on)
        bitmapOf(t)[b / 64] |= bit;
    else
        bitmapOf(t)[b / 64] &= ~bit;
}

// The number of words per pair: the key, then pairWords - 1 value words. With one word the table
// holds keys only.
uword pairWords(void* t) {
    return uword{1} << hashHeader(t)->log2PairWords;
}
// Each bucket is pairWords wide, so bucket b starts at word b * pairWords.
uword* bucketAt(void* t, uword b) {
    return static_cast<uword*>(t) + b * pairWords(t);
}

// keySum is either one of the HASH_KEY_* selectors or a function pointer stored as a word. The
// pointer kinds hash the word the key points to, not the key itself.
uword keySumOf(void* t, uword key) {
    uword sel = hashHeader(t)->keySum;
    if (sel == HASH_KEY_WORD) return hashWord(key);
    if (sel == HASH_KEY_POINTER || sel == HASH_KEY_POINTER2)
        return hashWord(*reinterpret_cast<uword*>(key));
    return reinterpret_cast<HashKeySumFn>(sel)(t, key);
}
// Uses the same selector scheme as keySumOf; pointer keys compare the words they point to.
bool keyEqualOf(void* t, uword a, uword b) {
    uword sel = hashHeader(t)->keyEqual;
    if (sel == HASH_KEY_WORD) return a == b;
    if (sel == HASH_KEY_POINTER || sel == HASH_KEY_POINTER2)
        return *reinterpret_cast<uword*>(a) == *reinterpret_cast<uword*>(b);
    return reinterpret_cast<HashKeyEqualFn>(sel)(t, a, b) != 0;
}

// The pairs of one bucket as an array and a count.
struct Slot {
    uword* pairs;
    uword count;
};
// An inline bucket is its own one-pair array. A one-word bucket has no room for a count, so its
// indirect pairs live in a vector that carries its own length. Wider buckets hold an array pointer
// in word 0 and the count in word 1. addPair treats a non-inline bucket with count 0 as empty.
Slot slotOf(void* t, uword b) {
    uword* bucket = bucketAt(t, b);
    if (isInline(t, b)) return {bucket, 1};
    if (pairWords(t) == 1) {
        uword* v = reinterpret_cast<uword*>(bucket[0]);
        return {v, vecLen(v)};
    }
    return {reinterpret_cast<uword*>(bucket[0]), bucket[1] & kCountMask};
}

// Masks with the bucket count minus 1, which is valid because the count is a power of two; a sum
// of 0x1234 with 32 buckets lands in bucket 20.
uword bucketIndex(void* t, uword key) {
    return keySumOf(t, key) & (vecLen(t) - 1);
}

// Inline buckets own no storage. Key-only tables free a vector, and wider ones free a heap array
// through clibHeapOps.
void freeIndirect(void* t, uword b) {
    if (isInline(t, b)) return;
    uword* bucket = bucketAt(t, b);
    if (pairWords(t) == 1)
        vecFree(reinterpret_cast<uword*>(bucket[0]));
    else if (bucket[0])
        clibHeapOps.free(reinterpret_cast<void*>(bucket[0]));
}

// Adds a pair known to be absent; no resizing.
void addPair(void* t, uword key, const uword* value) {
    uword pw = pairWords(t);
    uword b = bucketIndex(t, key);
    uword* bucket = bucketAt(t, b);
    // fresh builds the new pair with the key first and zero values when value is null. Its 64
    // words bound pairs to 64 words.
    uword fresh[64] = {key};
    if (value && pw > 1) std::memcpy(fresh + 1, value, (pw - 1) * sizeof(uword));
    Slot s = slotOf(t, b);
    // An empty bucket takes the pair inline. Every other case leaves the bucket indirect with at
    // least two pairs, a rule hashUnset also keeps.
    if (!isInline(t, b) && s.count == 0) {
        std::memcpy(bucket, fresh, pw * sizeof(uword));
        setInline(t, b, true);
    } else if (pw == 1) {
        uword* v = nullptr;
        if (isInline(t, b)) {
            v = vecAdd1(v, bucket[0]);
            setInline(t, b, false);
        } else {
            v = reinterpret_cast<uword*>(bucket[0]);
        }
        v = vecAdd1(v, key);
        bucket[0] = reinterpret_cast<uword>(v);
    } else if (isInline(t, b)) {
        auto* pairs = static_cast<uword*>(clibHeapOps.allocate(2 * pw * sizeof(uword), 16, 0));
        if (!pairs) clibError(CLIB_ERROR_ABORT, "hashSet", 0, "out of memory");
        std::memcpy(pairs, bucket, pw * sizeof(uword));
        std::memcpy(pairs + pw, fresh, pw * sizeof(uword));
        std::memset(bucket, 0, pw * sizeof(uword));
        bucket[0] = reinterpret_cast<uword>(pairs);
        bucket[1] = (uword{1} << kCountBits) | 2;
        setInline(t, b, false);
    } else {
        uword log2cap = bucket[1] >> kCountBits;
        uword count = bucket[1] & kCountMask;
        auto* pairs = reinterpret_cast<uword*>(bucket[0]);
        // A full array doubles before the append: capacity 4 with count 4 moves to 8 pairs.
        if (count == (uword{1} << log2cap)) {
            ++log2cap;
            pairs = static_cast<uword*>(
                clibHeapOps.reallocate(pairs, (uword{1} << log2cap) * pw * sizeof(uword)));
            if (!pairs) clibError(CLIB_ERROR_ABORT, "hashSet", 0, "out of memory");
        }
        std::memcpy(pairs + count * pw, fresh, pw * sizeof(uword));
        bucket[0] = reinterpret_cast<uword>(pairs);
        bucket[1] = (log2cap << kCountBits) | (count + 1);
    }
    hashHeader(t)->elts++;
}

// Returns the pair itself, key word first, so hashGetPair and hashGet share this search. bucketOut
// and indexOut let hashUnset remove the pair it found. A null table has no pairs.
uword* findPair(void* t, uword key, uword* bucketOut, uword* indexOut) {
    if (!t) return nullptr;
    uword b = bucketIndex(t, key);
    Slot s = slotOf(t, b);
    uword pw = pairWords(t);
    for (uword i = 0; i < s.count; ++i) {
        uword* p = s.pairs + i * pw;
        if (keyEqualOf(t, p[0], key)) {
            if (bucketOut) *bucketOut = b;
            if (indexOut) *indexOut = i;
            return p;
        }
    }
    return nullptr;
}

// Rounds up to a power of two no smaller than 32; for example, 100 gives 128.
uword nextPowerOfTwo(uword n) {
    uword p = kMinBuckets;
    while (p < n) p <<= 1;
    return p;
}

}  // namespace

// The header sits before the buckets, at an offset that depends on the bucket count, so it is
// computed from the table's current length.
HashHeader* hashHeader(void* table) {
    return static_cast<HashHeader*>(vecUserHeader(table, headerBytes(vecLen(table))));
}

// Copies settings such as the key functions, flags and pair width from tmpl but always starts
// empty. With no template, pairs are two words: a key and one value.
void* hashCreate(uword elements, const HashHeader* tmpl) {
    uword buckets = nextPowerOfTwo(elements);
    HashHeader h{};
    if (tmpl)
        h = *tmpl;
    else
        h.log2PairWords = 1;
    h.elts = 0;
    size_t hb = headerBytes(buckets);
    uword pw = uword{1} << h.log2PairWords;
    void* t = _vec_resize(nullptr, static_cast<int64_t>(buckets), buckets * pw * sizeof(uword), hb,
                          sizeof(uword));
    *hashHeader(t) = h;
    return t;
}

// Callers must keep the returned table, which is created when null and replaced when it grows. For
// a key already present, the old value words are copied out first, then replaced, or zeroed when
// value is null; a key-only table changes nothing.
void* hashSet(void* table, uword key, const uword* value, uword* oldValue) {
    if (!table) table = hashCreate(0, nullptr);
    uword pw = pairWords(table);
    if (uword* p = findPair(table, key, nullptr, nullptr)) {
        if (pw > 1) {
            if (oldValue) std::memcpy(oldValue, p + 1, (pw - 1) * sizeof(uword));
            if (value)
                std::memcpy(p + 1, value, (pw - 1) * sizeof(uword));
            else
                std::memset(p + 1, 0, (pw - 1) * sizeof(uword));
        }
        return table;
    }
    // before counts the pairs prior to the add. With 32 buckets, before 23 gives 96 > 96, which is
    // false; before 24 gives 100 > 96, so adding the 25th key doubles the table to 64.
    uword before = hashElts(table);
    addPair(table, key, value);
    // Double when the table would be more than three quarters full.
    if (!(hashHeader(table)->flags & HASH_FLAG_FIXED_SIZE) && 4 * before + 4 > 3 * vecLen(table))
        table = hashResize(table, vecLen(table) * 2);
    return table;
}

HashPair* hashGetPair(void* table, uword key) {
    return reinterpret_cast<HashPair*>(findPair(table, key, nullptr, nullptr));
}

// Points at the value words after the key. Like any pointer into the table, it lasts only until
// the next hashSet or hashUnset, since these can move pairs.
uword* hashGet(void* table, uword key) {
    uword* p = findPair(table, key, nullptr, nullptr);
    return p ? p + 1 : nullptr;
}

// A missing key leaves the table and oldValue untouched.
void* hashUnset(void* table, uword key, uword* oldValue) {
    uword b = 0, i = 0;
    uword* p = findPair(table, key, &b, &i);
    if (!p) return table;
    uword pw = pairWords(table);
    if (oldValue && pw > 1) std::memcpy(oldValue, p + 1, (pw - 1) * sizeof(uword));
    uword* bucket = bucketAt(table, b);
    // An inline bucket becomes empty: its words are zeroed and its bit is cleared.
    if (isInline(table, b)) {
        std::memset(bucket, 0, pw * sizeof(uword));
        setInline(table, b, false);
    } else {
        // Later pairs shift down one place to keep the array dense. The count lives in the vector
        // header for key-only tables and in word 1 otherwise.
        Slot s = slotOf(table, b);
        std::memmove(s.pairs + i * pw, s.pairs + (i + 1) * pw,
                     (s.count - i - 1) * pw * sizeof(uword));
        uword left = s.count - 1;
        if (pw == 1)
            vecHeaderOf(s.pairs)->len = static_cast<uint32_t>(left);
        else
            bucket[1] = (bucket[1] & ~kCountMask) | left;
        // The last remaining pair is copied out before the array is freed, then written into the
        // bucket's own words, which overwrites the old pointer and count.
        if (left == 1) {
            // One pair left: back to inline.
            uword last[64];
            std::memcpy(last, s.pairs, pw * sizeof(uword));
            freeIndirect(table, b);
            std::memcpy(bucket, last, pw * sizeof(uword));
            setInline(table, b, true);
        }
    }
    hashHeader(table)->elts--;
    // Halves the table when it is under a quarter full and holds more than 32 elements: 256
    // buckets go to 128 once elts drops to 62 (252 < 256).
    uword elts = hashElts(table);
    if (!(hashHeader(table)->flags & HASH_FLAG_NO_SHRINK) && elts > 32 &&
        4 * elts + 4 < vecLen(table))
        table = hashResize(table, vecLen(table) / 2);
    return table;
}

namespace {

// The pair at or after bucket b, index i, or null.
uword* pairFrom(void* table, uword b, uword i) {
    // Later buckets are searched from index 0. The result is null past the last bucket.
    for (; b < vecLen(table); ++b, i = 0) {
        Slot s = slotOf(table, b);
        if (i < s.count) return s.pairs + i * pairWords(table);
    }
    return nullptr;
}

}  // namespace

// The iterator is 0 before the first pair, then the address of the pair the
// next call returns (kIterEnd after the last): an address fits a word on
// every processor, where a bucket number and an index packed together do not
// fit 32 bits.  Only the key of a pair not yet returned is read, so callers
// may free the keys they have been given.
HashPair* hashNext(void* table, uword* iterator) {
    constexpr uword kIterEnd = 1;  // no pair is at an odd address
    uword* pair = nullptr;
    if (table != nullptr && *iterator == 0) pair = pairFrom(table, 0, 0);
    if (table != nullptr && *iterator > kIterEnd) pair = reinterpret_cast<uword*>(*iterator);
    // A call after the last pair resets the iterator to 0, so the same variable can start a new
    // pass.
    if (pair == nullptr) {
        *iterator = 0;
        return nullptr;
    }
    // The pair's bucket is found again by hashing its key, and its index from its offset into that
    // bucket's array. The next pair's address is stored now, so the table must not change between
    // calls.
    const uword b = bucketIndex(table, pair[0]);
    const uword i = static_cast<uword>(pair - slotOf(table, b).pairs) / pairWords(table);
    uword* next = pairFrom(table, b, i + 1);
    *iterator = next ? reinterpret_cast<uword>(next) : kIterEnd;
    return reinterpret_cast<HashPair*>(pair);
}

// Rehashes every pair into a new table with the old settings; the bucket count is rounded up to a
// power of two no smaller than 32. The old table is freed, so only the returned one stays valid.
void* hashResize(void* table, uword buckets) {
    void* fresh = hashCreate(buckets, hashHeader(table));
    uword it = 0;
    while (HashPair* p = hashNext(table, &it)) addPair(fresh, p->key, p->value);
    hashFree(table);
    return fresh;
}

// Keeps the same bucket count and settings. Key and value words are copied as they are, so pointer
// keys share what they point to.
void* hashDuplicate(void* table) {
    if (!table) return nullptr;
    void* copy = hashCreate(vecLen(table), hashHeader(table));
    uword it = 0;
    while (HashPair* p = hashNext(table, &it)) addPair(copy, p->key, p->value);
    return copy;
}

// Frees each bucket's indirect storage before freeing the table itself.
void hashFree(void* table) {
    if (!table) return;
    for (uword b = 0; b < vecLen(table); ++b) freeIndirect(table, b);
    vecFreeRaw(table, headerBytes(vecLen(table)), sizeof(uword));
}

// Bob Jenkins' lookup2.
#define CLIB_MIX(a, b, c) \
    do {                  \
        a -= b;           \
        a -= c;           \
        a ^= (c >> 13);   \
        b -= c;           \
        b -= a;           \
        b ^= (a << 8);    \
        c -= a;           \
        c -= b;           \
        c ^= (b >> 13);   \
        a -= b;           \
        a -= c;           \
        a ^= (c >> 12);   \
        b -= c;           \
        b -= a;           \
        b ^= (a << 16);   \
        c -= a;           \
        c -= b;           \
        c ^= (b >> 5);    \
        a -= b;           \
        a -= c;           \
        a ^= (c >> 3);    \
        b -= c;           \
        b -= a;           \
        b ^= (a << 10);   \
        c -= a;           \
        c -= b;           \
        c ^= (b >> 15);   \
    } while (0)

// Reads 12-byte blocks as three little-endian 32-bit words on any host and mixes after each block.
// c also takes the total length, and the 0 to 11 bytes left over fall through the switch into a, b
// and c. For example, a 14-byte key takes one block, then case 2 adds its last two bytes to a.
uint32_t hashBytes(const void* bytes, uword length, uint32_t seed) {
    const auto* k = static_cast<const uint8_t*>(bytes);
    uint32_t a = 0x9e3779b9u, b = 0x9e3779b9u, c = seed;
    uword len = length;
    auto w = [](const uint8_t* p) {
        return p[0] + (uint32_t{p[1]} << 8) + (uint32_t{p[2]} << 16) + (uint32_t{p[3]} << 24);
    };
    while (len >= 12) {
        a += w(k);
        b += w(k + 4);
        c += w(k + 8);
        CLIB_MIX(a, b, c);
        k += 12;
        len -= 12;
    }
    c += static_cast<uint32_t>(length);
    switch (len) {
        case 11:
            c += uint32_t{k[10]} << 24;
            [[fallthrough]];
        case 10:
            c += uint32_t{k[9]} << 16;
            [[fallthrough]];
        case 9:
            c += uint32_t{k[8]} << 8;
            [[fallthrough]];
        case 8:
            b += uint32_t{k[7]} << 24;
            [[fallthrough]];
        case 7:
            b += uint32_t{k[6]} << 16;
            [[fallthrough]];
        case 6:
            b += uint32_t{k[5]} << 8;
            [[fallthrough]];
        case 5:
            b += k[4];
            [[fallthrough]];
        case 4:
            a += uint32_t{k[3]} << 24;
            [[fallthrough]];
        case 3:
            a += uint32_t{k[2]} << 16;
            [[fallthrough]];
        case 2:
            a += uint32_t{k[1]} << 8;
            [[fallthrough]];
        case 1:
            a += k[0];
            break;
        default:
            break;
    }
    CLIB_MIX(a, b, c);
    return c;
}

uword hashWord(uword word) {
    // The high 32 bits go into a and the low 32 into c, so every bit of a 64-bit word affects the
    // result, which is c's 32 bits.
    uint32_t a = 0x9e3779b9u + static_cast<uint32_t>(static_cast<uint64_t>(word) >> 32);
    uint32_t b = 0x9e3779b9u;
    uint32_t c = static_cast<uint32_t>(word);
    CLIB_MIX(a, b, c);
    return c;
}

// A keySum function for tables keyed by byte vectors: the key word is a vector pointer, hashed
// over its whole length with seed 0.
uword hashVectorKeySum(void*, uword key) {
    const auto* v = reinterpret_cast<const uint8_t*>(key);
    return hashBytes(v, vecLen(v), 0);
}

// Returns nonzero when the lengths match and the bytes do; two empty vectors are equal without
// memcmp.
uword hashVectorKeyEqual(void*, uword key1, uword key2) {
    const auto* a = reinterpret_cast<const uint8_t*>(key1);
    const auto* b = reinterpret_cast<const uint8_t*>(key2);
    return vecLen(a) == vecLen(b) && (vecLen(a) == 0 || std::memcmp(a, b, vecLen(a)) == 0);
}

// A %U formatter that takes the table, then a verbose flag. The bytes used are the bucket vector's
// capacity plus the storage of each indirect array.
uint8_t* hashFormatStats(uint8_t* s, va_list* args) {
    void* t = va_arg(*args, void*);
    int verbose = va_arg(*args, int);
    uword buckets = vecLen(t);
    int used = 0;
    if (t) {
        used = static_cast<int>(vecCapacityBytes(t, headerBytes(buckets), sizeof(uword)));
        for (uword b = 0; b < buckets; ++b) {
            if (isInline(t, b) || slotOf(t, b).count == 0) continue;
            uword* indirect = slotOf(t, b).pairs;
            used +=
                static_cast<int>(pairWords(t) == 1 ? vecCapacityBytes(indirect, 0, alignof(uword))
                                                   : clibHeapOps.usableSize(indirect));
        }
    }
    s = clibFormat(s, "hash %p, %wd elts, capacity %wd, %wd bytes used,\n", t,
                   static_cast<int>(hashElts(t)), static_cast<int>(buckets), used);
    if (!verbose || !t || buckets == 0) return s;
    // Share of buckets by their number of pairs, and of elements by the
    // compares a lookup of them takes.
    uword maxCount = 0;
    for (uword b = 0; b < buckets; ++b) maxCount = std::max(maxCount, slotOf(t, b).count);
    s = clibFormat(s, "  profile ");
    for (uword n = 0; n <= maxCount; ++n) {
        uword hits = 0;
        // Each share is in thousandths of all buckets; for example, 8 empty buckets out of 32
        // print "0: .250".
        for (uword b = 0; b < buckets; ++b) hits += slotOf(t, b).count == n;
        s = clibFormat(s, "%wd: .%03d%c", static_cast<int>(n),
                       static_cast<int>(hits * 1000 / buckets), n == maxCount ? '\n' : ' ');
    }
    s = clibFormat(s, "  lookup # of compares: ");
    // An empty table divides by 1, not 0.
    uword elts = hashElts(t) ? hashElts(t) : 1;
    for (uword n = 1; n <= maxCount; ++n) {
        uword hits = 0;
        // A bucket with at least n pairs holds exactly one element that takes n compares, the one
        // at index n - 1, so hits counts those elements.
        for (uword b = 0; b < buckets; ++b) hits += slotOf(t, b).count >= n;
        // Every element: a share of .1000 would be cut to ".100".
        uword share = hits * 1000 / elts;
        char end = n == maxCount ? '\n' : ' ';
        if (share >= 1000)
            s = clibFormat(s, "%wd: 1.000%c", static_cast<int>(n), end);
        else
            s = clibFormat(s, "%wd: .%03d%c", static_cast<int>(n), static_cast<int>(share), end);
    }
    return s;
}
