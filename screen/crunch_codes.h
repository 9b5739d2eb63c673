// The codes of a crunched screen image, shared by the decoder and the build-time cruncher.
#pragma once

#include <cstdint>

// The codes of a crunched image. Every other byte below kFirstCharacter does nothing.
namespace screen::code {
constexpr uint8_t kForeground = 0;   // 0-15: foreground := code
constexpr uint8_t kBackground = 16;  // 16-23: background := code - 16
constexpr uint8_t kNextRow = 24;
constexpr uint8_t kSpaceRun = 25;  // count n: n + 1 spaces
constexpr uint8_t kCharRun = 26;   // count n, char ch: n + 1 cells of ch
constexpr uint8_t kBlinkToggle = 27;
constexpr uint8_t kFirstCharacter = 32;
}  // namespace screen::code
