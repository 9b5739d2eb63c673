// The decoder of crunched screen images: a byte stream of colour codes, row breaks, runs and
// characters that draws straight into the emulated PC's screen memory.
#pragma once

#include <cstdint>

#include "pc/pc.h"
#include "screen/crunch_codes.h"

namespace screen {

// Draws length bytes of a crunched image from source, starting at byte offset destination of
// screen memory, with the attribute starting at 00h. Reads no byte past length and writes no
// byte outside screen memory: decoding ends where a cell would not fit.
void Uncrunch(pc::Pc& pc, const uint8_t* source, uint16_t destination, uint16_t length);

// Draws the title logo at kImageOffset.
void DrawTitle(pc::Pc& pc);

}  // namespace screen
