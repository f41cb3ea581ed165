// The signalling stand-in as gui and linkmgr see it: the area exists with the
// state it was started with, key events and TSPEC answers are recorded.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "libhandset.h"
#include "testkit.h"

namespace {

TEST(Sigproc, CreatesTheAreaAndRecordsEvents) {
    pid_t pid = fork();
    if (pid == 0) {
        execl(SIGPROC_PROGRAM, "sigproc", "--call-state", "4", "--registered", "0",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    struct stat st;
    ASSERT_TRUE(testkit::waitUntil([&] { return stat(SK_QUEUE_PATH, &st) == 0; }));
    EXPECT_EQ(4, getCurrentCallState());
    EXPECT_EQ(0, SIG3_getRegisterOk());
    EXPECT_EQ(0, SIG3_setRegisterOk(1));
    EXPECT_EQ(1, SIG3_getRegisterOk());

    SK_handleEvent("AUTODIAL", "5551234");
    SK_handleEvent("KEY_7", nullptr);
    PostTspecResponse(1, 0);
    for (const char* line : {"6 sigproc: event 103 value 0 text \"5551234\"",
                             "6 sigproc: event 24 value 55", "6 sigproc: tspec accepted=1 value=0"})
        EXPECT_TRUE(testkit::waitForLogLine(line)) << line;

    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(-1, getCurrentCallState());  // the area went with it
}

}  // namespace
