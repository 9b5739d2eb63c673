// Pictures of the emulated screen as a VGA shows its text mode: 80 x 25 cells of 8 x 16 pixels,
// each glyph from the console font in the cell's foreground colour on its background colour,
// both as the DAC holds them now.
#pragma once

#include <cstdint>
#include <vector>

#include "pc/pc.h"
#include "vga/colour.h"

namespace pixels {

constexpr int kWidth = pc::kColumns * 8;  // 640
constexpr int kHeight = pc::kRows * 16;   // 400

using vga::Rgb8;

struct Image {
  int width = kWidth, height = kHeight;
  std::vector<Rgb8> pixels;  // row after row
  friend bool operator==(const Image&, const Image&) = default;
};

// The screen as the monitor shows it: blinking cells in their visible phase (bit 7 of an
// attribute blinks, it does not brighten the background), the cursor, when it is shown, in the
// lines of the cell that its shape names, in the cell's foreground colour.
Image Render(const pc::Pc& pc);

// The colour that text colour c (0-15) shows in now: the DAC entry that the attribute controller
// maps it to, its 6-bit components scaled to 8 bits.
Rgb8 TextColour(const pc::Pc& pc, int c);

}  // namespace pixels
