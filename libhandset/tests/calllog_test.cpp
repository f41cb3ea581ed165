// Call lists in the signalling area and their files.
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libhandset.h"
#include "testkit.h"

namespace {

// The trailing slash matters, because file() appends the bare file names straight onto this
// directory.
const std::string kDir = "/tmp/calllogs/";

// Value-initialising the entry leaves every text field it does not set empty. snprintf cuts any
// text longer than its array. The date is always March 14 at hour 9, which is why every expected
// line starts with " 3,14, 9".
CidEntry entry(const char* name, const char* number, int minute = 0, int duration = 0,
               const char* number2 = "") {
    CidEntry e{};
    snprintf(e.name1, sizeof(e.name1), "%s", name);
    snprintf(e.number1, sizeof(e.number1), "%s", number);
    snprintf(e.number2, sizeof(e.number2), "%s", number2);
    e.month = 3;
    e.day = 14;
    e.hour = 9;
    e.minute = static_cast<uint8_t>(minute);
    e.duration = duration;
    return e;
}

// The address of a temporary entry, alive until the end of the call.
const CidEntry* ptr(const CidEntry& e) {
    return &e;
}

std::string file(int list) {
    // The array is indexed by list number, so the CID_LIST_MISSED, CID_LIST_PLACED and
    // CID_LIST_RECEIVED constants are expected to be 0, 1 and 2 in that order.
    static const char* names[] = {"missedcalls.log", "placedcalls.log", "recvedcalls.log"};
    return kDir + names[list];
}

void writeFile(const std::string& path, const std::string& text) {
    // The stream is a temporary, so it truncates the file, writes the text and closes at the end
    // of this statement, before the library reads the file.
    std::ofstream(path, std::ios::binary) << text;
}

std::string pad(const std::string& text, size_t width) {
    // Right-aligns the text in blanks, e.g. pad("Bob", 39) gives 36 blanks and then "Bob".
    return std::string(width - text.size(), ' ') + text;
}

// The expected line, built field by field.
std::string line(const char* fields, const std::string& n1, const std::string& u1,
                 const std::string& n2 = "", const std::string& u2 = "", const std::string& n3 = "",
                 const std::string& u3 = "") {
    // A saved line is the numeric prefix, then three name/number pairs (names 39 wide, numbers 32
    // wide), joined by six commas and ended by a newline. With a 25-character prefix that is 25 +
    // 117 + 96 + 6 + 1 = 245 bytes, the fixed line length the other tests use as an offset.
    return std::string(fields) + "," + pad(n1, 39) + "," + pad(u1, 32) + "," + pad(n2, 39) + "," +
           pad(u2, 32) + "," + pad(n3, 39) + "," + pad(u3, 32) + "\n";
}

class CallLists : public ::testing::Test {
  protected:
    // Old files are removed before the area is created and the logs are loaded, so each test
    // starts from empty lists. mkdir may fail because the directory already exists, and that is
    // harmless.
    void SetUp() override {
        mkdir(kDir.c_str(), 0755);
        for (int list = 0; list < 3; ++list) unlink(file(list).c_str());
        ASSERT_EQ(1, initGVCMPVarStruct());
        SIG3GUI_InitCallLogs(kDir.c_str());
    }
    // Removing the area here lets the next test's initGVCMPVarStruct build a fresh one.
    void TearDown() override { rmGVCMPVarStruct(); }

