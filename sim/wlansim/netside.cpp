#include "netside.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <syslog.h>
#include <time.h>

#include <string.h>
#include <cstring>

namespace wlansim {
namespace {

ifreq request(const std::string& name) {
    ifreq r{};
    std::strncpy(r.ifr_name, name.c_str(), IFNAMSIZ - 1);
    return r;
}

}  // namespace

NetSide::NetSide(std::string ifname, std::string peer)
    : ifname_(std::move(ifname)), peer_(std::move(peer)) {
    // The peer may live in the network namespace "lan" (the sandbox's
    // network side): a socket made there reaches its interfaces.
    handset::cxx::UniqueFd lan(open("/run/netns/lan", O_RDONLY | O_CLOEXEC));
    handset::cxx::UniqueFd home(open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC));
    bool inLan = lan.get() >= 0 && home.get() >= 0 && setns(lan.get(), CLONE_NEWNET) == 0;
    peerControl_.reset(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // The access points' own authenticators send from the peer end; the
    // socket only sends (protocol 0 receives nothing).
    peerIndex_ = static_cast<int>(if_nametoindex(peer_.c_str()));
    if (peerIndex_) peerFrames_.reset(socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0));
    if (inLan && setns(home.get(), CLONE_NEWNET) != 0) syslog(LOG_ERR, "cannot return: %m");
    control_.reset(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifindex_ = static_cast<int>(if_nametoindex(ifname_.c_str()));
    if (!ifindex_) return;
    frames_.reset(socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL)));
    sockaddr_ll at{};
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(ETH_P_ALL);
    at.sll_ifindex = ifindex_;
    if (frames_.get() >= 0 &&
        bind(frames_.get(), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        syslog(LOG_WARNING, "no frames on %s: %m", ifname_.c_str());
        frames_.reset();
    }
}

void NetSide::connect(World& world) {
    ifreq r = request(ifname_);
    if (ifindex_ && ioctl(control_.get(), SIOCGIFHWADDR, &r) == 0) {
        Mac own;
        std::memcpy(own.data(), r.ifr_hwaddr.sa_data, 6);
        world.setOwnAddress(own);
    }
    setPeer(nullptr);
    world.onLink([this](const AccessPoint* ap) { setPeer(ap); });
    world.onTransmit([this](const tiwlan::Bytes& frame) { return transmit(frame); });
    if (peerFrames_.get() >= 0)
        world.onAir([this](const tiwlan::Bytes& frame) { fromPeer(frame); });
}

// An access point's frame to the handset: it reaches tiwlan0 over the link
// (and so any capture on the network side), and comes back as a driver event.
void NetSide::fromPeer(const tiwlan::Bytes& frame) {
    outgoing_.push_back({true, frame});
}

int32_t NetSide::send(int fd, int ifindex, const tiwlan::Bytes& frame) {
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_ifindex = ifindex;
    to.sll_halen = 6;
    std::memcpy(to.sll_addr, frame.data(), 6);
    ssize_t n;
    do n = sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    while (n < 0 && errno == EINTR);
    return n < 0 ? errno : 0;
}

void NetSide::flush() {
    std::vector<Outgoing> frames;
    frames.swap(outgoing_);
    for (const Outgoing& o : frames) {
        const int32_t error = o.fromPeer ? send(peerFrames_.get(), peerIndex_, o.frame)
                                         : send(frames_.get(), ifindex_, o.frame);
        if (error != 0)
            syslog(LOG_WARNING, "cannot send on %s: %s", (o.fromPeer ? peer_ : ifname_).c_str(),
                   strerror(error));
    }
}

void NetSide::setPeerAddress(const Mac& bssid) {
    ifreq a = request(peer_);
    a.ifr_hwaddr.sa_family = ARPHRD_ETHER;
    std::memcpy(a.ifr_hwaddr.sa_data, bssid.data(), 6);
    if (ioctl(peerControl_.get(), SIOCSIFHWADDR, &a) != 0)
        syslog(LOG_WARNING, "cannot give %s the BSSID: %m", peer_.c_str());
}

void NetSide::setPeer(const AccessPoint* ap) {
    flush();  // what was sent over the link before it changed
    int fd = peerControl_.get();
    ifreq r = request(peer_);
    if (ioctl(fd, SIOCGIFFLAGS, &r) != 0) return;  // no peer end
    r.ifr_flags = static_cast<short>(r.ifr_flags & ~IFF_UP);
    if (ioctl(fd, SIOCSIFFLAGS, &r) != 0)
        syslog(LOG_WARNING, "cannot bring %s down: %m", peer_.c_str());
    if (!ap) return;
    setPeerAddress(ap->bssid);
    r.ifr_flags = static_cast<short>(r.ifr_flags | IFF_UP);
    if (ioctl(fd, SIOCSIFFLAGS, &r) != 0) {
        syslog(LOG_WARNING, "cannot bring %s up: %m", peer_.c_str());
        return;
    }
    // The kernel starts tiwlan0's transmit queue a moment after the carrier
    // comes (it drops frames until then): the association is reported only
    // once tiwlan0 runs, as a driver reports it once frames can leave.
    ifreq own = request(ifname_);
    for (int i = 0; i < 2000; ++i) {
        if (ioctl(control_.get(), SIOCGIFFLAGS, &own) != 0 || !(own.ifr_flags & IFF_UP) ||
            (own.ifr_flags & IFF_RUNNING))
            return;
        const timespec ms{0, 1000000};
        nanosleep(&ms, nullptr);
    }
    syslog(LOG_WARNING, "%s does not run", ifname_.c_str());
}

// Queued, as a driver queues a frame for the air: the answer says it was
// taken.
int32_t NetSide::transmit(const tiwlan::Bytes& frame) {
    if (frames_.get() < 0) return ENETDOWN;
    outgoing_.push_back({false, frame});
    return 0;
}

void NetSide::receive(World& world) {
    uint8_t buf[2048];
    sockaddr_ll from{};
    socklen_t len = sizeof from;
    ssize_t n =
        recvfrom(frames_.get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0 || from.sll_pkttype == PACKET_OUTGOING) return;
    world.receive(tiwlan::Bytes(buf, buf + n));
}

}  // namespace wlansim
