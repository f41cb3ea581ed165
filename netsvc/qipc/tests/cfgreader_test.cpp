// Configuration-file line reader: which lines come out of a file, how long
// lines are cut, and how a line splits into fields.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "qipc/cfgreader.h"
#include "testkit.h"

namespace {

// Writes the content to a fixed file, reopens it read-only and collects each line readConfigLine
// yields until it returns null, copying every line into a string before asking for the next.
std::vector<std::string> readAllLines(const std::string& content) {
    const std::string path = "/tmp/cfgreader.conf";
    {
        FILE* f = fopen(path.c_str(), "w");
        fwrite(content.data(), 1, content.size(), f);
        fclose(f);
    }
    const int fd = open(path.c_str(), O_RDONLY);
    std::vector<std::string> lines;
    while (const char* line = readConfigLine(fd)) lines.emplace_back(line);
    close(fd);
    return lines;
}

TEST(ConfigReader, LinesOfAFile) {
    using Lines = std::vector<std::string>;
    struct Case {
        const char* name;
        std::string content;
        Lines lines;
    };
    const std::string a200(200, 'a');
    // The cases pin the reader's rules: lines shorter than two characters and lines starting with
    // '#' are dropped, but "  #x" is kept. A line holds at most 120 characters. 200 'a's come out
    // as 120, then the remaining 80 as their own line. Exactly 120 before the newline gives no
    // empty extra line.
    const Case cases[] = {
        {"empty file", "", {}},
        {"comments and short lines skipped", "# c\nx\n\nab\n  #x\n", {"ab", "  #x"}},
        {"last line without newline", "one\ntwo", {"one", "two"}},
        {"carriage returns stay in the line", "ssh x\r\n", {"ssh x\r"}},
        {"200 characters read as 120 and 80",
         a200 + "\nnext\n",
         {a200.substr(0, 120), a200.substr(120), "next"}},
        {"120 characters then the newline",
         std::string(120, 'b') + "\nok\n",
         {std::string(120, 'b'), "ok"}},
        {"a byte 0xFF ends the input", "one\ntw\xFFo\nthree\n", {"one", "tw"}},
        {"longer than one read buffer",
         std::string(50, 'c') + "\n" + std::string(100, 'd') + "\n" + std::string(90, 'e'),
         {std::string(50, 'c'), std::string(100, 'd'), std::string(90, 'e')}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readAllLines(c.content), c.lines);
    }
}

// Descriptor -1 makes the read fail, and a failed read counts as the end of input for both the
// character and the line reader.
TEST(ConfigReader, ReadErrorEndsTheInput) {
    EXPECT_EQ(readConfigChar(-1), kConfigEnd);
    EXPECT_EQ(readConfigLine(-1), nullptr);
}

TEST(ConfigReader, SplitCutsTheCommentAndEndsTheTableWithNull) {
    // Tab, double space and carriage return all separate fields. The '#' inside "a#b" cuts the
    // rest of the line, so only 7 fields remain.
    char line[] = "telnet\tstream tcp  nowait root\r/sbin/telnetd a#b c\n";
    std::array<char*, 16> table;
    // Every slot is first set to a non-null marker, so the test sees that the slot after the last
    // field is really written as null.
    table.fill(reinterpret_cast<char*>(1));
    ASSERT_EQ(splitConfigLine(table, line), 7);
    const char* want[] = {"telnet", "stream", "tcp", "nowait", "root", "/sbin/telnetd", "a"};
    for (int i = 0; i < 7; ++i) EXPECT_STREQ(table[i], want[i]);
    EXPECT_EQ(table[7], nullptr);

    // Blanks followed by a comment give no fields, and slot 0 still gets the null.
    char blank[] = " \t # only a comment";
    EXPECT_EQ(splitConfigLine(table, blank), 0);
    EXPECT_EQ(table[0], nullptr);
}

TEST(ConfigReader, SplitNeverWritesPastTheTable) {
    char line[] = "a b c d e f g";
    // A table of 4 takes only 3 fields, keeping the last slot for the null; "d e f g" are dropped.
    std::array<char*, 4> table{};
    ASSERT_EQ(splitConfigLine(table, line), 3);
    EXPECT_STREQ(table[2], "c");
    EXPECT_EQ(table[3], nullptr);
}

}  // namespace
