// WLAN statistics client: the test plays the event hub (it reads the hub's
// pipe) and linkmgr (it fills the area and posts the semaphores).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <future>
#include <vector>

#include "handset/evhub.h"
#include "handset/wlanstats.h"
#include "testkit.h"

namespace {

using namespace std::chrono_literals;

// Reads the current value of each semaphore in the set; a failing semctl leaves -1 in that slot.
// The idle state the tests expect is {1, 0, 1, 0}: the guards (0 for statistics, 2 for transmit
// statistics) are free and the ready semaphores (1 and 3) have no post pending.
std::array<int, WLAN_NUM_SEMS> semValues() {
    std::array<int, WLAN_NUM_SEMS> v{};
    for (int i = 0; i < WLAN_NUM_SEMS; ++i) v[i] = semctl(linkmgr_semid, i, GETVAL);
    return v;
}

// SetUp recreates the hub's fifo and opens it read-write and non-blocking, so the test holds both
// ends and the library's posts have a reader. The mkdir calls may fail on existing directories,
// which is harmless.
class WlanStatsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        mkdir("/voice", 0755);
        mkdir(WLAN_STATS_KEY_PATH, 0755);
        unlink(EVHUB_QUEUE_PATH);
        ASSERT_EQ(mkfifo(EVHUB_QUEUE_PATH, 0666), 0);
        hub_ = open(EVHUB_QUEUE_PATH, O_RDWR | O_NONBLOCK);
        ASSERT_GE(hub_, 0);
        ASSERT_EQ(init_wlan_lib(), 0);
    }
    void TearDown() override { close(hub_); }

    // The next record posted to the hub, as words.
    std::vector<int32_t> posted() {
        std::vector<int32_t> w;
        // A non-blocking read of an empty fifo fails, so the lambda returns false and waitUntil
        // polls again. header[1] counts the words after the header: {EVHUB_EVENT_WLAN_MGR, 2,
        // code, 0} reads two more. On a timeout w stays empty, so the caller's comparison fails
        // instead of hanging.
        testkit::waitUntil([&] {
            int32_t header[2];
            if (read(hub_, header, sizeof header) != sizeof header) return false;
            w.assign(header, header + 2);
            std::vector<int32_t> rest(header[1]);
            EXPECT_EQ(read(hub_, rest.data(), rest.size() * 4),
                      static_cast<ssize_t>(rest.size() * 4));
            w.insert(w.end(), rest.begin(), rest.end());
            return true;
        });
        return w;
    }

    // linkmgr's side of one request: refresh the record under its guard,
    // then post the ready semaphore.
    void answer(int guard, int ready, int offset, int size, uint8_t fill) {
        // The ready post comes last, only after the record is written and the guard is given back.
        ASSERT_EQ(wlan_get_semaphore(guard), 0);
        memset(static_cast<char*>(linkmgr_stats) + offset, fill, size);
        ASSERT_EQ(wlan_release_semaphore(guard), 0);
        ASSERT_EQ(wlan_release_semaphore(ready), 0);
    }

    // -1 until SetUp opens the fifo, and again once a test closes it.
    int hub_ = -1;
};

