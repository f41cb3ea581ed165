// The daemon's surroundings on the handset: settings, status and network
// files, events, prompts and init through libhandset; hardware addresses and
// sleeping.
#include <net/if.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <syslog.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "handset/cxx/unique_fd.h"
#include "handset/device.h"
#include "handset/guimsg.h"
#include "handset/initclient.h"
#include "handset/initsignal.h"
#include "handset/sysinfo.h"
#include "ipmand.h"

namespace ipmand {

namespace {
// The message kind that guiStatusText sends on GUI_MSG_PIPE.
constexpr int kGuiStatusText = 59;
}

// LOG_UPTO keeps the given priority and every more urgent one: with LOG_INFO, the levels LOG_EMERG
// through LOG_INFO pass and LOG_DEBUG is dropped.
void Env::applyLogLevel(int level) {
    setlogmask(LOG_UPTO(level));
}

int Env::subscribe(int mask, EvhubCallback callback) {
    return subscribeToEventManager(mask, callback);
}

// Each settings getter counts as a success only when the library returns 1; any other return gives
// false.
bool Env::misc(MiscSettings& out) {
    return getMiscSettings(&out) == 1;
}
bool Env::vcmp(VCMPSettings& out) {
    return getVCMPSettings(&out) == 1;
}
bool Env::syslogSettings(SyslogSettings& out) {
    return getSyslogSettings(&out) == 1;
}
bool Env::status(StatusInfo& out) {
    return getStatusInfo(&out) == 1;
}
bool Env::selectedProfile(NetworkProfile& out) {
    return getSelectedNetworkProfile(&out) == 1;
}
bool Env::usbSettings(USBSettings& out) {
    return getUSBSettings(&out) == 1;
}
int Env::usbGpio() {
    return getGPIOStat(GPIO_USB);
}

// Unlike the settings getters, reading a network file succeeds on 0.
bool Env::readNetworkFile(NetworkConfig& out, const char* interface) {
    return readNetworkConfig(&out, interface) == 0;
}
void Env::writeNetworkFile(const NetworkConfig& record, const char* interface) {
    writeNetworkConfig(&record, interface);
}
void Env::setNetworkSettings(NetworkConfig& record) {
    ::setNetworkSettings(&record);
}
bool Env::isDuplicate(const char* interface, const char* dotted) {
    return isThisAddressDuplicate(interface, dotted) == 1;
}
void Env::sendResetNetwork() {
    ::sendResetNetwork();
}
// The event carries two words, code first and then interface.
void Env::postEvent(int eventClass, int32_t code, int32_t interface) {
    const int32_t words[] = {code, interface};
    sendEventToEvhub(eventClass, 2, words, 0);
}
void Env::statusPrompt(int type, int promptId, int timeout, int priority, int phrase) {
    SendStatusPromptIdToGui(type, promptId, 0, timeout, priority, phrase);
}
void Env::addStatusMessage(int phrase) {
    GUI_AddStatusMessage(phrase, nullptr);
}
void Env::networkEventToInit(const char* interface, int up) {
    SendNetworkEventToInit(interface, up);
}
void Env::guiStatusText(const char* text) {
    SendMsgToGuiNamedQ(GUI_MSG_PIPE, kGuiStatusText, text);
}
void Env::signalInit() {
    signalInitProcess(SIGCONT);
}

// Gives the six address bytes as 12 upper-case hex digits with no separators, or an empty string
// when the socket or the ioctl fails.
std::string Env::hardwareAddress(const char* interface) {
    handset::cxx::UniqueFd s(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (s.get() < 0) return "";
    ifreq req{};
    // snprintf cuts a name longer than IFNAMSIZ-1 and always ends it with a zero.
    std::snprintf(req.ifr_name, IFNAMSIZ, "%s", interface);
    if (ioctl(s.get(), SIOCGIFHWADDR, &req) < 0) return "";
    const auto* m = reinterpret_cast<const unsigned char*>(req.ifr_hwaddr.sa_data);
    char digits[13];
    std::snprintf(digits, sizeof digits, "%02X%02X%02X%02X%02X%02X", m[0], m[1], m[2], m[3], m[4],
                  m[5]);
    return digits;
}

void Env::sleepSeconds(unsigned seconds) {
    timespec until{};
    // The deadline is absolute on the monotonic clock, so an interrupted sleep that restarts does
    // not lengthen it, and wall-clock changes do not move it.
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += seconds;
    // clock_nanosleep returns the error number itself rather than setting errno, so EINTR is
    // compared directly.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

void Env::nap(unsigned seconds) {
    // A wake-up that came while nobody napped cuts the next nap short, so
    // a SIGTERM between the flag check and the nap is not slept through.
    std::unique_lock lock(napMutex_);
    // The predicate is checked before blocking and after each wake, so a flag already set returns
    // at once and spurious wake-ups sleep on.
    napCv_.wait_for(lock, std::chrono::seconds(seconds), [&] { return woken_; });
    // Clearing the flag lets one wake() shorten only one nap.
    woken_ = false;
}

void Env::wake() {
    {
        // The flag is set under the lock, so a napper between its predicate check and its wait
        // cannot miss it.
        std::lock_guard lock(napMutex_);
        woken_ = true;
    }
    napCv_.notify_all();
}

}  // namespace ipmand
