// Golden images: a rendered screen (or part of one) compared with a reference
// PNG kept in gui/tests/golden/.  On a mismatch the test fails and writes the
// actual picture and a difference picture (differing pixels red, the rest
// dimmed) beside the build's other outputs, in golden-out/.
//
// After a reviewed change, `scripts/renew-golden` runs the golden tests with
// GOLDEN_RENEW=1, which writes the references instead of comparing.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace golden {

// Pixels are RGB565, rows top to bottom, `stride` pixels apart.
::testing::AssertionResult Matches(const std::string& name, const uint16_t* pixels, int width,
                                   int height, int stride);

}  // namespace golden

// The whole screen plane of the renderer.
#define EXPECT_SCREEN_GOLDEN(name)                                                             \
    EXPECT_TRUE(::golden::Matches(name, &renderPlanes[PLANE_SCREEN].pixels[0][0], kPlaneWidth, \
                                  kPlaneHeight, kPlaneWidth))
