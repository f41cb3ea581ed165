// devsim: the device simulator.  Plays the drivers behind /dev/TPS, the frame
// buffer's display requests, the DSP's timers and the kernel's /proc/kvel_* entries for the
// host build's device seam, one request per connection on its socket, and
// takes script lines from tests ("charger connected", "get led0").
//
//   devsim           (inside the sandbox; ./run-handset starts it)
//
// It creates /dev/TPS, /dev/misc/dsp and the kvel stand-ins in /run/devsim when they are
// missing, then serves /run/devsim/socket until SIGTERM or SIGINT.  Script
// lines also come one a line through the pipe /run/devsim/script (which
// ./run-handset shares with the host for sim/hs-dev); their replies go to the
// log.  Connector and charging lines post the hub event the handset's power
// side would (power arriving starts charging, leaving stops it), and the
// headset line keeps the headset word of GEvhubVar.  The backlight level gui
// sets goes to /run/devsim/backlight (the live view dims its picture by it).
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "devices.h"
#include "devsim_wire.h"
#include "handset/cxx/unique_fd.h"
#include "libhandset.h"
#include "sim/listen_socket.h"
#include "sim/script_lines.h"

namespace {

using handset::cxx::UniqueFd;

namespace wire = handset::devsim;

// A device node stand-in: a plain file the seam recognises by its path.
void ensureFile(const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        syslog(LOG_ERR, "cannot create %s: %m", path.c_str());
        return;
    }
    fchmod(fd, 0666);
    close(fd);
}

void sendAnswer(int conn, const devsim::Answer& a) {
    wire::Reply rep{};
    rep.result = a.result;
    rep.error = a.error;
    rep.argLen = static_cast<uint32_t>(a.arg.size());
    if (!a.arg.empty()) memcpy(rep.arg, a.arg.data(), a.arg.size());
    send(conn, &rep, sizeof rep, MSG_NOSIGNAL);
}

// A DSP wait with nothing due yet: its connection stays open until it is.
struct Parked {
    int conn;
    std::vector<uint8_t> arg;
};

// Serves one connection; false when it was parked (the caller keeps it).
bool serveOne(int conn, devsim::Devices& devices, std::vector<Parked>& parked) {
    // A client that stalls must not stall every other process's requests.
    timeval limit{1, 0};
    setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    wire::Request req{};
    if (recv(conn, &req, sizeof req, 0) != static_cast<ssize_t>(sizeof req)) return true;
    wire::Reply rep{};
    if (req.kind == wire::kIoctl && req.argLen <= wire::kMaxArg) {
        req.device[sizeof req.device - 1] = '\0';
        std::vector<uint8_t> arg(req.arg, req.arg + req.argLen);
        devsim::Answer a = devices.ioctl(req.device, static_cast<unsigned long>(req.request), arg);
        if (a.parked) {
            parked.push_back({conn, arg});
            return false;
        }
        sendAnswer(conn, a);
        return true;
    } else if (req.kind == wire::kCommand) {
        req.text[sizeof req.text - 1] = '\0';
        snprintf(rep.text, sizeof rep.text, "%s", devices.command(req.text).c_str());
    } else {
        rep.result = -1;
        rep.error = EINVAL;
    }
    send(conn, &rep, sizeof rep, MSG_NOSIGNAL);
    return true;
}

// Answers the parked waits that are ready.
void wake(devsim::Devices& devices, std::vector<Parked>& parked) {
    std::erase_if(parked, [&](const Parked& p) {
        devsim::Answer a;
        if (!devices.dspTake(p.arg, a)) return false;
        sendAnswer(p.conn, a);
        close(p.conn);
        return true;
    });
}

void readScript(int fd, std::string& pending, devsim::Devices& devices) {
    sim::readScriptLines(fd, pending, [&](const std::string& line) {
        syslog(LOG_INFO, "script reply: %s", devices.command(line).c_str());
    });
}

UniqueFd openScriptPipe() {
    const std::string path = std::string(wire::kDir) + "/script";
    struct stat st;
    if (stat(path.c_str(), &st) != 0 && mkfifo(path.c_str(), 0666) != 0) {
        syslog(LOG_ERR, "cannot create %s: %m", path.c_str());
        return UniqueFd();
    }
    chmod(path.c_str(), 0666);
    // Read-write: the pipe never reports an end when a writer goes.
    return UniqueFd(open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
}

}  // namespace

int main() {
    openlog("devsim", 0, LOG_DAEMON);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    UniqueFd sigs(signalfd(-1, &stop, SFD_CLOEXEC));

    mkdir(wire::kDir, 0755);
    for (const char* entry : {"kvel_tod", "kvel_cookie", "kvel_mtd"})
        ensureFile(std::string(wire::kDir) + "/" + entry);
    struct stat st;
    if (stat("/dev/TPS", &st) != 0) ensureFile("/dev/TPS");
    mkdir("/dev/misc", 0755);
    if (stat("/dev/misc/dsp", &st) != 0) ensureFile("/dev/misc/dsp");

    UniqueFd listener = sim::listenUnix(wire::kSocketPath, SOCK_SEQPACKET, 64);
    if (listener.get() < 0) {
        syslog(LOG_ERR, "cannot serve %s: %m", wire::kSocketPath);
        return 1;
    }
    syslog(LOG_INFO, "serving %s", wire::kSocketPath);

    devsim::Devices devices(wire::kDir);
    devices.postEvent = [](int eventClass, int code) {
        const int32_t word = code;
        if (sendEventToEvhub(eventClass, 1, &word, 0) != 0)
            syslog(LOG_ERR, "cannot post event %d/%d to the hub", eventClass, code);
    };
    devices.storeHeadset = [](int in) { setGPIOStat(GPIO_TYPE3, in); };
    // The backlight level for the live view (sim/sandbox shares this file
    // with the host as the live folder's "backlight").
    devices.showBacklight = [](int level) {
        const std::string path = std::string(wire::kDir) + "/backlight";
        UniqueFd fd(
            open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
        const std::string text = std::to_string(level) + "\n";
        if (fd.get() < 0 || write(fd.get(), text.data(), text.size()) < 0)
            syslog(LOG_ERR, "cannot write %s: %m", path.c_str());
    };
    UniqueFd script = openScriptPipe();
    std::string pending;
    std::vector<Parked> parked;
    for (;;) {
        pollfd p[3] = {
            {listener.get(), POLLIN, 0}, {sigs.get(), POLLIN, 0}, {script.get(), POLLIN, 0}};
        if (poll(p, 3, devices.dspTick()) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (p[1].revents) break;
        if (p[2].revents & POLLIN) readScript(script.get(), pending, devices);
        if (p[0].revents & POLLIN) {
            int conn = accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (conn >= 0 && serveOne(conn, devices, parked)) close(conn);
        }
        devices.dspTick();
        wake(devices, parked);
    }
    devices.dspHangUp();
    wake(devices, parked);
    unlink(wire::kSocketPath);
    syslog(LOG_INFO, "stopped");
    return 0;
}
