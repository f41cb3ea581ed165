// The TLV generator of a complete agent, and the interface look-ups it and
// the control server share.
#include <arpa/inet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "agent.h"

namespace qdp {

namespace {

// Never announced or listed: the switch's two internal ports, loopback, null.
constexpr const char* kSkipList[] = {"swi0", "swi1", "lo", "null"};
constexpr const char* kSwitchInternal = "swi0";

// Only exact names from kSkipList are skipped; names that merely start with one are not.
bool skipped(const std::string& name) {
    for (const char* s : kSkipList)
        if (name == s) return true;
    return false;
}

// Datagram socket that serves only as a handle for interface ioctls; it is closed when it goes out
// of scope.
struct Socket {
    Socket() : fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (fd >= 0) close(fd);
    }
    int fd;
};

// Runs one interface ioctl on a zeroed request, with the name truncated to IFNAMSIZ-1 characters
// and zero-terminated. Returns false when the socket or the ioctl fails.
bool request(const char* name, unsigned long code, ifreq* req) {
    Socket s;
    if (s.fd < 0) {
        syslog(LOG_ERR, "Unable to open socket for ioctls: %s\n", strerror(errno));
        return false;
    }
    *req = ifreq{};
    std::strncpy(req->ifr_name, name, IFNAMSIZ - 1);
    return ioctl(s.fd, code, req) == 0;
}

// Returns the IPv4 address in network byte order, or 0 when the query fails. Callers treat 0 as
// "no address".
uint32_t ownAddress(const char* name) {
    ifreq req;
    if (!request(name, SIOCGIFADDR, &req)) return 0;
    return reinterpret_cast<sockaddr_in*>(&req.ifr_addr)->sin_addr.s_addr;
}

// Up, running and not loopback (and not skipped).
bool usable(const std::string& name) {
    if (skipped(name)) return false;
    ifreq req;
    if (!request(name.c_str(), SIOCGIFFLAGS, &req)) {
        syslog(LOG_WARNING, "Unable to get flags for if %s\n", name.c_str());
        return false;
    }
    short f = req.ifr_flags;
    return (f & IFF_UP) && (f & IFF_RUNNING) && !(f & IFF_LOOPBACK);
}

// Skips two heading lines and takes the text before each colon, with leading spaces trimmed, as an
// interface name. opened reports whether the file could be read; an unreadable file gives an empty
// list.
std::vector<std::string> procInterfaces(const std::string& path, bool* opened) {
    std::vector<std::string> names;
    std::ifstream in(path);
    *opened = static_cast<bool>(in);
    std::string line;
    for (int n = 0; std::getline(in, line); ++n) {
        if (n < 2) continue;  // two heading lines
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        size_t start = line.find_first_not_of(' ');
        names.push_back(line.substr(start, colon - start));
    }
    return names;
}

// The types the generator makes, with the line that says one did not fit.
struct Generated {
    int type;
    const char* tooBig;
};
constexpr Generated kGenerated[] = {
    {kTlvDeviceId, "Generated packet too big adding device id\n"},
    {kTlvAddresses, "Generated packet too big adding addresses\n"},
    {kTlvPortId, "Generated packet too big adding port id\n"},
    {kTlvCapabilities, "Generated packet too big adding capabilities\n"},
    {kTlvSoftwareVersion, "Generated packet too big adding software version\n"},
    {kTlvPlatform, "Generated packet too big adding platform\n"},
    {kTlvMtu, "Generated packet too big adding MTU\n"},
    {kTlvSystemName, "Generated packet too big adding system name\n"},
};

// Returns null for types the generator does not make. generateTlv checks this first, so the tooBig
// lookup in putTlv finds an entry.
const Generated* generated(int type) {
    for (const auto& g : kGenerated)
        if (g.type == type) return &g;
    return nullptr;
}

// Appends the TLV when its value fits the packet; the type's own line
// otherwise.
int putTlv(uint8_t* packet, int length, uint16_t type, const void* value, size_t n) {
    // A TLV is a 4-byte header (type, then total length including the header) followed by the
    // value. Example: at length 100 with a 13-byte value it fills bytes 100 to 116 and returns
    // 117; if 117 exceeds kMaxPacket the packet is left unchanged.
    if (length + 4 + n > kMaxPacket) {
        syslog(LOG_ERR, "%s", generated(type)->tooBig);
        return length;
    }
    put16(packet + length, type);
    put16(packet + length + 2, static_cast<uint16_t>(4 + n));
    if (n) std::memcpy(packet + length + 4, value, n);
    return length + 4 + static_cast<int>(n);
}

int putText(uint8_t* packet, int length, uint16_t type, const std::string& text) {
    return putTlv(packet, length, type, text.data(), text.size());
}

// Gives an empty string when gethostname fails; the last byte is kept zero so a truncated name
// stays terminated.
std::string hostName() {
    char name[256] = "";
    gethostname(name, sizeof(name) - 1);
    return name;
}

}  // namespace

std::string Agent::displayName(const std::string& interface) {
    // "eth0" is shown as "Fas 1/1": the port after the three-letter prefix,
    // counted from one.
    std::string name = "Fas ";
    // Only the fourth character is used: "eth2" gives "Fas 3/1", "eth10" gives "Fas 2/1", and a
    // name of three characters or fewer gives "Fas /1".
    if (interface.size() > 3) name += static_cast<char>(interface[3] + 1);
    name += "/1";
    QDP_DEBUG("Create display name: %s\n", name.c_str());
    return name;
}

