// Shared set-up of the card tests: the staged default font, the markup
// buffer, a current session, and the card model emptied between tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "browser/session.h"
#include "cards/cardmodel.h"
#include "containers/containers.h"
#include "font/btfntdrv.h"
#include "libhandset.h"
#include "markup/btxml.h"
#include "phrase_area.h"

class CardTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(T2K_Init(), 0);
        ASSERT_EQ(FontLoadDefault(FONT_DEFAULT_PATH), 0);
    }

    void SetUp() override {
        buffer_.assign(MARKUP_TEXT_SIZE, '\0');
        markupText = buffer_.data();
        markupTextSize = buffer_.size();
        session_.params = DictNew();
        currentSession = &session_;
        T2K_SelectFont(0);
        // Phrases resolve through the gui area.
        ASSERT_TRUE(makePhraseArea({{"more", 610, ""}, {"Cancel", 5001, "Abbrechen"}}));
    }

    void TearDown() override {
        CardModelClear();
        ListFree(session_.params);
        currentSession = nullptr;
        markupText = nullptr;
        markupTextSize = 0;
        rm_shstruct(GGUIVAR_KEY, GGUIVAR_SIZE, GGUIVAR_KEY, 1, 0);
    }

    // Parses a card text as the browser does (state 2), with parameters.
    int show(const std::string& card, List* params = nullptr) {
        std::fill(buffer_.begin(), buffer_.end(), '\0');
        std::vector<char> text(card.begin(), card.end());
        text.push_back('\0');
        entityParams = params;
        const char* position = text.data();
        int result = BTXML_Parse(&position, 2);
        entityParams = nullptr;
        return result;
    }

    // The text lines of the main list (the lines used).
    static std::vector<std::string> lines() {
        std::vector<std::string> out;
        for (int i = 0; i < mainList.linesUsed; ++i) out.emplace_back(mainList.lines[i]);
        return out;
    }

    static std::string itemText(int index) { return DStrText(&mainList.items[index]->text); }

    AppSession session_{};

  private:
    std::vector<char> buffer_;
};

// The four bytes of a display code.
inline std::string code(int op, int a, int b) {
    return {char(0x80), char(op), char(a), char(b)};
}
