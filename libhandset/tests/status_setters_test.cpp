/*
 * Drives each status setter against the status area of a shared configuration block, checking both
 * the stored bytes and the records posted on the event hub's pipe. Every test starts from a zeroed
 * 252-byte status area and an empty pipe, so records from one test never reach the next. A setter
 * stores its field under semaphore 11 and posts a class 64 record, shaped {class, count, code,
 * words..., 0}, only when the stored value changes. The tests check the silent repeats as closely
 * as the posts. The wall clock behind the active-time setter can be replaced, and it is reset
 * after each test.
 */
#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "libhandset.h"
#include "status_fixture.h"
#include "status_internal.h"
#include "testkit.h"

namespace {

using statustest::logLine;
using statustest::Record;
using Records = std::vector<Record>;
// First word of every record the setters post.
constexpr int32_t kClass = 64;

class StatusSetters : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { store_.create(); }
    void SetUp() override {
        ASSERT_FALSE(HasFatalFailure());
        // Offsets 0 through 248 are the status fields these tests touch. Draining the pipe drops
        // records left by earlier tests.
        std::memset(store_.status(), 0, 252);
        store_.events();
    }
    // Resets the clock so that a fake set by one test does not carry into the next.
    void TearDown() override { handset::status::setWallClockForTest(nullptr); }

    static statustest::StoreAndHub store_;
};
statustest::StoreAndHub StatusSetters::store_;

TEST_F(StatusSetters, OneWordFieldsStoreAndPostOnlyOnChange) {
    struct Case {
        const char* name;
        int (*set)(int);
        int32_t code;
        size_t offset;
    };
    const Case cases[] = {
        {"RTPStreams", setRTPStreamsStatus, 20, 44},
        {"DSPChannels", setDSPChannelsStatus, 21, 48},
        {"UIActive", setUIActiveStatus, 22, 52},
        {"TOSValue", setTOSValueStatus, 23, 56},
        {"DSPActive", setDSPActiveStatus, 24, 60},
        {"DTIMPeriod", setDTIMPeriodStatus, 28, 96},
        {"PreserveSyslog", setPreserveSyslogStatus, 30, 164},
        {"SignalStrength", setSignalStrengthStatus, 31, 168},
        {"CfgDecrypt", setCfgDecryptStatus, 33, 172},
        {"TryRoaming", setTryRoamingStatus, 36, 248},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A record's count is the number of words after it: the code, the value and the trailing 0
        // make 3.
        EXPECT_EQ(c.set(184), 1);
        EXPECT_EQ(store_.statusWord(c.offset), 184);
        EXPECT_EQ(store_.events(), (Records{{kClass, 3, c.code, 184, 0}}));
        EXPECT_EQ(c.set(184), 1);  // unchanged: stored, silent
        EXPECT_EQ(store_.events(), Records{});
        EXPECT_EQ(c.set(-7), 1);
        EXPECT_EQ(store_.statusWord(c.offset), -7);
        EXPECT_EQ(store_.events(), (Records{{kClass, 3, c.code, -7, 0}}));
    }
    // Only the fields named above were written.
    for (size_t off : {0, 36, 40, 64, 68, 72, 76, 80, 176, 180}) {
        EXPECT_EQ(store_.statusWord(off), 0) << off;
    }
}

