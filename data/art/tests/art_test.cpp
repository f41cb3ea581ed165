// The staged pictures against their list, read back by ImageMagick.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "testkit.h"

namespace {

// Reads a big-endian 32-bit value, as PNG stores its sizes.
uint32_t be32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 |
           uint32_t(uint8_t(s[at + 2])) << 8 | uint8_t(s[at + 3]);
}

TEST(Art, EveryListedPictureIsStagedAsListed) {
    std::ifstream list(ART_LIST);
    std::string line, names;
    std::set<int> colourTypes;
    bool paletteTransparency = false;
    int pictures = 0;
    while (std::getline(list, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        std::string name, type;
        uint32_t width = 0, height = 0;
        in >> name >> width >> height >> type;
        SCOPED_TRACE(name);
        std::string png = testkit::readFile("/usr/share/graphics/" + name);
        // 33 bytes cover the signature and the whole IHDR chunk: width at 16, height at 20, colour
        // type at 25.
        ASSERT_GT(png.size(), 33u);
        EXPECT_EQ(png.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
        EXPECT_EQ(be32(png, 16), width);
        EXPECT_EQ(be32(png, 20), height);
        int colourType = uint8_t(png[25]);
        colourTypes.insert(colourType);
        if (type == "palette") {
            EXPECT_EQ(colourType, 3);
            // Any "tRNS" in the bytes counts; at least one palette picture must have it.
            paletteTransparency |= png.find("tRNS") != std::string::npos;
        } else if (type == "grey") {
            EXPECT_TRUE(colourType == 0 || colourType == 4);
        } else {
            // Any type other than palette and grey is held to rgb's type 2 or else RGBA's 6.
            EXPECT_EQ(colourType, type == "rgb" ? 2 : 6);
        }
        names += " /usr/share/graphics/" + name;
        ++pictures;
    }
    EXPECT_GT(pictures, 100);
    // Across the list every PNG colour type appears: grey, RGB, palette, grey with alpha and RGBA.
    EXPECT_EQ(colourTypes, (std::set<int>{0, 2, 3, 4, 6}));
    EXPECT_TRUE(paletteTransparency);
    EXPECT_LT(testkit::readFile("/usr/share/graphics/orvex.png").size(), 2048u);

    // ImageMagick reads every one of them without a complaint.
    FILE* p = popen(("/usr/bin/identify -format '%m\\n'" + names + " 2>&1").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[256];
    int read = 0;
    // stderr is merged into the pipe, so a warning arrives as an extra line that fails both the
    // comparison and the count.
    while (std::fgets(buf, sizeof buf, p) != nullptr) {
        EXPECT_STREQ(buf, "PNG\n");
        ++read;
    }
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(read, pictures);
}

}  // namespace
