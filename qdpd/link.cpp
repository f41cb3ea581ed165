// Links: the host's packet socket, and the interface index look-up both use.
#include "link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace qdp {

namespace {

// Owns one descriptor and closes it on destruction or reset; copying is deleted so no two objects
// close the same number.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd) {
        // The previous descriptor is closed before the new one is stored, so reopening a link
        // replaces its socket without leaking it.
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_;
};

int lookUpIndex(const char* name) {
    // A throwaway socket used only for the ioctl; Fd closes it on every return path.
    Fd s(socket(AF_INET, SOCK_STREAM, 0));
    if (s.get() < 0) {
        syslog(LOG_ERR, "Error opening socket for ioctl: %s\n", strerror(errno));
        return -1;
    }
    ifreq req{};
    // The zeroed request and the IFNAMSIZ - 1 limit keep the name terminated.
    std::strncpy(req.ifr_name, name, IFNAMSIZ - 1);
    if (ioctl(s.get(), SIOCGIFINDEX, &req) < 0) {
        syslog(LOG_WARNING, "Unable to get index for if %s\n", name);
        return -1;
    }
    return req.ifr_ifindex;
}

// The kernel writes the MAC header; with the 802.2 protocol value it puts the
// frame's length where the type would be, as the handset's frames have.
class PacketLink final : public Link {
  public:
    int open() override {
        // Any socket already open is closed first, so open() may be called again to start afresh.
        fd_.reset(socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_802_2)));
        if (fd_.get() < 0) {
            syslog(LOG_ERR, "socket: %s\n", strerror(errno));
            return -1;
        }
        int flags = fcntl(fd_.get(), F_GETFL);
        // Non-blocking is required: if it cannot be set, the socket is closed and open() fails.
        if (flags < 0 || fcntl(fd_.get(), F_SETFL, flags | O_NONBLOCK) < 0) {
            syslog(LOG_ERR, "Could not set qdp recv socket to O_NONBLOCK: %s\n", strerror(errno));
            fd_.reset(-1);
            return -1;
        }
        return 0;
    }

    bool isOpen() const override { return fd_.get() >= 0; }
    void close() override { fd_.reset(-1); }
    int interfaceIndex(const char* name) override { return lookUpIndex(name); }

    ssize_t send(int ifindex, const uint8_t* packet, size_t length) override {
        // The LLC/SNAP header is copied in front of the packet, so a 60-byte packet becomes a
        // 68-byte frame.
        std::vector<uint8_t> frame(kSnapHeader, kSnapHeader + sizeof(kSnapHeader));
        frame.insert(frame.end(), packet, packet + length);
        sockaddr_ll to{};
        to.sll_family = AF_PACKET;
        to.sll_protocol = htons(ETH_P_802_2);
        to.sll_ifindex = ifindex;
        // The destination is the 6-byte multicast MAC; the source is left to the kernel.
        to.sll_halen = 6;
        std::memcpy(to.sll_addr, kMulticast, 6);
        return sendto(fd_.get(), frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&to),
                      sizeof(to));
    }

  private:
    Fd fd_;
};

// The handset kernel's link-layer family: SNAP registration by socket option,
// headers added by the kernel.
class HandsetLink final : public Link {
  public:
    int open() override {
        fd_.reset(socket(kHandsetFamily, SOCK_DGRAM, kHandsetProtocol));
        if (fd_.get() < 0) {
            syslog(LOG_ERR, "socket: %s\n", strerror(errno));
            return -1;
        }
        int flags = fcntl(fd_.get(), F_GETFL);
        if (flags < 0 || fcntl(fd_.get(), F_SETFL, flags | O_NONBLOCK) < 0) {
            syslog(LOG_ERR, "Could not set qdp recv socket to O_NONBLOCK: %s\n", strerror(errno));
            fd_.reset(-1);
            return -1;
        }
        // Without SNAP the socket still sends; only SNAP neighbours are lost.
        if (setsockopt(fd_.get(), kSnapOptionLevel, kSnapOption, &kSnapRegistration,
                       sizeof(kSnapRegistration)) < 0)
            syslog(LOG_ERR,
                   "Could not register for SNAP packets. Won't communicate with SNAP media "
                   "neighbors.\n err reason: %s",
                   strerror(errno));
        HandsetLinkAddress any{};
        // A failed bind, unlike a failed registration, closes the socket and makes open() return
        // -1.
        if (bind(fd_.get(), reinterpret_cast<sockaddr*>(&any), sizeof(any)) < 0) {
            syslog(LOG_ERR, "bind on qdp recv socket: %s\n", strerror(errno));
            fd_.reset(-1);
            return -1;
        }
        return 0;
    }

    bool isOpen() const override { return fd_.get() >= 0; }
    void close() override { fd_.reset(-1); }
    int interfaceIndex(const char* name) override { return lookUpIndex(name); }

    ssize_t send(int ifindex, const uint8_t* packet, size_t length) override {
        HandsetLinkAddress to{};
        to.ifindex = ifindex;
        std::memcpy(to.mac, kMulticast, 6);
        // Unlike PacketLink::send, no header is put in front here; the packet goes out exactly as
        // built.
        return sendto(fd_.get(), packet, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    }

  private:
    Fd fd_;
};

}  // namespace

Link* handsetLink() {
    // A function-local static: one instance per kind, made on first call and kept until exit, so
    // main can hold the pointer for the daemon's lifetime.
    static HandsetLink link;
    return &link;
}

Link* hostLink() {
    static PacketLink link;
    return &link;
}

}  // namespace qdp
