// Replays a kept fuzz corpus through its fuzz target (ASan and UBSan in the
// sanitizer build), so every input that once found a fault stays fixed.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "testkit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// The folder of the kept corpus, named by each replay test's own source.
extern const char kFuzzCorpus[];

TEST(FuzzCorpus, EveryInputHandledCleanly) {
    int inputs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kFuzzCorpus)) {
        std::string bytes = testkit::readFile(entry.path());
        SCOPED_TRACE(entry.path().string());
        EXPECT_EQ(
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
            0);
        ++inputs;
    }
    EXPECT_GE(inputs, 5);
}
