// The signalling stand-in as gui and linkmgr see it: the area exists with the
// state it was started with, key events and TSPEC answers are recorded, and
// calls are played on the basic deck's screens: dialled, placed from the
// lists and the services, the far end ringing, answering and hanging up, and
// incoming calls answered or missed, each on its list.
#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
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
    if (msg->id == CARD_MSG || msg->id == KEYBIND_MSG) {
        void* area = nullptr;
        int semid = -1;
        if (getGGuiVarPoint(&area, &semid) == 0) {
            text = static_cast<const char*>(area) +
                   (msg->id == CARD_MSG ? GGUI_CARD_TEXT : GGUI_KEYBIND_TEXT);
            releaseGGuiVarPoint(area, &semid);
        }
    }
    if (msg->id == STATUS_PROMPT_MSG) {  // "level/time-out text"
        StatusPromptMsg prompt{};
        std::memcpy(&prompt, msg->data, std::min(sizeof prompt, 4 * size_t(msg->nwords)));
        text = std::to_string(prompt.level) + "/" + std::to_string(prompt.timeout) + " " +
               std::string(prompt.text, strnlen(prompt.text, sizeof prompt.text));
    }
    std::string out = std::to_string(msg->id) + " " + text;
    evqMsgFree(msg);
    return out;
}

TEST(Sigproc, CreatesTheAreaAndRecordsEvents) {
    pid_t pid = fork();
    if (pid == 0) {
        execl(SIGPROC_PROGRAM, "sigproc", "--call-state", "4", "--registered", "0", "--primary",
              "sb2.example@10.1.0.7:5060", "--fbrs", "@10.1.0.9", "--line", "2001", "--label",
              "Front desk", static_cast<char*>(nullptr));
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

    char number[24] = "?", label[40] = "?";
    ASSERT_EQ(getPrimaryLineNumber(number, label), 0);
    EXPECT_STREQ(number, "2001");
    EXPECT_STREQ(label, "Front desk");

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

// What gui is shown of calls: the posts of each screen.
const std::string kNewon =
    "52 card=newonkeys&amp;abbrid=ABBR&amp;abbrdial=AbbrDial&amp;abbrevent=ABBRDIAL";
std::vector<std::string> numberScreen(const std::string& n) {
    return {
        "53 <card><window width=\"wide\"><title>Dial</title><item type=\"menu\" "
        "flags=\"x\" onpick=\"event=DIAL\">" +
            n + "</item></window></card>",
        kNewon};
}
std::vector<std::string> callScreen(const std::string& n, const char* timer = nullptr) {
    std::string card =
        "53 <card><window width=\"wide\"><title>Call</title><icon id=\"icon_offhook.png\"/> " + n;
    if (timer != nullptr)
        card += std::string("<br/><font fore=\"WHITE\"><calltimer value=\"") + timer +
                "\" callid=\"1\"/></font>";
    return {card + "</window></card>", "52 card=dialingkeys"};
}
std::vector<std::string> ringingScreen(const std::string& n, const std::string& name) {
    return {"63 1/0 Incoming call",
            "53 <card><window width=\"wide\"><title>Call</title><icon id=\"icon_onhook.png\"/> " +
                n + "<br/>" + name + "</window></card>",
            "54 <card><keybindings><item id=\"ANSWER\" onpick=\"event=ANSWER\">Answer</item>"
            "<item id=\"DROP\" onpick=\"event=DROP\">Ignore</item>"
            "<item id=\"KEY_OFFHOOK\" onpick=\"event=KEY_OFFHOOK\"/>"
            "<item id=\"KEY_ONHOOK\" onpick=\"null\"/></keybindings></card>"};
}
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
const std::vector<std::string> kIdle = {"52 card=idle", "52 event=BASIC_CANCEL"};
// The call's line taken off the prompt line, then idle.
const std::vector<std::string> kHungUp = std::vector<std::string>{"63 1/3 "} + kIdle;
const std::vector<std::string> kFarHungUp = std::vector<std::string>{"63 1/3 Call ended"} + kIdle;

// A gui pipe and gui area of the test's own, with sigproc beside them.
class SigprocCalls : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(init_shstruct(GGUIVAR_KEY, GGUIVAR_SIZE, GGUIVAR_KEY, 1, 0), 1);
        gui_ = handset::cxx::UniqueFd(fifoCreate(GUI_MSG_PIPE, 0));
        ASSERT_GE(gui_.get(), 0);
    }
    void TearDown() override {
        if (sigproc_) {
            EXPECT_EQ(sigproc_->stop(), 0);
        }
        rm_shstruct(GGUIVAR_KEY, GGUIVAR_SIZE, GGUIVAR_KEY, 1, 0);
    }
    void start(std::vector<std::string> args) {
        args.insert(args.begin(), "sigproc");
        sigproc_ = std::make_unique<testkit::Child>(SIGPROC_PROGRAM, args);
        struct stat st;
        ASSERT_TRUE(testkit::waitUntil([&] { return stat(SK_QUEUE_PATH, &st) == 0; }));
    }
    static void script(const std::string& line) {
        std::ofstream("/run/sigproc/script") << line << "\n";
    }

    // An event (a script line when it begins with "script "; nothing when
    // null: the far end's own time) and what it shows.
    struct Step {
        const char* event;
        const char* data;
        int callState;
        std::vector<std::string> posts;
    };
    void play(const std::vector<Step>& steps) {
        for (const Step& s : steps) {
            const std::string what = s.event != nullptr ? s.event : "(waiting)";
            if (s.event != nullptr && what.rfind("script ", 0) == 0)
                script(what.substr(7));
            else if (s.event != nullptr)
                SK_handleEvent(s.event, s.data);
            for (const std::string& expected : s.posts)
                EXPECT_EQ(nextPost(gui_.get(), 10s), expected) << what;
            // The state is set before the screen is posted.
            EXPECT_EQ(getCurrentCallState(), s.callState) << what;
        }
        EXPECT_EQ(nextPost(gui_.get(), 200ms), "") << "nothing more";
    }
    static std::string newest(int list) {
        CidEntry e{};
        SIG3GUI_getCidFromCidList(list, &e, CID_NEWEST);
        return std::string(e.name1) + "|" + e.number1;
    }

    handset::cxx::UniqueFd gui_;
    std::unique_ptr<testkit::Child> sigproc_;
};

