// cfgstore creates the block before its semaphore set: a process that
// attached in between must find the set once it exists.
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <gtest/gtest.h>

#include <cstring>

#include "libhandset.h"
#include "testkit.h"

TEST(CfgStoreStarting, SemaphoresCreatedAfterTheFirstAccessAreFound) {
    const int shmid = shmget(ftok("/tmp", 'y'), 8916, IPC_CREAT | 0666);
    ASSERT_GE(shmid, 0);
    auto* block = static_cast<PhoneCfg*>(shmat(shmid, nullptr, 0));
    ASSERT_NE(block, reinterpret_cast<PhoneCfg*>(-1));
    std::strcpy(block->misc.greetingMsg, "hello");

    MiscSettings got{};
    EXPECT_EQ(getMiscSettings(&got), 0);  // no semaphores yet
    MfgInfo mfg{};
    EXPECT_EQ(getMfgInfo(&mfg), 1);  // the unlocked sections stay readable

    const int semid = semget(ftok("/tmp", 'x'), 14, IPC_CREAT | 0666);
    ASSERT_GE(semid, 0);
    unsigned short ones[14];
    for (auto& v : ones) v = 1;
    union {
        int val;
        semid_ds* buf;
        unsigned short* array;
    } arg{};
    arg.array = ones;
    ASSERT_EQ(semctl(semid, 0, SETALL, arg), 0);

    ASSERT_EQ(getMiscSettings(&got), 1);
    EXPECT_STREQ(got.greetingMsg, "hello");
}
