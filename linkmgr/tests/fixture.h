// The daemon in the test's own process: the recording back end for the
// driver, a virtual clock, the configuration stand-in for the settings, and
// suppresp for the supplicant datagrams.  Hub events are handed to the
// daemon as the receive thread would.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "daemon.h"
#include "testkit.h"
#include "tiwlan/recorder.h"
#include "tiwlan/supp_config.h"

namespace linkmgr::test {

using namespace std::chrono_literals;
using tiwlan::Bytes;
using tiwlan::words;

// Virtual time: a wait with a deadline ends once the clock has passed it;
// meanwhile it wakes every few milliseconds to look.  Unless the test moves
// the clock itself (autoAdvance false), a wait that nothing wakes for a few
// milliseconds jumps the clock to its deadline.
class FakeClock : public Clock {
  public:
    Mono now() override { return Mono(std::chrono::nanoseconds(virtualNs_.load())); }
    timespec wallNow() override {
        long long ns = virtualNs_.load();
        return timespec{static_cast<time_t>(1700000000 + ns / 1000000000),
                        static_cast<long>(ns % 1000000000)};
    }
    bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                   Mono deadline) override {
        if (now() >= deadline) return false;
        if (cv.wait_for(lock, 2ms) == std::cv_status::timeout) {
            // Under the switch's lock: a thread preempted between seeing the
            // switch on and moving the clock must not move it once the test
            // has turned the switch off.
            std::lock_guard<std::mutex> guard(autoAdvance.mutex);
            if (autoAdvance.on) {
                long long target = deadline.time_since_epoch().count();
                long long seen = virtualNs_.load();
                while (seen < target && !virtualNs_.compare_exchange_weak(seen, target)) {
                }
            }
        }
        return true;
    }
    bool waitUntilWall(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                       timespec deadline) override {
        long long base = 1700000000LL * 1000000000LL;
        long long at = deadline.tv_sec * 1000000000LL + deadline.tv_nsec - base;
        return waitUntil(cv, lock, Mono(std::chrono::nanoseconds(at)));
    }
    int semTake(int semid, int n, std::chrono::milliseconds timeout) override {
        int r = Clock::semTake(semid, n, semRealWait);
        if (r == EAGAIN) advance(timeout);
        return r;
    }
    void advance(std::chrono::nanoseconds d) { virtualNs_ += d.count(); }
    // How long a semaphore wait really waits before it counts as timed out.
    std::chrono::milliseconds semRealWait{50};
    struct Switch {
        Switch& operator=(bool value) {
            std::lock_guard<std::mutex> guard(mutex);
            on = value;
            return *this;
        }
        std::mutex mutex;
        bool on = true;
    } autoAdvance;

  private:
    std::atomic<long long> virtualNs_{1000000000000LL};
};

class FakeEnv : public Env {
  public:
    int subscribe(int mask, EvhubCallback) override {
        subscribedMask = mask;
        return subscribeResult;
    }
    void unsubscribe(int mask) override { unsubscribedMask = mask; }
    void watchStopSignal(Daemon&) override { watching = true; }
    void stopWatching() override {}
    int subscribeResult = 0;
    int subscribedMask = 0;
    int unsubscribedMask = 0;
    bool watching = false;
};

// Log lines written since the test began.
class Log {
  public:
    // Lines the previous test logged may still be on their way to the
    // collector: wait for them so that they are not taken for this test's.
    Log() : mark_(testkit::logLines().size()) {
        sync();
        mark_ = testkit::logLines().size();
    }
    std::vector<std::string> lines() const {
        auto all = testkit::logLines();
        return std::vector<std::string>(
            all.begin() + static_cast<long>(std::min(mark_, all.size())), all.end());
    }
    bool has(const std::string& line) const {
        auto l = lines();
        return std::find(l.begin(), l.end(), line) != l.end();
    }
    bool waitFor(const std::string& line) const {
        return testkit::waitUntil([&] { return has(line); });
    }
    // Every line logged before this call has been collected afterwards.
    void sync() {
        static std::atomic<int> syncs{0};
        std::string marker = ": sync " + std::to_string(++syncs);
        syslog(LOG_EMERG, "%s", marker.c_str() + 2);
        EXPECT_TRUE(testkit::waitUntil([&] {
            for (const auto& l : lines())
                if (l.size() > marker.size() &&
                    l.compare(l.size() - marker.size(), marker.size(), marker) == 0)
                    return true;
            return false;
        }));
    }
    // The lines with this prefix, in order.
    std::vector<std::string> starting(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& l : lines())
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }

  private:
    size_t mark_;
};

