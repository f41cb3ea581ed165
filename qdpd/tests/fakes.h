// The daemon's surroundings and link, replaced for tests.
#pragma once

#include <string>
#include <vector>

#include "daemon.h"

namespace qdp::test {

using Bytes = std::vector<uint8_t>;

// Each call that the start-up order depends on is appended to calls by name. The values read come
// from the public fields, which tests change between events.
struct FakeEnv : qdp::Env {
    void applyLogLevel() override { calls.push_back("level"); }
    int subscribe(int mask, EvhubCallback) override {
        calls.push_back("subscribe " + std::to_string(mask));
        return 0;
    }
    int qdpEnabledSetting() override {
        calls.push_back("enabled");
        return enabled;
    }
    int selectedProfile() override { return profile; }
    uint32_t wlanAddress() override { return address; }
    std::string loadVersion() override { return load; }
    std::string macDigits(const char*) override { return mac; }
    void signalInit() override { calls.push_back("SIGCONT"); }
    // Records the requested pause instead of sleeping, so a burst takes no time and its pauses can
    // be checked.
    void sleepSeconds(unsigned s) override { sleeps.push_back(s); }

    int enabled = 1, profile = 0;
    uint32_t address = 0;
    std::string load = "LOAD1", mac = "020000000001";
    std::vector<std::string> calls;
    std::vector<unsigned> sleeps;
};

// send keeps a copy of every packet and its interface index, and always reports the whole packet
// as sent.
struct FakeLink : qdp::Link {
    int open() override { return openResult; }
    // The link counts as open only when open() returned 0, so an openResult of -1 gives a link
    // that never opened.
    bool isOpen() const override { return openResult == 0; }
    void close() override {}
    int interfaceIndex(const char*) override { return index; }
    ssize_t send(int ifindex, const uint8_t* p, size_t n) override {
        indexes.push_back(ifindex);
        sent.emplace_back(p, p + n);
        return static_cast<ssize_t>(n);
    }
    int openResult = 0, index = 5;
    std::vector<Bytes> sent;
    std::vector<int> indexes;
};

}  // namespace qdp::test
