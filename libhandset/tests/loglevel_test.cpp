// Log levels: the mask follows this module's level in SyslogSettings, read
// from the configuration store's block, and follows CONFIG_SYSLOG_EVENT.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <syslog.h>

#include <cstdlib>
#include <vector>

#include "handset/cfgstore.h"
#include "handset/evhub.h"
#include "handset/initclient.h"
#include "testkit.h"

namespace {

const std::string kSelf = program_invocation_short_name;

int currentMask() {
    return setlogmask(0);
}  // 0 changes nothing and reports the mask

// First, before any test creates the store's block.
TEST(LogLevelWithoutStore, KeepsTheMaskWhenTheSettingsCannotBeRead) {
    thisSyslogModule = SYSLOG_MODULE_GUI;
    setlogmask(0x3f);
    setTraceLevel();
    EXPECT_EQ(currentMask(), 0x3f);
}

// The configuration store's block and semaphores, as cfgstore creates them.
class LogLevelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        int shmid = shmget(ftok(CFG_KEY_PATH, CFG_SHM_KEY_ID), CFG_SHM_SIZE, IPC_CREAT | 0666);
        ASSERT_GE(shmid, 0);
        cfg_ = static_cast<PhoneCfg*>(shmat(shmid, nullptr, 0));
        ASSERT_NE(cfg_, reinterpret_cast<PhoneCfg*>(-1));
        int semid = semget(ftok(CFG_KEY_PATH, CFG_SEM_KEY_ID), CFG_NUM_SEMS, IPC_CREAT | 0666);
        ASSERT_GE(semid, 0);
        std::vector<unsigned short> ones(CFG_NUM_SEMS, 1);
        ASSERT_EQ(semctl(semid, 0, SETALL, ones.data()), 0);
        setlogmask(LOG_UPTO(LOG_DEBUG));
    }
    void TearDown() override { setlogmask(LOG_UPTO(LOG_DEBUG)); }

    void setLevel(int module, int level) { cfg_->syslog.moduleLevels[module] = level; }
    PhoneCfg* cfg_ = nullptr;
};

TEST_F(LogLevelTest, MaskAllowsEveryPriorityUpToTheModuleLevel) {
    thisSyslogModule = SYSLOG_MODULE_GUI;
    struct Case {
        int level;
        int mask;
    };
    const Case cases[] = {{3, 0x0f}, {0, 0x01}, {7, 0xff}, {30, 0x7fffffff}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        setLevel(SYSLOG_MODULE_GUI, c.level);
        setLevel(SYSLOG_MODULE_LINKMGR, 1);  // a neighbour's level must not leak in
        setTraceLevel();
        EXPECT_EQ(currentMask(), c.mask);
        setlogmask(LOG_UPTO(LOG_DEBUG));
    }
    EXPECT_TRUE(testkit::waitForLogLine("7 " + kSelf + ": Setting my trace level to 7"));

    // From 31 up the mask would be 0, which leaves the mask as it was.
    setLevel(SYSLOG_MODULE_GUI, 31);
    setlogmask(0x3f);
    setTraceLevel();
    EXPECT_EQ(currentMask(), 0x3f);
}

TEST_F(LogLevelTest, SyslogInitAppliesTheLevelAndChangesFollowTheEvent) {
    setLevel(SYSLOG_MODULE_QDP, 4);
    EXPECT_EQ(syslog_init(SYSLOG_MODULE_QDP), 0);  // no hub here: still 0
    EXPECT_EQ(thisSyslogModule, SYSLOG_MODULE_QDP);
    EXPECT_EQ(currentMask(), 0x1f);

    setLevel(SYSLOG_MODULE_QDP, 6);
    alignas(EvqMsg) int32_t misc[] = {EVHUB_EVENT_CONFIG_MGR, 2, CONFIG_MISC_EVENT, 0};
    EXPECT_EQ(handleSyslogChangeEvent(reinterpret_cast<EvqMsg*>(misc)), 0);
    EXPECT_EQ(currentMask(), 0x1f);  // not the syslog settings: unchanged
    alignas(EvqMsg) int32_t change[] = {EVHUB_EVENT_CONFIG_MGR, 2, CONFIG_SYSLOG_EVENT, 0};
    EXPECT_EQ(handleSyslogChangeEvent(reinterpret_cast<EvqMsg*>(change)), 0);
    EXPECT_EQ(currentMask(), 0x7f);

    setLevel(SYSLOG_MODULE_QDP, 3);
    alignas(EvqMsg) int32_t other[] = {EVHUB_EVENT_USB, 2, CONFIG_SYSLOG_EVENT, 0};
    EXPECT_EQ(handleSyslogChangeEvent(reinterpret_cast<EvqMsg*>(other)), 0);
    EXPECT_EQ(currentMask(), 0x7f);
    EXPECT_TRUE(testkit::waitForLogLine("3 " + kSelf + ": Unknown event received"));
}

}  // namespace
