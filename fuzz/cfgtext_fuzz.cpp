// Fuzz target of the configuration stand-in's settings text: every input is
// read into a configuration that holds the shipped defaults; an accepted text
// must write out and read back to the same configuration, and a refused one
// must leave the configuration as it was.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "cfgtext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const PhoneCfg defaults = [] {
        PhoneCfg cfg{};
        std::string error;
        cfgstore::readTextFile("/etc/cfgstore/defaults.conf", cfg, &error);
        return cfg;
    }();
    const std::string text(reinterpret_cast<const char*>(data), size);
    PhoneCfg cfg = defaults;
    std::string error;
    if (!cfgstore::readText(text, cfg, &error)) {
        if (error.empty() || std::memcmp(&cfg, &defaults, sizeof cfg) != 0) __builtin_trap();
        return 0;
    }
    PhoneCfg back{};
    if (!cfgstore::readText(cfgstore::writeText(cfg, cfgstore::Scope::All), back, &error) ||
        std::memcmp(&cfg, &back, sizeof cfg) != 0)
        __builtin_trap();
    return 0;
}
