// The ClientHello reader: what after the compression methods counts as the
// extension block, and what is left for the caller.
#include <gtest/gtest.h>

#include "hello.h"
#include "tls_test_util.h"

namespace wltls {
namespace {

using tlstest::hex;
using tlstest::unhex;

// A ClientHello body with the fixed fields and `after` appended.
Bytes helloWith(const std::string& afterHex) {
    Bytes b = buildClientHello(Bytes(32, 0xAB), {}, {0x0034, 0x0005}, nullptr);
    const Bytes after = unhex(afterHex);
    b.insert(b.end(), after.begin(), after.end());
    return b;
}

TEST(ClientHelloReader, ExtensionBlockOnlyWhenWellFormed) {
    struct Case {
        const char* what;
        const char* after;
        bool block;
        const char* pacOpaque;  // nullptr: none
        const char* rest;
    } cases[] = {
        {"nothing", "", false, nullptr, ""},
        {"PAC-Opaque", "0007 0023 0003 AABBCC", true, "AABBCC", ""},
        {"PAC-Opaque after another", "000E 0017 0000 FF01 0001 00 0023 0001 99", true, "99", ""},
        {"empty extension 35: no PAC-Opaque", "0004 0023 0000", true, nullptr, ""},
        {"the first of two", "000A 0023 0001 11 0023 0001 22", true, "11", ""},
        // A "speke" block reads as a length of 0x0573: it does not fit.
        {"speke block", "05 737065 6B65 0005 01 0000000E 01 00", false, nullptr,
         "05737065 6B650005 010000000E0100"},
        {"block longer than the message", "0008 0023 0003 AABBCC", false, nullptr,
         "00080023 0003AABBCC"},
        {"entry running past the block", "0006 0023 0003 AABBCC", false, nullptr,
         "00060023 0003AABBCC"},
        {"one byte", "00", false, nullptr, "00"},
        {"bytes after the block stay", "0000 05 73", true, nullptr, "0573"},
    };
    for (const Case& c : cases) {
        const Bytes body = helloWith(c.after);
        ClientHello ch;
        ASSERT_TRUE(parseClientHello(body, &ch)) << c.what;
        EXPECT_EQ(ch.extensionBlock, c.block) << c.what;
        EXPECT_EQ(ch.pacOpaque.has_value(), c.pacOpaque != nullptr) << c.what;
        if (ch.pacOpaque && c.pacOpaque) {
            EXPECT_EQ(hex(*ch.pacOpaque), c.pacOpaque) << c.what;
        }
        EXPECT_EQ(hex(ch.rest), hex(unhex(c.rest))) << c.what;
        EXPECT_EQ(ch.suites, (std::vector<uint16_t>{0x0034, 0x0005})) << c.what;
    }
}

TEST(ClientHelloReader, BrokenFixedFields) {
    const Bytes good = helloWith("");
    ClientHello ch;
    ASSERT_TRUE(parseClientHello(good, &ch));
    // Every cut short of the compression methods is refused.
    for (size_t n = 0; n < good.size(); ++n)
        EXPECT_FALSE(parseClientHello(ByteView(good).first(n), &ch)) << n;
    Bytes longId = good;
    longId[34] = 33;  // a session id longer than 32
    longId.insert(longId.begin() + 35, 33, 0);
    EXPECT_FALSE(parseClientHello(longId, &ch));
    Bytes oddSuites = good;
    oddSuites[36] = 3;
    EXPECT_FALSE(parseClientHello(oddSuites, &ch));
}

}  // namespace
}  // namespace wltls