TEST_F(StatusSetters, ActivityBitsPostTheNewBitSet) {
    struct Step {
        int (*set)(int);
        int on;
        Records posted;
    };
    // The steps trace one bit-set word at offset 40. RTPOut sets 2, CallState adds 1 for 3, RTPIn
    // adds 4 for 7 even though it is given 7, and VAD adds 8 for 15. Clearing RTPOut then gives 13
    // and clearing CallState gives 12. Repeats that leave the word as it was post nothing.
    const Step steps[] = {
        {setRTPOutStatus, 1, {{kClass, 3, 19, 2, 0}}},
        {setRTPOutStatus, 1, {}},
        {setCallStateStatus, 1, {{kClass, 3, 19, 3, 0}}},
        {setRTPInStatus, 7, {{kClass, 3, 19, 7, 0}}},
        {setVADStatus, 1, {{kClass, 3, 19, 15, 0}}},
        {setRTPOutStatus, 0, {{kClass, 3, 19, 13, 0}}},
        {setRTPOutStatus, 0, {}},
        {setCallStateStatus, 0, {{kClass, 3, 19, 12, 0}}},
    };
    int i = 0;
    for (const auto& s : steps) {
        EXPECT_EQ(s.set(s.on), 1) << "step " << i;
        EXPECT_EQ(store_.events(), s.posted) << "step " << i;
        ++i;
    }
    EXPECT_EQ(store_.statusWord(40), 12);
}

TEST_F(StatusSetters, DpmDisableBitsPostTheNewMask) {
    // Traced on word 64: PACProvision sets 8, CertGeneration adds 1 for 9, and its repeat is
    // silent. FirmwareUpdate adds 2 for 11, DPMInit adds 4 for 15, and clearing PACProvision
    // leaves 7.
    EXPECT_EQ(setDPMPACProvisionStatus(1), 1);
    EXPECT_EQ(setCertGenerationStatus(1), 1);
    EXPECT_EQ(setCertGenerationStatus(1), 1);
    EXPECT_EQ(setFirmwareUpdateStatus(1), 1);
    EXPECT_EQ(setDPMInitStatus(1), 1);
    EXPECT_EQ(setDPMPACProvisionStatus(0), 1);
    EXPECT_EQ(store_.events(), (Records{{kClass, 3, 26, 8, 0},
                                        {kClass, 3, 26, 9, 0},
                                        {kClass, 3, 26, 11, 0},
                                        {kClass, 3, 26, 15, 0},
                                        {kClass, 3, 26, 7, 0}}));
    EXPECT_EQ(store_.statusWord(64), 7);
}

TEST_F(StatusSetters, SelectedProfileStoresSecurityWordsEvenWhenUnchanged) {
    const int32_t first[4] = {1, 2, 3, 4};
    EXPECT_EQ(setSelectedProfileStatus(2, first, 4), 1);
    // Count 7 covers code 15, profile index 2, the four security words and the trailing 0.
    EXPECT_EQ(store_.events(), (Records{{kClass, 7, 15, 2, 1, 2, 3, 4, 0}}));
    const int32_t second[4] = {5, 6, 7, 8};
    EXPECT_EQ(setSelectedProfileStatus(2, second, 4), 1);
    // Only a change of index posts. The new words are still stored, as checked at offsets 80 to
    // 92.
    EXPECT_EQ(store_.events(), Records{});
    EXPECT_EQ(store_.statusWord(36), 2);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(store_.statusWord(80 + 4 * i), 5 + i);
    EXPECT_EQ(setSelectedProfileStatus(-1, nullptr, 0), 1);
    EXPECT_EQ(store_.events(), (Records{{kClass, 3, 15, -1, 0}}));
    EXPECT_EQ(store_.statusWord(80), 5);  // no words given: kept
}

TEST_F(StatusSetters, TspecPostsZeroAndBothWords) {
    EXPECT_EQ(setTSPECStatus(200, 80000), 1);
    // Count 5 covers code 32, a fixed 0, both words and the trailing 0. A change in either stored
    // word posts again.
    EXPECT_EQ(store_.events(), (Records{{kClass, 5, 32, 0, 200, 80000, 0}}));
    EXPECT_EQ(setTSPECStatus(200, 80000), 1);
    EXPECT_EQ(setTSPECStatus(200, 64000), 1);
    EXPECT_EQ(store_.events(), (Records{{kClass, 5, 32, 0, 200, 64000, 0}}));
    EXPECT_EQ(store_.statusWord(72), 200);
    EXPECT_EQ(store_.statusWord(76), 64000);
}

