// The link manager as the linkmgr fuzz targets meet it: started once per
// process, connected, on a recording driver (tiwlan::Recorder), with the
// configuration stand-in for its settings, suppresp taking the supplicant
// datagrams, and every wait in virtual time.
// Only inside the sandbox: the daemon signals process 1.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "daemon.h"
#include "libhandset.h"
#include "testkit.h"
#include "tiwlan/recorder.h"
#include "tiwlan/supp_config.h"

namespace fuzz {

// A wait with a deadline ends at once with the clock moved to the deadline,
// unless something wakes it within a millisecond.
class JumpClock : public linkmgr::Clock {
  public:
    Mono now() override { return Mono(std::chrono::nanoseconds(ns_.load())); }
    timespec wallNow() override {
        const long long ns = ns_.load();
        return {static_cast<time_t>(1700000000 + ns / 1000000000),
                static_cast<long>(ns % 1000000000)};
    }
    bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                   Mono deadline) override {
        if (now() >= deadline) return false;
        if (cv.wait_for(lock, std::chrono::milliseconds(1)) == std::cv_status::timeout) {
            const long long target = deadline.time_since_epoch().count();
            long long seen = ns_.load();
            while (seen < target && !ns_.compare_exchange_weak(seen, target)) {
            }
        }
        return true;
    }
    bool waitUntilWall(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                       timespec deadline) override {
        const long long at = (deadline.tv_sec - 1700000000LL) * 1000000000LL + deadline.tv_nsec;
        return waitUntil(cv, lock, Mono(std::chrono::nanoseconds(at)));
    }
    int semTake(int semid, int n, std::chrono::milliseconds) override {
        return Clock::semTake(semid, n, std::chrono::milliseconds(50));
    }

  private:
    std::atomic<long long> ns_{1000000000000LL};
};

struct NoHubEnv : linkmgr::Env {
    int subscribe(int, EvhubCallback) override { return 0; }
    void unsubscribe(int) override {}
    void watchStopSignal(linkmgr::Daemon&) override {}
    void stopWatching() override {}
};

struct LinkmgrWorld {
    std::shared_ptr<tiwlan::Recorder> driver = std::make_shared<tiwlan::Recorder>();
    JumpClock clock;
    NoHubEnv env;
    linkmgr::Daemon daemon{clock, env};
    std::thread main;

    LinkmgrWorld() {
        if (!testkit::inSandbox()) __builtin_trap();
        cfgstore = new testkit::Child("/usr/libexec/handset-sim/cfgstore", {"cfgstore"});
        if (!testkit::waitUntil([] { return access("/var/cfgstore.sd", F_OK) == 0; }))
            __builtin_trap();
        // The receiving end of the supplicant datagrams.
        mkdir("/var/run", 0755);
        suppresp = new testkit::Child("/usr/libexec/handset-sim/suppresp", {"suppresp"});
        if (!testkit::waitUntil([] { return access(SUPP_SERVER_PATH, F_OK) == 0; }))
            __builtin_trap();
        tiwlan::useDriver(driver);
        // Connected when it starts: the main loop waits, and the regulatory
        // step has a current profile.
        setSelectedProfileStatus(0, nullptr, 0);
        setCallStateStatus(0);
        setUIActiveStatus(0);
        for (int i = 0; i < 2; ++i)
            driver->script(TIWLAN_CMD_GET_DRIVER_STATE,
                           {0, tiwlan::words({linkmgr::kDriverStateConnected})});
        main = std::thread([this] {
            static char name[] = "linkmgr";
            char* argv[] = {name, nullptr};
            daemon.run(1, argv);
        });
        if (!testkit::waitUntil([this] { return daemon.snapshot().running == 1; }))
            __builtin_trap();
    }

    testkit::Child* cfgstore = nullptr;
    testkit::Child* suppresp = nullptr;
};

// Never destroyed: the daemon's thread runs until the process ends.
inline LinkmgrWorld& linkmgrWorld() {
    static LinkmgrWorld* world = new LinkmgrWorld;
    return *world;
}

}  // namespace fuzz
