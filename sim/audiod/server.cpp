// Request records as the audio client writes them: direct requests by their
// codes, every other record a 20-word named event.
#include "server.h"

#include "platform_devices.h"

#include <arpa/inet.h>
#include <errno.h>
#include <string.h>
#include <sys/msg.h>
#include <syslog.h>

#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <string>
#include <vector>

namespace audiod {
namespace {

// Answers are never larger than this, whatever a request asks for.
constexpr int32_t kMaxAnswer = 4096;
constexpr int kGetBatteryLevel = 80;
constexpr int kBatteryVoltageMsg = 67;
constexpr const char* kGuiPipe = "/var/tmp/XMLMSG";
constexpr int kGetStreamStats = 92;
// What tests make the stream statistics say: its first bytes are the reply.
constexpr const char* kStreamStatsFile = "/run/audiod/stream-stats";

// The payload is nwords four-byte words. strnlen keeps an unterminated text inside it, and a skip
// at or past its end gives an empty string.
std::string textOf(const EvqMsg& msg, size_t skip) {
    const char* bytes = reinterpret_cast<const char*>(msg.data);
    size_t size = 4 * static_cast<size_t>(msg.nwords);
    if (skip >= size) return "";
    return std::string(bytes + skip, strnlen(bytes + skip, size - skip));
}

// A byte of the payload; 0 past its end.
uint8_t byteAt(const EvqMsg& msg, size_t offset) {
    if (offset >= 4 * static_cast<size_t>(msg.nwords)) return 0;
    return reinterpret_cast<const uint8_t*>(msg.data)[offset];
}

// Copies a T from the payload with no alignment needs. A field not wholly inside the payload reads
// as a zero-initialised T, so short records log zeros.
template <typename T>
T fieldAt(const EvqMsg& msg, size_t offset) {
    T v{};
    if (offset + sizeof(T) <= 4 * static_cast<size_t>(msg.nwords))
        memcpy(&v, reinterpret_cast<const uint8_t*>(msg.data) + offset, sizeof(T));
    return v;
}

// A remote address as the client stores it: the four bytes in network order.
std::string addressText(int32_t address) {
    // If inet_ntop fails, the text stays empty.
    char text[INET_ADDRSTRLEN] = "";
    in_addr a{};
    memcpy(&a.s_addr, &address, sizeof address);
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// Scans audEventTable up to its row with a null name. A code missing from the table is named
// "unknown" but is still handled.
const char* eventName(int code) {
    for (const AudEventEntry* row = audEventTable; row->name != nullptr; ++row)
        if (row->code == code) return row->name;
    return "unknown";
}

}  // namespace

// Direct request codes are logged by the layout of their own bodies; every other code goes to
// handleNamed as a named event.
void Server::handle(const EvqMsg& msg) {
    switch (msg.id) {
        case AUD_CODE_RING_START:
            syslog(LOG_INFO, "ring start type %d \"%s\"", byteAt(msg, 0), textOf(msg, 1).c_str());
            return;
        case AUD_CODE_RING_PLAY:
            syslog(LOG_INFO, "ring play \"%s\"", textOf(msg, 0).c_str());
            return;
        case AUD_CODE_CALLBACK_ALERT:
            syslog(LOG_INFO, "call-back alert \"%s\"", textOf(msg, 0).c_str());
            return;
        case AUD_CODE_PLAY_TONE_FILE:
            syslog(LOG_INFO, "tone file mode %d \"%s\"", byteAt(msg, 0), textOf(msg, 1).c_str());
            return;
        case AUD_CODE_LED:
            // Words the record lacks read as 0.
            for (int i = 0; i < 4; ++i) led_[i] = fieldAt<int32_t>(msg, 4 * i);
            syslog(LOG_INFO, "led %d %d %d %d", led_[0], led_[1], led_[2], led_[3]);
            return;
        case AUD_CODE_OPEN_EGRESS: {
            // The port is taken from the audio area, as the real server does.
            int32_t areaPort = -1;
            getGAudioVarVal(SHM_KIND_INT, GAUDIO_EGRESS_PORT, &areaPort);
            syslog(LOG_INFO, "open egress channel port %d (area %d) remote %s",
                   fieldAt<int32_t>(msg, offsetof(AudEgressBody, localPort)), areaPort,
                   addressText(fieldAt<int32_t>(msg, offsetof(AudEgressBody, arg7))).c_str());
            return;
        }
        // Twelve bytes in is the fourth word, so the TOS is read at arg6to10 + 12.
        case AUD_CODE_OPEN_INGRESS:
            // Arguments 6 to 10: codec, frame time, a flag, the TOS byte.
            syslog(LOG_INFO, "open ingress channel port %u remote %s tos %d",
                   fieldAt<uint16_t>(msg, offsetof(AudIngressBody, localPort)),
                   addressText(fieldAt<int32_t>(msg, offsetof(AudIngressBody, arg) + 12)).c_str(),
                   fieldAt<int32_t>(msg, offsetof(AudIngressBody, arg6to10) + 12));
            return;
        case AUD_CODE_OPEN_HNH_EGRESS:
            syslog(
                LOG_INFO, "open one-way egress channel port %u remote %s",
                fieldAt<uint16_t>(msg, offsetof(AudHnhEgressBody, port)),
                addressText(fieldAt<int32_t>(msg, offsetof(AudHnhEgressBody, remoteAddr))).c_str());
            return;
        case AUD_CODE_OPEN_HNH_INGRESS:
            syslog(LOG_INFO, "open one-way ingress channel port %u remote %s",
                   fieldAt<uint16_t>(msg, offsetof(AudHnhIngressBody, port)),
                   addressText(fieldAt<int32_t>(msg, offsetof(AudHnhIngressBody, arg5))).c_str());
            return;
        default:
            handleNamed(msg);
    }
}

void Server::handleNamed(const EvqMsg& msg) {
    const char* name = eventName(msg.id);
    // The body is copied before the word count is checked. Only a record of exactly
    // AUD_EVENT_WORDS words is used; any other length is logged and dropped.
    AudEventMsg ev = fieldAt<AudEventMsg>(msg, 0);
    if (msg.nwords != AUD_EVENT_WORDS) {
        syslog(LOG_WARNING, "record %d with %d words ignored", msg.id, msg.nwords);
        return;
    }
    syslog(LOG_INFO, "event %s: %d %d %d", name, ev.args[0], ev.args[1], ev.args[2]);
    // Codes 1 to 4 select the audio path. Codes 5 to 10 set a volume kept at index code minus 5,
    // so code 7 lands in volumes_[2].
    if (msg.id >= 1 && msg.id <= 4) {
        path_ = msg.id;
        syslog(LOG_INFO, "path %s", name);
    } else if (msg.id >= 5 && msg.id <= 10) {
        volumes_[msg.id - 5] = ev.args[0];
        syslog(LOG_INFO, "volume %s = %d", name, ev.args[0]);
    }
    // A reply goes out only when the record asks for one with a positive length and a nonzero
    // queue id. For a battery-level request, the reading is sent to gui after that answer.
    if (ev.rspLength > 0 && ev.rspQueue != 0) answer(msg.id, name, ev.rspLength, ev.rspQueue);
    if (msg.id == kGetBatteryLevel) sendBatteryReading();
}

void Server::sendBatteryReading() {
    const std::string reply = handset::devsimCommand("get battery");
    char* end = nullptr;
    const long value = strtol(reply.c_str(), &end, 10);
    // The whole reply must be a decimal number. "55850" gives 55850, while an empty reply, or one
    // with anything after the digits such as a trailing newline, is logged and nothing is sent.
    if (reply.empty() || *end != '\0') {
        syslog(LOG_ERR, "no battery reading from the device simulator: %s", reply.c_str());
        return;
    }
    const int32_t word = static_cast<int32_t>(value);
    // Sent as one word under record 67, and logged only when the send returns 0.
    if (fifoNameSend(kGuiPipe, kBatteryVoltageMsg, 1, &word) == 0)
        syslog(LOG_INFO, "battery reading %d", word);
}

void Server::answer(int code, const char* name, int32_t length, int32_t queue) {
    // The buffer is a long message type of 1 followed by length zeroed bytes; each answer below
    // overwrites only part of them.
    length = std::min(length, kMaxAnswer);
    std::vector<uint8_t> msg(sizeof(long) + length, 0);
    long type = 1;
    memcpy(msg.data(), &type, sizeof(type));
    uint8_t* data = msg.data() + sizeof(long);
    if (code == 97) {  // AUD_RTPGetPortNumber: a fresh even port
        // Ports go 20000, 20002 and so on; at most length bytes of the port are copied.
        int32_t port = nextPort_;
        nextPort_ += 2;
        memcpy(data, &port, std::min<size_t>(sizeof(port), length));
    } else if (code == kGetStreamStats) {
        // A missing file leaves the reply all zeros, and a short file leaves zeros after its
        // bytes.
        if (FILE* f = fopen(kStreamStatsFile, "rb")) {
            size_t got = fread(data, 1, static_cast<size_t>(length), f);
            fclose(f);
            syslog(LOG_INFO, "stream statistics: %zu bytes of %s", got, kStreamStatsFile);
        }
    } else if (code == 30) {  // AUD_GetVersion
        const char version[] = "audiod-sim";
        // The text goes with its terminating NUL when length allows.
        memcpy(data, version, std::min<size_t>(sizeof(version), length));
    }
    // msgsnd's size counts only the bytes after the type. IPC_NOWAIT makes a full queue fail and
    // be logged instead of blocking the server.
    if (msgsnd(queue, msg.data(), length, IPC_NOWAIT) != 0)
        syslog(LOG_ERR, "can't answer %s on queue %d: %s", name, queue, strerror(errno));
    else
        syslog(LOG_INFO, "answered %s with %d bytes", name, length);
}

}  // namespace audiod
