/*
 * Exercises the gui push relay, GUI_Handle_HTTP_Post, against a fake gui. The fixture makes the
 * POST pipe. answerWith starts a thread that reads one request, records its id and text and the
 * push credentials then in the gui area, and replies on the answer pipe. A test must join
 * receiver_ before it reads seen_ or starts another receiver, since assigning over a joinable
 * std::thread calls std::terminate. The response buffer carries '#' guard bytes past
 * GUI_HTTP_RESPONSE_SIZE, and timeouts run on a virtual clock hooked into the relay.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "gui_fixture.h"
#include "guimsg_internal.h"
#include "libhandset.h"
#include "testkit.h"

namespace {

// gui's push receiver: takes one request from POSTMSG, notes what it saw
// (with the credentials in the gui area at that moment) and answers.
class Push : public testkit::GuiFixture {
  protected:
    // What the receiver recorded; id stays -1 when no request arrived within its wait.
    struct Seen {
        int id = -1;
        std::string text, user, password;
    };
    void SetUp() override {
        GuiFixture::SetUp();
        // The relay writes its requests to this pipe, and the receiver threads read them from
        // posts_.
        posts_ = fifoCreate(HTTP_POST_PIPE, 0);
        ASSERT_GE(posts_, 0);
        // The sixteen '#' bytes past GUI_HTTP_RESPONSE_SIZE must still be there after every push,
        // which shows nothing was written past the buffer.
        response_.assign(GUI_HTTP_RESPONSE_SIZE + 16, '#');
    }
    void TearDown() override {
        // Joined before posts_ is closed, because the receiver may still be reading from it.
        if (receiver_.joinable()) receiver_.join();
        fifoClose(posts_);
        fifoDelete(HTTP_POST_PIPE);
        GuiFixture::TearDown();
    }
    // Answers the next request with {result, text}.
    void answerWith(int result, std::string text) {
        // text is captured by value so the thread keeps its own copy after answerWith returns.
        receiver_ = std::thread([this, result, text] {
            EvqMsg* msg = nullptr;
            struct timeval wait {
                5, 0
            };
            // Waits at most five seconds; on timeout it returns without answering and leaves seen_
            // untouched.
            if (fifoTimedRead(posts_, &msg, 0, &wait) != 0) return;
            seen_.id = msg->id;
            seen_.text = reinterpret_cast<const char*>(msg->data);
            // Read while the relay is still waiting for the answer, so this is what gui sees
            // during the request.
            seen_.user = areaText(GGUI_PUSH_USER);
            seen_.password = areaText(GGUI_PUSH_PASSWORD);
            evqMsgFree(msg);
            // Sent as 4-byte words with at least one zero byte after the text: "<Response/>" is 11
            // bytes, so (11 + 4) / 4 * 4 = 12 bytes, three words; an empty text still sends one
            // zero word.
            std::vector<char> words((text.size() + 4) / 4 * 4, 0);
            memcpy(words.data(), text.data(), text.size());
            fifoNameSend(HTTP_RESP_PIPE, result, static_cast<int>(words.size() / 4), words.data());
        });
    }
    int push(const char* body) {
        return GUI_Handle_HTTP_Post(body, "admin", "s3cret", response_.data());
    }
    bool credentialsCleared() {
        for (int i = 0; i < 64; ++i)
            if (area_[GGUI_PUSH_USER + i] != 0) return false;
        return true;
    }

    int posts_ = -1;
    std::thread receiver_;
    Seen seen_;
    std::string response_;
};

TEST_F(Push, XmlObjectIsRelayedAndAnswered) {
    answerWith(0, "<Response/>");
    // The mixed-case prefix is accepted, and the user name is longer than the gui area keeps.
    EXPECT_EQ(GUI_Handle_HTTP_Post("xMl=<Obj/>", "a-user-name-longer-than-thirty-one-characters",
                                   "s3cret", response_.data()),
              0);
    receiver_.join();
    EXPECT_EQ(seen_.id, HTTP_POST_XML);
    EXPECT_EQ(seen_.text, "<Obj/>");
    // Only the first 31 characters of the user name reach gui.
    EXPECT_EQ(seen_.user, "a-user-name-longer-than-thirty-");
    EXPECT_EQ(seen_.password, "s3cret");
    EXPECT_STREQ(response_.c_str(), "<Response/>");
    EXPECT_TRUE(credentialsCleared());
    // The answer pipe no longer exists once the call returns.
    EXPECT_NE(access(HTTP_RESP_PIPE, F_OK), 0);
    EXPECT_TRUE(testkit::waitForLogLine("6 " + std::string(program_invocation_short_name) +
                                        ": HTTP POST: msg=0"));
    EXPECT_TRUE(testkit::waitForLogContaining("HTTP POST: ret=0"));
}

TEST_F(Push, ResultsOtherThanSuccessPassThrough) {
    answerWith(HTTP_RESULT_NOT_AUTHORISED, "");
    EXPECT_EQ(push("XML=<Obj/>"), HTTP_RESULT_NOT_AUTHORISED);
    EXPECT_TRUE(credentialsCleared());
}

TEST_F(Push, BodiesThatAreNeitherObjectNorScreenshot) {
    // Only an exact "Screenshot" counts, so a change of case or a trailing space is refused, and
    // "XM=" is not the object prefix.
    for (const char* body : {"screenshot", "Screenshot ", "XM=", ""}) {
        SCOPED_TRACE(body);
        EXPECT_EQ(push(body), HTTP_RESULT_BAD_REQUEST);
    }
    EXPECT_EQ(push(nullptr), HTTP_RESULT_BAD_REQUEST);
    EvqMsg* msg = nullptr;
    EXPECT_EQ(fifoRead(posts_, &msg, 0), -8);  // nothing reached gui
}

// The answer pipe takes gui's answer only: another local user cannot open
// it to answer first (it is made so, not narrowed afterwards).
TEST_F(Push, NobodyButGuiWritesTheAnswerPipe) {
    int forged = -1;
    mode_t mode = 0;
    receiver_ = std::thread([&] {
        EvqMsg* msg = nullptr;
        struct timeval wait {
            5, 0
        };
        if (fifoTimedRead(posts_, &msg, 0, &wait) != 0) return;
        evqMsgFree(msg);
        const pid_t child = fork();
        if (child == 0) {
            // Exit codes: 2 if the identity change fails, 1 when open is refused with EACCES, 0
            // when the pipe opens, 3 on any other error.
            if (setgid(1000) != 0 || setuid(1000) != 0) _exit(2);
            // O_NONBLOCK keeps the open from waiting for a reader of the FIFO.
            const int fd = open(HTTP_RESP_PIPE, O_WRONLY | O_NONBLOCK);
            _exit(fd >= 0 ? 0 : errno == EACCES ? 1 : 3);
        }
        int status = 0;
        waitpid(child, &status, 0);
        forged = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        struct stat st {};
        // Keeps the set-id and sticky bits as well as the permissions, so 0600 also shows none of
        // them is set.
        if (stat(HTTP_RESP_PIPE, &st) == 0) mode = st.st_mode & 07777;
        const char answer[12] = "<Response/>";
        // Three words cover the 11 characters and their terminator.
        fifoNameSend(HTTP_RESP_PIPE, 0, 3, answer);
    });
    EXPECT_EQ(push("XML=<Obj/>"), 0);
    receiver_.join();
    EXPECT_EQ(forged, 1);  // refused: EACCES
    EXPECT_EQ(mode, 0600u);
    EXPECT_STREQ(response_.c_str(), "<Response/>");
}

TEST_F(Push, LongAnswersAreCutToTheBuffer) {
    answerWith(0, std::string(GUI_HTTP_RESPONSE_SIZE + 100, 'x'));
    EXPECT_EQ(push("XML=<Obj/>"), 0);
    // One byte of the buffer is left for the terminator.
    EXPECT_EQ(strlen(response_.c_str()), size_t{GUI_HTTP_RESPONSE_SIZE - 1});
    EXPECT_EQ(response_.substr(GUI_HTTP_RESPONSE_SIZE), std::string(16, '#'));
}

TEST_F(Push, ScreenshotIsReadFromItsFileOnly) {
    std::string image(GUI_HTTP_RESPONSE_SIZE + 10, 'B');
    // The leading 'X' lets the last check see that the later, refused pushes left the buffer
    // alone.
    image[0] = 'X';
    {
        int fd = open(HTTP_SCREENSHOT_FILE, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_EQ(write(fd, image.data(), image.size()), static_cast<ssize_t>(image.size()));
        close(fd);
    }
    answerWith(0, HTTP_SCREENSHOT_FILE);
    EXPECT_EQ(push("Screenshot"), 0);
    receiver_.join();
    EXPECT_EQ(seen_.id, HTTP_POST_SCREENSHOT);
    EXPECT_EQ(seen_.text, "Screenshot");
    // The image fills the whole buffer, with no byte kept for a terminator.
    EXPECT_EQ(response_.substr(0, GUI_HTTP_RESPONSE_SIZE), image.substr(0, GUI_HTTP_RESPONSE_SIZE));
    EXPECT_EQ(response_.substr(GUI_HTTP_RESPONSE_SIZE), std::string(16, '#'));
    EXPECT_NE(access(HTTP_SCREENSHOT_FILE, F_OK), 0);  // removed once read

    // Another path named by the answer, or a link at the file's place.
    const std::string secret = "/var/tmp/secret";
    ASSERT_EQ(close(open(secret.c_str(), O_WRONLY | O_CREAT, 0600)), 0);
    // An answer naming any path other than the screenshot file is refused.
    answerWith(0, secret);
    EXPECT_EQ(push("Screenshot"), HTTP_RESULT_NO_ANSWER);
    receiver_.join();
    // A symbolic link at the screenshot path is refused too, and the file it points to is not
    // removed.
    ASSERT_EQ(symlink(secret.c_str(), HTTP_SCREENSHOT_FILE), 0);
    answerWith(0, HTTP_SCREENSHOT_FILE);
    EXPECT_EQ(push("Screenshot"), HTTP_RESULT_NO_ANSWER);
    receiver_.join();
    EXPECT_EQ(access(secret.c_str(), F_OK), 0);
    EXPECT_EQ(response_[0], 'X');  // the buffer is as the first screenshot left it
}

// Virtual clock: virtualSleep adds 100 times the requested milliseconds and never sleeps, so the
// ten-second wait passes at once.
std::atomic<int64_t> gVirtualMs{0};
int64_t virtualNow() {
    return gVirtualMs.load();
}
void virtualSleep(int ms) {
    gVirtualMs += ms * 100;
}

TEST_F(Push, NoAnswerWithinTenSeconds) {
    handset::guimsg::setRelayClockForTest(virtualNow, virtualSleep);
    EXPECT_EQ(push("XML=<Obj/>"), HTTP_RESULT_NO_ANSWER);
    // The relay gives up once its clock reaches ten seconds, overshooting by less than 200 ms.
    EXPECT_GE(gVirtualMs.load(), 10000);
    EXPECT_LT(gVirtualMs.load(), 10200);
    EXPECT_TRUE(credentialsCleared());
    EXPECT_NE(access(HTTP_RESP_PIPE, F_OK), 0);
    EXPECT_TRUE(testkit::waitForLogContaining("HTTP POST: ret=7"));

    // gui not running at all.
    fifoDelete(HTTP_POST_PIPE);
    // With no POST pipe the request cannot be sent; the result and the cleared credentials match
    // the timeout case.
    EXPECT_EQ(push("XML=<Obj/>"), HTTP_RESULT_NO_ANSWER);
    EXPECT_TRUE(credentialsCleared());
    handset::guimsg::setRelayClockForTest(nullptr, nullptr);
}

}  // namespace
