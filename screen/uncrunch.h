// The decoder of crunched screen images: a byte stream of colour codes, row breaks, runs and
// characters that draws straight into the emulated PC's screen memory.
#pragma once

#include <cstdint>

#include "pc/pc.h"

namespace screen {

// The codes of a crunched image. Every other byte below kFirstCharacter does nothing.
namespace code {
constexpr uint8_t kForeground = 0;   // 0-15: foreground := code
constexpr uint8_t kBackground = 16;  // 16-23: background := code - 16
constexpr uint8_t kNextRow = 24;
constexpr uint8_t kSpaceRun = 25;    // count n: n + 1 spaces
constexpr uint8_t kCharRun = 26;     // count n, char ch: n + 1 cells of ch
constexpr uint8_t kBlinkToggle = 27;
constexpr uint8_t kFirstCharacter = 32;
}  // namespace code

// Draws length bytes of a crunched image from source, starting at byte offset destination of
// screen memory, with the attribute starting at 00h. Reads no byte past length and writes no
// byte outside screen memory: decoding ends where a cell would not fit.
void Uncrunch(pc::Pc& pc, const uint8_t* source, uint16_t destination, uint16_t length);

// Draws the title logo at kImageOffset.
void DrawTitle(pc::Pc& pc);

}  // namespace screen
