// The engine against the openssl command's TLS 1.0 peers over loopback:
// anonymous provisioning as client against `openssl s_server` and as server
// for `openssl s_client`.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testkit.h"
#include "wltls.h"

namespace wltls {
namespace {

// An openssl command with its standard input on a pipe and its output in a
// file; ended by SIGTERM.
class OpensslPeer {
  public:
    // The child turns the pipe's read end into stdin and the output file into stdout and stderr,
    // then runs openssl with args as its whole argv (args[0] included); it exits with 127 if exec
    // fails. If pipe fails, no process starts and stdin_ and pid_ stay -1.
    OpensslPeer(const std::vector<std::string>& args, const std::string& output) : output_(output) {
        int in[2];
        if (pipe(in) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            dup2(out, 2);
            std::vector<char*> argv;
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execvp("openssl", argv.data());
            _exit(127);
        }
        // The parent keeps only the write end, so openssl sees end of input once stdin_ is closed.
        close(in[0]);
        stdin_ = in[1];
    }
    // Stdin is closed before SIGTERM, and the child is reaped so it does not linger as a zombie
    // between cases.
    ~OpensslPeer() {
        if (stdin_ >= 0) close(stdin_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    void send(const std::string& text) {
        EXPECT_EQ(write(stdin_, text.data(), text.size()), ssize_t(text.size()));
    }
    // The whole output file is read again on each check until the text appears or
    // testkit::waitUntil gives up.
    bool outputHas(const std::string& text) {
        return testkit::waitUntil(
            [&] { return testkit::readFile(output_).find(text) != std::string::npos; });
    }
    std::string output() { return testkit::readFile(output_); }

  private:
    std::string output_;
    pid_t pid_ = -1;
    int stdin_ = -1;
};

// One engine connection over a connected socket.
struct Link {
    int fd;
    SSL* s;

    // Everything the engine has queued in the write BIO goes to the socket in one write, which
    // must be complete.
    void flush() {
        std::vector<uint8_t> out(BIO_ctrl_pending(wbio));
        if (out.empty()) return;
        BIO_read(wbio, out.data(), int(out.size()));
        ASSERT_EQ(::write(fd, out.data(), out.size()), ssize_t(out.size()));
    }
    // Waits for bytes from the peer: false at its end or after 10 s.
    bool receive() {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1) return false;
        uint8_t buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        BIO_write(rbio, buf, int(n));
        return true;
    }
    // Output is flushed before the result is checked, so the last flight (or an alert on failure)
    // reaches the peer. The loop goes on only when the engine wants more input and new bytes
    // arrived.
    bool handshake() {
        for (;;) {
            const int r = SSL_do_handshake(s);
            flush();
            if (r == 1) return true;
            if (SSL_get_error(s, r) != kErrorWantRead || !receive()) return false;
        }
    }
    // Reads at least want bytes, or more if a record holds more, and returns early with what it
    // has on any error other than want-read, or when receive() gets nothing.
    std::string readText(size_t want) {
        std::string got;
        char buf[256];
        while (got.size() < want) {
            const int n = SSL_read(s, buf, sizeof buf);
            if (n > 0) {
                got.append(buf, size_t(n));
            } else if (SSL_get_error(s, n) != kErrorWantRead || !receive()) {
                break;
            }
        }
        return got;
    }
    void writeText(const std::string& text) {
        ASSERT_EQ(SSL_write(s, text.data(), int(text.size())), int(text.size()));
        flush();
    }

    BIO* rbio = BIO_new(BIO_s_mem());
    BIO* wbio = BIO_new(BIO_s_mem());
};

// Connecting is retried because the openssl peer may not be listening yet; each try uses a new
// socket, and -1 comes back if waitUntil gives up.
int connectTo(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int fd = -1;
    testkit::waitUntil([&] {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
        close(fd);
        fd = -1;
        return false;
    });
    return fd;
}

// The parameters for the named group go to /tmp/<group>.pem; the path is returned even when the
// command fails, which the EXPECT reports.
std::string dhParams(const std::string& group) {
    const std::string file = "/tmp/" + group + ".pem";
    const std::string cmd = "openssl genpkey -genparam -algorithm DH -pkeyopt group:" + group +
                            " -out " + file + " 2>/dev/null";
    EXPECT_EQ(system(cmd.c_str()), 0);
    return file;
}

// modp_2048 must give a finished handshake, while ffdhe2048 must make the engine send alert 71,
// which s_server reports as "insufficient security".
TEST(OpensslPeer, EngineClientProvisionsAgainstSServer) {
    struct Case {
        const char* group;
        int alert;  // the engine's, -1 none
    } cases[] = {
        {"modp_2048", -1}, {"ffdhe2048", 71},  // a 2048-bit prime, but not the published MODP one
    };
    uint16_t port = 4433;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group);
        // With -naccept 1 each server takes a single connection, so every case starts its own
        // server on a new port.
        OpensslPeer server({"openssl", "s_server", "-tls1", "-nocert", "-cipher",
                            "ADH-AES128-SHA:@SECLEVEL=0", "-dhparam", dhParams(c.group), "-accept",
                            "127.0.0.1:" + std::to_string(port), "-naccept", "1"},
                           "/tmp/s_server.out");
        // The port advances after use, so the cases take 4433 and then 4434.
        const int fd = connectTo(port++);
        ASSERT_GE(fd, 0);
        SSL_CTX* ctx = SSL_CTX_new(TLSv1_client_method());
        Link link{fd, SSL_new(ctx)};
        SSL_set_bio(link.s, link.rbio, link.wbio);
        SSL_set_eap_fast_mode(link.s, 1);
        const bool done = link.handshake();
        EXPECT_EQ(SSL_get_alert_sent(link.s), c.alert);
        if (c.alert < 0) {
            ASSERT_TRUE(done) << server.output();
            EXPECT_STREQ(SSL_CIPHER_get_name(SSL_get_current_cipher(link.s)), "ADH-AES128-SHA");
            link.writeText("ping from the handset\n");
            EXPECT_TRUE(server.outputHas("ping from the handset")) << server.output();
            server.send("pong from s_server\n");
            // 19 is the length of "pong from s_server\n", newline included.
            EXPECT_EQ(link.readText(19), "pong from s_server\n");
        } else {
            EXPECT_FALSE(done);
            EXPECT_TRUE(server.outputHas("insufficient security")) << server.output();
        }
        SSL_free(link.s);
        SSL_CTX_free(ctx);
        close(fd);
    }
}

// Binding the zeroed address puts the listener on loopback with a port the kernel chooses, which
// getsockname reads back for s_client.
TEST(OpensslPeer, SClientProvisionsAgainstTheEngineServer) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);

    // s_client sends an empty session ticket extension (type 35): it carries
    // no PAC-Opaque, so the server provisions.  It also wants the peer to
    // know secure renegotiation, which the engine (refusing renegotiation)
    // does not announce.
    OpensslPeer client(
        {"openssl", "s_client", "-tls1", "-cipher", "ADH-AES128-SHA:@SECLEVEL=0",
         "-legacy_server_connect", "-connect", "127.0.0.1:" + std::to_string(ntohs(a.sin_port))},
        "/tmp/s_client.out");
    // The test waits up to 10 s for s_client to connect, so accept does not block forever if
    // openssl never starts.
    pollfd p{listener, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    const int fd = accept(listener, nullptr, nullptr);
    SSL_CTX* ctx = SSL_CTX_new(TLSv1_server_method());
    Link link{fd, SSL_new(ctx)};
    SSL_set_bio(link.s, link.rbio, link.wbio);
    SSL_set_eap_fast_mode(link.s, 1);
    ASSERT_TRUE(link.handshake()) << client.output();
    EXPECT_TRUE(client.outputHas("Cipher is ADH-AES128-SHA")) << client.output();
    client.send("ping from s_client\n");
    // 19 is the length of "ping from s_client\n", newline included.
    EXPECT_EQ(link.readText(19), "ping from s_client\n");
    link.writeText("pong from the handset\n");
    EXPECT_TRUE(client.outputHas("pong from the handset")) << client.output();
    SSL_free(link.s);
    SSL_CTX_free(ctx);
    close(fd);
    close(listener);
}

}  // namespace
}  // namespace wltls
