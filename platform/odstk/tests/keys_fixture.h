// What the key handler's tests share: a host that records its callbacks and
// the toolkit log captured line by line.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "odstk/fhkm.h"
#include "odstk/script.h"

namespace keytest {

// One record per installKey call; the key and the six-byte peer are copied, so the test can read
// them after the call returns.
struct Installed {
    uint32_t cipher;
    odstk::Bytes key;
    uint32_t index;
    odstk::Bytes peer;
    uint64_t rsc;
};

struct Host : odstk::KeyHost {
    void installKey(uint32_t cipher, const uint8_t* key, uint32_t keyLength, uint32_t keyIndex,
                    const uint8_t peer[6], uint64_t rsc) override {
        // The peer is always copied as six bytes, whatever keyLength is.
        installed.push_back({cipher, {key, key + keyLength}, keyIndex, {peer, peer + 6}, rsc});
    }
    void fhkmRequest(uint32_t flag, const uint8_t* element, uint32_t length) override {
        requests.push_back({flag, odstk::Bytes(element, element + length)});
    }
    void fhkmResult(uint32_t result, uint32_t code) override { results.push_back({result, code}); }
    void handshakeFailure(uint32_t code, uint32_t flag) override {
        failures.push_back({code, flag});
    }
    // Only the six bytes at data are kept.
    void reauthenticate(const uint8_t* data) override { reauths.push_back({data, data + 6}); }
    void sendEapolKey(uint32_t descriptor, uint16_t keyInfo, uint64_t replay) override {
        eapolKeys.push_back({descriptor, keyInfo, replay});
    }

    std::vector<Installed> installed;
    std::vector<std::pair<uint32_t, odstk::Bytes>> requests;
    std::vector<std::pair<uint32_t, uint32_t>> results;
    std::vector<std::pair<uint32_t, uint32_t>> failures;
    std::vector<odstk::Bytes> reauths;
    struct EapolKey {
        uint32_t descriptor;
        uint16_t keyInfo;
        uint64_t replay;
    };
    std::vector<EapolKey> eapolKeys;
};

// "level text" per toolkit log line; dumped data as " [n bytes]".
inline std::vector<std::string>& logLines() {
    // A function-local static, so every test in the binary shares one list; KeyTest::SetUp clears
    // it before each test.
    static std::vector<std::string> lines;
    return lines;
}

// Registered as the toolkit log callback. The second argument is ignored, and only the length of
// any dumped data is kept, not its bytes.
inline void captureLog(int level, uintptr_t, const char* text, const uint8_t* data,
                       uint32_t length) {
    std::string line = std::to_string(level) + " " + (text ? text : "");
    if (data && length) line += " [" + std::to_string(length) + " bytes]";
    logLines().push_back(line);
}

// Matches whole lines only, so the expected text must include any trailing newline the toolkit
// logged, as in "4 [WARP] MKCID not found\n".
inline bool logged(const std::string& line) {
    for (const auto& l : logLines())
        if (l == line) return true;
    return false;
}

class KeyTest : public ::testing::Test {
  protected:
    // The list is cleared last, so each test starts with no captured lines; the tests match lines
    // logged at level 4.
    void SetUp() override {
        odstk::resetScript();
        ODSTK_SetLogCallback(captureLog);
        ODSTK_SetLogLevel(4);
        logLines().clear();
    }
    // Unregisters captureLog, so nothing is appended after the fixture ends.
    void TearDown() override { ODSTK_SetLogCallback(nullptr); }
};

}  // namespace keytest