// Dialling on the idle screen and off hook, with a far end that only a
// script line would make ring: the screens stay as they are.
TEST_F(SigprocCalls, DiallingOnTheBasicDeck) {
    start({"--ring-after", "0", "--answer-after", "0"});
    const std::vector<std::string> calling = {"63 1/0 Calling"};
    const int placedBefore = SIG3GUI_getCountFromCidList(1);
    play({
        {"SK_GUIREFRESH", nullptr, 2, {}},  // idle: nothing of its own to show
        {"SK_SKCHECKRESET", nullptr, 2, {}},
        {"KEY_1", nullptr, 2, numberScreen("1")},
        {"DIGIT2", nullptr, 2, numberScreen("12")},
        {"KEY_DELETE", nullptr, 2, numberScreen("1")},
        {"KEY_DELETE", nullptr, 2, kIdle},
        {"KEY_ONHOOK", nullptr, 2, {}},
        {"KEY_STAR", nullptr, 2, numberScreen("*")},
        {"POUND", nullptr, 2, numberScreen("*#")},
        {"TIMEOUT", nullptr, 2, kIdle},
        {"KEY_1", nullptr, 2, numberScreen("1")},
        {"DIGIT2", nullptr, 2, numberScreen("12")},
        {"DIAL", nullptr, 3, calling + callScreen("12")},
        {"DIGIT9", nullptr, 3, callScreen("129")},
        {"KEY_DELETE", nullptr, 3, {}},  // no editing once dialled
        {"SK_GUIREFRESH", nullptr, 3, callScreen("129")},
        {"SK_SKCHECKRESET", nullptr, 3, {"52 card=dialingkeys"}},
        {"AUTODIAL", "777", 3, {}},  // one call at a time
        {"TIMEOUT", nullptr, 2, kHungUp},
        // Off hook: the number is called 3 s after its last digit.
        {"KEY_OFFHOOK", nullptr, 3, std::vector<std::string>{"63 1/0 Dial tone"} + callScreen("")},
        {"DIGIT5", nullptr, 3, callScreen("5")},
        {nullptr, nullptr, 3, calling + callScreen("5")},
        {"KEY_ONHOOK", nullptr, 2, kHungUp},
        {"KEY_3", nullptr, 2, numberScreen("3")},
        {"KEY_OFFHOOK", nullptr, 3, calling + callScreen("3")},
        {"DROP", nullptr, 2, kHungUp},
    });
    // Each call with a number went on the placed list.
    EXPECT_EQ(SIG3GUI_getCountFromCidList(1), placedBefore + 3);
    EXPECT_EQ(newest(1), "|3");
}

