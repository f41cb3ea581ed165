// Received QDP packets: validated TLV by TLV and cached per device id.
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "agent.h"

namespace qdp {

namespace {

// Maps an interface index to its name with SIOCGIFNAME, or returns an empty name on failure.
std::string interfaceName(int ifindex) {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return "";
    ifreq req{};
    req.ifr_ifindex = ifindex;
    int rc = ioctl(s, SIOCGIFNAME, &req);
    close(s);
    return rc == 0 ? std::string(req.ifr_name) : "";
}

// Copies n bytes into a new byte vector, which serves as a temporary or stored hash key.
uint8_t* bytesVector(const void* p, size_t n) {
    return vecAdd(static_cast<uint8_t*>(nullptr), static_cast<const uint8_t*>(p), n);
}

// Builds the header for tables keyed by byte vectors, with the vector key-sum and key-equality
// functions, so keys are compared by content and not by pointer.
HashHeader vectorKeyed() {
    HashHeader h{};
    h.log2PairWords = 1;
    h.keySum = reinterpret_cast<uword>(hashVectorKeySum);
    h.keyEqual = reinterpret_cast<uword>(hashVectorKeyEqual);
    return h;
}

// Length rules of the TLV types with one; true when the length passes.
struct SizeRule {
    uint16_t type;
    const char* failure;
    bool (*ok)(int length);
};
// Lengths include the 4-byte header: Capabilities is the header plus a 32-bit value (8), Duplex
// the header plus one byte (5), and Appliance VLAN the header plus whole 3-byte groups.
constexpr SizeRule kSizeRules[] = {
    {kTlvCapabilities, "  Capabilities TLV wrong size (%d)\n", [](int n) { return n == 8; }},
    {kTlvNetworkPrefix, "  Network prefix TLV wrong size (%d)\n",
     [](int n) { return n == 8 || (n - 4) % 5 == 0; }},
    {kTlvProtocolHello, "  Protocol hello TLV wrong size (%d)\n",
     [](int n) { return n >= 9 && n <= 36; }},
    {kTlvNativeVlan, "  Native VLAN TLV wrong size (%d)\n", [](int n) { return n == 6; }},
    {kTlvDuplex, "  Full/half duplex TLV wrong size (%d)\n", [](int n) { return n == 5; }},
    {kTlvApplianceVlan, "  Appliance VLAN-ID TLV wrong size (%d)\n",
     [](int n) { return (n - 4) % 3 == 0; }},
    {kTlvTrigger, "  Trigger TLV wrong size (%d)\n", [](int n) { return n > 5; }},
    {kTlvPower, "  Power consump TLV wrong size (%d)\n", [](int n) { return n == 6 || n == 8; }},
    {kTlvMtu, "  MTU TLV wrong size (%d)\n", [](int n) { return n == 8; }},
};

struct RequiredBit {
    uint16_t type;
    unsigned bit;
};
// Each type here sets its bit in have; receiveQdpPacket drops a packet unless every kHaveAll bit
// is set.
constexpr RequiredBit kRequired[] = {
    {kTlvDeviceId, kHaveDeviceId},
    {kTlvPortId, kHavePortId},
    {kTlvAddresses, kHaveAddresses},
    {kTlvCapabilities, kHaveCapabilities},
    {kTlvSoftwareVersion, kHaveSoftwareVersion},
    {kTlvPlatform, kHavePlatform},
};

// Types stored without a length rule of their own.
constexpr uint16_t kAnyLength[] = {kTlvDeviceId, kTlvPortId, kTlvSoftwareVersion,
                                   kTlvPlatform, 9,          kTlvSystemName};

// Address entries as the announcements lay them out: protocol type, protocol
// length, protocol, address length (16 bits), address.
bool addressesFit(const uint8_t* tlv, int length) {
    // The entry count comes from the first four value bytes. Each step checks its bounds before
    // reading the next length, so a count too large for the TLV fails rather than reading past it.
    // Example: a 17-byte TLV with count 1, protocol length 1 and address length 4 passes, since
    // 8+2+1=11 and 11+2+4=17.
    if (length < 8) {
        syslog(LOG_INFO, "  Address TLV too short (%d)\n", length);
        return false;
    }
    uint32_t count = get32(tlv + 4);
    int at = 8;
    for (uint32_t i = 0; i < count; ++i) {
        if (at + 2 > length || at + 2 + tlv[at + 1] > length) {
            syslog(LOG_INFO, "  IDRP prot. too long (%d)\n", at + 2 <= length ? tlv[at + 1] : 0);
            return false;
        }
        at += 2 + tlv[at + 1];
        if (at + 2 > length || at + 2 + get16(tlv + at) > length) {
            syslog(LOG_INFO, "  IDRP addr too long (%d)\n", at + 2 <= length ? get16(tlv + at) : 0);
            return false;
        }
        at += 2 + get16(tlv + at);
    }
    return true;
}

// The entry's own copies of the packet's TLVs, each value closed by a zero
// byte, and the device id as the cache key; false when memory ran out (what
// was copied is the entry's and goes with it).
bool copyTlvs(AlarmEntry* entry, const PacketTlvs& found) {
    // Sized to the number of stored TLVs. The required-bit check guarantees that a device id is
    // among them, so deviceIdIndex is valid.
    entry->tlvs = vecTryResize(entry->tlvs, vecLen(found.tlvs));
    if (!entry->tlvs) return false;
    for (uint32_t i = 0; i < vecLen(found.tlvs); ++i) {
        const uint8_t* tlv = found.tlvs[i];
        uint16_t length = get16(tlv + 2);
        // Allocates one byte beyond the value, so every cached value can be read as text, as the
        // debug line does with the device id.
        uint8_t* value = vecTryResize(static_cast<uint8_t*>(nullptr), length - 4 + 1);
        if (!value) return false;
        std::memcpy(value, tlv + 4, length - 4u);  // the closing byte is zero already
        entry->tlvs[i] = CachedTlv{get16(tlv), length, value};
    }
    entry->deviceIdIndex = found.deviceIdIndex;
    const uint8_t* id = found.tlvs[found.deviceIdIndex];
    // The key holds the device id bytes without a closing byte, the same form that neighbour
    // builds from a string.
    entry->key = vecTryAdd(static_cast<uint8_t*>(nullptr), id + 4, get16(id + 2) - 4u);
    return entry->key != nullptr;
}

}  // namespace

// Checks the TLV at the start of the remaining bytes, records its required bit, and stores its
// address in found. Returns false to reject the whole packet. Unknown types pass but are not
// stored.
bool Agent::checkQdpTlv(const uint8_t* tlv, int remaining, unsigned* have, PacketTlvs* found) {
    // A header that does not fit counts as a length beyond the packet.
    int length = remaining >= 4 ? get16(tlv + 2) : remaining;
    uint16_t type = remaining >= 4 ? get16(tlv) : 0;
    QDP_DEBUG(" Checking TLV - len: %d, type: 0x%x\n", length, type);
    // Below 4 the value length would be negative.
    if (length < 4 || length > remaining) {
        syslog(LOG_INFO, "Invalid TLV length (%d)\n", length);
        return false;
    }
    bool known = false;
    for (uint16_t t : kAnyLength) known = known || t == type;
    if (type == kTlvAddresses) {
        if (!addressesFit(tlv, length)) return false;
        known = true;
    }
    for (const auto& rule : kSizeRules) {
        if (rule.type != type) continue;
        if (!rule.ok(length)) {
            syslog(LOG_INFO, rule.failure, length);
            return false;
        }
        known = true;
    }
    if (!known) {
        QDP_DEBUG("  Unhandled TLV type (0x%x)\n", type);
        return true;
    }
    for (const auto& r : kRequired)
        if (r.type == type) *have |= r.bit;
    // The values are copied only once the whole packet has passed.
    uint32_t index = vecLen(found->tlvs);
    // found->tlvs is replaced only when the grow succeeds, so the caller can still free the old
    // vector on failure.
    const uint8_t** grown = vecTryAdd1(found->tlvs, tlv);
    if (!grown) {
        stats_.outOfMemory++;
        syslog(LOG_CRIT, "  Out of memory allocating TLV ptr\n");
        return false;
    }
    // When a second device id TLV appears, its index replaces the first, so the last one becomes
    // the key.
    if (type == kTlvDeviceId) found->deviceIdIndex = index;
    found->tlvs = grown;
    return true;
}

// Checks, in order, the disabled flag, the version, the header length, the checksum, the TTL, each
// TLV, the required set and the neighbour limit. A packet that passes is cached with its TTL as
// alarm delay and its version as kind, replacing any earlier entry for the same device id.
void Agent::receiveQdpPacket(const uint8_t* packet, int length, int ifindex) {
    std::string ifname = interfaceName(ifindex);
    QDP_DEBUG("\n-- Received packet on %s --\n", ifname.c_str());
    if (interfaceFlags(ifname) & kIfDisabled) return;
    // The version byte is read only when there is one.
    if (length >= 1 && (packet[0] == 254 || packet[0] == 255)) {
        stats_.badVersionOrHeader++;
        syslog(LOG_INFO, " Illegal version (%d) in pkt\n", packet[0]);
        return;
    }
    if (length < static_cast<int>(kHeaderBytes)) {
        stats_.badVersionOrHeader++;
        syslog(LOG_INFO, " Header too short (pkt is %d bytes)\n", length);
        return;
    }
    // The checksum over the whole packet must come out as zero.
    if (uint16_t sum = qdpChecksum(packet, length); sum != 0) {
        stats_.checksumFailures++;
        syslog(LOG_INFO, " Checksum failed (0x%x)\n", sum);
        return;
    }
    uint8_t version = packet[0], ttl = packet[1];
    if (ttl == 0) {
        syslog(LOG_INFO, " TTL of zero, not caching packet\n");
        return;
    }
    PacketTlvs found;
    unsigned have = 0;
    // at advances by each TLV's own length, which checkQdpTlv has checked to be at least 4 and
    // within the packet, so the loop stops exactly at length.
    for (int at = static_cast<int>(kHeaderBytes); at < length;) {
        if (!checkQdpTlv(packet + at, length - at, &have, &found)) {
            stats_.tlvErrors++;
            vecFree(found.tlvs);
            return;
        }
        at += get16(packet + at + 2);
    }
    if ((have & kHaveAll) != kHaveAll) {
        stats_.tlvErrors++;
        syslog(LOG_INFO, " Missing required TLVs\n");
        vecFree(found.tlvs);
        return;
    }
    // The limit is tested before any replacement, so at the limit a refresh from a known device is
    // refused as well.
    if (neighbours_ >= daemon_.settings().maxNeighbours) {
        syslog(LOG_WARNING, " Too many neighbors: %d !!\n", neighbours_);
        vecFree(found.tlvs);
        return;
    }
    AlarmEntry* entry = new (std::nothrow) AlarmEntry{};
    if (!entry) {
        stats_.outOfMemory++;
        syslog(LOG_CRIT, " Out of memory allocating cache entry\n");
        vecFree(found.tlvs);
        return;
    }
    bool copied = copyTlvs(entry, found);
    vecFree(found.tlvs);
    if (!copied) {
        stats_.outOfMemory++;
        syslog(LOG_CRIT, " Out of memory allocating TLV cache entry\n");
        freeEntry(entry);
        return;
    }
    const CachedTlv& id = entry->tlvs[entry->deviceIdIndex];
    entry->kind = version;
    entry->delay = ttl;
    std::strncpy(entry->interface, ifname.c_str(), sizeof(entry->interface) - 1);
    // Queued before the cache lookup. removeNeighbour on an older entry unlinks only that entry.
    scheduleEntry(entry);

    if (uword* old = hashGet(cache_, reinterpret_cast<uword>(entry->key))) {
        QDP_DEBUG("Cached entry found for %s, removing..\n", id.value);
        // removeNeighbour lowers neighbours_ and the increment below counts the new entry, so a
        // refresh leaves the count unchanged.
        removeNeighbour(reinterpret_cast<AlarmEntry*>(*old));
    }
    if (!cache_) {
        HashHeader h = vectorKeyed();
        cache_ = hashCreate(0, &h);
    }
    uword value = reinterpret_cast<uword>(entry);
    // The cache maps the entry's own key vector to the entry pointer; the key is freed with the
    // entry.
    cache_ = hashSet(cache_, reinterpret_cast<uword>(entry->key), &value, nullptr);
    if (version == 1) {
        // A version 1 packet marks its interface with kIfVersion1Seen, keeping the interface's
        // other flags.
        setInterfaceFlags(ifname, interfaceFlags(ifname) | kIfVersion1Seen);
        stats_.version1Cached++;
    } else if (version == 2) {
        stats_.version2Cached++;
    }
    neighbours_++;
    QDP_DEBUG(" Pkt processed, %d bytes.  Ver: %d, TTL: %d\n", length, version, ttl);
    QDP_DEBUG("-- End of packet processing --\n");
}

AlarmEntry* Agent::neighbour(const std::string& deviceId) {
    // Builds a temporary key vector from the id bytes for the lookup and frees it afterwards.
    uint8_t* key = bytesVector(deviceId.data(), deviceId.size());
    uword* v = hashGet(cache_, reinterpret_cast<uword>(key));
    vecFree(key);
    return v ? reinterpret_cast<AlarmEntry*>(*v) : nullptr;
}

// Takes a cached neighbour out of the queue and the cache and frees it.
void Agent::removeNeighbour(AlarmEntry* entry) {
    unlinkAlarm(entry);
    // The cache mapping is removed only when it points at this entry, so removing a replaced entry
    // leaves its successor mapped.
    if (uword* v = hashGet(cache_, reinterpret_cast<uword>(entry->key));
        v && *v == reinterpret_cast<uword>(entry))
        cache_ = hashUnset(cache_, reinterpret_cast<uword>(entry->key), nullptr);
    syslog(LOG_DEBUG, "qdp_entry_remove()");
    neighbours_--;
    freeEntry(entry);
}

// Frees the cached values, their vector, the key and the entry, but does not unlink it; callers
// unlink first.
void Agent::freeEntry(AlarmEntry* entry) {
    for (uword i = 0; i < vecLen(entry->tlvs); ++i) vecFree(entry->tlvs[i].value);
    vecFree(entry->tlvs);
    vecFree(entry->key);
    delete entry;
}

uword Agent::interfaceFlags(const std::string& name) {
    if (!ifFlags_) return 0;  // no key to build: every packet asks
    uint8_t* key = bytesVector(name.data(), name.size());
    uword* v = hashGet(ifFlags_, reinterpret_cast<uword>(key));
    vecFree(key);
    return v ? *v : 0;
}

void Agent::setInterfaceFlags(const std::string& name, uword flags) {
    uint8_t* key = bytesVector(name.data(), name.size());
    // When the name is already present, only the value changes and the new key is freed. Otherwise
    // the table takes ownership of the key, which the destructor frees.
    if (HashPair* p = hashGetPair(ifFlags_, reinterpret_cast<uword>(key))) {
        p->value[0] = flags;
        vecFree(key);
        return;
    }
    if (!ifFlags_) {
        HashHeader h = vectorKeyed();
        ifFlags_ = hashCreate(0, &h);
    }
    ifFlags_ = hashSet(ifFlags_, reinterpret_cast<uword>(key), &flags, nullptr);
}

// Closes every client and empties the queue as qdpdStop does, without touching the timer or the
// link. It then frees the tables. The ifFlags_ keys belong to that table and are freed here, while
// the cache keys went with their entries.
Agent::~Agent() {
    while (cxns_) closeControlClient(cxns_);
    while (head_) {
        AlarmEntry* e = head_;
        if (e->kind < kKindOneShot)
            removeNeighbour(e);
        else {
            unlinkAlarm(e);
            freeEntry(e);
        }
    }
    hashFree(cache_);
    uword it = 0;
    while (HashPair* p = hashNext(ifFlags_, &it)) vecFree(reinterpret_cast<uint8_t*>(p->key));
    hashFree(ifFlags_);
}

void logPacketHeader(const uint8_t* packet, int length) {
    // Logs the first six bytes: version, TTL, the two checksum bytes and two bytes as the device
    // ID. Shorter packets log nothing.
    if (length < 6) return;
    syslog(LOG_DEBUG, "version=%d, ttl=%d, checksum=%02x%02x", packet[0], packet[1], packet[2],
           packet[3]);
    syslog(LOG_DEBUG, "Device ID: %02x%02x", packet[4], packet[5]);
}

void dumpPacketToLog(const uint8_t* packet, int length) {
    syslog(LOG_DEBUG, "dumping packet begin:");
    // Prints 16 bytes per line, joined by '-' within groups of four, with a space between groups,
    // for example "00-01-02-03 04-05-06-07".
    for (int line = 0; line < length; line += 16) {
        std::string text;
        for (int i = line; i < length && i < line + 16; ++i) {
            char b[4];
            std::snprintf(b, sizeof(b), "%02x", packet[i]);
            if (i > line) text += (i - line) % 4 == 0 ? " " : "-";
            text += b;
        }
        syslog(LOG_DEBUG, "  %s", text.c_str());
    }
    syslog(LOG_DEBUG, "dumping packet done");
}

// Writes the bytes as one hex line formatted with clibFormatHexBytes. Returns -1 when fewer bytes
// were written than formatted or the flush fails.
int dumpHex(FILE* stream, const uint8_t* bytes, int length) {
    uint8_t* s = clibFormat(nullptr, "%U\n", clibFormatHexBytes, bytes, length);
    size_t n = fwrite(s, 1, vecLen(s), stream);
    int rc = 0;
    if (n != vecLen(s) || fflush(stream) != 0) {
        syslog(LOG_ERR, "dump_hex: %s", strerror(errno));
        rc = -1;
    }
    vecFree(s);
    return rc;
}

}  // namespace qdp
