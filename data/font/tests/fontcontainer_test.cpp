// The staged font container against the font file it wraps and fontconfig's
// own reading of the payload.
#include <endian.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "testkit.h"

namespace {

// Reads the four bytes at `at` as a little-endian value; memcpy avoids an unaligned read, and
// le32toh gives the same result on any host. The caller keeps at + 4 within s.
uint32_t le32(const std::string& s, size_t at) {
    uint32_t v;
    std::memcpy(&v, s.data() + at, sizeof v);
    return le32toh(v);
}

TEST(DefaultFont, WrapsTheFontFileWithItsLengthAndChecksum) {
    std::string container = testkit::readFile("/usr/share/graphics/default.font");
    std::string font = testkit::readFile(FONT_SOURCE);
    ASSERT_GT(font.size(), 0u);
    // The container is a 28-byte header and then the font: offset 20 holds the payload length, and
    // offset 24 holds the checksum.
    ASSERT_EQ(container.size(), font.size() + 28);
    EXPECT_EQ(le32(container, 20), font.size());
    EXPECT_EQ(container.compare(28, std::string::npos, font), 0);  // byte-identical payload
    uint32_t sum = 0;
    // The sum wraps modulo 2^32 and counts only whole words, so a 10-byte font adds its first 8
    // bytes.
    for (size_t i = 0; i + 4 <= font.size(); i += 4) sum += le32(font, i);
    EXPECT_EQ(le32(container, 24), sum);

    const char* extracted = "/tmp/payload.ttf";
    std::ofstream(extracted, std::ios::binary) << container.substr(28);
    // fc-query reads the payload written out above, and its whole output is compared with the
    // family name.
    FILE* query = popen("fc-query --format '%{family}' /tmp/payload.ttf", "r");
    ASSERT_NE(query, nullptr);
    char family[128] = {};
    size_t n = fread(family, 1, sizeof family - 1, query);
    EXPECT_EQ(pclose(query), 0);
    EXPECT_EQ(std::string(family, n), "DejaVu Sans");
}

}  // namespace
