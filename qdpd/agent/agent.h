// The rest of a full discovery agent on the daemon's data model: received
// packets validated and cached per device, an alarm queue that ages the cache
// and schedules broadcasts, a TLV generator, per-interface enable flags and
// the text control server on 127.0.0.1.  No path of qdpd reaches this code:
// nothing reads the QDP socket, drives the alarm or opens the control socket.
// One thread at a time (the alarm handler of a complete agent would run on
// the thread that receives).
#pragma once

#include <netinet/in.h>
#include <sys/time.h>

#include <cstdint>
#include <string>

#include "clib.h"
#include "daemon.h"

namespace qdp {

// The process's interval timer; tests replace it with virtual time.
class AlarmTimer {
  public:
    virtual ~AlarmTimer() = default;
    // Arms the timer to fire in seconds (0 disarms).
    virtual void set(unsigned seconds);
    virtual timeval remaining();
};

enum : uint8_t { kKindPeriodic = 255, kKindOneShot = 254 };

struct CachedTlv {
    uint16_t type;
    uint16_t length;  // as received, header included
    uint8_t* value;   // clib vector: the value bytes and a closing zero byte
};

struct AlarmEntry {
    uint8_t kind;    // kKindPeriodic, kKindOneShot, or the neighbour's version
    uint8_t delay;   // seconds; a neighbour's TTL
    uint8_t expiry;  // on the wrapping clock
    AlarmEntry* prev = nullptr;
    AlarmEntry* next = nullptr;
    CachedTlv* tlvs = nullptr;  // clib vector
    uint32_t deviceIdIndex = 0;
    uint8_t* key = nullptr;  // clib vector: the device id, the cache key
    char interface[17] = "";
};

// The TLVs of a packet under check, before anything is copied.
struct PacketTlvs {
    const uint8_t** tlvs = nullptr;  // clib vector of pointers into the packet
    uint32_t deviceIdIndex = 0;
};

// Interface flag bits.
enum : uword { kIfDisabled = 1, kIfVersion1Seen = 2 };

// Required TLV bits of a cacheable packet.
enum : unsigned {
    kHaveDeviceId = 0x01,
    kHavePortId = 0x02,
    kHaveAddresses = 0x04,
    kHaveCapabilities = 0x08,
    kHaveSoftwareVersion = 0x10,
    kHavePlatform = 0x20,
    kHaveAll = 0x3f,
};

inline constexpr size_t kControlBuffer = 1024;
inline constexpr int kControlMaxReads = 100;
inline constexpr uword kControlMaxQueued = 256;

struct ControlBlock {
    char input[kControlBuffer + 1];
    size_t inputLength = 0;
    int maxReads = kControlMaxReads;
    uint8_t** queue = nullptr;  // clib vector of clib byte vectors
    size_t sentOfHead = 0;      // bytes of queue[0] already written
    uint8_t* reply = nullptr;   // pending reply text
    size_t replyLength = 0;
    int lastError = 0;
};

struct qdpd_xml_cxn_t {
    int fd = -1;
    sockaddr_in peer{};
    ControlBlock* cb = nullptr;
    qdpd_xml_cxn_t* next = nullptr;
};

class Agent {
  public:
    Agent(Daemon& daemon, AlarmTimer& timer) : daemon_(daemon), timer_(timer) {}
    ~Agent();
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    // Receive side.
    void receiveQdpPacket(const uint8_t* packet, int length, int ifindex);
    // The cached entry of a device id, or null.
    AlarmEntry* neighbour(const std::string& deviceId);
    int neighbourCount() const { return neighbours_; }
    const Statistics& statistics() const { return stats_; }

    // Alarm queue.
    uint8_t now();
    void scheduleEntry(AlarmEntry* entry);
    void scheduleBroadcast();
    void scheduleTriggeredBroadcasts(const char* interface);
    void removePeriodicBroadcasts();
    void onAlarm();
    void rearmAlarm();
    const AlarmEntry* queueHead() const { return head_; }

    void qdpd_start();
    void qdpdStop();

    // Generator: appends one TLV at packet + length (the packet holds up to
    // kMaxPacket bytes); returns the new length.
    int generateTlv(uint8_t* packet, int length, const char* interface, int type);
    // The interface's IPv4 address by the generator's rules (network order).
    uint32_t interfaceAddress(const char* interface);
    static std::string displayName(const std::string& interface);

    // Interface flags.
    uword interfaceFlags(const std::string& name);
    void setInterfaceFlags(const std::string& name, uword flags);

    // Control server.
    int openControlSocket(int port);
    qdpd_xml_cxn_t* acceptControlClient(int listenFd);
    // False when the connection was closed (and freed).
    bool serveControlClient(qdpd_xml_cxn_t* cxn);
    void closeControlClient(qdpd_xml_cxn_t* cxn);
    void answerControlRequest(qdpd_xml_cxn_t* cxn, const char* request);
    int ayrxml_send_xml_buf(qdpd_xml_cxn_t* cxn);
    qdpd_xml_cxn_t* connections() const { return cxns_; }

    // Where the interface list is read (tests point it elsewhere).
    std::string procNetDev = "/proc/net/dev";
    std::string procIpForward = "/proc/sys/net/ipv4/ip_forward";
    bool switchFlag = false;

  private:
    bool checkQdpTlv(const uint8_t* tlv, int remaining, unsigned* have, PacketTlvs* found);
    void insertAlarm(AlarmEntry* entry);
    void unlinkAlarm(AlarmEntry* entry);
    void freeEntry(AlarmEntry* entry);
    void removeNeighbour(AlarmEntry* entry);
    void broadcastNow(bool newPeriodic);
    bool allowChange();
    std::string interfaceReport();
    void setReply(qdpd_xml_cxn_t* cxn, const std::string& text);
    bool flushOutput(qdpd_xml_cxn_t* cxn);

    Daemon& daemon_;
    AlarmTimer& timer_;
    Statistics stats_;
    AlarmEntry* head_ = nullptr;
    AlarmEntry* tail_ = nullptr;
    const AlarmEntry* alarmEntry_ = nullptr;  // what the pending alarm was set for
    uint8_t alarmTime_ = 0;
    void* cache_ = nullptr;    // device id vector -> AlarmEntry*
    void* ifFlags_ = nullptr;  // interface name vector -> flag word
    int neighbours_ = 0;
    qdpd_xml_cxn_t* cxns_ = nullptr;
};

// Diagnostics.
void logPacketHeader(const uint8_t* packet, int length);
void dumpPacketToLog(const uint8_t* packet, int length);
int dumpHex(FILE* stream, const uint8_t* bytes, int length);

}  // namespace qdp