    // The callback records number1 of each visited entry and returns 1 to ask for the next one.
    // The result lists the entries newest first.
    std::vector<std::string> numbersNewestFirst(int list, int flags = 0) {
        std::vector<std::string> out;
        SIG3GUI_iterateCidList(
            [](void* ctx, int, const CidEntry* e, int) {
                static_cast<std::vector<std::string>*>(ctx)->push_back(e->number1);
                return 1;
            },
            &out, list, flags);
        return out;
    }
};

// After 32 adds only 31 entries remain: the full ring drops "0". Index 0 is the oldest entry and
// CID_NEWEST the newest. Index 31 is past the end, so it returns 0.
TEST_F(CallLists, FullListDropsTheOldest) {
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(
            1, SIG3GUI_addToCidList(CID_LIST_MISSED, ptr(entry("n", std::to_string(i).c_str()))));
    EXPECT_EQ(31, SIG3GUI_getCountFromCidList(CID_LIST_MISSED));
    CidEntry e;
    ASSERT_EQ(1, SIG3GUI_getCidFromCidList(CID_LIST_MISSED, &e, 0));
    EXPECT_STREQ("1", e.number1);
    ASSERT_EQ(1, SIG3GUI_getCidFromCidList(CID_LIST_MISSED, &e, CID_NEWEST));
    EXPECT_STREQ("31", e.number1);
    EXPECT_EQ(0, SIG3GUI_getCidFromCidList(CID_LIST_MISSED, &e, 31));
    EXPECT_STREQ("", e.number1);  // zeroed even when nothing is copied

    // The ring keeps working past its wrap.
    for (int i = 32; i < 70; ++i)
        SIG3GUI_addToCidList(CID_LIST_MISSED, ptr(entry("n", std::to_string(i).c_str())));
    // 70 entries were added in all, so the 31 kept are 39 to 69, and "39" is now the oldest.
    ASSERT_EQ(1, SIG3GUI_getCidFromCidList(CID_LIST_MISSED, &e, 0));
    EXPECT_STREQ("39", e.number1);
    EXPECT_EQ(31u, numbersNewestFirst(CID_LIST_MISSED).size());
}

// Removing index 0 takes the oldest entry, "100". The other entries close the gap, so newest-first
// order stays 300, 200.
TEST_F(CallLists, RemoveMovesNewerEntriesDown) {
    for (const char* n : {"100", "200", "300"})
        SIG3GUI_addToCidList(CID_LIST_PLACED, ptr(entry("x", n)));
    CidEntry removed;
    ASSERT_EQ(1, SIG3GUI_removeFromCidList(CID_LIST_PLACED, &removed, 0));
    EXPECT_STREQ("100", removed.number1);
    EXPECT_EQ(2, SIG3GUI_getCountFromCidList(CID_LIST_PLACED));
    EXPECT_EQ((std::vector<std::string>{"300", "200"}), numbersNewestFirst(CID_LIST_PLACED));

    // The write slot moved back: the next entry follows the newest.
    SIG3GUI_addToCidList(CID_LIST_PLACED, ptr(entry("x", "400")));
    EXPECT_EQ((std::vector<std::string>{"400", "300", "200"}), numbersNewestFirst(CID_LIST_PLACED));
    // A null output pointer is accepted when removing. With two entries left, index 2 is out of
    // range and the call fails with 0.
    ASSERT_EQ(1, SIG3GUI_removeFromCidList(CID_LIST_PLACED, nullptr, CID_NEWEST));
    EXPECT_EQ(0, SIG3GUI_removeFromCidList(CID_LIST_PLACED, &removed, 2));
    EXPECT_EQ((std::vector<std::string>{"300", "200"}), numbersNewestFirst(CID_LIST_PLACED));
}

TEST_F(CallLists, ReplaceAndDurationUpdate) {
    // Replacing on an empty list fails. In the later call, the newest entry "c" becomes "d",
    // leaving a(1, minute 5), b(2, minute 6) and d(3, minute 5).
    EXPECT_EQ(0, SIG3GUI_replaceLastInCidList(CID_LIST_RECEIVED, ptr(entry("a", "1"))));
    SIG3GUI_addToCidList(CID_LIST_RECEIVED, ptr(entry("a", "1", 5)));
    SIG3GUI_addToCidList(CID_LIST_RECEIVED, ptr(entry("b", "2", 6)));
    SIG3GUI_addToCidList(CID_LIST_RECEIVED, ptr(entry("c", "1", 5)));
    EXPECT_EQ(1, SIG3GUI_replaceLastInCidList(CID_LIST_RECEIVED, ptr(entry("d", "3", 5))));

    // The newest entry with the same time and numbers takes the duration.
    EXPECT_EQ(0, SIG3GUI_updateDurationCidList(CID_LIST_RECEIVED, ptr(entry("?", "1", 5, 61))));
    CidEntry e;
    SIG3GUI_getCidFromCidList(CID_LIST_RECEIVED, &e, 0);
    EXPECT_EQ(61, e.duration);
    SIG3GUI_getCidFromCidList(CID_LIST_RECEIVED, &e, CID_NEWEST);
    EXPECT_STREQ("d", e.name1);
    EXPECT_EQ(0, e.duration);
    // A different minute matches nothing.
    SIG3GUI_updateDurationCidList(CID_LIST_RECEIVED, ptr(entry("?", "2", 7, 99)));
    SIG3GUI_getCidFromCidList(CID_LIST_RECEIVED, &e, 1);
    EXPECT_EQ(0, e.duration);
}

// Newest first, the entries are d(8, second number 2), c(1), b(9, second number 2) and a(1). In
// unique mode, b is skipped because its second number "2" was seen on d, and a is skipped because
// "1" was seen on c. So second numbers count when finding repeats.
TEST_F(CallLists, IterateSkipsRepeatedNumbersAndStops) {
    SIG3GUI_addToCidList(CID_LIST_MISSED, ptr(entry("a", "1")));
    SIG3GUI_addToCidList(CID_LIST_MISSED, ptr(entry("b", "9", 0, 0, "2")));
    SIG3GUI_addToCidList(CID_LIST_MISSED, ptr(entry("c", "1")));
    SIG3GUI_addToCidList(CID_LIST_MISSED, ptr(entry("d", "8", 0, 0, "2")));
    EXPECT_EQ((std::vector<std::string>{"8", "1", "9", "1"}), numbersNewestFirst(CID_LIST_MISSED));
    EXPECT_EQ((std::vector<std::string>{"8", "1"}),
              numbersNewestFirst(CID_LIST_MISSED, CID_ITER_UNIQUE));

    auto remainingOf = [](int flags) {
        std::vector<int> remaining;
        SIG3GUI_iterateCidList(
            [](void* ctx, int, const CidEntry*, int left) {
                auto* r = static_cast<std::vector<int>*>(ctx);
                r->push_back(left);
                // Returning 0 on the third call ends the walk early.
                return r->size() < 3 ? 1 : 0;
            },
            &remaining, CID_LIST_MISSED, flags);
        return remaining;
    };
    // Without flags, "left" counts the entries after the current one: 3, 2 and 1 for the first
    // three of four.
    EXPECT_EQ((std::vector<int>{3, 2, 1}), remainingOf(0));
    // Skipped entries are not still to come: the count reaches 0 at the last one.
    EXPECT_EQ((std::vector<int>{1, 0}), remainingOf(CID_ITER_UNIQUE));
}

// List numbers outside 0 to 2 are refused with 0 by every call. After the area is removed, even a
// valid list refuses adds and removes.
TEST_F(CallLists, BadListNumbersAndMissingArea) {
    CidEntry e = entry("a", "1");
    for (int list : {-1, 3}) {
        EXPECT_EQ(0, SIG3GUI_addToCidList(list, &e));
        EXPECT_EQ(0, SIG3GUI_getCountFromCidList(list));
        EXPECT_EQ(0, SIG3GUI_clearCidList(list));
        EXPECT_EQ(0, SIG3GUI_getCidFromCidList(list, &e, 0));
        EXPECT_EQ(0, SIG3GUI_iterateCidList([](void*, int, const CidEntry*, int) { return 1; },
                                            nullptr, list, 0));
    }
    rmGVCMPVarStruct();
    EXPECT_EQ(0, SIG3GUI_addToCidList(0, &e));
    EXPECT_EQ(0, SIG3GUI_removeFromCidList(0, &e, 0));
}

// The file starts with the 16-byte version line. It then has one line per entry, numbered from 0
// oldest, and ends with a line numbered -1. As every expectation here shows, that end line repeats
// the oldest entry's fields. The prefix fields are index, 0, month, day, hour, minute and
// duration.
TEST_F(CallLists, FileLayoutIsByteExact) {
    CidEntry a = entry("Alice", "5551234", 5, 42);
    snprintf(a.name2, sizeof(a.name2), "Front desk");
    snprintf(a.number2, sizeof(a.number2), "100");
    SIG3GUI_addToCidList(CID_LIST_PLACED, &a);
    SIG3GUI_addToCidList(CID_LIST_PLACED, ptr(entry("Bob", "7", 59, 3600)));
    SIG3GUI_updateCidListToFlash();

    const std::string expected =
        std::string("vers:    1.   1\n") +
        line("   0, 0, 3,14, 9, 5,   42", "Alice", "5551234", "Front desk", "100") +
        line("   1, 0, 3,14, 9,59, 3600", "Bob", "7") +
        line("  -1, 0, 3,14, 9, 5,   42", "Alice", "5551234", "Front desk", "100");
    EXPECT_EQ(expected, testkit::readFile(file(CID_LIST_PLACED)));
    // 16 + 3 × 245 = 751 bytes, confirming that every line has the same length.
    EXPECT_EQ(16u + 3 * 245, expected.size());
    // Untouched lists are not written.
    EXPECT_NE(0, access(file(CID_LIST_MISSED).c_str(), F_OK));
}

// A file made by a whole rewrite or by a single-line update is 0644,
// whatever the umask of the process that writes it.
TEST_F(CallLists, FilesAreMadeReadableByAllWhateverTheUmask) {
    // A mask of 077 strips group and other read at creation, and 002 leaves group write. Getting
    // 0644 under both masks needs the mode to be set independently of the umask.
    for (const mode_t mask : {mode_t{077}, mode_t{002}}) {
        for (int list = 0; list < 3; ++list) unlink(file(list).c_str());
        // The old mask is restored before the checks, so a failed expectation does not leave this
        // mask in place for later tests.
        const mode_t before = umask(mask);
        SIG3GUI_addToCidList(CID_LIST_MISSED, ptr(entry("A", "1")));
        SIG3GUI_updateCidListToFlash();
        SIG3GUI_addToCidList(CID_LIST_PLACED, ptr(entry("B", "2")));
        EXPECT_EQ(1, SIG3GUI_clearCidList(CID_LIST_PLACED));  // its end line written in place
        umask(before);
        for (const int list : {CID_LIST_MISSED, CID_LIST_PLACED}) {
            struct stat st {};
            ASSERT_EQ(0, stat(file(list).c_str(), &st));
            EXPECT_EQ(st.st_mode & 07777, 0644u) << "umask " << mask << ", " << file(list);
        }
    }
}

// Texts and numbers that do not fit their fields.
TEST_F(CallLists, EveryLineKeepsItsFixedLength) {
    struct Case {
        const char* what;
        CidEntry e;
        const char* fields;
        std::string n1, u1;
    };
    // The comma and tab are written as blanks ("Smith  John", "12 34"), so a field can never add a
    // separator to its line.
    CidEntry comma = entry("Smith, John", "12\t34");
    CidEntry wide{};
    // Neither array holds a terminator. The output shows the text cut to the column widths, 39 for
    // names and 32 for numbers.
    memset(wide.name1, 'N', sizeof(wide.name1));  // unterminated in the area
    memset(wide.number1, '5', sizeof(wide.number1));
    // Numbers too wide for their column are written at that column's limit: month 200 becomes 99,
    // duration 1234567 becomes 99999, and -50000 becomes -9999. Hour and minute stay 0 from
    // value-initialisation.
    wide.month = 200;
    wide.day = 31;
    wide.duration = 1234567;
    CidEntry negative = entry("n", "1");
    negative.duration = -50000;
    const Case cases[] = {
        {"separators", comma, "   0, 0, 3,14, 9, 0,    0", "Smith  John", "12 34"},
        {"wide", wide, "   0, 0,99,31, 0, 0,99999", std::string(39, 'N'), std::string(32, '5')},
        {"negative", negative, "   0, 0, 3,14, 9, 0,-9999", "n", "1"},
    };
    for (const auto& c : cases) {
        // Clearing first makes the case's entry index 0, the line right after the 16-byte version
        // line.
        SIG3GUI_clearCidList(CID_LIST_MISSED);
        SIG3GUI_addToCidList(CID_LIST_MISSED, &c.e);
        SIG3GUI_updateCidListToFlash();
        const std::string text = testkit::readFile(file(CID_LIST_MISSED));
        ASSERT_GE(text.size(), 16u + 245) << c.what;
        EXPECT_EQ(line(c.fields, c.n1, c.u1), text.substr(16, 245)) << c.what;
        SIG3GUI_removeFromCidList(CID_LIST_MISSED, nullptr, 0);
    }
}

// Padding and leading blanks are dropped when the file is read back, so a name saved as " lead"
// returns as "lead".
TEST_F(CallLists, FilesLoadBackWithoutPadding) {
    CidEntry a = entry("Alice", "5551234", 5, 42, "100");
    snprintf(a.name3, sizeof(a.name3), " lead");
    SIG3GUI_addToCidList(CID_LIST_RECEIVED, &a);
    SIG3GUI_addToCidList(CID_LIST_RECEIVED, ptr(entry("Bob", "7", 59, 3600)));
    SIG3GUI_updateCidListToFlash();

    // Area creation may load logs from /etc, so the test logs are reloaded from kDir after it.
    rmGVCMPVarStruct();
    ASSERT_EQ(1, initGVCMPVarStruct());
    SIG3GUI_InitCallLogs(kDir.c_str());
    ASSERT_EQ(2, SIG3GUI_getCountFromCidList(CID_LIST_RECEIVED));
    CidEntry e;
    SIG3GUI_getCidFromCidList(CID_LIST_RECEIVED, &e, 0);
    EXPECT_STREQ("Alice", e.name1);
    EXPECT_STREQ("5551234", e.number1);
    EXPECT_STREQ("100", e.number2);
    EXPECT_STREQ("", e.name2);
    EXPECT_STREQ("lead", e.name3);  // leading blanks are not kept
    EXPECT_EQ(3, e.month);
    EXPECT_EQ(14, e.day);
    EXPECT_EQ(9, e.hour);
    EXPECT_EQ(5, e.minute);
    EXPECT_EQ(42, e.duration);
    SIG3GUI_getCidFromCidList(CID_LIST_RECEIVED, &e, CID_NEWEST);
    EXPECT_STREQ("Bob", e.name1);
    EXPECT_EQ(3600, e.duration);
}

// The loaded counts show what is accepted. Version 2.0 or no version line loads nothing. A jump in
// line numbers (1 to 3) or a -1 line stops loading. Version 1.0 is still read.
TEST_F(CallLists, LoadingStopsAtVersionsAndGaps) {
    const std::string e0 = line("   0, 0, 1, 2, 3, 4,    5", "A", "1");
    const std::string e1 = line("   1, 0, 1, 2, 3, 4,    5", "B", "2");
    const std::string e3 = line("   3, 0, 1, 2, 3, 4,    5", "D", "4");
    const struct {
        const char* what;
        std::string text;
        int count;
    } cases[] = {
        {"version 2.0", "vers:    2.   0\n" + e0 + e1, 0},
        {"no version", e0 + e1, 0},
        {"gap", "vers:    1.   1\n" + e0 + e1 + e3, 2},
        {"end line", "vers:    1.   1\n" + e0 + line("  -1, 0, 1, 2, 3, 4,    5", "A", "1") + e1,
         1},
        {"empty", "", 0},
        {"version 1.0", "vers:    1.   0\n" + e0 + e1, 2},
    };
    for (const auto& c : cases) {
        // Every case overwrites the same file and reloads it, so the count reflects only that
        // case's text.
        writeFile(file(CID_LIST_MISSED), c.text);
        SIG3GUI_InitCallLogs(kDir.c_str());
        EXPECT_EQ(c.count, SIG3GUI_getCountFromCidList(CID_LIST_MISSED)) << c.what;
    }
    // The 1.0 file was marked for rewriting in the current format.
    SIG3GUI_updateCidListToFlash();
    // The flush rewrites the list loaded by the last case (version 1.0) with the current version
    // line and an end line built from e0.
    EXPECT_EQ("vers:    1.   1\n" + e0 + e1 + line("  -1, 0, 1, 2, 3, 4,    5", "A", "1"),
              testkit::readFile(file(CID_LIST_MISSED)));
}

// Clearing an empty list reports 0. Clearing one with entries reports 1.
TEST_F(CallLists, ClearWritesTheEndLineAtOnce) {
    EXPECT_EQ(0, SIG3GUI_clearCidList(CID_LIST_MISSED));
    SIG3GUI_addToCidList(CID_LIST_MISSED, ptr(entry("A", "1")));
    SIG3GUI_addToCidList(CID_LIST_MISSED, ptr(entry("B", "2")));
    SIG3GUI_updateCidListToFlash();
    EXPECT_EQ(1, SIG3GUI_clearCidList(CID_LIST_MISSED));
    EXPECT_EQ(0, SIG3GUI_getCountFromCidList(CID_LIST_MISSED));

    // No flush follows the clear, yet the first entry line is already the -1 end line, so clearing
    // writes to the file at once.
    const std::string text = testkit::readFile(file(CID_LIST_MISSED));
    EXPECT_EQ(line("  -1, 0, 3,14, 9, 0,    0", "A", "1"), text.substr(16, 245));
    // Reloading reads nothing, because the end line comes first.
    SIG3GUI_InitCallLogs(kDir.c_str());
    EXPECT_EQ(0, SIG3GUI_getCountFromCidList(CID_LIST_MISSED));
}

// The ring is built by hand, advancing writeSlot and count as two adds would. The file does not
// exist yet.
TEST_F(CallLists, SingleLineUpdateInPlace) {
    CidList list{};
    list.capacity = CID_CAPACITY;
    const std::string path = kDir + "update.log";
    unlink(path.c_str());
    for (const char* n : {"1", "2"}) {
        CidEntry e = entry("x", n);
        list.slots[list.writeSlot++] = e;
        list.count++;
    }
    // A list not yet in the current format gets the version line first.
    ASSERT_EQ(1, SIG3GUI_UpdateCallEntry(path.c_str(), &list, CID_NEWEST));
    std::string text = testkit::readFile(path);
    EXPECT_EQ("vers:    1.   1\n", text.substr(0, 16));
    // The newest entry goes on its own line, number 1 at offset 16 + 245. The end line, built from
    // entry 0, follows it. Index 2 is beyond the two entries, so that update fails with 0.
    EXPECT_EQ(line("   1, 0, 3,14, 9, 0,    0", "x", "2"), text.substr(16 + 245, 245));
    EXPECT_EQ(line("  -1, 0, 3,14, 9, 0,    0", "x", "1"), text.substr(16 + 490, 245));
    EXPECT_EQ(0, SIG3GUI_UpdateCallEntry(path.c_str(), &list, 2));
}

// GetNextInt skips leading blanks, reads one comma-ended number and moves the pointer past it. "x"
// is not a number and yields 0.
TEST(CallLogFields, Readers) {
    const char* p = "  12,-3,x";
    int v = 0;
    ASSERT_EQ(1, SIG3GUI_GetNextInt(&p, &v));
    EXPECT_EQ(12, v);
    ASSERT_EQ(1, SIG3GUI_GetNextInt(&p, &v));
    EXPECT_EQ(-3, v);
    EXPECT_EQ(0, SIG3GUI_GetNextInt(&p, &v));

    const char* s = "   a long name,  9\n";
    char out[8];
    // GetNextStr copies at most the given count of characters ("a lo") after skipping leading
    // blanks. It still moves past the rest of the field, so the next call returns "9", stopping at
    // the newline.
    ASSERT_EQ(1, SIG3GUI_GetNextStr(&s, out, 4));
    EXPECT_STREQ("a lo", out);
    ASSERT_EQ(1, SIG3GUI_GetNextStr(&s, out, 4));
    EXPECT_STREQ("9", out);
}

// The signalling process's area creation loads the logs from /etc/.
TEST(CallLogBoot, CreatingTheAreaLoadsTheEtcFiles) {
    // The file must exist before the area is created, because creation is what loads it. There is
    // no fixture here, so this test creates and removes the area itself and deletes the file
    // afterwards.
    writeFile("/etc/recvedcalls.log",
              "vers:    1.   1\n" + line("   0, 0, 1, 2, 3, 4,    5", "A", "1"));
    ASSERT_EQ(1, initGVCMPVarStruct());
    EXPECT_EQ(1, SIG3GUI_getCountFromCidList(CID_LIST_RECEIVED));
    unlink("/etc/recvedcalls.log");
    rmGVCMPVarStruct();
}

}  // namespace
