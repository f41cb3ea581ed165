// The command thread: records from IPMAND_MESSAGE_QUE, one at a time, and
// their handlers (children started, leases released or acquired, interface
// records kept and handed out, records relayed to other queues).
#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "handset/cxx/io.h"
#include "handset/cxx/msg_queue.h"
#include "handset/cxx/unique_fd.h"
#include "ipmand.h"
#include "ipmand_conf.h"

namespace ipmand {

namespace {

// Queues of processes outside this system, reached by fixed keys.
constexpr key_t kDnsQueryKey = 8;
constexpr key_t kQdpRspKey = 9;
constexpr key_t kQdpMsgKey = 10;

constexpr size_t kRelayLen = 12;
constexpr size_t kReplyLen = 8;
constexpr size_t kNeighbourLen = 348;
constexpr size_t kDnsLen = 404;
constexpr size_t kNetworkConfigLen = sizeof(NetworkConfig);

constexpr int kTftpForkFailed = 13;
constexpr int kPingForkFailed = 1;
constexpr int kToolExecFailed = 8;

// Handset offsets count from the start of the 32-bit record; `data` starts
// at offset 8.
int32_t wordAt(const IpmandCmdMsg& m, size_t offset) {
    int32_t w;
    std::memcpy(&w, m.data + (offset - 8), sizeof w);
    return w;
}

void setWordAt(IpmandCmdMsg& m, size_t offset, int32_t w) {
    std::memcpy(m.data + (offset - 8), &w, sizeof w);
}

// A text field, ended at its first zero or at the field's end.
std::string textAt(const IpmandCmdMsg& m, size_t offset, size_t width) {
    const char* p = reinterpret_cast<const char*>(m.data + (offset - 8));
    return std::string(p, strnlen(p, width));
}

constexpr size_t kRecordEnd = 8 + IPMAND_CMD_DATA_LEN;

// Never waits: a queue kept full (by a reader that does not read) would
// otherwise hold the command thread, and every command after the record.
void sendOn(int qid, const void* record, size_t length) {
    if (msgsnd(qid, record, length, IPC_NOWAIT) != 0)
        syslog(LOG_WARNING, "msgsnd to queue %d failed : %m : record dropped \n", qid);
}

// Relays into a queue of the table: dropped when it cannot be opened.
void relay(const char* caller, int index, const IpmandCmdMsg& m, size_t length) {
    int qid = -1;
    if (openIPCID(caller, index, &qid) == 0) sendOn(qid, &m, length);
}

// Relays into a queue reached by a fixed key: 0, or the errno of the open.
// As with the table's queues, only one of root's or ipmand's user's counts.
int relayToKey(key_t key, const IpmandCmdMsg& m, size_t length) {
    const int qid = msgget(key, 0);
    if (qid < 0) return errno;
    if (!handset::cxx::ownQueue(qid, kIpcQueueMode)) {
        syslog(LOG_WARNING, "queue at key %d is another user's: not used \n", key);
        errno = ENOENT;  // as no queue: the callers log it so
        return ENOENT;
    }
    sendOn(qid, &m, length);
    return 0;
}

void reply(const char* caller, int index, long mtype, int32_t type, int32_t status) {
    IpmandCmdMsg r{};
    r.mtype = mtype;
    r.type = type;
    setWordAt(r, 8, status);
    relay(caller, index, r, kReplyLen);
}

// ping reads a leading '-' as an option: a target is a dotted address or a
// host name of letters, digits, dots and hyphens that does not start with
// '-'.
bool validPingTarget(const std::string& target) {
    in_addr a{};
    if (inet_pton(AF_INET, target.c_str(), &a) == 1) return true;
    if (target.empty() || target[0] == '-' || target.size() > 253) return false;
    for (unsigned char c : target)
        if (!std::isalnum(c) && c != '.' && c != '-') return false;
    return true;
}

// The requester's pid, which follows "-b" on ping's command line: digits
// only, or ping would take it as an option.
bool validRequester(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

}  // namespace

NetworkConfig Daemon::wlanConfig() const {
    std::lock_guard lock(mutex_);
    return wlanConfig_;
}

NetworkConfig Daemon::usbConfig() const {
    std::lock_guard lock(mutex_);
    return usbConfig_;
}

void Daemon::setWlanConfig(const NetworkConfig& c) {
    std::lock_guard lock(mutex_);
    wlanConfig_ = c;
}

void Daemon::commandLoop() {
    bool quiet = false;
    while (!exitRequested) {
        if (commandQueue_ < 0) {
            // A missing queue is looked up again once a second; only the
            // first failure is logged.
            int qid = -1;
            if (!quiet) {
                quiet = openIPCID("ipmandCmdThread", IPMAND_MESSAGE_QUE, &qid) != 0;
            } else {
                qid = msgget(ipcQueueKey(IPMAND_MESSAGE_QUE), 0);
                if (qid >= 0 && !handset::cxx::ownQueue(qid, kIpcQueueMode)) qid = -1;
            }
            if (qid < 0) {
                env_.sleepSeconds(1);
                continue;
            }
            commandQueue_ = qid;
        }
        syslog(LOG_INFO, "wait for cmd \n");
        IpmandCmdMsg msg{};
        const ssize_t n = msgrcv(commandQueue_, &msg, IPMAND_CMD_TEXT_LEN, 0, MSG_NOERROR);
        if (exitRequested) return;
        if (n < 0) {
            if (errno == EIDRM || errno == EINVAL) commandQueue_ = -1;
            continue;
        }
        handleCommand(msg);
    }
}

void Daemon::handleCommand(IpmandCmdMsg& m) {
    const int32_t type = m.type;
    syslog(LOG_INFO, "ipmand cmd received - %d:%s \n", type, commandName(type));
    switch (type) {
        case IPMAND_CMD_EXIT:
            _exit(wordAt(m, 12));
        case IPMAND_CMD_SIGNAL:
            cmdSignal(m);
            break;
        case IPMAND_CMD_TFTP:
            cmdTftp(m);
            break;
        case IPMAND_CMD_DHCP_INFO: {
            syslog(LOG_INFO, "dhcp info mtype = %d", static_cast<int>(m.mtype));
            NetworkConfig c;
            std::memcpy(&c, m.data, sizeof c);
            std::lock_guard lock(mutex_);
            if (m.mtype == pids_[kWlanDhcp] || m.mtype == pids_[kEthDhcp]) {
                wlanConfig_ = c;
                syslog(LOG_DEBUG, "Updating ipmand  wireless/ether info");
            } else {
                usbConfig_ = c;
                syslog(LOG_DEBUG, "Updating ipmand usb info");
            }
            break;
        }
        case IPMAND_CMD_DHCP_GET:
            cmdDhcpGet(m);
            break;
        case IPMAND_CMD_TFTPRSP:
            syslog(LOG_INFO, "Sending response : %s in to pid=%ld", commandName(type), m.mtype);
            relay("tftpStatusResponse", TFTP_RSP_QUE, m, kReplyLen);
            break;
        case IPMAND_CMD_DNS_GETBYNAME:
        case IPMAND_CMD_DNS_GETBYADDR:
        case IPMAND_CMD_DNS_GETNAME:
        case IPMAND_CMD_DNS_GETBYSRV:
            syslog(LOG_INFO, "IPMAND:ipmandDnsGetCmd(): NOT IMPLEMENTED");
            break;
        case IPMAND_CMD_DNS_RETBYNAME:
        case IPMAND_CMD_DNS_RETBYADDR:
        case IPMAND_CMD_DNS_RETBYSRV:
            if (relayToKey(kDnsQueryKey, m, kDnsLen) != 0)
                syslog(LOG_WARNING, "dnsQueryMsgQue has not been created : %m \n");
            break;
        case IPMAND_CMD_DHCP_CLEAR:
            syslog(LOG_INFO, "Release DHCP  \n");
            if (const pid_t p = pid(kWlanDhcp); p > 1) {
                syslog(LOG_DEBUG, "sending SIGUSR2 to wlan_dhcp_client[%d] to release ip", p);
                kill(p, SIGUSR2);
            }
            break;
        case IPMAND_CMD_DHCP_RESTART:
        case IPMAND_CMD_DHCP_ENABLE:
        case IPMAND_CMD_DHCP_DISABLE:
        case IPMAND_CMD_DHCP_CLEARTFTP:
        case IPMAND_CMD_DHCP_CLEARDNS:
        case IPMAND_CMD_DHCP_CLR_SHELL:
            relay("ipmandDhcpCmd", DHCP_PROC_MESSAGE_QUE, m, kRelayLen);
            break;
        case IPMAND_CMD_DHCP_SET:
        case IPMAND_CMD_DHCP_SET_SHELL:
        case IPMAND_CMD_DHCP_SET_NAME:
            if (const pid_t p = pid(kWlanDhcp); p > 1) {
                syslog(LOG_DEBUG, "sending SIGUSR1 to wlan_dhcp_client[%d] to acquire ip", p);
                kill(p, SIGUSR1);
            } else {
                bringUpInterface(kWlan);
            }
            break;
        case IPMAND_CMD_QDP_SETPORTCFG:
        case IPMAND_CMD_QDP_GETPORTCFG:
            cmdQdp(m, kRelayLen, true);
            break;
        case IPMAND_CMD_QDP_GETPORTCFG_RSP:
            if (relayToKey(kQdpRspKey, m, kRelayLen) != 0)
                syslog(LOG_WARNING, "qdpRspQue has not been created : %m \n");
            break;
        case IPMAND_CMD_PING:
            cmdPing(m);
            break;
        case IPMAND_CMD_PING_RSP:
            relay("pingStatusResponse", PING_RSP_QUE, m, kReplyLen);
            break;
        case IPMAND_CMD_SIGINFO:
            std::thread([] { syslog(LOG_INFO, "siginfoThrd(): FIX CODE"); }).detach();
            break;
        case IPMAND_CMD_QDP_NEIGHBOR:
            cmdQdp(m, kNeighbourLen, false);
            break;
        case IPMAND_CMD_QDP_NEIGHBOR_RSP:
            if (relayToKey(kQdpRspKey, m, kNeighbourLen) != 0)
                syslog(LOG_WARNING, "qdpRspQue has not been created : %m \n");
            break;
        case IPMAND_CMD_DHCP_RET_CMD:
            relay("ipmandDhcpRetCmd", DHCP_RET_MESSAGE_QUE, m, kRelayLen);
            break;
        case IPMAND_CMD_TOS_SET:
            cmdTosSet(m);
            break;
        case IPMAND_CMD_DHCP_CLRTFTP_RET_CMD:
            relay("ipmandClrTftpRetCmd", CLRTFTP_RET_MESSAGE_QUE, m, kRelayLen);
            break;
        default:
            syslog(LOG_DEBUG, "Unknown cmd msg - %d \n", type);
            break;
    }
}

void Daemon::cmdSignal(const IpmandCmdMsg& m) {
    if (wordAt(m, 8) != 28) return;
    bool fromWlan;
    {
        std::lock_guard lock(mutex_);
        fromWlan = m.mtype == pids_[kWlanDhcp] || m.mtype == pids_[kEthDhcp];
    }
    const NetworkConfig c = fromWlan ? wlanConfig() : usbConfig();
    const auto state = static_cast<uint32_t>(c.dhcpState);
    const auto bits = static_cast<uint32_t>(c.statusBits);
    const bool up = (bits & kStatusTimeout) == 0 && c.ipAddr != 0;
    if (fromWlan) {
        syslog(LOG_INFO, "Network update bulletin from wireless/ether-dhcp. SIGIPCFG received");
        syslog(LOG_DEBUG, "device ip address=%s, dhcp state=%s",
               ipToText(static_cast<uint32_t>(c.ipAddr)), dhcpStatePadded(state));
        logStatusBits(bits);
        if (!up) return;
        syslog(LOG_INFO, "Network is up. inform init");
        env_.guiStatusText("Network up");
        env_.networkEventToInit(kInterfaceNames[kWlan], 1);
        syslog(LOG_INFO, "Sending network up event.");
        postNetworkEvent(NETWORK_EVENT_UP, kWlan);
    } else {
        syslog(LOG_INFO, "Network update bulletin from dhcp-usb0. SIGIPCFG received");
        syslog(LOG_DEBUG, "Usb device ip address=%s, dhcp state=%s",
               ipToText(static_cast<uint32_t>(c.ipAddr)), dhcpStatePadded(state));
        logStatusBits(bits);
        if (!up) return;
        syslog(LOG_INFO, "Usb Network is up. inform init");
        env_.guiStatusText("Usb Network up");
        postNetworkEvent(NETWORK_EVENT_UP, kUsb);
    }
}

void Daemon::cmdTftp(const IpmandCmdMsg& m) {
    const std::string requester = textAt(m, 8, 8), a16 = textAt(m, 16, 8), a24 = textAt(m, 24, 8),
                      server = textAt(m, 32, 64), source = textAt(m, 96, 255),
                      dest = textAt(m, 351, kRecordEnd - 351);
    syslog(LOG_INFO, "execl( %s, %s, %s %s %s %s pid=%s)", kTftpPath, kTftpPath, "-s",
           server.c_str(), source.c_str(), dest.c_str(), requester.c_str());
    // The requester's pid stands where the tool takes its nice increment,
    // so the tool runs at the lowest priority.
    const Spawn spawn{kTftpPath,
                      {kTftpPath, "-s", server, source, dest, requester, a16, a24},
                      {},
                      false,
                      kToolExecFailed};
    if (spawnChild(spawn, false, nullptr) >= 0) return;
    const long to = std::strtol(requester.c_str(), nullptr, 10);
    if (to != 0) reply("tftpStatusResponse", TFTP_RSP_QUE, to, IPMAND_CMD_TFTPRSP, kTftpForkFailed);
}

void Daemon::cmdPing(const IpmandCmdMsg& m) {
    const std::string requester = textAt(m, 8, 4);
    const std::string target = textAt(m, 12, kRecordEnd - 12);
    const Spawn spawn{kPingPath, {kPingPath, target, "-b", requester}, {}, false, kToolExecFailed};
    if (!validRequester(requester)) {
        syslog(LOG_WARNING, "ping requester is not a pid: dropped \n");
        return;
    }
    if (validPingTarget(target) && spawnChild(spawn, false, nullptr) >= 0) return;
    const long to = std::strtol(requester.c_str(), nullptr, 10);
    if (to != 0)
        reply("pingStatusResponse", PING_RSP_QUE, to, IPMAND_CMD_PING_RSP, kPingForkFailed);
}

void Daemon::cmdDhcpGet(const IpmandCmdMsg& m) {
    struct Reply {
        long mtype;
        NetworkConfig config;
    } r{};
    static_assert(offsetof(Reply, config) == sizeof(long));
    r.mtype = wordAt(m, 8);
    r.config = wlanConfig();
    syslog(LOG_INFO, "pCmd->type=%ld", r.mtype);
    syslog(LOG_INFO, "pCmd->mtype = %ld \n", m.mtype);
    syslog(LOG_INFO, "dhcp status -- 0x%lx \n",
           static_cast<unsigned long>(static_cast<uint32_t>(r.config.statusBits)));
    syslog(LOG_INFO, "dhcp state  -- 0x%lx \n",
           static_cast<unsigned long>(static_cast<uint32_t>(r.config.dhcpState)));
    syslog(LOG_INFO, "IP ----------- %s \n", ipToText(static_cast<uint32_t>(r.config.ipAddr)));
    syslog(LOG_INFO, "Def Gwy ------ %s \n", ipToText(static_cast<uint32_t>(r.config.router)));
    syslog(LOG_INFO, "Subnet Mask -- %s \n", ipToText(static_cast<uint32_t>(r.config.subnetMask)));
    int qid = -1;
    if (openIPCID("ipmandDhcpGet", DHCP_GET_MESSAGE_QUE, &qid) != 0) return;
    sendOn(qid, &r, kNetworkConfigLen);
}

void Daemon::cmdQdp(IpmandCmdMsg& m, size_t length, bool portConfig) {
    const int err = relayToKey(kQdpMsgKey, m, length);
    if (err == 0) return;
    errno = err;
    syslog(LOG_WARNING, "qdpMsgQue has not been created : %m \n");
    IpmandCmdMsg answer{};
    answer.mtype = m.mtype;
    answer.type = IPMAND_CMD_QDP_GETPORTCFG_RSP;
    if (portConfig) {
        setWordAt(answer, 8, wordAt(m, 8));
        setWordAt(answer, 12, -err);
    }
    if (relayToKey(kQdpRspKey, answer, length) != 0)
        syslog(LOG_WARNING, "qdpRspQue has not been created : %m \n");
}

void Daemon::cmdTosSet(const IpmandCmdMsg& m) {
    const int32_t tos = wordAt(m, 8);
    syslog(LOG_INFO, "set TOS - %d \n", tos);
    handset::cxx::UniqueFd file(open(kIpmandTosPath, O_RDWR | O_CLOEXEC));
    if (file.get() < 0) {
        syslog(LOG_DEBUG, "set tos - %s does not exist \n", kIpmandTosPath);
        return;
    }
    const std::string text = "tos " + std::to_string(tos);
    // The old bytes the new line will cover, and the old length: a line not
    // written whole is undone with them, so that the file never holds part
    // of the new value over part of the old (another value, or none).
    struct stat st {};
    if (fstat(file.get(), &st) != 0) {
        syslog(LOG_WARNING, "set tos stat : %m \n");
        return;
    }
    const size_t covered = std::min(static_cast<size_t>(st.st_size), text.size());
    std::string old(covered, '\0');
    if (handset::cxx::readUpTo(file.get(), old.data(), covered) != static_cast<ssize_t>(covered) ||
        lseek(file.get(), 0, SEEK_SET) != 0) {
        syslog(LOG_WARNING, "set tos read : %m \n");
        return;
    }
    // Whatever stood behind a shorter value goes with it; a line whose tail
    // of the old one could not be cut is undone as a line not written.
    const char* failed = nullptr;
    if (handset::cxx::writeFull(file.get(), text.data(), text.size()) !=
        static_cast<ssize_t>(text.size()))
        failed = "write";
    else if (ftruncate(file.get(), static_cast<off_t>(text.size())) != 0)
        failed = "truncate";
    if (!failed) {
        if (fsync(file.get()) != 0) syslog(LOG_WARNING, "set tos sync : %m \n");
        return;
    }
    syslog(LOG_WARNING, "set tos %s : %m \n", failed);
    // The old bytes back, and only what the new line added past the old end
    // cut off; where even that fails it is logged, and the file holds what
    // the failed steps left.
    if (lseek(file.get(), 0, SEEK_SET) != 0 ||
        handset::cxx::writeFull(file.get(), old.data(), covered) != static_cast<ssize_t>(covered) ||
        (covered < text.size() && ftruncate(file.get(), st.st_size) != 0) ||
        fsync(file.get()) != 0) {
        syslog(LOG_WARNING, "set tos restore : %m \n");
        return;
    }
    syslog(LOG_WARNING, "set tos - %s kept as it was \n", kIpmandTosPath);
}

}  // namespace ipmand
