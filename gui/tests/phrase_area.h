// The gui shared area with a few phrase records in it, as gui fills it at
// start-up, so that phrase look-ups resolve.  Removed again by the caller
// with rm_shstruct(GGUIVAR_KEY, GGUIVAR_SIZE, GGUIVAR_KEY, 1, 0).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

#include "handset/phrases.h"
#include "handset/shmarea.h"

inline ::testing::AssertionResult makePhraseArea(std::initializer_list<PhraseRecord> records) {
    if (init_shstruct(GGUIVAR_KEY, GGUIVAR_SIZE, GGUIVAR_KEY, 1, 0) != 1)
        return ::testing::AssertionFailure() << "no gui area";
    void* area = nullptr;
    int semid = -1;
    if (getGGuiVarPoint(&area, &semid) != 0) return ::testing::AssertionFailure() << "not attached";
    std::memcpy(static_cast<char*>(area) + GGUI_PHRASES, records.begin(),
                records.size() * sizeof(PhraseRecord));
    releaseGGuiVarPoint(area, &semid);
    return ::testing::AssertionSuccess();
}
