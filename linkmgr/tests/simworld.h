// The daemon against the WLAN simulator's world in the test's own process,
// in virtual time: the world is the driver, an in-process supplicant hands
// the configuration datagrams to it as suppresp does, and the clock moves
// only while every thread of the daemon waits, straight to the next thing
// that falls due (a deadline, the world's next happening, at most a second,
// never past the test's horizon).
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <functional>
#include <map>
#include <set>

#include "collect.h"
#include "fixture.h"
#include "world.h"

namespace linkmgr::test {

// The simulated driver, counting the events it raises; a hook sees each
// command before the world does.
class SimWorld : public wlansim::World {
  public:
    SimWorld(const std::string& scenario, Now now)
        : World(wlansim::parseScenario(scenario), std::move(now)) {}
    void attach(tiwlan::EventSink sink) override {
        World::attach([this, sink = std::move(sink)](uint32_t id, Bytes data) {
            ++emitted;
            sink(id, std::move(data));
        });
    }
    tiwlan::Reply command(uint32_t code, const Bytes& in, size_t outSize) override {
        std::function<void(uint32_t, const Bytes&)> hook;
        {
            std::lock_guard lock(hookMutex_);
            hook = onCommand;
        }
        if (hook) hook(code, in);
        return World::command(code, in, outSize);
    }
    void setHook(std::function<void(uint32_t, const Bytes&)> hook) {
        std::lock_guard lock(hookMutex_);
        onCommand = std::move(hook);
    }
    std::atomic<unsigned long> emitted{0};

  private:
    std::mutex hookMutex_;
    std::function<void(uint32_t, const Bytes&)> onCommand;
};

// The receiving end of the configuration datagrams, emptied by the clock
// before time moves.
class Supplicant {
  public:
    Supplicant() {
        fd_.reset(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_un me{};
        me.sun_family = AF_UNIX;
        std::strncpy(me.sun_path, SUPP_SERVER_PATH, sizeof me.sun_path - 1);
        mkdir("/var/run", 0755);
        unlink(SUPP_SERVER_PATH);
        EXPECT_EQ(0, bind(fd_.get(), reinterpret_cast<sockaddr*>(&me), sizeof me));
    }
    ~Supplicant() { unlink(SUPP_SERVER_PATH); }
    // A new collector for this driver; what is still queued is dropped.
    void use(std::shared_ptr<tiwlan::Driver> driver) {
        std::lock_guard lock(mutex_);
        uint8_t buf[SUPP_MAX_DATAGRAM];
        while (recv(fd_.get(), buf, sizeof buf, MSG_DONTWAIT) > 0) {
        }
        collector_.emplace(std::move(driver));
    }
    void pump() {
        std::lock_guard lock(mutex_);
        uint8_t buf[SUPP_MAX_DATAGRAM];
        for (ssize_t n; (n = recv(fd_.get(), buf, sizeof buf, MSG_DONTWAIT)) > 0;)
            if (collector_) collector_->take(buf, static_cast<size_t>(n));
    }

  private:
    std::mutex mutex_;
    handset::cxx::UniqueFd fd_;
    std::optional<suppresp::Collector> collector_;
};

class SimClock : public Clock {
  public:
    Mono now() override { return Mono(std::chrono::nanoseconds(ns_.load())); }
    int64_t ms() const { return ns_.load() / 1000000; }
    timespec wallNow() override {
        long long ns = ns_.load();
        return timespec{static_cast<time_t>(1700000000 + ns / 1000000000),
                        static_cast<long>(ns % 1000000000)};
    }
    bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                   Mono deadline) override {
        if (now() >= deadline) return false;
        {
            std::lock_guard g(mutex_);
            deadlines_.insert(deadline);
            ++waiting_[std::this_thread::get_id()];
        }
        if (cv.wait_for(lock, 1ms) == std::cv_status::timeout) idle(lock);
        std::lock_guard g(mutex_);
        deadlines_.erase(deadlines_.find(deadline));
        if (--waiting_[std::this_thread::get_id()] == 0) waiting_.erase(std::this_thread::get_id());
        return true;
    }
    void wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock) override {
        waitUntil(cv, lock, Mono::max());
    }
    bool waitUntilWall(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                       timespec deadline) override {
        long long at = (deadline.tv_sec - 1700000000LL) * 1000000000LL + deadline.tv_nsec;
        return waitUntil(cv, lock, Mono(std::chrono::nanoseconds(at)));
    }
    // Time never moves past the horizon (milliseconds).
    void horizon(int64_t ms) { horizonNs_ = ms * 1000000; }
    bool atHorizon() const { return ns_.load() >= horizonNs_.load(); }

