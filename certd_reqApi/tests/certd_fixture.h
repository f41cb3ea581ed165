// Test fixture for the request client: the certd stand-in started with a
// scenario, its record of requests, a virtual clock and stdout capture.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../../certd_common/tests/capture.h"
#include "certd/sec_clock.h"
#include "certd/sec_req_ops.h"
#include "testkit.h"

inline constexpr const char* kScenario = "/tmp/certd-test.scenario";
inline constexpr const char* kRecord = "/tmp/certd-test.requests";

// The stand-in, running while the object lives; as another local user, it
// plays an impostor at certd's path.
class SimCertd {
  public:
    explicit SimCertd(const std::string& scenario = "", bool asOtherUser = false) {
        std::ofstream(kScenario) << scenario;
        unlink(kRecord);
        child_.emplace(CERTD_SIM_PROGRAM,
                       std::vector<std::string>{"certd", "-s", kScenario, "-r", kRecord},
                       asOtherUser);
        struct stat st {};
        EXPECT_TRUE(testkit::waitUntil([&] { return stat(certd::kServerSockPath, &st) == 0; }))
            << "waited for " << CERTD_SIM_PROGRAM << " to make " << certd::kServerSockPath;
    }
    void stop() { child_->stop(); }
    // Every request received so far, in order.
    static std::vector<std::vector<uint8_t>> requests() {
        std::vector<std::vector<uint8_t>> out;
        std::ifstream in(kRecord);
        for (std::string name, hex; in >> name;) {
            int n;
            in >> n;
            std::vector<uint8_t> bytes;
            if (n > 0) {
                in >> hex;
                for (size_t i = 0; i + 1 < hex.size(); i += 2)
                    bytes.push_back(
                        static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
            }
            out.push_back(bytes);
        }
        return out;
    }

  private:
    std::optional<testkit::Child> child_;
};

// Virtual time: sleeping only moves the clock on.
class VirtualClock : public certd::SecClock {
  public:
    VirtualClock() { certd::setSecClock(this); }
    ~VirtualClock() override { certd::setSecClock(nullptr); }
    int64_t nowMs() override { return now_; }
    void sleepMs(int ms) override {
        now_ += ms;
        std::this_thread::yield();
    }
    int64_t elapsed() const { return now_ - start_; }

  private:
    int64_t now_ = 1000000, start_ = 1000000;
};

inline int32_t le32(const std::vector<uint8_t>& b, size_t off) {
    int32_t v = 0;
    if (off + 4 <= b.size()) std::memcpy(&v, b.data() + off, 4);
    return v;
}

inline std::string textAt(const std::vector<uint8_t>& b, size_t off, size_t size) {
    if (off >= b.size()) return {};
    const char* p = reinterpret_cast<const char*>(b.data() + off);
    return std::string(p, strnlen(p, std::min(size, b.size() - off)));
}

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}
