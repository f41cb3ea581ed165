// The push relay: webd hands each pushed request to gui on POSTMSG and waits
// for gui's answer on a pipe of its own.  The credentials of the push wait in
// the gui area only while gui may check them.
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "guimsg_internal.h"
#include "handset/cxx/fifo_make.h"
#include "handset/cxx/unique_fd.h"
#include "handset/fifo.h"
#include "handset/guimsg.h"
#include "handset/shmarea.h"
#include "shmarea_internal.h"

namespace {

using handset::cxx::UniqueFd;

constexpr size_t kCredentialField = 32;  // 31 characters and a zero
constexpr int64_t kAnswerWaitMs = 10000;
constexpr int kPollMs = 1;

int64_t monotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void sleepMs(int ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

std::atomic<handset::guimsg::NowMs> gNow{monotonicMs};
std::atomic<handset::guimsg::SleepMs> gSleep{sleepMs};

struct Record {
    EvqMsg* msg = nullptr;
    ~Record() { evqMsgFree(msg); }
};

void storeCredentials(const char* user, const char* password) {
    handset::LockedArea area(handset::kGuiArea);
    if (!area) return;
    for (auto [offset, text] : {std::pair{GGUI_PUSH_USER, user}, {GGUI_PUSH_PASSWORD, password}}) {
        char* field = reinterpret_cast<char*>(area.data() + offset);
        memset(field, 0, kCredentialField);
        if (text != nullptr) memcpy(field, text, strnlen(text, kCredentialField - 1));
    }
}

// No password stays in shared memory once its push is over.
void clearCredentials() {
    handset::LockedArea area(handset::kGuiArea);
    if (area) memset(area.data() + GGUI_PUSH_USER, 0, 2 * kCredentialField);
}

// The answer's text, bounded by its words.
size_t answerText(const EvqMsg* msg, const char*& text) {
    text = reinterpret_cast<const char*>(msg->data);
    return strnlen(text, static_cast<size_t>(msg->nwords) * 4);
}

// gui wrote the screenshot file: read it only from its one place, only as a
// regular file reached without links, then remove it.
int readScreenshot(const EvqMsg* msg, char* response) {
    const char* named;
    size_t len = answerText(msg, named);
    if (len != strlen(HTTP_SCREENSHOT_FILE) || memcmp(named, HTTP_SCREENSHOT_FILE, len) != 0)
        return HTTP_RESULT_NO_ANSWER;
    UniqueFd file(open(HTTP_SCREENSHOT_FILE, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (file.get() < 0 || fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return HTTP_RESULT_NO_ANSWER;
    size_t got = 0;
    while (response != nullptr && got < GUI_HTTP_RESPONSE_SIZE) {
        ssize_t n = read(file.get(), response + got, GUI_HTTP_RESPONSE_SIZE - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    unlink(HTTP_SCREENSHOT_FILE);
    return HTTP_RESULT_OK;
}

int relay(int message, const char* text, char* response) {
    // Only gui, which runs as root, answers: nobody else may write here.
    UniqueFd answers(handset::cxx::makeFifo(HTTP_RESP_PIPE, 0600));
    if (answers.get() < 0) return HTTP_RESULT_NO_ANSWER;
    const size_t len = strlen(text);
    int result = HTTP_RESULT_NO_ANSWER;
    // fifoNameSend copies whole words: the text goes in a zero-padded block.
    const size_t words = (len + 3) / 4;
    char* block = static_cast<char*>(calloc(words + 1, 4));
    bool sent = block != nullptr && words <= INT32_MAX;
    if (sent) {
        memcpy(block, text, len);
        sent = fifoNameSend(HTTP_POST_PIPE, message, static_cast<int>(words), block) == 0;
    }
    free(block);
    if (sent) {
        Record answer;
        const int64_t start = gNow.load()();
        for (;;) {
            if (fifoRead(answers.get(), &answer.msg, 0) == 0 && answer.msg != nullptr) break;
            if (gNow.load()() - start >= kAnswerWaitMs) break;
            gSleep.load()(kPollMs);
        }
        if (answer.msg != nullptr) {
            result = answer.msg->id;
            if (message == HTTP_POST_XML && response != nullptr) {
                const char* answerBody;
                size_t n = std::min(answerText(answer.msg, answerBody),
                                    static_cast<size_t>(GUI_HTTP_RESPONSE_SIZE - 1));
                memcpy(response, answerBody, n);
                response[n] = '\0';
            } else if (message == HTTP_POST_SCREENSHOT && result == HTTP_RESULT_OK) {
                result = readScreenshot(answer.msg, response);
            }
        }
    }
    answers.reset();
    fifoDelete(HTTP_RESP_PIPE);
    return result;
}

}  // namespace

namespace handset::guimsg {

void setRelayClockForTest(NowMs now, SleepMs sleep) {
    gNow = now != nullptr ? now : monotonicMs;
    gSleep = sleep != nullptr ? sleep : sleepMs;
}

}  // namespace handset::guimsg

extern "C" HANDSET_API int GUI_Handle_HTTP_Post(const char* body, const char* user,
                                                const char* password, char* response) {
    int message;
    const char* text;
    if (body != nullptr && strncasecmp(body, "XML=", 4) == 0) {
        message = HTTP_POST_XML;
        text = body + 4;
    } else if (body != nullptr && strcmp(body, "Screenshot") == 0) {
        message = HTTP_POST_SCREENSHOT;
        text = body;
    } else {
        return HTTP_RESULT_BAD_REQUEST;
    }
    syslog(LOG_INFO, "HTTP POST: msg=%d\n", message);
    storeCredentials(user, password);
    int result = relay(message, text, response);
    clearCredentials();
    syslog(LOG_INFO, "HTTP POST: ret=%d\n", result);
    return result;
}
