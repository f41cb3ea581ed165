/*
 * Brings up the WLAN simulator, a packet capture on its peer interface tiwlan0peer, FreeRADIUS
 * when asked, hostapd and finally wlauthd, then pushes a supplicant profile through linkmgr's side
 * of the adapter. start() writes the configuration and launches each program in that order,
 * waiting for a sign of readiness from each before the next, and ends with join(). hostapd's
 * output is read incrementally into a cache, while captured frames pile up in frames_ until
 * decode() hands all of them to tshark. The destructor stops wlauthd first and the simulator last.
 */
#include "hostapd_rig.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "adapter_internal.h"
#include "entries.h"
#include "handset/settings.h"
#include "security.h"
#include "tiwlan/sim_wire.h"
#include "tiwlan/supp_config.h"

namespace wlauthd::test {
namespace {

// The access point's RSN element: CCMP, 802.1X.
const linkmgr::test::EntryBytes kRsnAes8021x{48,   20,   1, 0, 0x00, 0x0f, 0xac, 4,    1, 0, 0x00,
                                             0x0f, 0xac, 4, 1, 0,    0x00, 0x0f, 0xac, 1, 0, 0};

// True when ip's one-line description of the link carries the ",UP" flag; a missing interface
// prints no such flag, so it counts as down.
bool interfaceUp(const char* name) {
    return testkit::commandOutput(std::string("ip -o link show ") + name).find(",UP") !=
           std::string::npos;
}

// Re-reads the whole file on each poll, so it also works for a file that does not exist yet.
bool fileHolds(const std::string& path, const std::string& text,
               std::chrono::milliseconds timeout) {
    return testkit::waitUntil(
        [&] { return testkit::readFile(path).find(text) != std::string::npos; }, timeout);
}

::testing::AssertionResult failed(const std::string& what, const std::string& output = {}) {
    // The output, when there is any, follows the message after a colon and a line break.
    return ::testing::AssertionFailure() << what << (output.empty() ? "" : ":\n") << output;
}

}  // namespace

HostapdRig::HostapdRig(HostapdOptions options) : options_(std::move(options)) {}

HostapdRig::~HostapdRig() {
    // wlauthd first: it undoes its driver registrations while the simulator
    // still answers.
    if (adapter_) TI_StopSM(adapter_);
    wlauthd_.reset();
    // The adapter goes only after wlauthd is gone, and only if startWlauthd ever opened it.
    if (adapter_) TI_AdapterDeinit(adapter_);
    hostapd_.reset();
    radius_.reset();
    wlansim_.reset();
    // A negative capture_ means no socket was opened, so there is nothing to close.
    if (capture_ >= 0) close(capture_);
}

::testing::AssertionResult HostapdRig::writeConfiguration() const {
    // The directory may already exist; the result is not checked.
    mkdir(kDir, 0700);
    const std::string dir = kDir;
    // One open-capability access point with the rig's BSSID and SSID on channel 1, advertising
    // CCMP and 802.1X in its RSN element.
    std::ofstream(dir + "/wlansim.scenario")
        << "ap AP1\n bssid " << kBssid << "\n ssid " << kSsid
        << "\n channel 1\n security open\n capability 0x0011\n"
           " rsn group=ccmp pairwise=ccmp akm=8021x\n rssi -50\n";
    // The configuration the simulator's enterprise access point runs too.
    const std::string made = testkit::commandOutput("/usr/libexec/handset-sim/hostapd-setup " +
                                                    dir + " tiwlan0peer 2>&1 && echo made");
    // "made" is echoed only when the setup script exits with zero, because of the &&.
    if (made.find("made") == std::string::npos) return failed("hostapd-setup", made);
    // Appending puts the options' user and configuration lines after those the setup script wrote.
    std::ofstream(dir + "/hostapd.users", std::ios::app) << options_.users;
    std::ofstream(dir + "/hostapd.conf", std::ios::app) << options_.config;
    if (options_.radius) {
        const std::string relayed =
            testkit::commandOutput(std::string("/usr/libexec/handset-sim/radius-setup ") +
                                   kRadiusDir + " " + dir + "/hostapd.conf 2>&1 && echo made");
        if (relayed.find("made") == std::string::npos) return failed("radius-setup", relayed);
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult HostapdRig::start() {
    // A failure from writing the configuration is returned as it is, with its message.
    if (auto written = writeConfiguration(); !written) return written;
    const std::string dir = kDir;

    // The simulator takes tiwlan0peer down before it listens.
    wlansim_ = std::make_unique<testkit::Child>(
        "/usr/libexec/handset-sim/wlansim",
        std::vector<std::string>{"wlansim", dir + "/wlansim.scenario"});
    // Ready means the simulator's socket exists and tiwlan0peer is down again; a link that is
    // still up means the simulator has not reached its listening point.
    if (!testkit::waitUntil([] { return access(tiwlan::kSimSocket, F_OK) == 0; }, kAuthWait) ||
        interfaceUp("tiwlan0peer"))
        return failed("wlansim did not come up");
    // The peer takes the BSSID as its address, so frames from hostapd carry the source that
    // decode's callers compare with kBssid; any output from ip is an error.
    const std::string address = testkit::commandOutput(
        std::string("ip link set dev tiwlan0peer address ") + kBssid + " 2>&1");
    if (!address.empty()) return failed("tiwlan0peer keeps its address", address);

    // The capture is a packet socket on tiwlan0peer, open before anything
    // is sent: a capture program refuses an interface that is down, and the
    // EAPOL-Start follows the association within milliseconds.
    capture_ = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    sockaddr_ll at{};
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(ETH_P_ALL);
    at.sll_ifindex = static_cast<int>(if_nametoindex("tiwlan0peer"));
    // capture_ is tested first so bind is never called on a failed socket; errno then comes from
    // whichever call failed.
    if (capture_ < 0 || bind(capture_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0)
        return failed(std::string("no capture on tiwlan0peer: ") + strerror(errno));

    if (options_.radius) {
        // FreeRADIUS first: hostapd sends the first Access-Request as soon
        // as the station answers, and its loading takes seconds.
        testkit::commandOutput("ip link set dev lo up");
        radius_ = std::make_unique<testkit::Child>(
            "/usr/sbin/freeradius",
            std::vector<std::string>{"freeradius", "-f", "-xx", "-l", "stdout", "-d", kRadiusDir},
            false, kRadiusOutput);
        // Waits for FreeRADIUS's ready line in its output file before hostapd can relay anything.
        if (!fileHolds(kRadiusOutput, "Ready to process requests", kAuthWait))
            return failed("FreeRADIUS did not start", radiusOutput());
    }
    std::vector<std::string> args{"hostapd"};
    // One "-d" per level of options_.debug; zero gives none.
    for (int i = 0; i < options_.debug; ++i) args.push_back("-d");
    if (options_.timestamps) args.push_back("-t");
    args.push_back(dir + "/hostapd.conf");
    hostapd_ = std::make_unique<testkit::Child>("/usr/sbin/hostapd", args, false, kHostapdOutput);
    // hostapd announces AP-ENABLED once its interface is serving.
    if (!waitForHostapd("AP-ENABLED")) return failed("hostapd did not start", hostapdOutput());

    if (auto started = startWlauthd(); !started) return started;
    return join();
}

void HostapdRig::stopWlauthd() {
    // adapter_ stays open, so startWlauthd reuses it instead of opening another.
    TI_StopSM(adapter_);
    wlauthd_.reset();
}

::testing::AssertionResult HostapdRig::restartWlauthd() {
    stopWlauthd();
    if (auto started = startWlauthd(); !started) return started;
    return join();
}

::testing::AssertionResult HostapdRig::startWlauthd() {
    // Removing the old socket makes its reappearance proof that the new wlauthd made it.
    unlink(SUPP_SERVER_PATH);
    std::ofstream(kWlauthdOutput).flush();  // wlauthd writes to a file that exists
    wlauthd_ = std::make_unique<testkit::Child>(
        "/usr/sbin/wlauthd", std::vector<std::string>{"wlauthd", kWlauthdOutput});
    if (!testkit::waitUntil([] { return access(SUPP_SERVER_PATH, F_OK) == 0; }, kAuthWait))
        return failed("wlauthd did not come up", wlauthdOutput());

    // linkmgr's side: the supplicant mode, the profile's datagrams, the SSID.
    if (!adapter_) adapter_ = TI_AdapterInit("tiwlan0");
    // A null adapter or a nonzero result from TI_StartSM is a failure.
    if (!adapter_ || TI_StartSM(adapter_) != 0) return failed("no supplicant mode");
    if (!waitForWlauthd("Supplicant thread started"))
        return failed("wlauthd's supplicant did not start", wlauthdOutput());
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult HostapdRig::join() {
    // Value-initialized, so every field not set below is zero.
    WlanProfile profile{};
    profile.securityMode = options_.securityMode;
    std::strcpy(profile.ssid, kSsid);
    profile.ssidLength = static_cast<int32_t>(std::strlen(kSsid));
    std::strcpy(profile.userName, kUser);
    // strncpy stops one byte short of the field, and that last byte stays zero from the
    // initialization, so a long password is cut but still terminated.
    std::strncpy(profile.password, options_.password.c_str(), sizeof profile.password - 1);
    linkmgr::test::EntryBytes entry = linkmgr::test::entryBytes(kRsnAes8021x);
    linkmgr::SecurityStatus status = {};
    // A nonzero result from wlan_security_request counts as refusal.
    if (linkmgr::wlan_security_request(adapter_, profile,
                                       linkmgr::BssidEntry(entry.data(), entry.size()), status))
        return failed("linkmgr refuses the profile");
    // The test's own datagrams, such as the EAP type or credentials, go after the profile's and
    // before the SSID.
    if (options_.configure) options_.configure(adapter_);
    if (TI_SetSSID(adapter_, kSsid) != 0) return failed("the SSID did not go out");
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult makeClientCertificate(const std::string& user) {
    mkdir(kDir, 0700);
    const std::string d = kDir;
    // set -e stops the script at the first failing command, so "made" appears only if all succeed;
    // q hides each command's output. The client's key ends up only in my/client.key, encrypted
    // with AES-128 under kPassword, next to the DER certificate my/client.cer.
    const std::string out = testkit::commandOutput(
        "set -e; mkdir -p " + d + "/my; cd " + d + "; q() { \"$@\" >/dev/null 2>&1; }" +
        "; q openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=handset-ca -days 2"
        " -keyout clientca.key -out clientca.pem" +
        "; q openssl req -newkey rsa:2048 -nodes -subj /CN=" + user +
        " -keyout client.key -out client.csr" +
        "; q openssl x509 -req -in client.csr -CA clientca.pem -CAkey clientca.key"
        " -CAcreateserial -days 2 -out client.pem" +
        "; q openssl x509 -in client.pem -outform DER -out my/client.cer" +
        "; q openssl pkey -in client.key -aes128 -passout pass:" + kPassword +
        " -out my/client.key; rm client.key; echo made");
    if (out.find("made") == std::string::npos) return failed("openssl", out);
    return ::testing::AssertionSuccess();
}

bool sendCertificateDatagram(TI_HANDLE adapter, uint32_t code, uint8_t flag,
                             const std::vector<uint8_t>& data) {
    // The flag, three zero bytes, then the data: flag 1 with "client.cer" and its terminator gives
    // 4 + 11 = 15 bytes.
    std::vector<uint8_t> payload{flag, 0, 0, 0};
    payload.insert(payload.end(), data.begin(), data.end());
    // A null adapter gives false without calling configure.
    return adapter && adapter->configure(code, payload.data(), payload.size()) == 0;
}

bool HostapdRig::waitForHostapd(const std::string& text, std::chrono::milliseconds timeout) const {
    return testkit::waitUntil([&] { return hostapdOutput().find(text) != std::string::npos; },
                              timeout);
}

bool HostapdRig::waitForWlauthd(const std::string& text, std::chrono::milliseconds timeout) const {
    return fileHolds(kWlauthdOutput, text, timeout);
}

const std::string& HostapdRig::hostapdOutput() const {
    // Opened at the end, so tellg is the file's size; a missing file counts as empty.
    std::ifstream in(kHostapdOutput, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? std::streamoff(in.tellg()) : 0;
    // A file shorter than the cache is a new file from a restarted hostapd, so it is read again
    // from its start.
    if (size < std::streamoff(hostapdOutput_.size())) hostapdOutput_.clear();  // a new file
    // Only the bytes appended since the last call are read: with 100 cached and a 150-byte file,
    // bytes 100 to 149 are added; the cache is trimmed to what was actually read.
    if (size > std::streamoff(hostapdOutput_.size())) {
        const size_t had = hostapdOutput_.size();
        hostapdOutput_.resize(size_t(size));
        in.seekg(std::streamoff(had));
        in.read(hostapdOutput_.data() + had, size - std::streamoff(had));
        hostapdOutput_.resize(had + size_t(std::max<std::streamsize>(in.gcount(), 0)));
    }
    // A reference to the cache, which the next call may change.
    return hostapdOutput_;
}

std::string HostapdRig::radiusOutput() const {
    return testkit::readFile(kRadiusOutput);
}

std::string HostapdRig::wlauthdOutput() const {
    return testkit::readFile(kWlauthdOutput);
}

void HostapdRig::drainCapture() {
    uint8_t buf[2048];
    // The socket reports each time tiwlan0peer went down (ENETDOWN) once,
    // in place of a frame.
    for (;;) {
        // MSG_DONTWAIT makes recv fail instead of blocking once no frame is queued, which ends the
        // loop.
        ssize_t n = recv(capture_, buf, sizeof buf, MSG_DONTWAIT);
        // Only ENETDOWN continues the loop; zero or any other error stops it.
        if (n > 0)
            frames_.emplace_back(buf, buf + n);
        else if (n == 0 || errno != ENETDOWN)
            return;
    }
}

std::vector<std::string> HostapdRig::decode(const std::vector<std::string>& fields,
                                            const std::string& filter) {
    drainCapture();
    // Every frame captured since start is written out each time, so each decode sees the whole
    // conversation.
    testkit::writeCapture(kCapture, frames_);
    // occurrence=f keeps the first occurrence of a repeated field; the filter goes inside single
    // quotes.
    std::string command =
        std::string("tshark -r ") + kCapture + " -Y '" + filter + "' -T fields -E occurrence=f";
    for (const std::string& field : fields) command += " -e " + field;
    std::vector<std::string> lines;
    const std::string out = testkit::commandOutput(command + " 2>/dev/null");
    // Each newline-terminated line of tshark's output becomes one entry; text after the last
    // newline is dropped.
    for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
        // tshark separates the fields by tabs; an empty one shows as "-".
        std::string line;
        for (size_t i = at, j; i <= end; i = j + 1) {
            j = std::min(out.find('\t', i), end);
            // An empty field, where the next tab or the line end comes at once, shows as "-":
            // "a\t\tb\n" becomes "a - b".
            line += (i == at ? "" : " ") + (j == i ? std::string("-") : out.substr(i, j - i));
        }
        lines.push_back(line);
    }
    return lines;
}

std::string HostapdRig::ownAddress() {
    // The address file ends with a newline, which is cut off.
    std::string text = testkit::readFile("/sys/class/net/tiwlan0/address");
    return text.substr(0, text.find('\n'));
}

}  // namespace wlauthd::test
