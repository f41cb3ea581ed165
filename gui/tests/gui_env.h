// The handset world gui's settings and locale code needs in a test: the
// configuration store (the cfgstore stand-in, started with the test's own
// defaults) and the gui shared area, as gui's start-up creates it.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "libhandset.h"
#include "testkit.h"

namespace guitest {

inline constexpr const char* kCfgstore = "/usr/libexec/handset-sim/cfgstore";
inline constexpr const char* kDefaultsFile = "/tmp/gui-test-defaults.conf";
inline constexpr const char* kSavedFile = "/tmp/gui-test-saved.conf";

// cfgstore for the life of the object, filled from defaults (docs/cfgstore.md).
class Cfgstore {
  public:
    explicit Cfgstore(const std::string& defaults) {
        std::ofstream(kDefaultsFile) << defaults;
        // From the defaults alone: what an earlier test's store saved stays out.
        unlink(kSavedFile);
        unlink(CFGSTORE_SOCKET);
        child_ = std::make_unique<testkit::Child>(
            kCfgstore, std::vector<std::string>{"cfgstore", "-d", kDefaultsFile, "-s", kSavedFile});
        ready_ = testkit::waitUntil([] { return access(CFGSTORE_SOCKET, F_OK) == 0; });
    }
    ~Cfgstore() {
        child_.reset();
        cleanup();  // the block is gone: the next store attaches afresh
    }
    bool ready() const { return ready_; }

  private:
    std::unique_ptr<testkit::Child> child_;
    bool ready_ = false;
};

// The gui area, created as gui's start-up does, removed afterwards.
class GuiArea {
  public:
    GuiArea() { created_ = init_shstruct(GGUIVAR_KEY, GGUIVAR_SIZE, GGUIVAR_KEY, 1, 0) == 1; }
    ~GuiArea() {
        if (created_) rm_shstruct(GGUIVAR_KEY, GGUIVAR_SIZE, GGUIVAR_KEY, 1, 0);
    }
    bool created() const { return created_; }

  private:
    bool created_ = false;
};

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A phrase file or dictionary: {id, text} records (texts cut to 68 bytes),
// then the ending record.
inline std::string phraseRecords(const std::vector<std::pair<int32_t, std::string>>& entries,
                                 bool ending = true) {
    std::string out;
    auto add = [&out](int32_t id, const std::string& text) {
        std::string r(72, '\0');
        for (int i = 0; i < 4; ++i) r[i] = static_cast<char>(static_cast<uint32_t>(id) >> (8 * i));
        r.replace(4, std::min<size_t>(text.size(), 68), text.substr(0, 68));
        out += r;
    };
    for (const auto& [id, text] : entries) add(id, text);
    if (ending) add(0, "");
    return out;
}

}  // namespace guitest
