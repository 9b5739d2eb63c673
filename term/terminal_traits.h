// What the program needs to know of the terminal it runs on, and the colours it shows the PC's
// text colours in: the DAC's 6-bit components scaled to 8 bits, then sent as they are,
// approximated in the xterm 256-colour palette, or loaded into the Linux console's own
// 16-entry palette.
#pragma once

#include <cstddef>
#include <string_view>

#include "pc/pc.h"
#include "vga/colour.h"

namespace term {

using vga::ColourMode;
using vga::Rgb8;

struct TerminalTraits {
  ColourMode mode = ColourMode::kIndexed256;
  // Erases fill with the current background colour: xterm and its kin, tmux and the Linux
  // console do; GNU screen, by default, fills with the terminal's own colours.
  bool erase_in_colour = true;
  // The terminal can place the cursor anywhere; a dumb one only prints line after line.
  bool addressable = true;
};

// The traits from the environment's TERM, COLORTERM, STY (set inside GNU screen) and TMUX
// (set inside tmux), empty when unset. Inside GNU screen COLORTERM is the outer terminal's,
// inherited: screen itself drops 24-bit colour, so only TERM counts there.
TerminalTraits SelectTerminalTraits(std::string_view term, std::string_view colorterm,
                                    std::string_view sty, std::string_view tmux);

// The DAC entry that shows text colour c (0-15) on this PC.
constexpr Rgb8 TextColour(const pc::Pc& pc, int c) {
  return vga::ToRgb8(pc.dac[vga::kAttributePalette[static_cast<std::size_t>(c)]]);
}

}  // namespace term