// Calls placed from the services and the call log, the far end on its own
// time and by script lines, incoming calls answered and missed.
TEST_F(SigprocCalls, FarEndAndIncomingCallsFillTheLists) {
    start({"--ring-after", "1", "--answer-after", "1"});
    const int missedBefore = SIG3GUI_getCountFromCidList(0);
    play({
        // A directory's Dial: rings after a second, answered a second later.
        {"DIAL_EDITDIAL", "5551234", 3,
         std::vector<std::string>{"63 1/0 Calling"} + callScreen("5551234")},
        {nullptr, nullptr, 3, {"63 1/0 Ringing"}},
        {nullptr, nullptr, 3,
         std::vector<std::string>{"63 1/0 Connected"} + callScreen("5551234", "0:00")},
        {"script hangup", nullptr, 2, kFarHungUp},
        {"script incoming 4321 Ann Lee", nullptr, 4, ringingScreen("4321", "Ann Lee")},
        {"SK_SKCHECKRESET", nullptr, 4, {ringingScreen("4321", "Ann Lee")[2]}},
        {"KEY_OFFHOOK", nullptr, 3,
         std::vector<std::string>{"63 1/0 Connected"} + callScreen("4321", "0:00")},
        {"KEY_ONHOOK", nullptr, 2, kHungUp},
        {"script incoming 99", nullptr, 4, ringingScreen("99", "")},
        {"KEY_ONHOOK", nullptr, 4, {}},  // the ringer silenced: the call rings on
        {"script hangup", nullptr, 2, kFarHungUp},
        {"script incoming 98 <b>", nullptr, 4, ringingScreen("98", "b")},  // no markup
        {"DROP", nullptr, 2, kHungUp},
    });
    EXPECT_EQ(newest(1), "|5551234");
    EXPECT_EQ(newest(2), "Ann Lee|4321");
    EXPECT_EQ(newest(0), "b|98");
    EXPECT_EQ(SIG3GUI_getCountFromCidList(0), std::min(missedBefore + 2, 31));

    // The newest placed entry dialled from the call log; the far end is told
    // to answer before its time.
    const std::string entry = "PLACED_CID" + std::to_string(SIG3GUI_getCountFromCidList(1) - 1);
    play({
        {entry.c_str(), nullptr, 3,
         std::vector<std::string>{"63 1/0 Calling"} + callScreen("5551234")},
        {"script answer", nullptr, 3,
         std::vector<std::string>{"63 1/0 Connected"} + callScreen("5551234", "0:00")},
        {"script ring", nullptr, 3, {}},  // too late
        {"TIMEOUT", nullptr, 2, kHungUp},
        {"script hangup", nullptr, 2, {}},  // no call
        {"script incoming", nullptr, 2, {}},
    });
    for (const char* line : {"6 sigproc: script: ring: error: no call being placed",
                             "6 sigproc: script: hangup: error: no call",
                             "6 sigproc: script: incoming: error: incoming NUMBER [NAME]"})
        EXPECT_TRUE(testkit::waitForLogLine(line)) << line;
}

// hs-call hands a line to the stand-in and refuses one it would only answer
// in the log: an unknown command, or a call without a number by the
// stand-in's rule (the first word's digits, * and #).
TEST_F(SigprocCalls, HsCallRefusesWhatTheStandInWouldNot) {
    start({});
    auto hsCall = [](const std::string& args, std::string* printed) {
        std::string out;
        int status = -1;
        if (FILE* p = popen((std::string(HS_CALL_PROGRAM) + " " + args + " 2>&1").c_str(), "r")) {
            char buffer[256];
            while (fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
            status = pclose(p);
        }
        *printed = out;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    const struct {
        const char* args;  // as a shell reads them
        const char* printed;
    } refused[] = {
        {"dial 5551234",
         "hs-call: unknown command \"dial\" (incoming NUMBER [NAME], ring, answer, hangup)\n"},
        {"incoming", "hs-call: usage: hs-call incoming NUMBER [NAME]\n"},
        {"incoming ''",
         "hs-call: \"\" is no number (digits, * and #): hs-call incoming NUMBER [NAME]\n"},
        {"incoming abc",
         "hs-call: \"abc\" is no number (digits, * and #): hs-call incoming NUMBER [NAME]\n"},
        // The number is the first word: one after an empty word is a name.
        {"incoming '' 5551234",
         "hs-call: \"\" is no number (digits, * and #): hs-call incoming NUMBER [NAME]\n"},
    };
    std::string printed;
    for (const auto& c : refused) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(hsCall(c.args, &printed), 2);
        EXPECT_EQ(printed, c.printed);
    }
    // Other characters around the dial characters are dropped, not refused.
    EXPECT_EQ(hsCall("incoming '(77)' Bo", &printed), 0);
    EXPECT_EQ(printed, "");
    play({{nullptr, nullptr, 4, ringingScreen("77", "Bo")}});
}

}  // namespace
