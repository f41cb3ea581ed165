/*
 * Checks the library's file-backed settings against the bytes actually on disk: the DHCP client
 * record under /etc/dhcpc, the syslog settings file, and the announcement sent over cfgstore's
 * Unix socket when a network record changes. The suite shares one StoreAndHub, created once before
 * any test. That lets a test place a selected profile in the configuration block that
 * setNetworkSettings consults. FakeCfgstore takes the socket's place and returns the 32-bit words
 * a client wrote, so a test can check both the file and the announcement after each call.
 */
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <fstream>

#include <gtest/gtest.h>

#include "libhandset.h"
#include "status_fixture.h"
#include "testkit.h"

namespace {

using statustest::logLine;

// Profile records sit back to back from this offset in the block, so profile 1 starts at 3016 +
// 144 = 3160.
constexpr uint32_t kProfileOffset = 3016;
constexpr uint32_t kProfileSize = 144;

std::string fileBytes(const char* path) {
    return testkit::readFile(path);
}

void writeBytes(const char* path, const void* data, size_t len) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(len));
}

NetworkConfig sampleConfig() {
    NetworkConfig c;
    auto* bytes = reinterpret_cast<uint8_t*>(&c);
    // Each byte gets i*7+1 cut to eight bits (byte 0 is 1, byte 36 is 253, byte 37 wraps to 4), so
    // a shifted or dropped byte shows up in a memcmp. statusBits is cleared so that the bit
    // setNetworkSettings adds can be seen.
    for (size_t i = 0; i < sizeof c; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    c.statusBits = 0;
    return c;
}

// Listens where cfgstore does and hands back what a client sends.
class FakeCfgstore {
  public:
    FakeCfgstore() {
        // A socket file left by an earlier run would make bind fail.
        unlink("/var/cfgstore.sd");
        listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        strcpy(a.sun_path, "/var/cfgstore.sd");
        EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(listen(listener_, 4), 0);
    }
    ~FakeCfgstore() {
        if (peer_ >= 0) close(peer_);
        close(listener_);
    }
    // The bytes that arrive within a short wait.
    std::vector<int32_t> received() {
        // The first call accepts a connection if one arrives within a second, and later calls keep
        // reading the same peer. If no client connects, the result is empty.
        if (peer_ < 0) {
            pollfd p{listener_, POLLIN, 0};
            if (poll(&p, 1, 1000) != 1) return {};
            peer_ = accept(listener_, nullptr, nullptr);
        }
        std::vector<int32_t> words;
        pollfd p{peer_, POLLIN, 0};
        // Reads until the peer is quiet for 300 ms or closes. The n / 4 drops any trailing bytes
        // that do not make a whole word.
        while (poll(&p, 1, 300) == 1) {
            int32_t w[64];
            const ssize_t n = recv(peer_, w, sizeof w, 0);
            if (n <= 0) break;
            words.insert(words.end(), w, w + n / 4);
        }
        return words;
    }

  private:
    int listener_ = -1;
    int peer_ = -1;
};

class StatusFiles : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        store_.create();
        // mkdir fails harmlessly when the directory already exists; writeNetworkConfig needs it to
        // be there.
        mkdir("/etc/dhcpc", 0755);
    }
    static statustest::StoreAndHub store_;
};
statustest::StoreAndHub StatusFiles::store_;

TEST_F(StatusFiles, WriteNetworkConfigWritesTheRecordWithoutTruncating) {
    const NetworkConfig c = sampleConfig();
    unlink("/etc/dhcpc/usb0.cfg");
    ASSERT_EQ(writeNetworkConfig(&c, "usb0"), 0);
    EXPECT_EQ(fileBytes("/etc/dhcpc/usb0.cfg"),
              std::string(reinterpret_cast<const char*>(&c), sizeof c));

    // A longer file keeps its tail (the DHCP client owns the whole file).
    const std::string old(400, 'z');
    writeBytes("/etc/dhcpc/usb0.cfg", old.data(), old.size());
    ASSERT_EQ(writeNetworkConfig(&c, "usb0"), 0);
    // The old file was 400 bytes and 36 of them remain, so the record is 364 bytes and the write
    // leaves everything after it in place.
    EXPECT_EQ(fileBytes("/etc/dhcpc/usb0.cfg"),
              std::string(reinterpret_cast<const char*>(&c), sizeof c) + std::string(36, 'z'));

    NetworkConfig back;
    EXPECT_EQ(readNetworkConfig(&back, "usb0"), 0);
    EXPECT_EQ(std::memcmp(&back, &c, sizeof c), 0);

    // The name becomes part of /etc/dhcpc/<name>.cfg, so a name with missing subdirectories fails
    // to open and the full path is logged.
    EXPECT_EQ(writeNetworkConfig(&c, "no/such/dir"), -1);
    EXPECT_TRUE(testkit::waitForLogContaining(
        "Failed to create the file=/etc/dhcpc/no/such/dir.cfg : No such file or directory"));
}

