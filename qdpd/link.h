// The link under the announcements.  The handset's kernel offers a link-layer
// socket family with a SNAP registration and adds the 802.2 LLC/SNAP and MAC
// headers itself; a Linux host sends the same frame through a packet socket
// with the LLC/SNAP header written here.  The packet builder knows neither.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace qdp {

// LLC/SNAP in front of every packet: DSAP/SSAP 0xAA, UI, OUI 00-00-0C,
// protocol id 0x2000.
inline constexpr uint8_t kSnapHeader[8] = {0xaa, 0xaa, 0x03, 0x00, 0x00, 0x0c, 0x20, 0x00};
inline constexpr uint8_t kMulticast[6] = {0x01, 0x00, 0x0c, 0xcc, 0xcc, 0xcc};

// The handset's link-layer family and its SNAP registration option value.
inline constexpr int kHandsetFamily = 29;
inline constexpr int kHandsetProtocol = 0x1d00;
inline constexpr int kSnapOptionLevel = 999;
inline constexpr int kSnapOption = 1;
struct SnapRegistration {
    int32_t kind;         // 5
    uint16_t protocol;    // 0x1D00
    uint8_t snap[5];      // 00 00 0C 20 00
    uint8_t reserved[5];  // zero
};
static_assert(sizeof(SnapRegistration) == 16);
static_assert(offsetof(SnapRegistration, protocol) == 4);
static_assert(offsetof(SnapRegistration, snap) == 6);
static_assert(offsetof(SnapRegistration, reserved) == 11);
inline constexpr SnapRegistration kSnapRegistration = {5, 0x1d00, {0, 0, 0x0c, 0x20, 0}, {}};

// The 20-byte link-layer destination of the handset's family.
struct HandsetLinkAddress {
    int32_t word0;    // 0
    int32_t ifindex;  // the interface
    int32_t word2;    // 0
    uint8_t mac[6];   // 01:00:0C:CC:CC:CC
    uint8_t pad[2];
};
static_assert(sizeof(HandsetLinkAddress) == 20);
static_assert(offsetof(HandsetLinkAddress, ifindex) == 4);
static_assert(offsetof(HandsetLinkAddress, mac) == 12);

class Link {
  public:
    virtual ~Link() = default;
    // Creates the socket (logged failures): 0, or -1.
    virtual int open() = 0;
    virtual bool isOpen() const = 0;
    virtual void close() = 0;
    // The interface's index: >= 0, or -1 (logged).
    virtual int interfaceIndex(const char* name) = 0;
    // Sends one packet to the QDP multicast address on the interface.
    virtual ssize_t send(int ifindex, const uint8_t* packet, size_t length) = 0;
};

// The handset kernel's link (family 29); on a Linux host that family is
// another protocol's, so host builds use hostLink().
Link* handsetLink();
// The host's link: an AF_PACKET datagram socket (802.3 length frames).
Link* hostLink();

}  // namespace qdp
