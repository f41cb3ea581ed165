/*
 * Exercises the library's shared-memory areas inside a sandbox. It covers exclusive creation with
 * init_shstruct, typed reads and writes at byte offsets, refusal of out-of-block accesses, holding
 * an area through a pointer, the keys and sizes that ipcs reports, and locking across processes.
 * Each area's one semaphore reads 1 when free and 0 while a pointer is held. Every get…Point call
 * must be paired with its release. The fixture removes keys 1 to 5 and the hub area after each
 * test, so no test sees another's areas.
 */
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>

#include "libhandset.h"
#include "testkit.h"

namespace {

// Returns -1 when no semaphore set exists for the key, otherwise the value of semaphore 0, which
// the tests expect to be 1 whenever the area is not held.
int semValue(int semkey) {
    int semid = semget(semkey, 1, 0666);
    return semid < 0 ? -1 : semctl(semid, 0, GETVAL);
}

// Every test starts without areas (each test program has its own IPC namespace).
class ShmArea : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(testkit::inSandbox()); }
    // Removes both the segment and the semaphore set for keys 1 to 5, which are the plain keys the
    // tests create. The hub area is keyed through ftok, so it is removed by its own call.
    void TearDown() override {
        for (int key = 1; key <= 5; ++key) {
            int shmid = shmget(key, 0, 0);
            if (shmid >= 0) shmctl(shmid, IPC_RMID, nullptr);
            int semid = semget(key, 0, 0);
            if (semid >= 0) semctl(semid, 0, IPC_RMID);
        }
        rmGEvhubVarStruct();
    }
    // init_shstruct returns 1 only when it created the area; an existing area gives 0, as the
    // first test shows.
    static void createGui() { ASSERT_EQ(init_shstruct(1, GGUIVAR_SIZE, 1, 1, 0), 1); }
};

TEST_F(ShmArea, CreateIsExclusiveAndRecreateAfterRemoveStartsZeroed) {
    createGui();
    int value = 0x5a5a5a5a;
    ASSERT_EQ(setGGuiVarVal(SHM_KIND_INT, 100, &value), 0);

    // A second create on an existing key is refused with 0 and does not clear it, so the value
    // written above reads back unchanged.
    EXPECT_EQ(init_shstruct(1, GGUIVAR_SIZE, 1, 1, 0), 0);  // exists: old contents stay
    int read = 0;
    ASSERT_EQ(getGGuiVarVal(SHM_KIND_INT, 100, &read), 0);
    EXPECT_EQ(read, value);

    // Once removed, accessors fail with -1 instead of recreating the area.
    EXPECT_EQ(rm_shstruct(1, GGUIVAR_SIZE, 1, 1, 0), 1);
    EXPECT_EQ(getGGuiVarVal(SHM_KIND_INT, 100, &read), -1);
    createGui();
    void* addr = nullptr;
    int semid = -1;
    ASSERT_EQ(getGGuiVarPoint(&addr, &semid), 0);
    // Taking the pointer drops the semaphore from 1 to 0; it stays there until the release below.
    EXPECT_EQ(semctl(semid, 0, GETVAL), 0);  // held by us now
    const auto* bytes = static_cast<const unsigned char*>(addr);
    int nonzero = 0;
    // Counts nonzero bytes over the whole block; a recreated area must be all zeros, not the old
    // contents.
    for (int i = 0; i < GGUIVAR_SIZE; ++i) nonzero += bytes[i] != 0;
    EXPECT_EQ(nonzero, 0);
    ASSERT_EQ(releaseGGuiVarPoint(addr, &semid), 0);
    EXPECT_EQ(semValue(1), 1);
}