TEST_F(StatusSetters, TftpAndApNamePostTheCodeAlone) {
    const int32_t words[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(setTftpStatus(words), 1);
    EXPECT_EQ(setTftpStatus(words), 1);
    EXPECT_EQ(std::memcmp(store_.status(), words, sizeof words), 0);

    EXPECT_EQ(setAPNameStatus("corp-ap-3"), 1);
    EXPECT_EQ(setAPNameStatus("corp-ap-3"), 1);
    EXPECT_STREQ(reinterpret_cast<char*>(store_.status() + 100), "corp-ap-3");
    // There is one post each even though every setter was called twice, so identical data stays
    // silent. These records carry only the code, with no value.
    EXPECT_EQ(store_.events(), (Records{{kClass, 2, 14, 0}, {kClass, 2, 29, 0}}));

    // At most 63 characters; the field keeps its terminating zero.
    const std::string longName(70, 'n');
    EXPECT_EQ(setAPNameStatus(longName.c_str()), 1);
    // The name field runs from offset 100 to 163, holding 63 characters and a zero, so the
    // 70-character name is cut.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(store_.status() + 100)), longName.substr(0, 63));
    EXPECT_EQ(store_.events(), (Records{{kClass, 2, 29, 0}}));
    EXPECT_EQ(setAPNameStatus(longName.substr(0, 63).c_str()), 1);  // the same name
    EXPECT_EQ(store_.events(), Records{});
    EXPECT_EQ(store_.statusWord(164), 0);  // nothing written past the field
}

TEST_F(StatusSetters, LoadServerAndLedsStoreSilently) {
    uint8_t record[80] = {};
    // Only bytes 68 to 71 of the record are checked, against the status area at the same offset.
    record[68] = 10, record[69] = 1, record[70] = 2, record[71] = 3;
    EXPECT_EQ(setLoadServerStatus(record), 1);
    EXPECT_EQ(std::memcmp(store_.status() + 68, record + 68, 4), 0);
    EXPECT_EQ(setLEDStatusInfo(7, 11, 22), 1);
    EXPECT_EQ(setLEDStatusInfo(0, 33, 44), 1);
    // Indexes 0 to 7 are accepted. 8 and -1 return 0 and store nothing.
    EXPECT_EQ(setLEDStatusInfo(8, 1, 1), 0);
    EXPECT_EQ(setLEDStatusInfo(-1, 1, 1), 0);
    // The LED values go into two arrays of eight words, at 184 and at 216. Index 7 is 28 bytes
    // into each, and word 248 past the second array stays 0.
    EXPECT_EQ(store_.statusWord(184 + 28), 11);
    EXPECT_EQ(store_.statusWord(216 + 28), 22);
    EXPECT_EQ(store_.statusWord(184), 33);
    EXPECT_EQ(store_.statusWord(216), 44);
    EXPECT_EQ(store_.statusWord(248), 0);
    EXPECT_EQ(store_.events(), Records{});
}

timespec gNow;
// Stands in for clock_gettime: it copies the test's time and reports success.
int fakeClock(timespec* now) {
    *now = gNow;
    return 0;
}
int failingClock(timespec*) {
    errno = EINVAL;
    return -1;
}

TEST_F(StatusSetters, WlanActiveTimeOnlyMovesLater) {
    handset::status::setWallClockForTest(fakeClock);
    gNow = {10, 600000000};
    // 10.6 s plus 1500 ms ends at 12.1 s, which is stored as 12 seconds and 100000000 nanoseconds
    // and posted.
    EXPECT_EQ(incrWlanActiveTimeStatus(1500), 1);
    EXPECT_EQ(store_.statusWord(176), 12);
    EXPECT_EQ(store_.statusWord(180), 100000000);
    EXPECT_EQ(store_.events(), (Records{{kClass, 5, 34, 0, 12, 100000000, 0}}));

    EXPECT_EQ(incrWlanActiveTimeStatus(500), 1);  // ends at 11.1 s, before 12.1 s
    EXPECT_EQ(store_.events(), Records{});
    // The info line gives the stored end and the rejected one, each as seconds and nanoseconds.
    EXPECT_TRUE(testkit::waitForLogLine(
        logLine(6,
                "WLAN active time not incremented. status: 12 100000000 requested: 11 "
                "100000000")));
    gNow = {12, 0};
    EXPECT_EQ(incrWlanActiveTimeStatus(100), 1);  // exactly the stored end: not later
    EXPECT_EQ(store_.events(), Records{});
    gNow = {12, 50000000};
    EXPECT_EQ(incrWlanActiveTimeStatus(100), 1);  // same second, later nanoseconds
    // 12.05 s plus 100 ms gives 12.15 s, past the stored 12.1 s, so it is stored and posted.
    EXPECT_EQ(store_.events(), (Records{{kClass, 5, 34, 0, 12, 150000000, 0}}));

    handset::status::setWallClockForTest(failingClock);
    // A failing clock makes the call return 0 and log, and the stored end stays at 12 s.
    EXPECT_EQ(incrWlanActiveTimeStatus(5000), 0);
    EXPECT_TRUE(
        testkit::waitForLogLine(logLine(3, "clock_gettime failed in incrWlanActiveTimeStatus")));
    EXPECT_EQ(store_.statusWord(176), 12);
}

TEST_F(StatusSetters, UnknownCodesChangeNothing) {
    for (int code : {1, 6, 12, 99, -1}) {
        // Each of these codes is refused with 0 and a log line, leaving every status word at zero
        // and the pipe empty.
        EXPECT_EQ(setStatus(5, code, nullptr, 0), 0) << code;
        EXPECT_TRUE(
            testkit::waitForLogLine(logLine(3, "Unknown status event: " + std::to_string(code))));
    }
    for (size_t off = 0; off < 252; off += 4) EXPECT_EQ(store_.statusWord(off), 0) << off;
    EXPECT_EQ(store_.events(), Records{});
}

TEST_F(StatusSetters, EventsLongerThanTwentyWordsAreRefused) {
    int32_t extras[19];
    for (int i = 0; i < 19; ++i) extras[i] = 100 + i;
    EXPECT_EQ(send_config_changed_event_plus(15, 1, 1, extras, 19), -1);
    EXPECT_EQ(store_.events(), Records{});
    // 18 extra words give count 21: code 15, the value 1, the 18 words and the trailing 0. With 19
    // extra words the call above returned -1 and posted nothing.
    EXPECT_EQ(send_config_changed_event_plus(15, 1, 1, extras, 18), 0);
    Record want{kClass, 21, 15, 1};
    want.insert(want.end(), extras, extras + 18);
    want.push_back(0);
    EXPECT_EQ(store_.events(), Records{want});
    EXPECT_TRUE(testkit::waitForLogLine(logLine(7, "libcfg send event: 15")));

    // A setter given too many words still stores; only its post is refused.
    EXPECT_EQ(setSelectedProfileStatus(3, extras, 19), 1);
    EXPECT_EQ(store_.statusWord(36), 3);
    // Word 92 holds extras[3], which is 103, so only the first four words reach offsets 80 to 92.
    // The oversized post is dropped.
    EXPECT_EQ(store_.statusWord(92), 103);
    EXPECT_EQ(store_.events(), Records{});
}

// Status fields are shared with other processes under semaphore 11.
TEST_F(StatusSetters, WaitsForSemaphoreEleven) {
    // Taking semaphore 11 from 1 to 0 makes the setter's thread block until the semaphore is given
    // back.
    store_.statusSem(-1);
    std::atomic<bool> done{false};
    std::thread setter([&] {
        setTOSValueStatus(46);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // After 200 ms the setter has neither returned nor written offset 56.
    EXPECT_FALSE(done);
    EXPECT_EQ(store_.statusWord(56), 0);
    store_.statusSem(+1);
    setter.join();
    EXPECT_EQ(store_.statusWord(56), 46);
    EXPECT_EQ(store_.events(), (Records{{kClass, 3, 23, 46, 0}}));
}

}  // namespace
