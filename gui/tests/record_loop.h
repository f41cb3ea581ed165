// The GUI main loop's records handled in the test's own thread, in virtual
// time: a clock that jumps to every deadline a sleeper names, and a pump that
// handles what waits in the gui pipe as the loop's batches would.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "browser/request.h"
#include "containers/containers.h"
#include "handset/fifo.h"
#include "ui/clock.h"
#include "ui/mainloop.h"
#include "ui/shell.h"

class JumpClock final : public GuiClock {
  public:
    int64_t nowUs() override { return now_; }
    void sleepUntilUs(int64_t deadlineUs) override {
        if (deadlineUs > now_) now_ = deadlineUs;
    }
    void advance(int64_t us) { now_ += us; }

  private:
    std::atomic<int64_t> now_{1'000'000'000};
};

// At most `most` records: a test that waits for the loop to reach a state
// takes them one at a time, so that it stops right there.
inline void pumpGuiRecords(int most = 100) {
    for (int round = 0; round < most; ++round) {
        EvqMsg* msg = nullptr;
        if (fifoRead(guiFifo, &msg, 0) != 0 || msg == nullptr) return;
        handleRecord(msg);
        freeGuiRecord(msg);
    }
}

// A request as "href event | other pairs" (the others sorted), for tests
// that record what the request handlers are offered.
inline std::string describeRequest(List* request) {
    std::string text = std::string(dictText(request, "href")) + " " + dictText(request, "event");
    std::vector<std::string> others;
    for (ListNode* n = request->next; n != reinterpret_cast<ListNode*>(request); n = n->next) {
        const std::string key = static_cast<const char*>(n->key);
        if (key == "href" || key == "event") continue;
        others.push_back(key + "=" + static_cast<const char*>(n->value));
    }
    std::sort(others.begin(), others.end());
    if (!others.empty()) text += " |";
    for (const std::string& o : others) text += " " + o;
    return text;
}