TEST_F(ShmArea, EachKindWritesExactlyItsWidthAtAnyOffset) {
    createGui();
    struct Case {
        int kind;
        int offset;
        const char* value;
        int width;  // bytes written
    } cases[] = {
        {SHM_KIND_BYTE, 201, "\x11\x22\x33\x44", 1},
        {SHM_KIND_SHORT, 301, "\x11\x22\x33\x44", 2},
        {SHM_KIND_INT, 401, "\x11\x22\x33\x44", 4},
        {SHM_KIND_TEXT, 501, "abc", 4},
        {SHM_KIND_TEXT, 601, "", 1},
        {7, 701, "xy", 3},
    };
    // For each case, eight 0xEE guard bytes are written starting one byte before the offset. The
    // byte before the value and the byte just past its width must stay 0xEE. For example, text
    // "abc" at 501 covers 501 to 504 including its terminator, so 500 and 505 must be untouched.
    // The odd offsets check unaligned writes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        std::array<unsigned char, 8> fill;
        fill.fill(0xEE);
        // The guard bytes go through the byte accessor, so they land in the area the same way the
        // value does.
        for (int i = 0; i < 8; ++i)
            ASSERT_EQ(setGGuiVarVal(SHM_KIND_BYTE, c.offset - 1 + i, &fill[i]), 0);
        ASSERT_EQ(setGGuiVarVal(c.kind, c.offset, c.value), 0);
        void* addr;
        int semid;
        ASSERT_EQ(getGGuiVarPoint(&addr, &semid), 0);
        const auto* at = static_cast<const unsigned char*>(addr) + c.offset;
        EXPECT_EQ(at[-1], 0xEE);
        EXPECT_EQ(memcmp(at, c.value, c.width), 0);
        EXPECT_EQ(at[c.width], 0xEE);
        releaseGGuiVarPoint(addr, &semid);

        // Zeroed so the read-back is compared over exactly the case's width.
        char back[8] = {};
        ASSERT_EQ(getGGuiVarVal(c.kind, c.offset, back), 0);
        EXPECT_EQ(memcmp(back, c.value, c.width), 0);
    }
}

TEST_F(ShmArea, ValuesNeverReachPastTheBlock) {
    createGui();
    const std::string longText(64, 'x');
    // Leaves room for three characters and a terminator at the block's end. A 64-character text is
    // therefore cut to "xxx".
    const int last = GGUIVAR_SIZE - 4;
    ASSERT_EQ(setGGuiVarVal(SHM_KIND_TEXT, last, longText.c_str()), 0);
    char back[80];
    ASSERT_EQ(getGGuiVarVal(SHM_KIND_TEXT, last, back), 0);
    EXPECT_STREQ(back, "xxx");  // cut and terminated at the block's last byte

    int v = 1;
    // An int at size-3 would need the byte at size, one past the block. The short at size-1, the
    // byte at size and the negative offset below are refused in the same way.
    EXPECT_EQ(setGGuiVarVal(SHM_KIND_INT, GGUIVAR_SIZE - 3, &v), -1);
    EXPECT_EQ(getGGuiVarVal(SHM_KIND_SHORT, GGUIVAR_SIZE - 1, &v), -1);
    EXPECT_EQ(setGGuiVarVal(SHM_KIND_BYTE, GGUIVAR_SIZE, &v), -1);
    EXPECT_EQ(setGGuiVarVal(SHM_KIND_BYTE, -1, &v), -1);
    // The refused accesses leave the semaphore at 1, so a rejected call does not keep the lock.
    EXPECT_EQ(semValue(1), 1);
}

// No area has been created in this test, so accessors of several areas return -1.
TEST_F(ShmArea, AccessBeforeTheCreatorRanFails) {
    unsigned char b = 0;
    void* addr = nullptr;
    int semid = -1;
    EXPECT_EQ(getGGuiVarVal(SHM_KIND_BYTE, GGUI_LANGUAGE, &b), -1);
    EXPECT_EQ(getGAudioVarVal(SHM_KIND_INT, 8, &semid), -1);
    EXPECT_EQ(getGUtilVarPoint(&addr, &semid), -1);
    EXPECT_EQ(setGNetutilVarIntVal(SHM_KIND_INT, 0, 1), -1);
}

// What another process (or ipcs) sees: keys, sizes and one semaphore per area.
int attachments(int shmkey) {
    // Returns the segment's attach count, or -1 when the key has no segment or IPC_STAT fails.
    shmid_ds ds{};
    int shmid = shmget(shmkey, 0, 0);
    return shmid < 0 || shmctl(shmid, IPC_STAT, &ds) != 0 ? -1 : int(ds.shm_nattch);
}

