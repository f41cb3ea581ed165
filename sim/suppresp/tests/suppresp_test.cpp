// suppresp: each datagram from the adapter's client path logged decoded,
// secrets hidden; datagrams from another path or user dropped.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "handset/cxx/unique_fd.h"
#include "testkit.h"
#include "tiwlan/supp_config.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The code is copied in native byte order, as suppresp's word reads it.
Bytes datagram(uint32_t code, Bytes payload = {}) {
    Bytes d(4);
    std::memcpy(d.data(), &code, 4);
    d.insert(d.end(), payload.begin(), payload.end());
    return d;
}

Bytes word(uint32_t v) {
    Bytes b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}

Bytes text(const std::string& s) {
    // The + 1 includes the terminating zero, so text() in decode prints no missing-zero note.
    return Bytes(s.c_str(), s.c_str() + s.size() + 1);
}

sockaddr_un address(const char* path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path, sizeof a.sun_path - 1);
    return a;
}

handset::cxx::UniqueFd boundTo(const char* path) {
    handset::cxx::UniqueFd fd(socket(AF_UNIX, SOCK_DGRAM, 0));
    // Removing a socket file left from an earlier run keeps bind from failing with an address in
    // use.
    unlink(path);
    sockaddr_un me = address(path);
    EXPECT_EQ(0, bind(fd.get(), reinterpret_cast<sockaddr*>(&me), sizeof me));
    return fd;
}

void sendFrom(int fd, const Bytes& d) {
    sockaddr_un to = address(SUPP_SERVER_PATH);
    // An ASSERT here only returns from sendFrom, so the calling test goes on and fails at the log
    // wait instead.
    ASSERT_EQ(static_cast<ssize_t>(d.size()),
              sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to));
}

// Log lines written since the test began.
class Suppresp : public ::testing::Test {
  protected:
    void SetUp() override {
        // The directory may be absent; mkdir failing because it already exists is harmless.
        mkdir("/var/run", 0755);
        // Removing the old socket file keeps the wait below from passing before the new child has
        // bound.
        unlink(SUPP_SERVER_PATH);
        // Lines already in the log are skipped by newLines, so checks only see this test's output.
        mark = testkit::logLines().size();
        child = std::make_unique<testkit::Child>("/usr/libexec/handset-sim/suppresp",
                                                 std::vector<std::string>{"suppresp"});
        // suppresp is ready once its bind has created the socket file.
        ASSERT_TRUE(testkit::waitUntil([] { return access(SUPP_SERVER_PATH, F_OK) == 0; }));
    }
    std::vector<std::string> newLines() {
        auto all = testkit::logLines();
        return std::vector<std::string>(all.begin() + static_cast<long>(mark), all.end());
    }
    size_t mark = 0;
    std::unique_ptr<testkit::Child> child;
};