TEST_F(StatusFiles, SetNetworkSettingsMergesAlternateTftpAndAnnouncesChanges) {
    FakeCfgstore cfgstore;
    unlink("/etc/dhcpc/tiwlan0.cfg");
    // Profile 1 is selected and asks for its TFTP servers as alternates.
    uint8_t* profile = store_.block() + kProfileOffset + 1 * kProfileSize;
    std::memset(profile, 0, kProfileSize);
    const int32_t useAlt = 1, tftp[2] = {0x0A00000A, 0x0B00000A};
    std::memcpy(profile + 4, &useAlt, 4);
    std::memcpy(profile + 40, tftp, 8);
    // Status word 36 holds the selected profile index, the same field setSelectedProfileStatus
    // writes.
    store_.setStatusWord(36, 1);

    NetworkConfig c = sampleConfig();
    NetworkConfig expected = c;
    expected.altTftpServers[0] = tftp[0];
    expected.altTftpServers[1] = tftp[1];
    // Besides copying the two server words, the merge also sets this bit.
    expected.statusBits = 0x10000;
    EXPECT_EQ(setNetworkSettings(&c), 1);
    EXPECT_EQ(std::memcmp(&c, &expected, sizeof c), 0);  // merged into the caller's record
    EXPECT_EQ(fileBytes("/etc/dhcpc/tiwlan0.cfg"),
              std::string(reinterpret_cast<const char*>(&expected), sizeof expected));
    EXPECT_EQ(cfgstore.received(), (std::vector<int32_t>{2, 16, 11, 0, 0, 0}));

    // The same record again: the file is current, nothing is announced.
    NetworkConfig again = sampleConfig();
    // sampleConfig gives no alternates, but the merge adds the same profile servers and bit, so
    // the bytes match the file already written.
    EXPECT_EQ(setNetworkSettings(&again), 1);
    EXPECT_EQ(cfgstore.received(), std::vector<int32_t>{});

    // Without alternates the caller's record is taken as it is.
    std::memset(profile + 4, 0, 4);
    NetworkConfig plain = sampleConfig();
    EXPECT_EQ(setNetworkSettings(&plain), 1);
    const NetworkConfig untouched = sampleConfig();
    // statusBits stays 0 here too, so the bit comes only from the merge. The file now differs from
    // the merged one, hence the announcement below.
    EXPECT_EQ(std::memcmp(&plain, &untouched, sizeof plain), 0);
    EXPECT_EQ(fileBytes("/etc/dhcpc/tiwlan0.cfg"),
              std::string(reinterpret_cast<const char*>(&plain), sizeof plain));
    EXPECT_EQ(cfgstore.received(), (std::vector<int32_t>{2, 16, 11, 0, 0, 0}));
}

TEST_F(StatusFiles, ReadSyslogConfig) {
    SyslogSettings s;
    unlink("/etc/syslog.cfg");
    EXPECT_EQ(readSyslogConfig(&s), -1);
    EXPECT_TRUE(testkit::waitForLogLine(logLine(7, "/etc/syslog.cfg doesn't exist")));

    uint8_t bytes[116];
    // The bytes run from 200 down to 85, so each offset holds a distinct value.
    for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<uint8_t>(200 - i);
    writeBytes("/etc/syslog.cfg", bytes, sizeof bytes);
    EXPECT_EQ(readSyslogConfig(&s), 0);
    EXPECT_EQ(std::memcmp(&s, bytes, sizeof bytes), 0);

    // A short file: what was there, zeros behind it, and -1.
    writeBytes("/etc/syslog.cfg", bytes, 115);
    std::memset(&s, 0xEE, sizeof s);
    // The 0xEE fill shows that the byte past the 115 that were read is set to zero, not left as it
    // was.
    EXPECT_EQ(readSyslogConfig(&s), -1);
    EXPECT_EQ(std::memcmp(&s, bytes, 115), 0);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&s)[115], 0);
    EXPECT_TRUE(testkit::waitForLogLine(logLine(3, "/etc/syslog.cfg has incomplete data")));

    // What the settings writer puts there reads back the same.
    writeBytes("/etc/syslog.cfg", "", 0);
    ASSERT_EQ(writeSyslogConfigToFlash(reinterpret_cast<const SyslogSettings*>(bytes)), 0);
    EXPECT_EQ(readSyslogConfig(&s), 0);
    EXPECT_EQ(std::memcmp(&s, bytes, sizeof bytes), 0);
}

}  // namespace
