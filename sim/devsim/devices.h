// The simulated drivers behind the handset's devices: the power-management
// chip (/dev/TPS), the display module's requests on the frame buffer, the
// DSP's timers (/dev/misc/dsp), and the kernel's clock, boot cookie and flash
// entries.  They keep state across
// requests, answer with it, and can be scripted ("charger connected").
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "dsp.h"

namespace devsim {

struct Answer {
    int result = 0;  // 0, or -1 with error
    int error = 0;
    std::vector<uint8_t> arg;  // the argument bytes as the driver leaves them
    bool parked = false;       // a DSP wait with nothing due: answered by dspTake()
};

class Devices {
  public:
    // kernelDir holds the stand-ins of the /proc/kvel_* entries.
    explicit Devices(std::string kernelDir);

    // One request; every request is logged (syslog, "devsim" identity).
    Answer ioctl(const std::string& device, unsigned long request, std::vector<uint8_t> arg);

    // DSP timers: queue what is due and give the milliseconds to the next
    // expiry (-1 none); the answer of a parked wait once it is ready; the
    // driver going away (every wait then answers with the hang-up mask).
    int dspTick() { return dsp_.tick(); }
    bool dspTake(const std::vector<uint8_t>& arg, Answer& a);
    void dspHangUp() { dsp_.hangUp(); }

    // One script line; the reply is "ok", the value asked for, or "error: ...".
    std::string command(const std::string& line);

    // What the handset's power side does besides the drivers' state when the
    // charger, charging, USB, dock or headset change: post the hub event
    // (class, code) and, for the headset, keep its word of GEvhubVar.
    // Unset hooks do nothing.
    std::function<void(int eventClass, int code)> postEvent;
    std::function<void(int in)> storeHeadset;
    // The display's backlight level as gui sets it (request 0x720), for the
    // live view.  Unset: nothing.
    std::function<void(int level)> showBacklight;

  private:
    using Words = std::vector<int32_t>;

    Answer tps(unsigned long request, Words& w);
    Answer frameBuffer(unsigned long request, Words& w);
    Answer clock(unsigned long request, Words& w);
    Answer cookie(unsigned long request, Words& w);
    Answer mtd(unsigned long request, Words& w);
    std::string get(const std::string& key) const;
    void log(const std::string& device, unsigned long request, const Words& in, const Words& out,
             const Answer& a) const;

    std::string kernelDir_;
    std::map<std::string, Words> state_;                             // see get() for the keys
    std::map<std::pair<std::string, unsigned long>, int> failures_;  // scripted errno
    int64_t clockOffset_ = 0;  // seconds the set clock is ahead of the host's
    Dsp dsp_;
};

}  // namespace devsim
