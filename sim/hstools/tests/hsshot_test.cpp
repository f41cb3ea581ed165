// hs-shot's PNG, read back by ImageMagick.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "testkit.h"

namespace {

constexpr const char* kShot = "/usr/libexec/handset-sim/hs-shot";

// Runs the command through the shell and collects its standard output; if popen fails the text is
// empty, so the checks that use it fail instead of crashing.
std::string output(const std::string& command) {
    std::string text;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
        pclose(p);
    }
    return text;
}

// "x,y" -> "(r,g,b)" as ImageMagick's text format prints each pixel.
std::map<std::string, std::string> pixels(const std::string& png) {
    std::map<std::string, std::string> out;
    std::string text = output("convert " + png + " -depth 8 txt:-");
    size_t pos = 0;
    // Each search starts after a newline, which skips ImageMagick's header line; a line without ":
    // (" or ')' ends the parse. The key is the text before the colon, the value the parenthesised
    // colour with spaces removed.
    while ((pos = text.find('\n', pos)) != std::string::npos) {
        ++pos;
        size_t colon = text.find(": (", pos);
        size_t close = text.find(')', colon);
        if (colon == std::string::npos || close == std::string::npos) break;
        std::string value = text.substr(colon + 2, close - colon - 1);
        value.erase(std::remove(value.begin(), value.end(), ' '), value.end());
        out[text.substr(pos, colon - pos)] = value;
    }
    return out;
}

TEST(HsShot, PixelsAsImageMagickReadsThem) {
    // Each pixel not set below stays 0x1234, so pixel 3,0 checks an arbitrary value: 16,68,160.
    std::vector<uint16_t> fb(176 * 220, 0x1234);
    const std::pair<int, uint16_t> set[] = {
        {0, 0xF800}, {1, 0x07E0}, {2, 0x001F}, {176, 0x0841}, {176 * 220 - 1, 0xFFFF}};
    for (auto [i, p] : set) fb[static_cast<size_t>(i)] = p;
    // /dev/fb0 is where hs-shot reads when the handset is this sandbox's own.
    std::ofstream("/dev/fb0", std::ios::binary)
        .write(reinterpret_cast<const char*>(fb.data()),
               static_cast<std::streamsize>(fb.size() * 2));

    ASSERT_EQ(std::system((std::string(kShot) + " /tmp/shot.png").c_str()), 0);
    EXPECT_EQ(output("identify -format '%m %w %h' /tmp/shot.png"), "PNG 176 220");
    auto px = pixels("/tmp/shot.png");
    const std::pair<const char*, const char*> expected[] = {
        {"0,0", "(248,0,0)"}, {"1,0", "(0,252,0)"},   {"2,0", "(0,0,248)"},
        {"0,1", "(8,8,8)"},   {"3,0", "(16,68,160)"}, {"175,219", "(248,252,248)"},
    };
    for (auto [at, rgb] : expected) EXPECT_EQ(px[at], rgb) << at;
}

TEST(HsShot, Errors) {
    // A folder that does not exist makes fopen fail, and two arguments get the usage; each must
    // exit nonzero.
    EXPECT_NE(std::system((std::string(kShot) + " /nonexistent/dir/x.png 2>/dev/null").c_str()), 0);
    EXPECT_NE(std::system((std::string(kShot) + " a b 2>/dev/null").c_str()), 0);
}

}  // namespace