    std::shared_ptr<SimWorld> world;
    Supplicant* supplicant = nullptr;
    // While non-zero time stands still: the test has something under way
    // that the daemon must see first.
    std::atomic<int> holds{0};
    // The daemon's main thread while it runs: only it moves time, from its
    // own time-outs.  Another thread cannot tell whether the main thread is
    // busy, or was woken and has not run yet (a loaded machine can keep it
    // so for many of the other threads' idle turns).
    std::atomic<std::thread::id> pacer{};

  private:
    // Nothing woke the waiter: first let every datagram and event sent so
    // far be handled; time moves only when no event came since this thread
    // last let them be handled (and its caller looked again since), and
    // none came or is being handled while it did.
    void idle(std::unique_lock<std::mutex>& lock) {
        const unsigned long emitted = world ? world->emitted.load() : 0;
        lock.unlock();
        if (supplicant) supplicant->pump();
        tiwlan::drainEvents();
        lock.lock();
        std::lock_guard g(mutex_);
        unsigned long& seen = seen_[std::this_thread::get_id()];
        const unsigned long emittedSince = world ? world->emitted.load() : 0;
        if (emitted != seen || emittedSince != emitted || !tiwlan::eventsIdle() ||
            holds.load() > 0) {
            seen = emitted;
            return;
        }
        const std::thread::id p = pacer.load();
        if (p != std::thread::id() && p != std::this_thread::get_id()) return;
        const long long now = ns_.load();
        long long target = std::min(horizonNs_.load(), now + 1000000000LL);
        if (!deadlines_.empty())
            target = std::min<long long>(target, deadlines_.begin()->time_since_epoch().count());
        if (world)
            if (auto due = world->nextDue()) target = std::min<long long>(target, *due * 1000000);
        // What fell due meanwhile runs even when time stands still.
        if (target > now) ns_ = target;
        if (world) world->advance();
    }

    std::atomic<long long> ns_{0};
    std::atomic<long long> horizonNs_{0};
    std::mutex mutex_;
    std::multiset<Mono> deadlines_;
    std::map<std::thread::id, unsigned long> seen_;  // events emitted when each thread drained
    std::map<std::thread::id, int> waiting_;         // threads inside waitUntil
};

// A copy of the lines from `from` on that contain each of `wanted` in
// turn: empty when all were found in order, else the first one missing.
inline std::string missingInOrder(const std::vector<std::string>& lines,
                                  const std::vector<std::string>& wanted) {
    size_t at = 0;
    for (const std::string& w : wanted) {
        while (at < lines.size() && lines[at].find(w) == std::string::npos) ++at;
        if (at == lines.size()) return w;
        ++at;
    }
    return "";
}

class SimLinkmgr : public ::testing::Test {
  public:  // the cases of a table reach the fixture
    static void SetUpTestSuite() {
        std::ofstream("/tmp/linkmgr-saved.conf")
            << "[syslog]\nmoduleLevels.10 = 7\nmoduleLevels.13 = 5\n";
        cfgstore = new testkit::Child("/usr/libexec/handset-sim/cfgstore",
                                      {"cfgstore", "-s", "/tmp/linkmgr-saved.conf"});
        ASSERT_TRUE(testkit::waitUntil([] { return access("/var/cfgstore.sd", F_OK) == 0; }));
    }
    static void TearDownTestSuite() { delete cfgstore; }

    void SetUp() override {
        setSelectedProfileStatus(-1, nullptr, 0);
        setCallStateStatus(0);
        setUIActiveStatus(0);
    }
    void TearDown() override {
        if (main.joinable()) stop();
        daemon.reset();
        tiwlan::useDriver(nullptr);
    }

