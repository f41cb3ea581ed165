/*
 * Routes each request by device path to a handler that reads and rewrites one shared state map,
 * copies the argument words back, and logs the exchange. ioctl() rejects an unknown path first,
 * then a failure scripted for that device and request, then an empty argument, and only then calls
 * a handler. DSP requests go to the Dsp member; a wait it parks is finished later through
 * dspTake(). Script lines change the same map and report connector and charging changes through
 * the postEvent and storeHeadset hooks, so script and driver reads always agree.
 */
#include "devices.h"

#include <errno.h>
#include <string.h>
#include <syslog.h>
#include <time.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

namespace devsim {
namespace {

// Request numbers the handset's library and gui use (the argument words are
// int32, zeroed by the caller unless it passes values).
enum : unsigned long {
    kTpsSetBootFlag = 16,
    kTpsGetBootFlag = 17,
    kTpsGpioStatus = 18,
    kTpsVibrator = 21,
    kTpsLed = 22,
    kTpsFirstLine = 23,
    kTpsLastLine = 30,
    kTpsChargeMode1 = 38,
    kTpsChargeMode2 = 39,
    kTpsChargingStatus = 40,
    kTpsWlanPowerMode = 41,
    kFbModuleOff = 0x360,
    kFbModuleOn = 0x361,
    kFbBrightness = 0x720,
    kFbModule2Off = 0x730,
    kFbModule2On = 0x731,
    kClockSystem = 0x8001,
    kClockTimeOfDay = 0x8002,
    kClockSet = 0x8003,
    kCookieBootMode = 0x1000,
    kMtdLock = 0x40084D05,
    kMtdUnlock = 0x40084D06,
};

struct DeviceName {
    std::string_view path;
    bool hexRequests;  // how the log writes its request numbers
};
// The only paths ioctl() accepts (any other gets ENODEV); hexRequests only chooses how log()
// prints the request number.
constexpr std::array<DeviceName, 6> kDevices{{
    {"/dev/TPS", false},
    {"/dev/misc/dsp", false},
    {"/dev/fb0", true},
    {"/proc/kvel_tod", true},
    {"/proc/kvel_cookie", true},
    {"/proc/kvel_mtd", true},
}};

// Decimal words separated by single spaces, "" for none; used for both the log and get() replies.
std::string joinWords(const std::vector<int32_t>& w) {
    std::string s;
    for (size_t i = 0; i < w.size(); ++i) s += (i ? " " : "") + std::to_string(w[i]);
    return s;
}

// Only whole int32 words in host byte order are kept: 10 bytes give 2 words and the last 2 bytes
// are dropped, so the reply built from these words is 8 bytes long.
std::vector<int32_t> toWords(const std::vector<uint8_t>& bytes) {
    std::vector<int32_t> w(bytes.size() / 4);
    if (!w.empty()) memcpy(w.data(), bytes.data(), w.size() * 4);
    return w;
}

// Hub event classes of the power side.
enum : int {
    kClassAc = 1,
    kClassCharging = 4,
    kClassUsb = 8,
    kClassDock = 16,
    kClassHeadset = 32,
};

// Script lines for the connectors: the GPIO status bits they set and clear
// (bit 0 power present, bit 2 dock, bit 3 USB) and the event they post.
struct PowerLine {
    std::string_view verb, state;
    int32_t setBits, clearBits;
    int eventClass, code;
};
// usb connected sets 0x9 (power and USB bits) but usb disconnected clears only 0x8, so power stays
// present; dock works the same way with 0x5 and 0x4; headset lines touch no bits.
constexpr std::array<PowerLine, 8> kPowerLines{{
    {"charger", "connected", 0x1, 0, kClassAc, 1},
    {"charger", "disconnected", 0, 0x1, kClassAc, 0},
    {"usb", "connected", 0x9, 0, kClassUsb, 2},
    {"usb", "disconnected", 0, 0x8, kClassUsb, 3},
    {"dock", "attached", 0x5, 0, kClassDock, 0},
    {"dock", "detached", 0, 0x4, kClassDock, 1},
    {"headset", "in", 0, 0, kClassHeadset, 1},
    {"headset", "out", 0, 0, kClassHeadset, 0},
}};

// Only lines with exactly one argument can match, so "charging 7" and other verbs fall through to
// the later checks in command().
const PowerLine* powerLine(const std::string& verb, const std::vector<std::string>& args) {
    if (args.size() != 1) return nullptr;
    for (const PowerLine& p : kPowerLines)
        if (p.verb == verb && p.state == args[0]) return &p;
    return nullptr;
}

// The charging event for a charging status: 7 charging started (0), 2
// charged (5), 9 on battery (charging stopped, 1), any other a fault (2).
int chargingEvent(int status) {
    switch (status) {
        case 7:
            return 0;
        case 2:
            return 5;
        case 9:
            return 1;
        default:
            return 2;
    }
}

// The arg stays empty; ioctl() copies words back only when result >= 0, so a refused request
// returns no bytes.
Answer refuse(int error) {
    return Answer{-1, error, {}};
}

// Base 0, so "0x10" is hex, "010" octal and "16" decimal; empty text, trailing characters
// ("12abc") or a value out of long range (ERANGE) give false. Callers narrow the value to int32
// themselves.
bool parseNumber(const std::string& text, long& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    value = strtol(text.c_str(), &end, 0);
    return errno == 0 && *end == '\0';
}

}  // namespace

Devices::Devices(std::string kernelDir) : kernelDir_(std::move(kernelDir)) {
    // What the devices report before anyone scripts them: no charger, no
    // dock, not charging, LEDs off (action 2), every line and switch at 0.
    for (const char* key : {"bootflag", "gpio", "charging", "wlanpower", "tps38", "tps39",
                            "lcd400036", "lcd100000b1", "brightness", "bootmode"})
        state_[key] = {0};
    // The battery's raw reading as the audio server measures it: level 4.
    state_["battery"] = {55850};
    state_["vibrator"] = {0, 0, 0};
    // The chained assignment gives both LEDs the same starting words.
    state_["led0"] = state_["led1"] = {2, 0, 0};
    state_["mtd"] = {0, 0, 0};
    // Keys "line23" to "line30", the ones the default branch of tps() writes.
    for (unsigned long n = kTpsFirstLine; n <= kTpsLastLine; ++n)
        state_["line" + std::to_string(n)] = {0};
}

Answer Devices::ioctl(const std::string& device, unsigned long request, std::vector<uint8_t> arg) {
    const DeviceName* dev = nullptr;
    for (const auto& d : kDevices)
        if (d.path == device) dev = &d;
    Words w = toWords(arg);
    // The handlers rewrite w in place, so this copy keeps the words as passed for the log.
    const Words in = w;

    Answer a;
    // The failure table is looked up before the path is checked, but it only takes effect for
    // known devices because !dev is tested first.
    auto failed = failures_.find({device, request});
    if (!dev) {
        a = refuse(ENODEV);
    } else if (failed != failures_.end()) {
        a = refuse(failed->second);
    } else if (w.empty()) {
        a = refuse(EFAULT);  // every request of these drivers takes an argument
    } else if (device == "/dev/TPS") {
        a = tps(request, w);
    } else if (device == "/dev/fb0") {
        a = frameBuffer(request, w);
    } else if (device == "/proc/kvel_tod") {
        a = clock(request, w);
    } else if (device == "/proc/kvel_cookie") {
        a = cookie(request, w);
    } else if (device == "/dev/misc/dsp") {
        bool parked = false;
        a = dsp_.request(request, w, parked);
        // A parked wait still has result 0; log() prints it as "waiting".
        a.parked = parked;
    } else {
        a = mtd(request, w);
    }
    // On success every word goes back, including those the handler left alone, so the caller sees
    // its own words where nothing was read.
    if (a.result >= 0) {
        a.arg.resize(w.size() * 4);
        if (!w.empty()) memcpy(a.arg.data(), w.data(), a.arg.size());
    }
    log(device, request, in, w, a);
    return a;
}

// Returns false, logging nothing, while the queue still has nothing due; the caller keeps the wait
// parked.
bool Devices::dspTake(const std::vector<uint8_t>& arg, Answer& a) {
    Words w = toWords(arg);
    const Words in = w;
    if (!dsp_.take(w, a)) return false;
    if (a.result >= 0) {
        a.arg.resize(w.size() * 4);
        memcpy(a.arg.data(), w.data(), a.arg.size());
    }
    // Logged under 13, the DSP wait request, so a finished wait reads in the log like any other.
    log("/dev/misc/dsp", 13, in, w, a);
    return true;
}

void Devices::log(const std::string& device, unsigned long request, const Words& in,
                  const Words& out, const Answer& a) const {
    const DeviceName* dev = nullptr;
    for (const auto& d : kDevices)
        if (d.path == device) dev = &d;
    char req[32];
    // Gives lines such as "/dev/fb0 request 0x720 [5] -> 0 [5]" or "/dev/TPS request 17 [0 0 0 0]
    // -> -1 errno 19"; parked is checked first because a parked answer also has result 0.
    snprintf(req, sizeof req, dev && dev->hexRequests ? "0x%lx" : "%lu", request);
    std::string line = device + " request " + req + " [" + joinWords(in) + "] -> ";
    if (a.parked)
        line += "waiting";
    else if (a.result >= 0)
        line += std::to_string(a.result) + " [" + joinWords(out) + "]";
    else
        line += "-1 errno " + std::to_string(a.error);
    syslog(LOG_INFO, "%s", line.c_str());
}

Answer Devices::tps(unsigned long request, Words& w) {
    // Every TPS request needs four words (16 bytes), even those that read or write only the first.
    if (w.size() < 4) return refuse(EFAULT);
    switch (request) {
        case kTpsSetBootFlag:
            state_["bootflag"] = {w[0]};
            return {};
        case kTpsGetBootFlag:
            // The three reads put one state word into w[0]; w[1] to w[3] go back as passed.
            w[0] = state_["bootflag"][0];
            return {};
        case kTpsGpioStatus:
            w[0] = state_["gpio"][0];
            return {};
        case kTpsVibrator:
            state_["vibrator"] = {w[0], w[1], w[2]};
            return {};
        case kTpsLed:
            // w[0] picks led0 or led1 and w[1] is the action, 1 to 3; the stored words are action,
            // w[2], w[3].
            if (w[0] != 0 && w[0] != 1) return refuse(EINVAL);
            if (w[1] < 1 || w[1] > 3) return refuse(EINVAL);
            state_["led" + std::to_string(w[0])] = {w[1], w[2], w[3]};
            return {};
        case kTpsChargeMode1:
        case kTpsChargeMode2:
            // Keys "tps38" and "tps39".
            state_["tps" + std::to_string(request)] = {w[0]};
            return {};
        case kTpsChargingStatus:
            w[0] = state_["charging"][0];
            return {};
        case kTpsWlanPowerMode:
            state_["wlanpower"] = {w[0]};
            return {};
        default:
            // Requests 23 to 30 store their first word, e.g. request 25 writes "line25"; anything
            // else is ENOTTY.
            if (request >= kTpsFirstLine && request <= kTpsLastLine) {
                state_["line" + std::to_string(request)] = {w[0]};
                return {};
            }
            return refuse(ENOTTY);
    }
}

Answer Devices::frameBuffer(unsigned long request, Words& w) {
    // No size check here: ioctl() already ensured one word, and brightness is the only request
    // that reads it.
    switch (request) {
        case kFbModuleOff:
        case kFbModuleOn:
            state_["lcd400036"] = {request == kFbModuleOn ? 1 : 0};
            return {};
        case kFbModule2Off:
        case kFbModule2On:
            state_["lcd100000b1"] = {request == kFbModule2On ? 1 : 0};
            return {};
        case kFbBrightness:
            state_["brightness"] = {w[0]};
            if (showBacklight) showBacklight(w[0]);
            return {};
        default:
            return refuse(ENOTTY);
    }
}

Answer Devices::clock(unsigned long request, Words& w) {
    // Both words are needed: seconds, then microseconds.
    if (w.size() < 2) return refuse(EFAULT);
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    switch (request) {
        case kClockSystem:
        case kClockTimeOfDay:
            // Seconds are the host's plus the offset from the last set, truncated to int32;
            // microseconds come from the host.
            w[0] = static_cast<int32_t>(now.tv_sec + clockOffset_);
            w[1] = static_cast<int32_t>(now.tv_nsec / 1000);
            return {};
        case kClockSet:
            if (w[1] < 0 || w[1] >= 1000000) return refuse(EINVAL);
            // Only the seconds are kept, as an offset from the host clock; the microseconds are
            // range-checked only. E.g. setting 1000 at host 900 gives offset 100, so a read at
            // host 950 returns 1050.
            clockOffset_ = static_cast<int64_t>(w[0]) - now.tv_sec;
            return {};
        default:
            return refuse(ENOTTY);
    }
}

Answer Devices::cookie(unsigned long request, Words& w) {
    // The boot-mode request returns the "bootmode" state word; get("cookie") reads the kernelDir
    // file instead.
    if (request != kCookieBootMode) return refuse(ENOTTY);
    w[0] = state_["bootmode"][0];
    return {};
}

Answer Devices::mtd(unsigned long request, Words& w) {
    if (w.size() < 2) return refuse(EFAULT);
    if (request != kMtdLock && request != kMtdUnlock) return refuse(ENOTTY);
    // Stores both argument words plus 1 for lock or 0 for unlock.
    state_["mtd"] = {w[0], w[1], request == kMtdLock ? 1 : 0};
    return {};
}

std::string Devices::get(const std::string& key) const {
    // "cookie" is the only key not from the state map: the whole kvel_cookie file under kernelDir
    // is returned as text.
    if (key == "cookie") {
        std::ifstream in(kernelDir_ + "/kvel_cookie");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    auto it = state_.find(key);
    if (it == state_.end()) return "error: no state " + key;
    return joinWords(it->second);
}

std::string Devices::command(const std::string& line) {
    syslog(LOG_INFO, "script: %s", line.c_str());
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    std::vector<std::string> args;
    for (std::string a; in >> a;) args.push_back(a);

    if (const PowerLine* p = powerLine(verb, args)) {
        int32_t& gpio = state_["gpio"][0];
        // hadPower is read before the bits change so the charging rule below can tell power
        // arriving from power leaving.
        const bool hadPower = gpio & 0x1;
        // Bits are set before they are cleared; e.g. gpio 0x1 with "usb connected" gives 0x9, then
        // "usb disconnected" gives 0x1, power still present and charging left alone.
        gpio = (gpio | p->setBits) & ~p->clearBits;
        // The headset word is stored before its event is posted, so a reader woken by the event
        // sees the new value.
        if (p->eventClass == kClassHeadset && storeHeadset) storeHeadset(p->code);
        if (postEvent) postEvent(p->eventClass, p->code);
        // As the charger chip does: power arriving starts charging, power
        // leaving stops it, each with its charging event after the
        // connector's (a status scripted already stays).
        int32_t& charging = state_["charging"][0];
        const bool hasPower = gpio & 0x1;
        int status = charging;
        // Example: charging 0 and "charger connected" gives status 7, posting (1, 1) then (4, 0).
        // Power arriving keeps a status of 7 or 2; power leaving always sets 9.
        if (hasPower && !hadPower && charging != 7 && charging != 2) status = 7;
        if (!hasPower && hadPower) status = 9;
        if (status != charging) {
            charging = status;
            if (postEvent) postEvent(kClassCharging, chargingEvent(status));
        }
        return "ok";
    }
    // Unlike the connector path, this posts the charging event even when the status is unchanged.
    if (verb == "charging" && args.size() == 1) {
        long status;
        if (!parseNumber(args[0], status)) return "error: not a number: " + args[0];
        state_["charging"] = {static_cast<int32_t>(status)};
        if (postEvent) postEvent(kClassCharging, chargingEvent(static_cast<int>(status)));
        return "ok";
    }
    // The battery reading changes with no hub event.
    if (verb == "battery" && args.size() == 1) {
        long value;
        if (!parseNumber(args[0], value)) return "error: not a number: " + args[0];
        state_["battery"] = {static_cast<int32_t>(value)};
        return "ok";
    }
    if (verb == "get" && args.size() == 1) return get(args[0]);
    // Only existing keys can be set, and the whole word list is replaced, so the count may change;
    // values are stored only after every one parses, so a bad number leaves the state as it was.
    if (verb == "set" && args.size() >= 2) {
        auto it = state_.find(args[0]);
        if (it == state_.end()) return "error: no state " + args[0];
        Words values;
        for (size_t i = 1; i < args.size(); ++i) {
            long v;
            if (!parseNumber(args[i], v)) return "error: not a number: " + args[i];
            values.push_back(static_cast<int32_t>(v));
        }
        it->second = values;
        return "ok";
    }
    if (verb == "fail" && args.size() == 3) {
        long request, error;
        // The request is parsed in base 0, e.g. "fail /dev/fb0 0x720 5"; errno 0 removes the
        // entry. The device is not checked, but only known paths are ever looked up.
        if (!parseNumber(args[1], request) || !parseNumber(args[2], error) || error < 0)
            return "error: usage: fail DEVICE REQUEST ERRNO";
        auto key = std::make_pair(args[0], static_cast<unsigned long>(request));
        if (error == 0)
            failures_.erase(key);
        else
            failures_[key] = static_cast<int>(error);
        return "ok";
    }
    // Also reached when a known verb has the wrong number of arguments; the whole line is echoed.
    return "error: unknown command: " + line;
}

}  // namespace devsim