TEST_F(Suppresp, LogsEachDatagramDecodedWithSecretsHidden) {
    auto client = boundTo(SUPP_CLIENT_PATH);
    // The SSID is a length word of 7, then "handset", zero-padded to the 36-byte layout that
    // decode requires.
    Bytes ssid = word(7);
    ssid.resize(36);
    std::memcpy(ssid.data() + 4, "handset", 7);
    Bytes key = word(44);
    // The key payload holds the layout size 44, index 0x80000002 and length 13, then 'k' bytes up
    // to 44, so a "kkkk" anywhere in the log would mean key bytes leaked.
    for (uint32_t w : {0x80000002u, 13u}) {
        Bytes b = word(w);
        key.insert(key.end(), b.begin(), b.end());
    }
    key.resize(44, 'k');
    // The flag byte 1 and three padding bytes come first, then bytes 0 to 19, which print as
    // 000102…13.
    Bytes hash{1, 0, 0, 0};
    for (int i = 0; i < 20; ++i) hash.push_back(static_cast<uint8_t>(i));
    // Without a zero inside the payload, the text decoder must mark it as unterminated.
    Bytes noZero{'a', 'b'};
    struct Case {
        Bytes datagram;
        const char* line;
    } cases[] = {
        {datagram(SUPP_CFG_START, text("tiwlan0")), "SUPP_CFG_START \"tiwlan0\""},
        {datagram(SUPP_CFG_SSID, ssid), "SUPP_CFG_SSID \"handset\" (7)"},
        {datagram(SUPP_CFG_AUTH_MODE, word(6)), "SUPP_CFG_AUTH_MODE 6"},
        {datagram(SUPP_CFG_WEP_KEY, key),
         "SUPP_CFG_WEP_KEY index 0x80000002 length 13 <hidden text>"},
        {datagram(SUPP_CFG_PASSPHRASE, text("secret phrase")), "SUPP_CFG_PASSPHRASE <hidden text>"},
        {datagram(SUPP_CFG_PASSWORD), "SUPP_CFG_PASSWORD (empty)"},
        {datagram(SUPP_CFG_USER_NAME, text("alice")), "SUPP_CFG_USER_NAME \"alice\""},
        {datagram(SUPP_CFG_USER_NAME, noZero), "SUPP_CFG_USER_NAME \"ab\" (no terminating zero)"},
        {datagram(SUPP_CFG_CERT_HASH, hash),
         "SUPP_CFG_CERT_HASH flag 1 000102030405060708090a0b0c0d0e0f10111213"},
        {datagram(SUPP_CFG_ENCRYPTION, {1, 0}), "SUPP_CFG_ENCRYPTION short payload (2 bytes)"},
        {datagram(SUPP_CFG_STOP), "SUPP_CFG_STOP"},
        {datagram(0x123456, {9}), "unknown code 0x123456, 5 bytes"},
    };
    for (const auto& c : cases) {
        sendFrom(client.get(), c.datagram);
        // The leading 6 is syslog's LOG_INFO priority, which receiveOne uses for each decoded
        // line.
        EXPECT_TRUE(testkit::waitForLogLine(std::string("6 suppresp: ") + c.line)) << c.line;
    }
    for (const auto& line : newLines()) {
        // The passphrase text contains "secret", so any line holding it would show a secret
        // reaching the log.
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
        EXPECT_EQ(line.find("kkkk"), std::string::npos) << line;
    }
}

TEST_F(Suppresp, DropsDatagramsFromAnotherPathOrUser) {
    // The test runs as uid 0, so only the path differs from what suppresp accepts; the warning
    // line carries priority 4, LOG_WARNING.
    auto other = boundTo("/tmp/impostor");
    sendFrom(other.get(), datagram(SUPP_CFG_AUTH_MODE, word(1)));
    EXPECT_TRUE(
        testkit::waitForLogLine("4 suppresp: dropped a datagram from \"/tmp/impostor\" uid 0"));

    // The right path, but bound and sent by another user (the socket's mode
    // opened for the test: the credentials alone must stop it).
    ASSERT_EQ(0, chmod(SUPP_SERVER_PATH, 0666));
    // The child binds the accepted client path while still root, then gives up all three uids
    // before sending, so only the kernel-passed credentials can tell it apart.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        auto client = boundTo(SUPP_CLIENT_PATH);
        if (setresuid(65534, 65534, 65534) != 0) _exit(2);
        Bytes d = datagram(SUPP_CFG_AUTH_MODE, word(1));
        sockaddr_un to = address(SUPP_SERVER_PATH);
        // The exit status is 0 only when the whole datagram was sent, which the parent checks so
        // that a missing drop line can't come from a failed send.
        _exit(sendto(client.get(), d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof to) == static_cast<ssize_t>(d.size())
                  ? 0
                  : 1);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_EQ(0, WEXITSTATUS(status));
    EXPECT_TRUE(testkit::waitForLogLine("4 suppresp: dropped a datagram from \"" SUPP_CLIENT_PATH
                                        "\" uid 65534"));
    // Neither dropped datagram may have been decoded and logged.
    for (const auto& line : newLines())
        EXPECT_EQ(line.find("SUPP_CFG_AUTH_MODE"), std::string::npos) << line;
}

}  // namespace
