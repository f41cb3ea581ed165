// The audiod stand-in as the audio client sees it: requests are recorded,
// answers come back on the asking program's queue, SIGTERM ends it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devsim_process.h"
#include "libhandset.h"
#include "testkit.h"

namespace {

class AudiodProcess : public testkit::Child {
  public:
    AudiodProcess() : Child(AUDIOD_PROGRAM, {"audiod"}) {
        struct stat st;
        EXPECT_TRUE(testkit::waitUntil([&] { return stat(AUD_QUEUE_PATH, &st) == 0; }));
    }
};

TEST(Audiod, RecordsRequestsAndAnswers) {
    // Creates the shared audio area the server reads the egress port from; it is removed at the
    // end.
    ASSERT_EQ(1, init_shstruct(GAUDIOVAR_KEY, GAUDIOVAR_SIZE, GAUDIOVAR_KEY, 1, 0));
    AudiodProcess audiod;

    // Each port request is answered with the next even port, starting at 20000.
    EXPECT_EQ(20000, AUD_MT_RTPGetPortNumber());
    EXPECT_EQ(20002, AUD_MT_RTPGetPortNumber());
    EXPECT_EQ(12, AUD_MT_GetVersion());

    // The stream statistics are what a test put in the file, zeros past it.
    uint8_t stats[312];
    // Filled with 0xee first, so zeros prove that the reply overwrote all 312 bytes.
    memset(stats, 0xee, sizeof stats);
    // With no statistics file yet, the answer is all zeros.
    EXPECT_EQ(312, AUD_MT_GetStreamStats(0, stats));
    EXPECT_EQ(std::vector<uint8_t>(312, 0), std::vector<uint8_t>(stats, stats + 312));
    ASSERT_EQ(0, mkdir("/run/audiod", 0755));
    const std::string given = std::string(300, 'x') + "G.711u";
    std::ofstream("/run/audiod/stream-stats", std::ios::binary) << given;
    EXPECT_EQ(312, AUD_MT_GetStreamStats(0, stats));
    // The 306 bytes given fill the start, so the last 6 of the 312 stay zero.
    EXPECT_EQ(given + std::string(6, '\0'), std::string(reinterpret_cast<char*>(stats), 312));

    AUD_setVolume(AUD_VOL_SPEAKER, 3);
    AUD_setAudioPath(AUD_PATH_SPEAKER);
    AUD_Ring_Start(2, "chirp.raw");
    const uint16_t port = 20000;
    AUD_MT_OpenEgressChannel(2, 0, 1, 4, 20, &port, 0x0100007f, 0, 0, 0, nullptr, nullptr, 0);

    for (const char* line : {
             "6 audiod: answered AUD_RTPGetPortNumber with 4 bytes",
             "6 audiod: event AUD_SET_SPEAKER_VOLUME: 3 0 0",
             "6 audiod: volume AUD_SET_SPEAKER_VOLUME = 3",
             "6 audiod: path AUD_USE_SPEAKER",
             "6 audiod: led 0 5 0 0",
             "6 audiod: ring start type 2 \"chirp.raw\"",
             "6 audiod: open egress channel port 20000 (area 20000) remote 127.0.0.1",
         })
        EXPECT_TRUE(testkit::waitForLogLine(line)) << line;
    EXPECT_EQ(0, audiod.stop());
    rm_shstruct(GAUDIOVAR_KEY, GAUDIOVAR_SIZE, GAUDIOVAR_KEY, 1, 0);
}

}  // namespace

namespace {

// The battery-level request is answered with record 67 to gui carrying the
// device simulator's reading.
TEST(Audiod, AnswersBatteryLevelWithTheDevicesReading) {
    testkit::DevsimProcess devsim;
    ASSERT_TRUE(devsim.ready());
    const int gui = fifoCreate("/var/tmp/XMLMSG", 0);
    ASSERT_GE(gui, 0);
    AudiodProcess audiod;
    for (int reading : {55850, 55300}) {
        // The first reading is the one the device simulator starts with; each later one is
        // scripted first.
        if (reading != 55850) {
            ASSERT_EQ(testkit::DevsimProcess::script("battery " + std::to_string(reading)), "ok");
        }
        AUD_MT_GetBatteryLevel();
        EvqMsg* msg = nullptr;
        // Polls until the record to gui arrives.
        ASSERT_TRUE(testkit::waitUntil([&] { return fifoRead(gui, &msg, 0) == 0 && msg; }));
        EXPECT_EQ(msg->id, 67);
        ASSERT_EQ(msg->nwords, 1);
        EXPECT_EQ(msg->data[0], reading);
        evqMsgFree(msg);
    }
    fifoClose(gui);
}

}  // namespace
