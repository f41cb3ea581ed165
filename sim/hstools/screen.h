// The handset's screen: its frame buffer as the handset's own capture expands
// it, and that image as a PNG (hs-shot's file, the live view's frames).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace hstools {

inline constexpr int kScreenWidth = 176;
inline constexpr int kScreenHeight = 220;
inline constexpr size_t kFramebufferBytes = kScreenWidth * kScreenHeight * 2;

// A PNG (8-bit RGB) of a whole frame buffer of kFramebufferBytes; empty when
// libpng fails.
std::string screenPng(const uint8_t* framebuffer);

}  // namespace hstools
