// Every path of mtdunlock against a fake MTD device: the words it was given,
// what it asked the device, what it wrote and its exit status.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unlock.h"

namespace {

// Appends each call to calls as "name args;", so a test can compare the exact order of calls. Each
// nonzero error field is returned by its method.
class FakeDevice : public mtdunlock::Device {
  public:
    int openErr = 0, infoErr = 0, unlockErr = 0;
    std::string calls;

    int open(const char* path) override {
        calls += std::string("open ") + path + ";";
        return openErr;
    }
    int getInfo(mtd_info_user& info) override {
        calls += "info;";
        if (infoErr) return infoErr;
        info.type = MTD_NORFLASH;
        info.flags = MTD_CAP_NORFLASH;
        // 0x400000 is 4194304, the length that kWhole expects the unlock call to cover from 0.
        info.size = 0x400000;
        info.erasesize = 0x20000;
        return 0;
    }
    int unlock(const erase_info_user& r) override {
        calls += "unlock " + std::to_string(r.start) + " " + std::to_string(r.length) + ";";
        return unlockErr;
    }
    void close() override { calls += "close;"; }
};

struct Result {
    int status;
    std::string err;
};

// Runs mtdunlock::run with args as argv and collects everything written to err in a memory stream.
// A trailing nullptr ends argv as in a real process, while argc leaves it out.
Result run(std::vector<const char*> args, FakeDevice& device) {
    char* text = nullptr;
    size_t size = 0;
    FILE* err = open_memstream(&text, &size);
    std::vector<char*> argv;
    for (const char* a : args) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    int status = mtdunlock::run(static_cast<int>(args.size()), argv.data(), device, err);
    // The text and size are complete only after the stream is closed. The buffer is then the
    // caller's to free.
    fclose(err);
    Result r{status, std::string(text, size)};
    free(text);
    return r;
}

const std::string kUsage = "USAGE: mtdunlock [-q] <mtd device>\n";
const std::string kNotMtd =
    "'/dev/sda1' is not a MTD device.  Must specify mtd device: /dev/mtd?\n";
const std::string kOpened = "open /dev/mtd3;info;";
// The full success sequence: open, info, unlock of the whole 4 MiB device, then close.
const std::string kWhole = kOpened + "unlock 0 4194304;close;";

TEST(MtdUnlock, EveryPath) {
    struct Case {
        const char* name;
        std::vector<const char*> args;
        int openErr, infoErr, unlockErr;
        int status;
        std::string err;
        std::string calls;
    };
    // "-quiet" and "-qq" count as -q because only two characters are checked. A failed open
    // records no close, since the close guard exists only after open. EOPNOTSUPP still prints its
    // message unless quiet, but exits 0. A word after the device is ignored.
    const Case cases[] = {
        {"no argument", {"mtdunlock"}, 0, 0, 0, 1, kUsage, ""},
        {"-q without device", {"mtdunlock", "-q"}, 0, 0, 0, 1, kUsage, ""},
        {"longer -q word without device", {"mtdunlock", "-quiet"}, 0, 0, 0, 1, kUsage, ""},
        {"not an mtd device", {"mtdunlock", "/dev/sda1"}, 0, 0, 0, 1, kNotMtd, ""},
        {"not an mtd device, quiet", {"mtdunlock", "-q", "/dev/sda1"}, 0, 0, 0, 1, "", ""},
        {"open fails",
         {"mtdunlock", "/dev/mtd3"},
         ENOENT,
         0,
         0,
         1,
         "Could not open mtd device: /dev/mtd3\n",
         "open /dev/mtd3;"},
        {"open fails, quiet",
         {"mtdunlock", "-q", "/dev/mtd3"},
         EACCES,
         0,
         0,
         1,
         "",
         "open /dev/mtd3;"},
        {"info fails",
         {"mtdunlock", "/dev/mtd3"},
         0,
         ENOTTY,
         0,
         1,
         "Could not get MTD device info from /dev/mtd3\n",
         kOpened + "close;"},
        {"info fails, quiet",
         {"mtdunlock", "-qq", "/dev/mtd3"},
         0,
         EIO,
         0,
         1,
         "",
         kOpened + "close;"},
        {"unlock fails",
         {"mtdunlock", "/dev/mtd3"},
         0,
         0,
         EIO,
         1,
         "Could not unlock MTD device: /dev/mtd3\n",
         kWhole},
        {"unlock fails, quiet", {"mtdunlock", "-q", "/dev/mtd3"}, 0, 0, EIO, 1, "", kWhole},
        {"no lock support",
         {"mtdunlock", "/dev/mtd3"},
         0,
         0,
         EOPNOTSUPP,
         0,
         "Could not unlock MTD device: /dev/mtd3\n",
         kWhole},
        {"no lock support, quiet",
         {"mtdunlock", "-q", "/dev/mtd3"},
         0,
         0,
         EOPNOTSUPP,
         0,
         "",
         kWhole},
        {"unlocked", {"mtdunlock", "/dev/mtd3"}, 0, 0, 0, 0, "", kWhole},
        {"unlocked, quiet, extra word",
         {"mtdunlock", "-q", "/dev/mtd3", "x"},
         0,
         0,
         0,
         0,
         "",
         kWhole},
    };
    // A fresh device for each case, so calls holds only that case's sequence.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevice device;
        device.openErr = c.openErr;
        device.infoErr = c.infoErr;
        device.unlockErr = c.unlockErr;
        Result r = run(c.args, device);
        EXPECT_EQ(c.status, r.status);
        EXPECT_EQ(c.err, r.err);
        EXPECT_EQ(c.calls, device.calls);
    }
}

// The usage line takes the program name from argv[0], here a full path.
TEST(MtdUnlock, UsageNamesTheProgramAsItWasCalled) {
    FakeDevice device;
    EXPECT_EQ("USAGE: /usr/sbin/mtdunlock [-q] <mtd device>\n",
              run({"/usr/sbin/mtdunlock", "-q"}, device).err);
}

}  // namespace
