// The console font that the screen is drawn with, generated at build time from a PSF
// font: for each code page 437 character, 16 rows of 8 pixels, the leftmost pixel in bit 7.
#pragma once

#include <cstdint>

namespace pixels {

constexpr int kGlyphWidth = 8, kGlyphHeight = 16;

extern const uint8_t kScreenFont[256][16];

}  // namespace pixels
