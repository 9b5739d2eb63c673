// How the PC's colours reach a terminal: the DAC's 6-bit components scaled to 8 bits, then sent
// as they are, approximated in the xterm 256-colour palette, or loaded into the Linux console's
// own 16-entry palette.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "pc/pc.h"

namespace host {

enum class ColourMode : uint8_t {
  kTrueColour,    // SGR 38;2 / 48;2 with the exact 8-bit components
  kIndexed256,    // SGR 38;5 / 48;5 with the nearest colour of the cube or the grey ramp
  kLinuxConsole,  // SGR 30-37 / 40-47, bold for bright, the palette reprogrammed with ESC ] P
};

// A short name of the mode, for figures and messages.
std::string_view ColourModeName(ColourMode mode);

// Chooses the colour mode from the values of TERM and COLORTERM (empty when unset).
ColourMode SelectColourMode(std::string_view term, std::string_view colorterm);

// What the program needs to know of the terminal it runs on.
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

struct Rgb8 {
  uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb8&, const Rgb8&) = default;
};

// A 6-bit DAC component as 8 bits; the top bits repeat in the low ones so that 63 gives 255.
constexpr uint8_t Scale6To8(uint8_t v) {
  return static_cast<uint8_t>((v << 2) | (v >> 4));
}
constexpr Rgb8 ToRgb8(pc::Rgb c) {
  return {Scale6To8(c.r), Scale6To8(c.g), Scale6To8(c.b)};
}

// The colour the xterm 256-colour palette gives index 16 to 255 (the cube and the grey ramp).
Rgb8 Xterm256Colour(uint8_t index);

// The index from 16 to 255 nearest to c. Entries 0 to 15 are left out because users re-theme
// them. Distance is the "redmean" weighted RGB distance, which follows the eye better than plain
// Euclidean distance at little cost.
uint8_t Nearest256(Rgb8 c);

// The weighted distance Nearest256 minimises.
int ColourDistance(Rgb8 a, Rgb8 b);

// PC text colours number blue as bit 0 and red as bit 2; ANSI colours the other way round.
constexpr uint8_t AnsiIndex(uint8_t pc_colour) {
  return static_cast<uint8_t>((pc_colour & 0x0A) | ((pc_colour & 1) << 2) | ((pc_colour >> 2) & 1));
}

// The DAC entry that shows text colour c (0-15) on this PC.
constexpr Rgb8 TextColour(const pc::Pc& pc, int c) {
  return ToRgb8(pc.dac[pc::kAttributePalette[static_cast<std::size_t>(c)]]);
}

}  // namespace host
