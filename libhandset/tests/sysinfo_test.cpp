/*
 * Checks the library's system queries: the WLAN MAC address, the arping duplicate-address probe,
 * the current load name from loads.hist, the boot loader name read from flash, the requests posted
 * to the event hub, and my_snprintf. The Link suite builds, once for all its tests, a veth pair
 * whose handset end is tiwlan0. Tests that need no interface run without it. Results are checked
 * through return values, output buffers, and the severity-tagged lines the log collector received.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "libhandset.h"
#include "status_fixture.h"
#include "testkit.h"

namespace {

using statustest::logLine;

void writeText(const char* path, const std::string& text) {
    // The temporary stream truncates, writes and closes the file within this one statement.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Runs before the link below exists.
TEST(MacAddress, MissingInterfaceFails) {
    char mac[16] = "unchanged";
    // A failure leaves the caller's buffer untouched.
    EXPECT_EQ(getWLANMacAddress(mac), -1);
    EXPECT_STREQ(mac, "unchanged");
    EXPECT_TRUE(testkit::waitForLogLine(logLine(6, "Retrying with interface tiwlan0")));
}

// A peer network namespace joined to this one by a veth pair whose handset
// end is tiwlan0; the peer holds 10.77.0.2.  Debian's arping answers the
// duplicate question; the kernel of the peer answers the probes.
class Link : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // ok_ records whether every command succeeded, so each Link test fails in SetUp instead of
        // probing a half-built link.
        ok_ = std::system(
                  "ip netns add peer && "
                  "ip link add tiwlan0 address 02:11:22:aa:bb:cc type veth "
                  "peer name peer0 netns peer && "
                  "ip addr add 10.77.0.1/24 dev tiwlan0 && ip link set tiwlan0 up && "
                  "ip -n peer addr add 10.77.0.2/24 dev peer0 && "
                  "ip -n peer link set peer0 up") == 0;
    }
    void SetUp() override { ASSERT_TRUE(ok_) << "could not build the test link"; }
    static bool ok_;
};
bool Link::ok_ = false;

TEST_F(Link, MacAddressOfTiwlan0) {
    char mac[16];
    // The 'x' fill shows that the function writes its own terminator.
    std::memset(mac, 'x', sizeof mac);
    ASSERT_EQ(getWLANMacAddress(mac), 0);
    // The hardware address 02:11:22:aa:bb:cc comes back as twelve upper-case hex digits with no
    // separators.
    EXPECT_STREQ(mac, "021122AABBCC");
    EXPECT_TRUE(testkit::waitForLogLine(logLine(6, "Trying with interface tiwlan0")));
}

TEST_F(Link, DuplicateAddressProbe) {
    EXPECT_EQ(isThisAddressDuplicate("tiwlan0", "10.77.0.2"), 1);
    EXPECT_TRUE(testkit::waitForLogLine(
        logLine(7, "duplicate ip check.(cmd=/sbin/arping -D -q -c 4 -w 2 -I tiwlan0 10.77.0.2)")));
    EXPECT_TRUE(testkit::waitForLogLine(logLine(7, "duplicate ip ? yes")));
    EXPECT_EQ(isThisAddressDuplicate("tiwlan0", "10.77.0.3"), 0);
    EXPECT_TRUE(testkit::waitForLogLine(logLine(7, "duplicate ip ? no")));
}

// Names and addresses that could become options or are not addresses never
// reach arping.
TEST(DuplicateAddress, RefusesWhatIsNotAnInterfaceAndAnAddress) {
    struct Case {
        const char* interfaceName;
        const char* address;
    };
    // Lines logged before this point are left out of the check below.
    const size_t logBefore = testkit::logLines().size();
    const Case cases[] = {
        {"tiwlan0", nullptr},
        {"tiwlan0", "0.0.0.0"},
        {"-f", "10.0.0.1"},
        {"tiwlan0", "-V"},
        {"tiwlan0", "10.0.0.1 -b"},
        {"tiwlan0", "10.0.0"},
        {"tiwlan0", "300.0.0.1"},
        {"tiwlan0", "host.example"},
        {"tiw lan0", "10.0.0.1"},
        {"tiwlan0;reboot", "10.0.0.1"},
        {"", "10.0.0.1"},
        {nullptr, "10.0.0.1"},
        {"abcdefghijklmnop", "10.0.0.1"},  // 16 characters
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isThisAddressDuplicate(c.interfaceName, c.address), 0)
            << (c.interfaceName ? c.interfaceName : "(null)") << " "
            << (c.address ? c.address : "(null)");
    }
    // Waits for a rejection's log line so that the lines scanned below include those of these
    // calls.
    EXPECT_TRUE(testkit::waitForLogLine(logLine(7, "duplicate ip ? no")));
    const auto lines = testkit::logLines();
    for (size_t i = logBefore; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].find("duplicate ip check"), std::string::npos) << lines[i];
    }
    // A well-formed name of 15 characters is run (the interface is missing,
    // so arping fails and nothing is a duplicate).
    EXPECT_EQ(isThisAddressDuplicate("abc.def_ghi-jk0", "10.0.0.1"), 0);
    // The logged command line shows the name passed to arping as given.
    EXPECT_TRUE(testkit::waitForLogContaining("-I abc.def_ghi-jk0 10.0.0.1)"));
}

TEST(LoadInfo, NameInBracketsAndHistory) {
    struct Case {
        const char* file;
        int size;
        int history;
        const char* text;
    };
    const std::string longLine(200, 'x');
    // Leading blanks, tabs and line endings are dropped. Lines are skipped until one holds a
    // bracketed name, and a line whose ']' comes before its '[' is skipped too. Text after ']' is
    // ignored. With history set, the following lines join with newlines until a blank line. The
    // output is cut to size - 1 characters, as the 6-byte case giving "HS-4." shows.
    const Case cases[] = {
        {"  [HS-4.2.1]\nHS-4.1.0\nHS-4.0.9\n", 64, 0, "HS-4.2.1"},
        {"  [HS-4.2.1]\nHS-4.1.0\n\tHS-4.0.9\r\n", 64, 1, "HS-4.2.1\nHS-4.1.0\nHS-4.0.9"},
        {"# loads\nno name here\n[HS-5]\nold\n\nafter-blank\n", 64, 1, "HS-5\nold"},
        {"\n[HS-5]\n", 64, 0, ""},  // an empty line ends the scan
        {"x] [y\n[HS-6] extra\n", 64, 0, "HS-6"},
        {"[HS-4.2.1]\nHS-4.1.0\n", 6, 1, "HS-4."},
        {"no brackets\n", 64, 1, ""},
    };
    for (const auto& c : cases) {
        writeText("/etc/loads.hist", c.file);
        char out[128];
        std::memset(out, 'q', sizeof out);
        // The return value is the length of what was written.
        EXPECT_EQ(getCurrentLoadInfo(out, c.size, c.history), static_cast<int>(std::strlen(c.text)))
            << c.file;
        EXPECT_STREQ(out, c.text) << c.file;
        EXPECT_EQ(out[c.size], 'q') << c.file;  // nothing past size
    }
    // Lines are cut at 127 characters.
    writeText("/etc/loads.hist", "[" + longLine + "]\n");
    char out[256];
    // The 202-character line is cut at 127 and loses its closing ']', so no name is found and 0
    // comes back.
    EXPECT_EQ(getCurrentLoadInfo(out, sizeof out, 0), 0);

    unlink("/etc/loads.hist");
    mkdir("/sysroot", 0755);
    mkdir("/sysroot/etc", 0755);
    writeText("/sysroot/etc/loads.hist", "[HS-sysroot]\n");
    // With /etc/loads.hist gone, the copy under /sysroot is read instead.
    EXPECT_EQ(getCurrentLoadInfo(out, sizeof out, 0), 10);
    EXPECT_STREQ(out, "HS-sysroot");
    unlink("/sysroot/etc/loads.hist");
    EXPECT_EQ(getCurrentLoadInfo(out, sizeof out, 0), 7);
    // With neither file present, the fixed name "unknown" is returned with its length, 7.
    EXPECT_STREQ(out, "unknown");
    EXPECT_EQ(getCurrentLoadInfo(out, 0, 0), -1);
    EXPECT_EQ(getCurrentLoadInfo(nullptr, 10, 0), -1);
}

TEST(BootLoader, NameFromTheFlashOrTheDefault) {
    char out[64];
    // The default name is written even though the call fails.
    EXPECT_EQ(getBootLoaderInfo(out, sizeof out, 0), -1);  // no flash device
    EXPECT_STREQ(out, "BL-0000060501.BIN");

    mkdir("/dev/mtdblock", 0755);
    // The name field starts at byte 992 of the flash image and holds 32 bytes. 0xff fills
    // everything before it.
    std::string flash(992, '\xff');
    flash += "BL-1234567890123456789012345678901234";  // longer than the 32 bytes
    writeText("/dev/mtdblock/0", flash);
    EXPECT_EQ(getBootLoaderInfo(out, sizeof out, 0), 0);
    // The output stops where the 32-byte field ends, with one byte kept for the terminator. A size
    // of 8 cuts it to 7 characters.
    EXPECT_STREQ(out, "BL-1234567890123456789012345678");  // 31 characters
    EXPECT_EQ(getBootLoaderInfo(out, 8, 0), 0);
    EXPECT_STREQ(out, "BL-1234");

    // Changing the leading "BL" to "XL" makes the read fail and fall back to the default name.
    flash.replace(992, 2, "XL");
    writeText("/dev/mtdblock/0", flash);
    EXPECT_EQ(getBootLoaderInfo(out, sizeof out, 0), -1);
    EXPECT_STREQ(out, "BL-0000060501.BIN");
}

TEST(NetworkRequests, PostedToTheHub) {
    unlink("/var/tmp/evhubque");
    ASSERT_EQ(mkfifo("/var/tmp/evhubque", 0666), 0);
    const int hub = open("/var/tmp/evhubque", O_RDONLY | O_NONBLOCK);
    EXPECT_EQ(checkNetworkStatus(), 0);
    EXPECT_EQ(sendResetNetwork(), 0);
    int32_t words[16] = {};
    // Both posts arrive in one read, 36 bytes in all. First come 5 words from checkNetworkStatus
    // (class 256, count 3), then 4 words from sendResetNetwork (class 64, count 2).
    EXPECT_EQ(read(hub, words, sizeof words), 36);
    const int32_t want[9] = {256, 3, 4, 1, 0, 64, 2, 12, 0};
    EXPECT_EQ(std::memcmp(words, want, sizeof want), 0);
    EXPECT_TRUE(testkit::waitForLogLine(logLine(6, "requesting network reset.")));
    close(hub);
}

TEST(MySnprintf, ReturnsTheLengthInTheBuffer) {
    char buf[8];
    EXPECT_EQ(my_snprintf(buf, sizeof buf, "%s-%d", "load", 42), 7);
    EXPECT_STREQ(buf, "load-42");
    // The return is what the buffer holds, not the length the full text would need: "hello world"
    // in 8 bytes gives 7.
    EXPECT_EQ(my_snprintf(buf, sizeof buf, "%s", "hello world"), 7);
    EXPECT_STREQ(buf, "hello w");
    // A size of 1 leaves only the terminator and returns 0.
    EXPECT_EQ(my_snprintf(buf, 1, "abc"), 0);
    EXPECT_STREQ(buf, "");
}

}  // namespace