TEST_F(WlanStatsTest, AreaAndSemaphoresAreSetUpOnce) {
    void* first = linkmgr_stats;
    ASSERT_EQ(init_wlan_lib(), 0);
    // A second init keeps the first mapping; shm_nattch of 1 below shows it did not attach again.
    EXPECT_EQ(linkmgr_stats, first);
    shmid_ds ds{};
    ASSERT_EQ(shmctl(linkmgr_shmid, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.shm_segsz, static_cast<size_t>(WLAN_STATS_AREA_SIZE));
    EXPECT_EQ(ds.shm_nattch, 1u);
    EXPECT_EQ(ds.shm_perm.mode & 0777, 0666);
    EXPECT_EQ(semValues(), (std::array<int, 4>{1, 0, 1, 0}));
    // The semaphores use ftok project 2 and the shared area project 1, both on
    // WLAN_STATS_KEY_PATH.
    EXPECT_EQ(linkmgr_semid, semget(ftok(WLAN_STATS_KEY_PATH, 2), 0, 0));
    EXPECT_EQ(linkmgr_shmid, shmget(ftok(WLAN_STATS_KEY_PATH, 1), 0, 0));
}

TEST_F(WlanStatsTest, RequestsWaitForLinkmgrAndCopyTheirRecord) {
    struct Case {
        const char* what;
        int (*request)(void*);
        int32_t code;
        int guard, ready, offset, size;
    };
    const Case cases[] = {
        {"statistics", WLAN_GetStatistics, WLAN_REQ_STATISTICS, 0, 1, 0, WLAN_STATS_SIZE},
        {"transmit statistics", WLAN_GetTxStatistics, WLAN_REQ_TX_STATISTICS, 2, 3,
         WLAN_TX_STATS_OFFSET, WLAN_TX_STATS_SIZE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // 0xee marks every byte answer() does not refresh. dest has one extra zero byte, so a copy
        // longer than the record shows up at dest.back().
        memset(linkmgr_stats, 0xee, WLAN_STATS_AREA_SIZE);
        std::vector<uint8_t> dest(c.size + 1, 0);
        // The request blocks until the ready post, so it runs on its own thread while this one
        // plays linkmgr.
        auto result = std::async(std::launch::async, [&] { return c.request(dest.data()); });
        EXPECT_EQ(posted(), (std::vector<int32_t>{EVHUB_EVENT_WLAN_MGR, 2, c.code, 0}));
        // Nothing comes back before linkmgr has answered.
        EXPECT_EQ(result.wait_for(200ms), std::future_status::timeout);
        answer(c.guard, c.ready, c.offset, c.size, 0x5a);
        ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(result.get(), 0);
        EXPECT_EQ(std::vector<uint8_t>(dest.begin(), dest.end() - 1),
                  std::vector<uint8_t>(c.size, 0x5a));
        EXPECT_EQ(dest.back(), 0);  // exactly the record's size
        // Back at idle: the requester consumed the ready post and returned the guard.
        EXPECT_EQ(semValues(), (std::array<int, 4>{1, 0, 1, 0}));
    }
}

TEST_F(WlanStatsTest, RequesterThatExitsHandsBackNoReadyPost) {
    // The child shares the fifo and the IPC objects with this process. It exits 0 only if its
    // request returns 0 with the 0x11 fill.
    pid_t child = fork();
    if (child == 0) {
        uint8_t dest[WLAN_STATS_SIZE];
        _exit(WLAN_GetStatistics(dest) == 0 && dest[0] == 0x11 ? 0 : 1);
    }
    ASSERT_EQ(posted(), (std::vector<int32_t>{EVHUB_EVENT_WLAN_MGR, 2, WLAN_REQ_STATISTICS, 0}));
    answer(0, 1, 0, WLAN_STATS_SIZE, 0x11);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(status, 0);
    // The post the child consumed stays consumed: the next request waits for
    // its own answer instead of reading what is left in the area.
    EXPECT_EQ(semValues(), (std::array<int, 4>{1, 0, 1, 0}));
}

TEST_F(WlanStatsTest, PostsPowerModeAndMulticastAddress) {
    // Power mode is posted with two argument words and a trailing 0, so the count word is 4.
    EXPECT_EQ(WLAN_SetPowerMode(3, 2), 0);
    EXPECT_EQ(posted(),
              (std::vector<int32_t>{EVHUB_EVENT_WLAN_MGR, 4, WLAN_REQ_POWER_MODE, 3, 2, 0}));

    const uint8_t mac[6] = {0x01, 0x00, 0x5e, 0x7f, 0x00, 0xfa};
    EXPECT_EQ(WLAN_SetRxMulticastAddress(mac), 0);
    std::vector<int32_t> w = posted();
    ASSERT_EQ(w.size(), 6u);
    // Word 2 is the request code and word 5 the trailing 0; words 3 and 4 carry the address bytes.
    EXPECT_EQ((std::vector<int32_t>{w[0], w[1], w[2], w[5]}),
              (std::vector<int32_t>{EVHUB_EVENT_WLAN_MGR, 4, WLAN_REQ_RX_MULTICAST, 0}));
    // Compared as bytes: the six address bytes, then two zero pad bytes, whatever the host's word
    // order.
    const uint8_t expected[8] = {0x01, 0x00, 0x5e, 0x7f, 0x00, 0xfa, 0x00, 0x00};
    EXPECT_EQ(memcmp(&w[3], expected, 8), 0);
}

TEST_F(WlanStatsTest, FailuresReturnWithoutWaitingOrTouchingTheGuards) {
    uint8_t dest[WLAN_TX_STATS_SIZE];
    // A null destination is refused with EINVAL before anything is posted.
    EXPECT_EQ(WLAN_GetStatistics(nullptr), EINVAL);

    // No hub to take the request: nothing would ever answer it.
    close(hub_);
    hub_ = -1;
    unlink(EVHUB_QUEUE_PATH);
    // With the fifo gone the post fails, so each call returns -1 at once and never takes a guard,
    // as the unchanged semaphore values show.
    EXPECT_EQ(WLAN_GetStatistics(dest), -1);
    EXPECT_EQ(WLAN_GetTxStatistics(dest), -1);
    EXPECT_EQ(WLAN_SetPowerMode(1, 1), -1);
    EXPECT_EQ(semValues(), (std::array<int, 4>{1, 0, 1, 0}));

    // A semaphore that cannot be taken or given reports 1.
    int semid = linkmgr_semid;
    // A set id that names no set makes semop fail. The real id is restored before anything else
    // uses it.
    linkmgr_semid = 0x7ffffff0;
    EXPECT_EQ(wlan_get_semaphore(0), 1);
    EXPECT_EQ(wlan_release_semaphore(2), 1);
    linkmgr_semid = semid;
    EXPECT_TRUE(testkit::waitForLogContaining("libwlan: get_wlan_semaphore failed 0  22"));
    EXPECT_TRUE(
        testkit::waitForLogContaining("libwlan: release_semaphore failed: Invalid argument"));
}

}  // namespace
