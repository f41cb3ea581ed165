/*
 * Checks the container library: the string hash, the query-string dictionary parser, the linked
 * list with its release callbacks and neighbour-exchanging sort, the node and widget pools, and
 * the growable DStr string. The pairs helper walks a dictionary with IterNew, IterAtEnd and
 * IterNext, then IterFree, in that order. The only state the tests share is the released counter,
 * which the list test resets before its list is made.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "containers/containers.h"
#include "containers/widget.h"

namespace {

// Lists the dictionary in iteration order as "key=value" strings; keys and values must be
// zero-terminated strings.
std::vector<std::string> pairs(List* dict) {
    std::vector<std::string> out;
    ListNode* it = IterNew(dict);
    for (; !IterAtEnd(it); IterNext(it))
        out.push_back(std::string(static_cast<char*>(IterKey(it))) + "=" +
                      static_cast<char*>(IterValue(it)));
    IterFree(it);
    return out;
}

TEST(StrHash, MatchesTheHashOverGivenBytes) {
    // An empty input returns the seed unchanged, so the seed is the hash of nothing.
    EXPECT_EQ(StrHash("", 0), 0xA5C3960Fu);
    // By hand: h = (h >> 25) + ((h ^ b) << 7) in 32 bits.
    uint32_t h = 0xA5C3960Fu;
    // The std::string has length 6, so the zero byte inside "card\0x" is hashed as well.
    for (unsigned char b : std::string("card\0x", 6)) h = (h >> 25) + ((h ^ b) << 7);
    EXPECT_EQ(StrHash("card\0x", 6), h);
    EXPECT_EQ(StrHash("a", 1), ((0xA5C3960Fu >> 25) + ((0xA5C3960Fu ^ 'a') << 7)));
}

TEST(Dict, LaterPairsReplaceEarlierOnesInPlace) {
    List* d = DictNew();
    DictParse("a=1&b=2&a=3", d);
    // Repeating "a" updates the first pair's value, yet iteration lists b before a, which shows
    // iteration order is not the order of parsing.
    EXPECT_EQ(pairs(d), (std::vector<std::string>{"b=2", "a=3"}));
    ListFree(d);
}

TEST(Dict, APieceWithoutEqualsJoinsTheNextName) {
    List* d = DictNew();
    // A piece without "=" is not dropped: its text and the "&" stay in the name until the next
    // "=", making the key "junk&y".
    DictParse("x=1&junk&y=2", d);
    EXPECT_STREQ(static_cast<char*>(DictGet(d, "x")), "1");
    EXPECT_STREQ(static_cast<char*>(DictGet(d, "junk&y")), "2");
    EXPECT_EQ(DictGet(d, "y"), nullptr);
    ListFree(d);
}

TEST(Dict, NamesAreCutAndEmptyValuesKept) {
    List* d = DictNew();
    std::string longName(300, 'n');
    DictParse((longName + "=v&e=&tail").c_str(), d);
    // A 300-character name is stored cut to its first 254 characters.
    EXPECT_STREQ(static_cast<char*>(DictGet(d, std::string(254, 'n').c_str())), "v");
    EXPECT_STREQ(static_cast<char*>(DictGet(d, "e")), "");
    // Only the long name and "e" are stored; the empty value of "e" is kept as "".
    EXPECT_EQ(pairs(d).size(), 2u);  // "tail" has no "=": parsing stops
    ListFree(d);
}

TEST(Dict, SetCopiesRemoveReleasesAndCopyTakesEveryPair) {
    List* d = DictNew();
    char key[] = "k";
    DictSet(d, key, "v1");
    // The key buffer is changed after the call, so the later lookup of "k" only works if DictSet
    // stored its own copy.
    key[0] = 'z';  // the dictionary holds its own copy
    DictSet(d, "k", "v2");
    // DictPut takes over the two strdup buffers, which ListFree then releases.
    DictPut(d, strdup("other"), strdup("o"));
    EXPECT_STREQ(static_cast<char*>(DictGet(d, "k")), "v2");
    List* copy = DictNew();
    DictCopy(copy, d);
    DictRemove(d, "k");
    EXPECT_EQ(DictFind(d, "k"), nullptr);
    // The copy keeps "k" after it is removed from the original, so DictCopy holds pairs of its
    // own.
    EXPECT_STREQ(static_cast<char*>(DictGet(copy, "k")), "v2");
    EXPECT_EQ(pairs(copy).size(), 2u);
    ListFree(d);
    ListFree(copy);  // ASan reports any key or value not released
}

int released = 0;
void countRelease(void* p) {
    ++released;
    std::free(p);
}

TEST(List, NewestFirstAndRemoveReleasesSharedKeyOnce) {
    released = 0;
    // The same release function serves keys and values, so every call is counted.
    List* l = ListNew(nullptr, countRelease, countRelease);
    EXPECT_EQ(ListFirst(l), nullptr);
    EXPECT_EQ(ListPopFirst(l), nullptr);
    ListAppend(l, strdup("first"));
    ListAppend(l, strdup("second"));
    EXPECT_STREQ(static_cast<char*>(ListPeekValue(l)), "second");
    // ListAppend stores the value as its own key, and the list releases that shared pointer once,
    // not twice.
    ListRemove(l, ListFirst(l));  // key == value: released once
    EXPECT_EQ(released, 1);
    // ListPopValue hands the value to the caller without releasing it, so the caller must free it.
    char* v = static_cast<char*>(ListPopValue(l));
    EXPECT_STREQ(v, "first");
    EXPECT_EQ(released, 1);  // popping hands the value over
    std::free(v);
    ListFree(l);
}

// Returns non-zero when k1 is not greater than k2; values are ignored.
int ascending(void* k1, void*, void* k2, void*) {
    return *static_cast<int*>(k1) <= *static_cast<int*>(k2);
}

TEST(List, SortExchangesNeighboursOutOfOrder) {
    int values[] = {3, 1, 4, 1, 5, 9, 2, 6};
    List* l = ListNew(nullptr, nullptr, nullptr);
    for (int& v : values) ListAppend(l, &v);
    // ListAppend puts each new value first, so the list reads 6, 2, 9, 5, 1, 4, 1, 3 and the third
    // node holds 9.
    ListNode* nodeOf9 = ListFirst(l)->next->next;  // 6, 2, 9 ...
    ListSort(l, ascending);
    std::vector<int> order;
    ListNode* it = IterNew(l);
    for (; !IterAtEnd(it); IterNext(it)) order.push_back(*static_cast<int*>(IterValue(it)));
    IterFree(it);
    EXPECT_EQ(order, (std::vector<int>{1, 1, 2, 3, 4, 5, 6, 9}));
    // Sorting relinks nodes instead of swapping their values, so the node still holds 9 after it
    // has moved to the end.
    EXPECT_EQ(*static_cast<int*>(nodeOf9->value), 9);  // nodes move, contents stay
    ListFree(l);
}

TEST(Pools, NodesComeZeroedAndReleasedWidgetsAreReusedFirst) {
    std::vector<ListNode*> nodes;
    for (int i = 0; i < 70; ++i) {  // more than two blocks
        ListNode* n = NodeNew();
        EXPECT_EQ(n->key, nullptr);
        // A node is given non-null key and value before release, so the later null check shows
        // that reuse clears it.
        n->key = n->value = n;
        nodes.push_back(n);
    }
    for (ListNode* n : nodes) NodeFree(n);
    ListNode* again = NodeNew();
    EXPECT_EQ(again->key, nullptr);
    NodeFree(again);

    Widget* a = WidgetNodeNew();
    a->id = 7;
    a->foreground = -1;
    WidgetNodeFree(a);
    Widget* b = WidgetNodeNew();
    // The most recently freed widget is handed out first and comes back with every field zeroed.
    EXPECT_EQ(b, a);
    EXPECT_EQ(b->id, 0);
    EXPECT_EQ(b->foreground, 0);
    EXPECT_EQ(b->next, nullptr);
    WidgetNodeFree(b);
}

TEST(DStr, CapacityGrowsInSteps) {
    DStr s{};
    EXPECT_STREQ(DStrText(&s), "");
    EXPECT_EQ(DStrLength(&s), 0u);
    EXPECT_FALSE(DStrIsSet(&s));
    DStrSet(&s, "123456789012345");
    // Fifteen characters take a capacity of 31; one more still fits, and 32 characters need 33
    // bytes, so capacity rises by 16 to 47.
    EXPECT_EQ(s.capacity, 31);
    DStrAppend(&s, "x");
    EXPECT_EQ(s.capacity, 31);
    DStrAppend(&s, "abcdefghijklmnop");
    EXPECT_EQ(s.capacity, 47);
    EXPECT_STREQ(DStrText(&s), "123456789012345xabcdefghijklmnop");
    DStrFree(&s);
    EXPECT_FALSE(DStrIsSet(&s));
    EXPECT_STREQ(DStrText(&s), "");
}

TEST(DStr, CharacterEditsKeepTheTextTerminated) {
    DStr s{};
    DStrSet(&s, "abcdefghijklmno");  // 15 characters in 31 bytes
    // Writing at the current length appends a character and keeps the text terminated, including
    // when it crosses capacity.
    for (char c = 'p'; c <= 'z'; ++c) DStrSetChar(&s, DStrLength(&s), c);  // past 16 and 31
    EXPECT_STREQ(DStrText(&s), "abcdefghijklmnopqrstuvwxyz");
    DStrSetChar(&s, 0, 'A');
    DStrSetChar(&s, 99, '!');  // beyond the end: ignored
    // The 27-character text gets a "-" inserted at 1 to make 27 again, and deleting at 26 removes
    // "z".
    DStrInsertChar(&s, 1, '-');
    DStrDeleteChar(&s, 26);
    DStrDeleteChar(&s, 26);  // position not below the length: ignored
    EXPECT_STREQ(DStrText(&s), "A-bcdefghijklmnopqrstuvwxy");
    // Forty inserts take the length from 26 to 66.
    for (int i = 0; i < 40; ++i) DStrInsertChar(&s, 0, '.');
    EXPECT_EQ(DStrLength(&s), 66u);
    EXPECT_GT(s.capacity, 66);
    DStrFree(&s);

    DStr empty{};
    // DStrSetChar at position 0 on an unset string appends, so an empty DStr accepts its first
    // character.
    DStrSetChar(&empty, 0, 'q');
    EXPECT_STREQ(DStrText(&empty), "q");
    DStrFree(&empty);
}

TEST(DStr, AppendMaxAndTheSixteenBitCapacity) {
    DStr s{};
    // The maximum counts the terminator, so a limit of 4 copies three characters.
    DStrAppendMax(&s, "abcdef", 4);
    EXPECT_STREQ(DStrText(&s), "abc");
    // The limit is on the whole text, so a string already holding three characters takes nothing
    // more.
    DStrAppendMax(&s, "def", 4);
    EXPECT_STREQ(DStrText(&s), "abc");
    std::string huge(70000, 'h');
    DStrSet(&s, huge.c_str());
    // The length field is 16 bits wide, so a 70000-character text stops at 65534 instead of
    // wrapping, and appends beyond that are dropped.
    EXPECT_EQ(DStrLength(&s), 65534u);  // cut, not wrapped
    DStrAppend(&s, "more");
    EXPECT_EQ(DStrLength(&s), 65534u);
    DStrFree(&s);
}

}  // namespace