    // Profile `index` (0-based) for `ssid`, the others disabled.
    static void onlyProfile(int index, const std::string& ssid, int agMode = 4,
                            uint8_t map24 = 0xD4, uint8_t map5 = 0,
                            const std::function<void(WlanProfile&)>& more = {}) {
        for (int i = 0; i < CFG_NUM_WLAN_PROFILES; ++i) {
            WlanProfile p{};
            ASSERT_EQ(1, getWlanProfile(&p, i));
            p.profileEnabled = i == index;
            if (i == index) {
                p.agMode = agMode;
                p.ssidLength = static_cast<int32_t>(ssid.size());
                std::memset(p.ssid, 0, sizeof p.ssid);
                std::memcpy(p.ssid, ssid.data(), ssid.size());
                p.securityMode = 0;
                std::memset(p.channelMap24, map24, sizeof p.channelMap24);
                std::memset(p.channelMap5, 0, sizeof p.channelMap5);
                if (map5)
                    for (int c : {36,  40,  44,  48,  52,  56,  60,  64,  100, 104, 108, 112,
                                  116, 120, 124, 128, 132, 136, 140, 149, 153, 157, 161, 165})
                        p.channelMap5[c - 1] = map5;
                if (more) more(p);
            }
            ASSERT_EQ(1, setWlanProfile(&p, i));
        }
    }
    static void scanPeriod(int selector) {
        GlobalWlanConfig g{};
        ASSERT_EQ(1, getGlobalWlanConfig(&g));
        g.scanPeriod = selector;
        ASSERT_EQ(1, setGlobalWlanConfig(&g));
    }

    // A fresh world from the scenario text at time 0, and a fresh daemon
    // started on it.
    void start(const std::string& scenario) {
        if (main.joinable()) stop();
        daemon.reset();
        clockOwner = std::make_unique<SimClock>();
        SimClock* c = clockOwner.get();
        world = std::make_shared<SimWorld>(scenario, [c] { return c->ms(); });
        c->world = world;
        c->supplicant = &supplicant;
        supplicant.use(world);
        tiwlan::useDriver(world);
        daemon = std::make_unique<Daemon>(*c, env);
        done = false;
        main = std::thread([this, c] {
            char name[] = "linkmgr";
            char* argv[] = {name, nullptr};
            c->pacer = std::this_thread::get_id();
            status = daemon->run(1, argv);
            c->pacer = std::thread::id();  // what is left may still wait on time
            done = true;
        });
        ASSERT_TRUE(testkit::waitUntil([this] { return done || daemon->snapshot().running == 1; }));
        ASSERT_FALSE(done);
    }
    SimClock& clock() { return *clockOwner; }
    // Lets virtual time run to `ms`; true once it is there and `line` (if
    // any) has been logged.
    bool runTo(int64_t ms, const std::string& line = "") {
        clock().horizon(ms);
        if (testkit::waitUntil([&] { return clock().atHorizon() && (line.empty() || has(line)); },
                               60s))
            return true;
        std::printf("at %lld ms of %lld, without \"%s\"; the log:\n",
                    static_cast<long long>(clock().ms()), static_cast<long long>(ms), line.c_str());
        for (const auto& l : log.lines()) std::printf("%s\n", l.c_str());
        return false;
    }
    bool has(const std::string& text) const {
        for (const auto& l : log.lines())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    void stop() {
        clock().horizon(INT64_MAX / 2000000);
        daemon->requestStop(SIGTERM);
        main.join();
        tiwlan::drainEvents();
        for (auto& t : helpers) t.join();
        helpers.clear();
    }
    void hub(int eventClass, std::vector<int32_t> words) {
        HubEvent e(eventClass, std::move(words));
        daemon->onHubEvent(e.msg());
    }
    // The hub event from another thread (the daemon may hold its mutex
    // here); time stands still until it has been handled.
    void hubLater(int eventClass, std::vector<int32_t> words) {
        ++clock().holds;
        helpers.emplace_back([this, eventClass, words] {
            hub(eventClass, words);
            --clock().holds;
        });
    }

    static inline testkit::Child* cfgstore = nullptr;
    Supplicant supplicant;
    std::unique_ptr<SimClock> clockOwner;
    std::shared_ptr<SimWorld> world;
    FakeEnv env;
    std::unique_ptr<Daemon> daemon;
    Log log;
    std::thread main;
    std::vector<std::thread> helpers;
    std::atomic<bool> done{false};
    int status = -1;
};

}  // namespace linkmgr::test
