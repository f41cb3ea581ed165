/*
 * Checks the address text helpers against inet_pton and inet_ntop, then against a table of edge
 * cases. The parse width n means 4 for a plain address, 3 for a shorter one, and 5 for an address
 * followed by a port stored as two bytes, so six bytes are written. Each table case prefills its
 * output, so a failed parse can be seen to leave every byte alone. Formatting is checked with and
 * without a port, and itoa over its decimal range.
 */
#include <arpa/inet.h>
#include <string.h>

#include <array>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "libhandset.h"

namespace {

using Bytes6 = std::array<uint8_t, 6>;

// inet_ntop reads the four bytes as they lie in memory, so the argument is in network order.
std::string ntop(uint32_t networkOrder) {
    char text[INET_ADDRSTRLEN];
    in_addr a{networkOrder};
    return inet_ntop(AF_INET, &a, text, sizeof text);
}

}  // namespace

// The C library's own converters are the reference for every address.
TEST(IpText, AgreesWithInetPtonAndNtopOnRandomAddresses) {
    // The fixed seed makes any failing address repeat on every run.
    std::mt19937 rng(20240611);
    for (int i = 0; i < 50000; ++i) {
        const uint32_t net = rng();
        const std::string text = ntop(net);
        uint8_t bytes[4] = {};
        ASSERT_EQ(StringToIpAddr(bytes, text.c_str()), 1) << text;
        ASSERT_EQ(memcmp(bytes, &net, 4), 0) << text;
        uint8_t viaUrl[4] = {};
        ASSERT_EQ(URL2Ip(text.c_str(), viaUrl), 1) << text;
        ASSERT_EQ(memcmp(viaUrl, &net, 4), 0) << text;

        char out[32];
        IpAddrToString(reinterpret_cast<const uint8_t*>(&net), out);
        ASSERT_EQ(out, net == 0 ? std::string() : text);
        // HostIpAddrToString takes a host-order value, hence ntohl.
        HostIpAddrToString(ntohl(net), out);
        ASSERT_EQ(out, text);
    }
}

// A component above 255 is no address: inet_pton refuses it and so must we.
TEST(IpText, RejectsComponentsAbove255LikeInetPton) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(0, 255), big(256, 999), which(0, 3);
    for (int i = 0; i < 5000; ++i) {
        int c[4] = {byte(rng), byte(rng), byte(rng), byte(rng)};
        // Exactly one of the four components is replaced by a value from 256 to 999.
        c[which(rng)] = big(rng);
        const std::string text = std::to_string(c[0]) + "." + std::to_string(c[1]) + "." +
                                 std::to_string(c[2]) + "." + std::to_string(c[3]);
        in_addr ref;
        ASSERT_EQ(inet_pton(AF_INET, text.c_str(), &ref), 0) << text;
        uint8_t bytes[4] = {1, 2, 3, 4};
        ASSERT_EQ(StringToIpAddr(bytes, text.c_str()), 0) << text;
    }
}

TEST(IpText, ParseCases) {
    struct Case {
        const char* text;
        int n;
        int ok;
        Bytes6 bytes;
    };
    const Case cases[] = {
        {"10.0.0.1abc", 4, 1, {10, 0, 0, 1}},  // trailing characters are ignored
        {"192.168.1.20 ", 4, 1, {192, 168, 1, 20}},
        {"010.1.1.1", 4, 1, {10, 1, 1, 1}},  // digits are decimal
        {"0", 4, 1, {0, 0, 0, 0}},
        {"0", 5, 1, {0, 0, 0, 0, 0, 0}},
        {"1.2.3.4567", 4, 0, {}},  // four digits
        {"1.2.3", 4, 0, {}},       // three components
        {"1..2.3", 4, 0, {}},
        {"1.2.3abc.4", 4, 0, {}},
        {" 1.2.3.4", 4, 0, {}},
        {"", 4, 0, {}},
        {"300.1.1.1", 4, 0, {}},
        {"1.2.3.256", 4, 0, {}},
        {"10.0.0.1.5060", 5, 1, {10, 0, 0, 1, 0x13, 0xC4}},
        {"10.0.0.1.65535", 5, 1, {10, 0, 0, 1, 0xFF, 0xFF}},
        {"10.0.0.1.65536", 5, 0, {}},   // port above 65535
        {"10.0.0.1.123456", 5, 0, {}},  // six digits
        {"10.0.0.1", 5, 0, {}},         // no port
        {"10.0.0", 3, 1, {10, 0, 0}},
        {"1.2.3.4", 0, 0, {}},
        {"1.2.3.4.5.6", 6, 0, {}},
    };
    for (const auto& c : cases) {
        // One byte more than the widest write shows a write past the end.
        std::array<uint8_t, 7> bytes;
        // 0xAA marks bytes nobody wrote: a failed parse must leave all seven, and a good one must
        // write exactly width bytes.
        bytes.fill(0xAA);
        EXPECT_EQ(StringToIpAddr_(bytes.data(), c.text, c.n), c.ok) << c.text << " n=" << c.n;
        // Width 5 is address plus a two-byte port: 5060 is 0x13C4, stored high byte first.
        const int width = c.n == 5 ? 6 : c.n;
        for (int i = 0; i < 7; ++i) {
            const uint8_t want = (c.ok && i < width) ? c.bytes[i] : 0xAA;
            EXPECT_EQ(bytes[i], want) << c.text << " n=" << c.n << " byte " << i;
        }
    }
}

TEST(IpText, WritesAddressAndPort) {
    const uint8_t bytes[6] = {10, 0, 0, 1, 0x13, 0xC4};
    char text[32];
    // The return depends on width and port: 4 here for port 5060, 5 below for 65535, 1 for an
    // address alone, and 0 with empty text for n=6.
    EXPECT_EQ(IpAddrToString_(bytes, text, 5), 4);
    EXPECT_STREQ(text, "10.0.0.1.5060");
    EXPECT_EQ(IpAddrToString_(bytes, text, 4), 1);
    EXPECT_STREQ(text, "10.0.0.1");
    // The widest text, 21 characters plus a terminator, fits the 32-byte buffer.
    const uint8_t widest[6] = {255, 255, 255, 255, 0xFF, 0xFF};
    EXPECT_EQ(IpAddrToString_(widest, text, 5), 5);
    EXPECT_STREQ(text, "255.255.255.255.65535");
    EXPECT_EQ(IpAddrToString_(bytes, text, 6), 0);
    EXPECT_STREQ(text, "");

    uint8_t address[4], port[2];
    // Splits the six bytes into address and port, keeping the port's byte order.
    getIpAndPort(bytes, address, port);
    EXPECT_EQ(memcmp(address, bytes, 4), 0);
    EXPECT_EQ(port[0], 0x13);
    EXPECT_EQ(port[1], 0xC4);
}

TEST(IpText, Itoa) {
    struct Case {
        int value, base;
        const char* text;
    };
    // Only base 10 and values within ±99999 give digits; anything else leaves empty text, yet the
    // buffer pointer is still returned.
    const Case cases[] = {{0, 10, "0"},         {5060, 10, "5060"},     {-1, 10, "-1"},
                          {99999, 10, "99999"}, {-99999, 10, "-99999"}, {100000, 10, ""},
                          {-100000, 10, ""},    {255, 16, ""},          {7, 2, ""}};
    for (const auto& c : cases) {
        char text[16];
        // Prefilled with 'x' so a missing terminator would fail the string compare.
        memset(text, 'x', sizeof text);
        EXPECT_EQ(itoa(c.value, text, c.base), text);
        EXPECT_STREQ(text, c.text) << c.value << " base " << c.base;
    }
}