// Tries, in order, the interface itself, vlan1, the first usable and not disabled interface in the
// device list, and finally swi0. Returns 0 when none of them has an address.
uint32_t Agent::interfaceAddress(const char* interface) {
    if (uint32_t a = ownAddress(interface)) return a;
    char vlan[IFNAMSIZ];
    std::snprintf(vlan, sizeof(vlan), "vlan%d", 1);
    QDP_DEBUG("  Getting ip for %s\n", vlan);
    if (uint32_t a = ownAddress(vlan)) return a;
    bool opened = false;
    for (const std::string& name : procInterfaces(procNetDev, &opened)) {
        QDP_DEBUG("Checking interface %s\n", name.c_str());
        if (!usable(name) || (interfaceFlags(name) & kIfDisabled)) continue;
        if (uint32_t a = ownAddress(name.c_str())) return a;
    }
    return ownAddress(kSwitchInternal);
}

// Appends one TLV of the given type at length and returns the new length. The length is unchanged
// when the type is not generated, when the TLV does not fit, or when its value cannot be obtained.
int Agent::generateTlv(uint8_t* packet, int length, const char* interface, int type) {
    if (!generated(type)) return length;
    // Not even a TLV header fits: nothing of the type is looked up.
    if (length + 4 > static_cast<int>(kMaxPacket)) {
        syslog(LOG_ERR, "Generating tlv type %d, packet too large\n", type);
        return length;
    }
    switch (type) {
        case kTlvDeviceId: {
            std::string name = hostName();
            if (name.empty()) {
                syslog(LOG_ERR, "Getting serial number for device id\n");
                return length;
            }
            return putText(packet, length, kTlvDeviceId, name);
        }
        case kTlvAddresses: {
            uint32_t a = interfaceAddress(interface);
            char text[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, &a, text, sizeof(text));
            QDP_DEBUG("  Using ip address: %s\n", text);
            uint8_t v[13];
            // The value is a 32-bit count of 1 and a single entry: protocol type, protocol length
            // 1, protocol, 16-bit address length 4, and the four address bytes. This gives a
            // 17-byte TLV in the layout that addressesFit checks on receipt.
            put32(v, 1);
            v[4] = kNlpid;
            v[5] = 1;
            v[6] = kProtocolIp;
            put16(v + 7, 4);
            std::memcpy(v + 9, &a, 4);
            return putTlv(packet, length, kTlvAddresses, v, sizeof(v));
        }
        case kTlvPortId:
            return putText(packet, length, kTlvPortId, displayName(interface));
        case kTlvCapabilities: {
            uint32_t caps = 0x18;
            std::ifstream fwd(procIpForward);
            long forwarding = 0;
            // An unreadable or non-numeric forwarding file leaves bit 0x01 clear; bit 0x02 follows
            // switchFlag.
            if (fwd >> forwarding && forwarding != 0) caps |= 0x01;
            if (switchFlag) caps |= 0x02;
            uint8_t v[4];
            put32(v, caps);
            return putTlv(packet, length, kTlvCapabilities, v, sizeof(v));
        }
        case kTlvSoftwareVersion: {
            utsname u{};
            // When uname fails, the software version TLV is left out.
            if (uname(&u) != 0) return length;
            return putText(packet, length, kTlvSoftwareVersion,
                           std::string(u.sysname) + " " + u.release + " " + u.version);
        }
        case kTlvPlatform: {
            QDP_DEBUG(" TODO: flush out this method\n");
            utsname u{};
            // The platform text is fixed; uname only decides between it and "unknown".
            std::string platform = uname(&u) == 0 ? "Orvex-MXS" : "unknown";
            QDP_DEBUG(" Platform string used %s\n", platform.c_str());
            return putText(packet, length, kTlvPlatform, platform);
        }
        case kTlvMtu: {
            ifreq req;
            if (!request(interface, SIOCGIFMTU, &req)) {
                syslog(LOG_WARNING, "Unable to get ip addr for if %s\n", interface);
                return length;
            }
            uint8_t v[4];
            put32(v, static_cast<uint32_t>(req.ifr_mtu));
            return putTlv(packet, length, kTlvMtu, v, sizeof(v));
        }
        case kTlvSystemName: {
            char domain[256] = "";
            // The domain is appended after a dot even when it is empty, which gives "host." in
            // that case.
            getdomainname(domain, sizeof(domain) - 1);
            return putText(packet, length, kTlvSystemName, hostName() + "." + domain);
        }
        default:
            return length;
    }
}

// The "GetInterface" reply; empty when the interface list cannot be read.
std::string Agent::interfaceReport() {
    // Opens with the count of interfaces that are not skipped. Each one then gets its display
    // name, its address and Status=1 when usable (n/a and 0 otherwise), and its disabled flag.
    bool opened = false;
    std::vector<std::string> all = procInterfaces(procNetDev, &opened);
    if (!opened) {
        syslog(LOG_ERR, "Can't open %s: %s\n", procNetDev.c_str(), strerror(errno));
        return "";
    }
    std::vector<std::string> listed;
    for (const auto& n : all)
        if (!skipped(n)) listed.push_back(n);
    std::string out = "Number of Interfaces=" + std::to_string(listed.size()) + "\n";
    for (const auto& n : listed) {
        QDP_DEBUG("Examine this IF status: %s\n", n.c_str());
        out += "Interface Name=" + displayName(n) + "\n";
        if (usable(n)) {
            uint32_t a = ownAddress(n.c_str());
            char text[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, &a, text, sizeof(text));
            out += std::string("Interface IP=") + text + "\n" + "Status=1" + "\n";
        } else {
            out += "Interface IP=n/a\nStatus=0\n";
        }
        out +=
            (interfaceFlags(n) & kIfDisabled) ? "IsInterfaceDisable=1\n" : "IsInterfaceDisable=0\n";
    }
    return out;
}

}  // namespace qdp
