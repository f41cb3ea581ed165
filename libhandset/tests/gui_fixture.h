// The gui's side of its channels for tests of the library's gui messages: the
// gui area (with the built-in phrases copied in, as gui does at start-up) and
// gui's pipe, read the way gui's main loop reads it.
#pragma once

#include <string.h>
#include <sys/shm.h>

#include <gtest/gtest.h>

#include <string>

#include "libhandset.h"
#include "testkit.h"

namespace testkit {

class GuiFixture : public ::testing::Test {
  public:
    // A record read from gui's pipe; an id of -1 when there was none.
    struct Received {
        int id = -1;
        std::string bytes;  // every payload byte
    };

  protected:
    void SetUp() override {
        ASSERT_TRUE(inSandbox());
        ASSERT_EQ(init_shstruct(GGUIVAR_KEY, GGUIVAR_SIZE, GGUIVAR_KEY, 1, 0), 1);
        void* addr = shmat(shmget(GGUIVAR_KEY, 0, 0), nullptr, 0);
        ASSERT_NE(addr, reinterpret_cast<void*>(-1));
        area_ = static_cast<unsigned char*>(addr);
        auto* records = reinterpret_cast<PhraseRecord*>(area_ + GGUI_PHRASES);
        for (const GuiPhrase* p = guiPhrases; p->id != 0; ++p, ++records) {
            strcpy(records->english, p->text);
            records->id = p->id;
        }
        pipe_ = fifoCreate(GUI_MSG_PIPE, 0);
        ASSERT_GE(pipe_, 0);
    }
    void TearDown() override {
        if (pipe_ >= 0) fifoClose(pipe_);
        fifoDelete(GUI_MSG_PIPE);
        removeArea();
    }
    void removeArea() {
        if (area_ == nullptr) return;
        shmdt(area_);
        area_ = nullptr;
        rm_shstruct(GGUIVAR_KEY, GGUIVAR_SIZE, GGUIVAR_KEY, 1, 0);
    }

    PhraseRecord* phrase(int id) {
        for (auto* r = reinterpret_cast<PhraseRecord*>(area_ + GGUI_PHRASES); r->id != 0; ++r)
            if (r->id == id) return r;
        return nullptr;
    }
    // Adds or changes a phrase record.
    void setPhrase(int id, const char* english, const char* translation) {
        PhraseRecord* r = phrase(id);
        if (r == nullptr) {
            r = reinterpret_cast<PhraseRecord*>(area_ + GGUI_PHRASES);
            while (r->id != 0) ++r;
            r->id = id;
        }
        snprintf(r->english, sizeof r->english, "%s", english);
        snprintf(r->translation, sizeof r->translation, "%s", translation);
    }
    std::string areaText(int offset) { return reinterpret_cast<const char*>(area_ + offset); }

    Received next() {
        EvqMsg* msg = nullptr;
        Received r;
        if (fifoRead(pipe_, &msg, 0) == 0 && msg != nullptr) {
            r.id = msg->id;
            r.bytes.assign(reinterpret_cast<const char*>(msg->data), msg->nwords * 4u);
        }
        evqMsgFree(msg);
        return r;
    }

    unsigned char* area_ = nullptr;
    int pipe_ = -1;
};

}  // namespace testkit
