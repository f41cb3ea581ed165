// The signalling stand-in as gui and linkmgr see it: the area exists with the
// state it was started with, key events and TSPEC answers are recorded, and
// one call is played on the basic deck's screens.
#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "handset/cxx/unique_fd.h"
#include "libhandset.h"
#include "testkit.h"

namespace {

using namespace std::chrono_literals;

// The next record posted to gui as "code text" (a posted card's text is
// read from the gui area), or "" when none comes in time.
std::string nextPost(int fd, std::chrono::milliseconds timeout = 3s) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, int(timeout.count())) != 1) return "";
    EvqMsg* msg = nullptr;
    if (fifoRead(fd, &msg, 1) != 0 || msg == nullptr) return "read failed";
    std::string text(reinterpret_cast<const char*>(msg->data),
                     strnlen(reinterpret_cast<const char*>(msg->data), 4 * size_t(msg->nwords)));
    if (msg->id == CARD_MSG) {
        void* area = nullptr;
        int semid = -1;
        if (getGGuiVarPoint(&area, &semid) == 0) {
            text = static_cast<const char*>(area) + GGUI_CARD_TEXT;
            releaseGGuiVarPoint(area, &semid);
        }
    }
    std::string out = std::to_string(msg->id) + " " + text;
    evqMsgFree(msg);
    return out;
}

TEST(Sigproc, CreatesTheAreaAndRecordsEvents) {
    pid_t pid = fork();
    if (pid == 0) {
        execl(SIGPROC_PROGRAM, "sigproc", "--call-state", "4", "--registered", "0", "--primary",
              "sb2.example@10.1.0.7:5060", "--fbrs", "@10.1.0.9", static_cast<char*>(nullptr));
        _exit(127);
    }
    struct stat st;
    ASSERT_TRUE(testkit::waitUntil([&] { return stat(SK_QUEUE_PATH, &st) == 0; }));
    EXPECT_EQ(4, getCurrentCallState());
    EXPECT_EQ(0, SIG3_getRegisterOk());
    EXPECT_EQ(0, SIG3_setRegisterOk(1));
    EXPECT_EQ(1, SIG3_getRegisterOk());
    struct {
        int (*get)(char*, int32_t*, uint16_t*);
        const char *name, *address;
        uint16_t port;
    } servers[] = {{SIG3GUI_getPrimaryOSB, "sb2.example", "10.1.0.7", 5060},
                   {SIG3GUI_getStandbyOSB, "", "0.0.0.0", 0},
                   {SIG3GUI_getFBRS, "", "10.1.0.9", 2000}};
    for (const auto& s : servers) {
        char name[GVCMP_SERVER_NAME_SIZE + 1] = "?";
        int32_t address = -1;
        uint16_t port = 1;
        s.get(name, &address, &port);
        char text[16];
        inet_ntop(AF_INET, &address, text, sizeof text);
        EXPECT_STREQ(name, s.name);
        EXPECT_STREQ(text, s.address);
        EXPECT_EQ(port, s.port);
    }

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

// The call script, played against a pipe and gui area of the test's own:
// each event gives the posts a gui would get and the call state after it.
TEST(Sigproc, PlaysOneCallOnTheBasicDeck) {
    ASSERT_EQ(init_shstruct(GGUIVAR_KEY, GGUIVAR_SIZE, GGUIVAR_KEY, 1, 0), 1);
    handset::cxx::UniqueFd gui(fifoCreate(GUI_MSG_PIPE, 0));
    ASSERT_GE(gui.get(), 0);
    testkit::Child sigproc(SIGPROC_PROGRAM, {"sigproc"});
    struct stat st;
    ASSERT_TRUE(testkit::waitUntil([&] { return stat(SK_QUEUE_PATH, &st) == 0; }));

    const std::string newon =
        "52 card=newonkeys&amp;abbrid=ABBR&amp;abbrdial=AbbrDial&amp;abbrevent=ABBRDIAL";
    auto number = [&](const std::string& n) -> std::vector<std::string> {
        return {
            "53 <card><window width=\"wide\"><title>Dial</title><item type=\"menu\" "
            "flags=\"x\" onpick=\"event=DIAL\">" +
                n + "</item></window></card>",
            newon};
    };
    auto call = [](const std::string& n) -> std::vector<std::string> {
        return {
            "53 <card><window width=\"wide\"><title>Call</title><icon "
            "id=\"icon_offhook.png\"/> " +
                n + "</window></card>",
            "52 card=dialingkeys"};
    };
    const std::vector<std::string> idle = {"52 card=idle", "52 event=BASIC_CANCEL"};
    struct Step {
        const char* event;
        int callState;
        std::vector<std::string> posts;
    };
    const Step steps[] = {
        {"SK_GUIREFRESH", 2, {}},  // idle: nothing of its own to show
        {"KEY_1", 2, number("1")},
        {"DIGIT2", 2, number("12")},
        {"KEY_DELETE", 2, number("1")},
        {"KEY_DELETE", 2, idle},
        {"KEY_ONHOOK", 2, {}},
        {"KEY_STAR", 2, number("*")},
        {"POUND", 2, number("*#")},
        {"TIMEOUT", 2, idle},
        {"KEY_1", 2, number("1")},
        {"DIGIT2", 2, number("12")},
        {"DIAL", 3, call("12")},
        {"DIGIT9", 3, call("129")},
        {"KEY_DELETE", 3, {}},  // no editing once dialled
        {"SK_GUIREFRESH", 3, call("129")},
        {"TIMEOUT", 2, idle},
        {"KEY_OFFHOOK", 3, call("")},
        {"DIGIT5", 3, call("5")},
        {"KEY_ONHOOK", 2, idle},
        {"KEY_3", 2, number("3")},
        {"KEY_OFFHOOK", 3, call("3")},
        {"DROP", 2, idle},
    };
    const int placedBefore = SIG3GUI_getCountFromCidList(1);
    for (const Step& s : steps) {
        SK_handleEvent(s.event, nullptr);
        for (const std::string& expected : s.posts)
            EXPECT_EQ(nextPost(gui.get()), expected) << s.event;
        // The state is set before the screen is posted.
        EXPECT_EQ(getCurrentCallState(), s.callState) << s.event;
    }
    EXPECT_EQ(nextPost(gui.get(), 200ms), "") << "nothing more";
    // Each call with a number went on the placed list.
    EXPECT_EQ(SIG3GUI_getCountFromCidList(1), placedBefore + 2);
    CidEntry newest{};
    SIG3GUI_getCidFromCidList(1, &newest, CID_NEWEST);
    EXPECT_STREQ(newest.number1, "3");
    EXPECT_EQ(sigproc.stop(), 0);
    rm_shstruct(GGUIVAR_KEY, GGUIVAR_SIZE, GGUIVAR_KEY, 1, 0);
}

}  // namespace
