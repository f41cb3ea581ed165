// The interface network file reader and the syslog configuration writer:
// whole records, short files, missing files and files that cannot be made.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "handset/status.h"
#include "testkit.h"

namespace {

// Replaces the file with n copies of one byte; the temporary stream closes it at the end of the
// statement.
void writeBytes(const char* path, size_t n, char fillByte) {
    std::ofstream(path, std::ios::trunc) << std::string(n, fillByte);
}

TEST(NetworkConfigFile, WholeShortAndMissing) {
    mkdir("/etc/dhcpc", 0755);
    NetworkConfig nc;
    // 364 bytes is a whole record: four 'A' bytes make ipAddr 0x41414141, and the last byte lands
    // in serverName2[63].
    writeBytes("/etc/dhcpc/tiwlan0.cfg", 364, 'A');
    ASSERT_EQ(0, readNetworkConfig(&nc, "tiwlan0"));
    EXPECT_EQ(0x41414141, nc.ipAddr);
    EXPECT_EQ('A', nc.serverName2[63]);

    // One byte short returns -1, yet the 363 bytes read are kept and byte 363 is zero.
    writeBytes("/etc/dhcpc/tiwlan0.cfg", 363, 'B');
    EXPECT_EQ(-1, readNetworkConfig(&nc, "tiwlan0"));
    EXPECT_EQ('B', reinterpret_cast<char*>(&nc)[362]);
    EXPECT_EQ(0, reinterpret_cast<char*>(&nc)[363]);
    EXPECT_TRUE(testkit::waitForLogContaining("/etc/dhcpc/tiwlan0.cfg has incomplete data"));

    // Filling with 0x77 shows that a missing file still zeroes the record before failing.
    std::memset(&nc, 0x77, sizeof nc);
    EXPECT_EQ(-1, readNetworkConfig(&nc, "usb0"));
    EXPECT_EQ(0, nc.dhcpState);  // zeroed first
    EXPECT_TRUE(
        testkit::waitForLogLine("7 libhandset_netfiles_test: /etc/dhcpc/usb0.cfg doesn't exist"));

    mkdir("/etc/dhcpc/dir0.cfg", 0755);  // a read error
    EXPECT_EQ(-1, readNetworkConfig(&nc, "dir0"));
    EXPECT_TRUE(testkit::waitForLogContaining("readNetworkConfig(/etc/dhcpc/dir0.cfg):"));
}

TEST(SyslogConfigFile, WritesTheSectionBytes) {
    SyslogSettings s{};
    s.fileSize = 99;
    std::strcpy(s.logFilePath, "/var/log/x");
    unlink("/etc/syslog.cfg");
    ASSERT_EQ(0, writeSyslogConfigToFlash(&s));
    std::string file = testkit::readFile("/etc/syslog.cfg");
    // The file holds the settings' first 116 bytes exactly as they are in memory.
    ASSERT_EQ(116u, file.size());
    EXPECT_EQ(0, std::memcmp(file.data(), &s, 116));

    unlink("/etc/syslog.cfg");
    // A directory in the file's place makes creation fail; it is removed afterwards so later runs
    // start clean.
    mkdir("/etc/syslog.cfg", 0755);
    EXPECT_EQ(-1, writeSyslogConfigToFlash(&s));
    EXPECT_TRUE(testkit::waitForLogContaining("Failed to create the file=/etc/syslog.cfg : "));
    rmdir("/etc/syslog.cfg");
}

}  // namespace