// A hub event as the receive thread hands it over: {class, count, code,
// values..., init flag}.
class HubEvent {
  public:
    HubEvent(int eventClass, std::vector<int32_t> words) {
        w_ = {eventClass, static_cast<int32_t>(words.size() + 1)};
        w_.insert(w_.end(), words.begin(), words.end());
        w_.push_back(0);
    }
    EvqMsg* msg() { return reinterpret_cast<EvqMsg*>(w_.data()); }

  private:
    std::vector<int32_t> w_;
};

class Linkmgr : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::ofstream("/tmp/linkmgr-saved.conf")
            << "[syslog]\nmoduleLevels.10 = 7\nmoduleLevels.13 = 5\n";
        cfgstore = new testkit::Child("/usr/libexec/handset-sim/cfgstore",
                                      {"cfgstore", "-s", "/tmp/linkmgr-saved.conf"});
        ASSERT_TRUE(testkit::waitUntil([] { return access("/var/cfgstore.sd", F_OK) == 0; }));
        mkdir("/var/run", 0755);
        suppresp = new testkit::Child("/usr/libexec/handset-sim/suppresp", {"suppresp"});
        ASSERT_TRUE(testkit::waitUntil([] { return access(SUPP_SERVER_PATH, F_OK) == 0; }));
    }
    static void TearDownTestSuite() {
        delete suppresp;
        delete cfgstore;
    }

    void SetUp() override {
        tiwlan::useDriver(driver);
        setSelectedProfileStatus(0, nullptr, 0);
        setCallStateStatus(0);
        setUIActiveStatus(0);
    }
    void TearDown() override {
        clock.autoAdvance = true;
        if (main.joinable()) stop();
        tiwlan::drainEvents();
        tiwlan::useDriver(nullptr);
    }

    // Runs the daemon on its own thread until its main loop waits (0), or
    // until it returns (its exit status).  The running flag is seen set only
    // once the main thread waits: it holds the mutex until then, and clears
    // the flag before giving it up on every way out.
    int start(std::vector<std::string> options = {}) {
        args = std::move(options);
        done = false;
        status = -1;
        args.insert(args.begin(), "linkmgr");
        argv.clear();
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        main = std::thread([this] {
            status = daemon.run(static_cast<int>(argv.size() - 1), argv.data());
            done = true;
        });
        EXPECT_TRUE(testkit::waitUntil([this] { return done || daemon.snapshot().running == 1; }));
        if (done) {
            main.join();
            return status;
        }
        return 0;
    }
    int stop() {
        daemon.requestStop(SIGTERM);
        main.join();
        tiwlan::drainEvents();
        return status;
    }
    void hub(int eventClass, std::vector<int32_t> words) {
        HubEvent e(eventClass, std::move(words));
        daemon.onHubEvent(e.msg());
    }
    // A driver event, delivered on the adapter's thread and handled.
    void driverEvent(uint32_t id, Bytes data = {}) {
        driver->postEvent(id, std::move(data));
        tiwlan::drainEvents();
    }
    std::vector<Bytes> sent(uint32_t code) {
        std::vector<Bytes> out;
        for (const auto& c : driver->commands(code)) out.push_back(c.in);
        return out;
    }
    // The driver-parameter records sent, as {sub-command, data bytes}.
    std::vector<Bytes> driverParams(uint32_t subCommand) {
        std::vector<Bytes> out;
        for (const auto& in : sent(TIWLAN_CMD_SCAN_POLICY)) {
            uint32_t sub;
            std::memcpy(&sub, in.data(), 4);
            if (sub == subCommand) out.emplace_back(in.begin() + 4, in.end());
        }
        return out;
    }
    void connectedAtStart(int activity = 0, int profile = 0) {
        setSelectedProfileStatus(profile, nullptr, 0);
        driver->script(TIWLAN_CMD_GET_DRIVER_STATE, {0, words({4})});
        driver->script(TIWLAN_CMD_GET_DRIVER_STATE, {0, words({4})});
        setCallStateStatus(activity);
    }

    static inline testkit::Child* cfgstore = nullptr;
    static inline testkit::Child* suppresp = nullptr;
    std::shared_ptr<tiwlan::Recorder> driver = std::make_shared<tiwlan::Recorder>();
    FakeClock clock;
    FakeEnv env;
    Daemon daemon{clock, env};
    Log log;
    std::vector<std::string> args;
    std::vector<char*> argv;
    std::thread main;
    std::atomic<bool> done{false};
    int status = -1;
};

}  // namespace linkmgr::test
