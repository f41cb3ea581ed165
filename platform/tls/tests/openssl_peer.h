// The openssl command as a TLS peer over loopback, and a facade connection
// over a connected socket.
#pragma once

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

// An openssl command with its standard input on a pipe and its output in a
// file; ended by SIGTERM.
class OpensslPeer {
  public:
    // The child points descriptor 0 at the pipe's read end and sends stdout and stderr into one
    // truncated file, so output() shows errors beside normal output. execvp searches PATH, and
    // exit status 127 marks a failed exec. If pipe() fails, pid_ and stdin_ stay -1.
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
        // The parent keeps only the write end; closing it in the destructor gives the command end
        // of input.
        close(in[0]);
        stdin_ = in[1];
    }
    // Standard input is closed before SIGTERM, and waitpid then reaps the child so none outlives
    // its case.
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
    // Rereads the whole file on each try of testkit::waitUntil, so text the command writes late
    // can still be found.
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

    // Moves everything the engine has queued in wbio onto the socket in one write; an empty queue
    // writes nothing.
    void flush() {
        std::vector<uint8_t> out(BIO_ctrl_pending(wbio));
        if (out.empty()) return;
        BIO_read(wbio, out.data(), int(out.size()));
        ASSERT_EQ(::write(fd, out.data(), out.size()), ssize_t(out.size()));
    }
    // Waits for bytes from the peer: false at its end or after 10 s.
    bool receive() {
        pollfd p{fd, POLLIN, 0};
        // poll gives 0 on timeout and -1 on error; both end the wait.
        if (poll(&p, 1, 10000) != 1) return false;
        uint8_t buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // A read of 0 means the peer closed the connection.
        if (n <= 0) return false;
        BIO_write(rbio, buf, int(n));
        return true;
    }
    // Each step's output is flushed before waiting, since the peer cannot answer a flight it has
    // not received. Only want-read leads to another round.
    bool handshake() {
        for (;;) {
            const int r = SSL_do_handshake(s);
            flush();
            if (r == 1) return true;
            if (SSL_get_error(s, r) != kErrorWantRead || !receive()) return false;
        }
    }
    // Stops once at least want bytes have arrived; a record may carry more, so the result can be
    // longer. It is shorter when the engine fails or receive() gives up.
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

    // These are declared after fd and s, so Link{fd, ssl} sets those two and these get fresh
    // memory BIOs, which the tests hand to the engine with SSL_set_bio.
    BIO* rbio = BIO_new(BIO_s_mem());
    BIO* wbio = BIO_new(BIO_s_mem());
};

// Retries under testkit::waitUntil because the openssl server may not be listening yet, with a
// fresh socket each try. Returns -1 if the wait ends with no connection.
inline int connectTo(uint16_t port) {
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

// A socket listening on an ephemeral loopback port, and that port.
inline int listenOnLoopback(uint16_t* port) {
    // a{} leaves the port zero, so bind picks a free one and getsockname reads it back into a.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(listener);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return listener;
}

}  // namespace wltls
