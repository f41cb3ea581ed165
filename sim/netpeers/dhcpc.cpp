// /sbin/dhcpc as ipmand starts it: "dhcpc INTERFACE".  Runs Debian's busybox
// udhcpc for the interface as its child and forwards SIGUSR1 (renew),
// SIGUSR2 (release) and SIGTERM to it; SIGHUP is only logged.  udhcpc calls
// this program back as its script ("dhcpc bound" ...): on each lease it
// writes "/etc/dhcpc/INTERFACE.cfg", runs "/sbin/dhcpClient-script" and
// tells ipmand with DHCP_INFO and then a SIGNAL 28 bulletin, with the
// client's pid as the sender.
#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/msg.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "handset/status.h"
#include "handset/sysinfo.h"
#include "qipc/qipc.h"

namespace {

// Set only in udhcpc's environment, it marks a call-back and carries the supervising dhcpc's pid.
constexpr const char* kClientEnv = "HANDSET_DHCPC_PID";
constexpr const char* kScript = "/sbin/dhcpClient-script";
constexpr int kBound = 4;

std::string env(const char* name) {
    const char* v = getenv(name);
    return v ? v : "";
}

// Each dotted address of a space-separated list; anything else is skipped.
std::vector<int32_t> addresses(const std::string& list) {
    std::vector<int32_t> out;
    std::istringstream words(list);
    for (std::string w; words >> w;) {
        in_addr a{};
        if (inet_pton(AF_INET, w.c_str(), &a) == 1) out.push_back(static_cast<int32_t>(a.s_addr));
    }
    return out;
}

std::string dotted(int32_t word) {
    in_addr a{};
    a.s_addr = static_cast<in_addr_t>(word);
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// Copies at most 63 bytes and never writes the last one, so the terminator comes from
// leaseRecord's zero-initialized record.
void copyText(char (&field)[64], const std::string& text) {
    std::strncpy(field, text.c_str(), sizeof field - 1);
}

// Option 150 as udhcpc gives it: the addresses' bytes in hexadecimal.
std::vector<int32_t> hexAddresses(const std::string& hex) {
    std::vector<int32_t> out;
    // Eight hex digits per address, most significant first: "c0000209" gives 0xc0000209, and htonl
    // stores it in network order as inet_pton does, i.e. 192.0.2.9. A trailing group shorter than
    // eight is ignored; a non-hex digit stops decoding but keeps the addresses already read.
    for (size_t i = 0; i + 8 <= hex.size(); i += 8) {
        uint32_t v = 0;
        for (size_t k = 0; k < 8; ++k) {
            const char c = hex[i + k];
            const int d = isdigit(static_cast<unsigned char>(c)) ? c - '0'
                          : isxdigit(static_cast<unsigned char>(c))
                              ? (tolower(static_cast<unsigned char>(c)) - 'a' + 10)
                              : -1;
            if (d < 0) return out;
            v = v << 4 | static_cast<uint32_t>(d);
        }
        out.push_back(static_cast<int32_t>(htonl(v)));
    }
    return out;
}

NetworkConfig leaseRecord() {
    NetworkConfig c{};
    c.dhcpState = kBound;
    // A missing or malformed variable yields an empty list, leaving its field zero.
    const auto ip = addresses(env("ip")), mask = addresses(env("subnet")),
               routers = addresses(env("router")), dns = addresses(env("dns")),
               tftp = hexAddresses(env("opt150")), next = addresses(env("siaddr")),
               server = addresses(env("serverid"));
    if (!ip.empty()) c.ipAddr = ip[0];
    if (!mask.empty()) c.subnetMask = mask[0];
    // The first router goes to router and up to four more to routers2to5; any beyond five are
    // dropped, as are DNS servers beyond eight and TFTP servers beyond two.
    for (size_t i = 0; i < routers.size() && i < 5; ++i)
        (i == 0 ? c.router : c.routers2to5[i - 1]) = routers[i];
    for (size_t i = 0; i < dns.size() && i < 8; ++i) c.dnsServers[i] = dns[i];
    for (size_t i = 0; i < tftp.size() && i < 2; ++i) c.tftpServers[i] = tftp[i];
    if (!next.empty()) c.nextServer = next[0];
    // The server that leased the address, where the handset's own client
    // leaves it (gui's "DHCP Server" row reads it there).
    if (!server.empty()) std::memcpy(c.bytes72 + 4, &server[0], sizeof server[0]);
    copyText(c.domainName, env("domain"));
    copyText(c.serverName, env("tftp"));    // option 66
    copyText(c.serverName2, env("sname"));  // the server host name
    return c;
}

// Stops at the first zero entry, since unused slots of the zeroed record are 0.
std::string list(int32_t first, const int32_t* more, size_t count) {
    std::string l = dotted(first);
    for (size_t i = 0; i < count && more[i] != 0; ++i) l += " " + dotted(more[i]);
    return l;
}

// Gives the script a fixed environment, not this process's; a null config means the lease is gone.
// Returns waitpid's raw status, or -1 when fork or wait fails; the child exits 127 if execve
// fails.
int runScript(const std::string& interface, const NetworkConfig* c) {
    std::vector<std::string> e = {"PATH=.:/usr/ucb:/usr/bin:/usr/sbin:/bin:/sbin",
                                  "interface=" + interface};
    if (!c) {
        e.push_back("reason=DECONFIGURE");
    } else {
        e.push_back("reason=BOUND");
        e.push_back("new_ip_address=" + dotted(c->ipAddr));
        e.push_back("new_domain_name=" + std::string(c->domainName));
        e.push_back("new_subnet_mask=" + dotted(c->subnetMask));
        if (c->router) e.push_back("new_routers=" + list(c->router, c->routers2to5, 4));
        if (c->dnsServers[0])
            e.push_back("new_domain_name_servers=" + list(c->dnsServers[0], c->dnsServers + 1, 7));
    }
    std::vector<char*> envp;
    for (auto& s : e) envp.push_back(s.data());
    envp.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        char* argv[] = {const_cast<char*>(kScript), nullptr};
        execve(kScript, argv, envp.data());
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return -1;
    return status;
}

// Both messages carry the client's pid as message type: first the whole lease as DHCP_INFO, then
// SIGNAL with 28 in its first four bytes. Nothing is sent if the queue can't be opened, and send
// failures are ignored.
void tellIpmand(long client, const NetworkConfig& c) {
    int queue = -1;
    if (openIPCID("dhcpc", IPMAND_MESSAGE_QUE, &queue) != 0) return;
    IpmandCmdMsg m{};
    m.mtype = client;
    m.type = IPMAND_CMD_DHCP_INFO;
    std::memcpy(m.data, &c, sizeof c);
    msgsnd(queue, &m, IPMAND_CMD_TEXT_LEN, 0);
    m = IpmandCmdMsg{};
    m.mtype = client;
    m.type = IPMAND_CMD_SIGNAL;
    const int32_t sigipcfg = 28;
    std::memcpy(m.data, &sigipcfg, sizeof sigipcfg);
    msgsnd(queue, &m, IPMAND_CMD_TEXT_LEN, 0);
}

// udhcpc's call-back: "dhcpc EVENT" with the lease in the environment.
int hook(const std::string& event) {
    const std::string interface = env("interface");
    // A missing or non-numeric pid parses as 0 and the call is refused with status 1.
    const long client = std::strtol(env(kClientEnv).c_str(), nullptr, 10);
    if (interface.empty() || client <= 0) return 1;
    if (event == "deconfig") {
        runScript(interface, nullptr);
        return 0;
    }
    // Events other than deconfig, bound and renew are only logged.
    if (event != "bound" && event != "renew") {
        syslog(LOG_INFO, "%s on %s", event.c_str(), interface.c_str());
        return 0;
    }
    // The file and script come before the message to ipmand, so both are in place when DHCP_INFO
    // arrives.
    NetworkConfig c = leaseRecord();
    syslog(LOG_INFO, "lease %s on %s", dotted(c.ipAddr).c_str(), interface.c_str());
    writeNetworkConfig(&c, interface.c_str());
    runScript(interface, &c);
    tellIpmand(client, c);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    openlog("dhcpc", 0, LOG_DAEMON);
    // One argument with the client variable set means udhcpc is calling back; otherwise this is
    // the supervisor given an interface.
    if (argc == 2 && getenv(kClientEnv)) return hook(argv[1]);
    if (argc < 2) {
        syslog(LOG_ERR, "usage: dhcpc INTERFACE");
        return 2;
    }
    sigset_t set;
    sigemptyset(&set);
    // Blocking before fork keeps any signal arriving before the loop queued for the signalfd;
    // SIGCHLD tells when udhcpc ends.
    for (int s : {SIGUSR1, SIGUSR2, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    const int sigs = signalfd(-1, &set, SFD_CLOEXEC);

    char self[4096];
    // readlink doesn't terminate its result, hence the room left for the '\0' added below; the
    // path lets udhcpc call this same program back.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0 || sigs < 0) return 1;
    self[n] = '\0';
    const std::string pid = std::to_string(getpid());
    const pid_t child = fork();
    if (child == 0) {
        // The blocked mask survives exec, so it is cleared for udhcpc to receive the forwarded
        // signals.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        setenv(kClientEnv, pid.c_str(), 1);
        execl("/usr/bin/busybox", "udhcpc", "-f", "-i", argv[1], "-s", self, "-O", "150", "-O",
              "tftp", "-x", ("hostname:" + std::string(argv[1])).c_str(), nullptr);
        _exit(2);
    }
    if (child < 0) return 2;
    syslog(LOG_INFO, "udhcpc[%d] on %s", child, argv[1]);
    for (;;) {
        signalfd_siginfo info;
        // A failed or short read is retried.
        if (read(sigs, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
        switch (info.ssi_signo) {
            case SIGUSR1:
            case SIGUSR2:
            case SIGTERM:
                kill(child, static_cast<int>(info.ssi_signo));
                break;
            case SIGHUP:
                syslog(LOG_INFO, "SIGHUP received");
                break;
            case SIGCHLD: {
                int status = 0;
                // Ends only when udhcpc itself has exited, returning its exit status, or 0 if a
                // signal killed it.
                if (waitpid(child, &status, WNOHANG) != child) break;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 0;
            }
        }
    }
}