TEST_F(ShmArea, TheCreatorAccessesThroughItsStandingAttachment) {
    createGui();
    EXPECT_EQ(attachments(1), 1);
    int value = 77, read = 0;
    ASSERT_EQ(setGGuiVarVal(SHM_KIND_INT, 8, &value), 0);
    void* addr = nullptr;
    int semid = -1;
    ASSERT_EQ(getGGuiVarPoint(&addr, &semid), 0);
    // Taking the pointer reuses the creator's attachment, so the count stays 1.
    EXPECT_EQ(attachments(1), 1);  // no second attachment while held
    ASSERT_EQ(releaseGGuiVarPoint(addr, &semid), 0);
    ASSERT_EQ(getGGuiVarVal(SHM_KIND_INT, 8, &read), 0);
    EXPECT_EQ(read, 77);
    EXPECT_EQ(attachments(1), 1);
    // Removed and created again: the new area is the one used.
    EXPECT_EQ(rm_shstruct(1, GGUIVAR_SIZE, 1, 1, 0), 1);
    createGui();
    // After remove and recreate, the read sees the new zeroed area (0, not 77), and there is still
    // only one attachment.
    ASSERT_EQ(getGGuiVarVal(SHM_KIND_INT, 8, &read), 0);
    EXPECT_EQ(read, 0);
    EXPECT_EQ(attachments(1), 1);
}

TEST_F(ShmArea, AreasAppearWithTheirKeysSizesAndSemaphores) {
    createGui();
    ASSERT_EQ(initGVCMPVarStruct(), 1);
    ASSERT_EQ(init_shstruct(3, GAUDIOVAR_SIZE, 3, 1, 0), 1);
    ASSERT_EQ(initGUtilVarStruct(), 1);
    ASSERT_EQ(init_shstruct(5, GNETUTILVAR_SIZE, 5, 1, 0), 1);
    ASSERT_EQ(initGEvhubVarStruct(), 1);
    // The hub area uses ftok keys on /var/tmp, so its ipcs rows are found by those values rather
    // than by a small number.
    const int hubShm = ftok("/var/tmp", 'H'), hubSem = ftok("/var/tmp", 'E');

    auto run = [](const char* cmd) {
        std::string out;
        FILE* p = popen(cmd, "r");
        char buf[512];
        while (p && fgets(buf, sizeof buf, p)) out += buf;
        if (p) pclose(p);
        return out;
    };
    // ipcs -m: key shmid owner perms bytes nattch status; ipcs -s: key semid owner perms nsems
    auto column = [](const std::string& table, int key, int col) {
        char hex[16];
        snprintf(hex, sizeof hex, "0x%08x", key);
        std::istringstream lines(table);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string w[6];
            for (auto& s : w) words >> s;
            if (w[0] == hex) return w[col];
        }
        return std::string("missing");
    };
    const std::string shm = run("ipcs -m"), sem = run("ipcs -s");
    struct {
        int shmkey, semkey, size;
    } areas[] = {{1, 1, 234864}, {2, 2, 22608}, {3, 3, 2056},
                 {4, 4, 84},     {5, 5, 28},    {hubShm, hubSem, 20}};
    for (const auto& a : areas) {
        SCOPED_TRACE(a.shmkey);
        EXPECT_EQ(column(shm, a.shmkey, 4), std::to_string(a.size));
        EXPECT_EQ(column(shm, a.shmkey, 3), "666");
        EXPECT_EQ(column(sem, a.semkey, 4), "1");
        EXPECT_EQ(semValue(a.semkey), 1);
    }
    // Removing the hub must delete both its segment and its semaphore set, so neither row remains.
    EXPECT_EQ(rmGEvhubVarStruct(), 1);
    EXPECT_EQ(column(run("ipcs -m"), hubShm, 4), "missing");
    EXPECT_EQ(column(run("ipcs -s"), hubSem, 4), "missing");
}

