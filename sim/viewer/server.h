// The live view's server: HTTP on 127.0.0.1 over one poll loop.  It reaches
// three files only, all fixed when it starts: the frame buffer and the
// backlight level (read) and the keypad pipe (written with hs-key's records).
// While a page watches, it compares them every pollMs and sends a frame (the
// picture as lit by the backlight) only on a change, and a "backlight" event
// when the display dims or lights again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace viewer {

struct Options {
    uint16_t port = 0;        // 0: any free port
    std::string framebuffer;  // the screen's RGB565 frame buffer
    std::string keypad;       // the keypad's named pipe
    std::string backlight;    // the backlight level's file (empty: always lit)
    int pollMs = 40;
    int requestMs = 5000;         // time for a whole request to arrive
    size_t maxConnections = 32;   // requests at once; beyond, one is answered 503 and closed
    size_t maxStreams = 16;       // pages watching at once, counted apart from requests
    size_t maxBacklog = 1 << 20;  // a page this far behind is dropped (its browser reconnects)
    int stallMs = 5000;           // so is a page whose socket takes nothing for this long
};

class Server {
  public:
    explicit Server(Options options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds and listens on 127.0.0.1; false with errno set.
    bool listen();
    uint16_t port() const;

    // Serves until stopFd is readable (a signalfd, a pipe).
    void run(int stopFd);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace viewer