// initGUtilVarStruct writes its own starting values: a zero word at 0, 255 at byte 10 and a
// default image name.
TEST_F(ShmArea, OwnersInitialiseAndRecreate) {
    ASSERT_EQ(initGUtilVarStruct(), 1);
    int word = -1;
    unsigned char flag = 0;
    char name[16] = {};
    ASSERT_EQ(getGUtilVarVal(SHM_KIND_INT, 0, &word), 0);
    ASSERT_EQ(getGUtilVarVal(SHM_KIND_BYTE, 10, &flag), 0);
    ASSERT_EQ(getGUtilVarVal(SHM_KIND_TEXT, GUTIL_IMAGE_NAME, name), 0);
    EXPECT_EQ(word, 0);
    EXPECT_EQ(flag, 255);
    EXPECT_STREQ(name, "MORAVEL.zup");

    // The signalling process recreates its area over a stale one.
    ASSERT_EQ(initGVCMPVarStruct(), 1);
    int stale = 7;
    void* addr;
    int semid;
    ASSERT_EQ(getGVCMPVarPointer(&addr, &semid), 0);
    memcpy(addr, &stale, sizeof stale);
    ASSERT_EQ(releaseGVCMPVarPointer(addr, &semid), 0);
    // Unlike init_shstruct, this create succeeds over an existing area and returns it zeroed; the
    // 7 written through the pointer is gone.
    ASSERT_EQ(initGVCMPVarStruct(), 1);
    ASSERT_EQ(getGVCMPVarPointer(&addr, &semid), 0);
    EXPECT_EQ(*static_cast<int*>(addr), 0);
    releaseGVCMPVarPointer(addr, &semid);
    EXPECT_EQ(rmGVCMPVarStruct(), 1);
    EXPECT_EQ(getGVCMPVarPointer(&addr, &semid), -1);
}

TEST_F(ShmArea, AudioIntValueIsStoredAndLogged) {
    ASSERT_EQ(init_shstruct(3, GAUDIOVAR_SIZE, 3, 1, 0), 1);
    ASSERT_EQ(setGAudioVarIntVal(SHM_KIND_INT, 8, 42), 0);
    int v = 0;
    ASSERT_EQ(getGAudioVarVal(SHM_KIND_INT, 8, &v), 0);
    EXPECT_EQ(v, 42);
    // The log records the kind by its number alongside the offset.
    EXPECT_TRUE(testkit::waitForLogContaining("*** setGAudioVarIntVal(type=3, offset=8)"));
}

// The undo flag: a holder that dies does not block the others.
TEST_F(ShmArea, HolderKilledInsideTheAreaLeavesItsSemaphoreFree) {
    // The child takes the lock, reports through the pipe, then pauses while holding it. The parent
    // sees the semaphore at 0, kills the child and expects 1 afterwards. The write that follows
    // must then go through without waiting.
    createGui();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
        void* addr;
        int semid;
        if (getGGuiVarPoint(&addr, &semid) == 0) (void)!write(ready[1], "x", 1);
        pause();
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(semValue(1), 0);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(semValue(1), 1);
    unsigned char b = 9;
    EXPECT_EQ(setGGuiVarVal(SHM_KIND_BYTE, GGUI_MUTE, &b), 0);
}

// Two processes increment one counter under the lock; no update is lost.
TEST_F(ShmArea, LockSerialisesProcesses) {
    // Each process does 2000 read-modify-write rounds on the int at byte offset 400 (int index
    // 100). The sleep every 64 rounds falls between the read and the write. Without the lock,
    // rounds would overlap and the total would fall short of 4000.
    createGui();
    constexpr int kRounds = 2000;
    auto bump = [] {
        for (int i = 0; i < kRounds; ++i) {
            void* addr;
            int semid;
            if (getGGuiVarPoint(&addr, &semid) != 0) return false;
            // volatile makes each round load and store through memory rather than keep the counter
            // in a register.
            auto* counter = static_cast<volatile int*>(addr) + 100;
            int v = *counter;
            if (i % 64 == 0) usleep(50);
            *counter = v + 1;
            releaseGGuiVarPoint(addr, &semid);
        }
        return true;
    };
    pid_t child = fork();
    if (child == 0) _exit(bump() ? 0 : 1);
    EXPECT_TRUE(bump());
    int status = 0;
    waitpid(child, &status, 0);
    // The raw wait status is 0 only when the child exited normally with code 0, meaning all its
    // rounds got the lock.
    EXPECT_EQ(status, 0);
    int total = 0;
    ASSERT_EQ(getGGuiVarVal(SHM_KIND_INT, 400, &total), 0);
    EXPECT_EQ(total, 2 * kRounds);
}

}  // namespace
