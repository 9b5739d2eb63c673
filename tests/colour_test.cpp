/*
 * Checks the colour helpers against tables of known answers: which colour mode and terminal traits
 * follow from environment values, and how palette colours are scaled, matched and reordered. The
 * environment is passed in as plain strings, so no test depends on the terminal it runs in. Each
 * loop uses EXPECT and prints its input, so one bad row does not hide the others.
 */
#include "vga/colour.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "term/terminal_traits.h"

namespace term {
namespace {

using vga::AnsiIndex;
using vga::Nearest256;
using vga::Scale6To8;
using vga::SelectColourMode;
using vga::Xterm256Colour;

// TERM has to be exactly "linux" for the console mode, which then outranks COLORTERM;
// "linux-16color" and "xterm-linux" do not count. Otherwise "truecolor" or "24bit" in COLORTERM,
// or a TERM known for it, gives 24-bit colour. Anything else, such as "yes" or two empty strings,
// falls back to 256 colours.
TEST(ColourTest, ModeFromEnvironment) {
  struct Case {
    const char* term;
    const char* colorterm;
    ColourMode mode;
  };
  const Case cases[] = {
      {"xterm-256color", "", ColourMode::kIndexed256},
      {"xterm-256color", "truecolor", ColourMode::kTrueColour},
      {"screen", "24bit", ColourMode::kTrueColour},
      {"xterm", "yes", ColourMode::kIndexed256},
      {"", "", ColourMode::kIndexed256},
      {"xterm-kitty", "", ColourMode::kTrueColour},
      {"wezterm", "", ColourMode::kTrueColour},
      {"alacritty", "", ColourMode::kTrueColour},
      {"foot", "", ColourMode::kTrueColour},
      {"xterm-direct", "", ColourMode::kTrueColour},
      {"contour", "", ColourMode::kTrueColour},
      {"st-direct", "", ColourMode::kTrueColour},
      {"linux", "", ColourMode::kLinuxConsole},
      {"linux", "truecolor", ColourMode::kLinuxConsole},
      {"linux-16color", "", ColourMode::kIndexed256},
      {"xterm-linux", "", ColourMode::kIndexed256},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SelectColourMode(c.term, c.colorterm), c.mode)
        << "TERM=" << c.term << " COLORTERM=" << c.colorterm;
  }
}

// Pins how the four variables outrank one another. A screen TERM with STY set and TMUX empty holds
// the mode at 256 colours, while TMUX lifts that limit even if STY is set too. STY alone is not
// enough: "xterm-direct" keeps 24-bit colour with it.
TEST(ColourTest, TerminalTraitsFromEnvironment) {
  struct Case {
    const char* term;
    const char* colorterm;
    const char* sty;
    const char* tmux;
    ColourMode mode;
    // The two flags vary independently of the mode: erase_in_colour is false just for a screen
    // TERM without TMUX, and "unknown" gets 24-bit colour although it is not addressable.
    bool erase_in_colour, addressable;
  };
  constexpr auto k24 = ColourMode::kTrueColour;
  constexpr auto k256 = ColourMode::kIndexed256;
  const Case cases[] = {
      {"xterm-256color", "truecolor", "", "", k24, true, true},
      {"xterm-256color", "", "", "", k256, true, true},
      // GNU screen drops 24-bit colour, whatever COLORTERM the outer terminal left behind.
      {"screen", "truecolor", "4711.pts-0.host", "", k256, false, true},
      {"screen.xterm-256color", "24bit", "4711.pts-0.host", "", k256, false, true},
      // Through SSH from inside screen STY stays behind: COLORTERM, if sent, is believed.
      {"screen-256color", "", "", "", k256, false, true},
      // tmux passes 24-bit colour on, inside screen too.
      {"tmux-256color", "truecolor", "", "/tmp/tmux-0/default,1,0", k24, true, true},
      {"screen-256color", "truecolor", "", "/tmp/tmux-0/default,1,0", k24, true, true},
      {"screen-256color", "truecolor", "4711.pts-0.host", "/tmp/tmux-0/default,1,0", k24, true,
       true},
      {"xterm-direct", "", "4711.pts-0.host", "", k24, true, true},
      {"linux", "truecolor", "", "", ColourMode::kLinuxConsole, true, true},
      // Terminals that cannot place the cursor.
      {"dumb", "", "", "", k256, true, false},
      {"dumb-emacs-ansi", "", "", "", k256, true, false},
      {"", "", "", "", k256, true, false},
      {"unknown", "truecolor", "", "", k24, true, false},
  };
  for (const Case& c : cases) {
    // STY comes before TMUX; both are plain strings here, so swapping them would still compile.
    const TerminalTraits t = SelectTerminalTraits(c.term, c.colorterm, c.sty, c.tmux);
    const std::string what = std::string("TERM=") + c.term + " COLORTERM=" + c.colorterm +
                             " STY=" + c.sty + " TMUX=" + c.tmux;
    EXPECT_EQ(t.mode, c.mode) << what;
    EXPECT_EQ(t.erase_in_colour, c.erase_in_colour) << what;
    EXPECT_EQ(t.addressable, c.addressable) << what;
  }
}

// The fixed pairs include both ends, since 63 must reach 255 and not 252, as a bare shift by two
// would give. 32 becomes 128 plus its top bits, 2, which makes 130.
TEST(ColourTest, SixBitComponentsScaleToFullRange) {
  struct Case {
    uint8_t six, eight;
  };
  for (const Case& c :
       {Case{0, 0}, Case{21, 85}, Case{42, 170}, Case{63, 255}, Case{1, 4}, Case{32, 130}}) {
    // The braces widen to int, as a uint8_t would be streamed as a character.
    EXPECT_EQ(Scale6To8(c.six), c.eight) << int{c.six};
  }
  // Rounded v*255/63 and the bit copy agree to within one step everywhere.
  for (int v = 0; v < 64; ++v) {
    // Adding 31, half of 63 rounded down, turns the integer division into rounding to nearest. For
    // 15 this gives 61 where the bit copy gives 60, hence the tolerance of one.
    const int exact = (v * 255 + 31) / 63;
    EXPECT_LE(std::abs(Scale6To8(static_cast<uint8_t>(v)) - exact), 1) << v;
  }
}

// Cube entries are 16 + 36r + 6g + b with steps 0 to 5 for the levels 0, 95, 135, 175, 215 and
// 255: brown takes steps 3, 1, 0, so 16 + 108 + 6 = 130. Greys may land on the ramp from 232 up,
// where entry n is 8 + 10(n - 232). No expected index is below 16, the range whose colours
// terminals let users change.
TEST(ColourTest, NearestOf256) {
  struct Case {
    Rgb8 colour;
    uint8_t index;
  };
  const Case cases[] = {
      {{0, 0, 0}, 16},         // black: the cube's corner
      {{255, 255, 255}, 231},  // white
      {{170, 0, 0}, 124},      // PC red (175,0,0)
      {{170, 85, 0}, 130},     // PC brown (175,95,0)
      {{0, 0, 170}, 19},       // PC blue (0,0,175)
      {{170, 170, 170}, 248},  // light grey: the grey ramp's 168 beats the cube's 175
      {{85, 85, 85}, 240},     // dark grey: ramp 88
      {{85, 85, 255}, 63},     // light blue (95,95,255)
      {{255, 255, 85}, 227},   // yellow (255,255,95)
      {{8, 8, 8}, 232},        // darkest ramp step
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Nearest256(c.colour), c.index)
        << int{c.colour.r} << "," << int{c.colour.g} << "," << int{c.colour.b};
  }
}

// Covers the ends of the cube (16 and 231) and of the grey ramp (232 and 255), where an offset
// slip would show. 196 is 16 + 36 * 5, full red alone, so it also catches swapped channels.
TEST(ColourTest, PaletteEntries) {
  struct Case {
    uint8_t index;
    Rgb8 colour;
  };
  for (const Case& c :
       {Case{16, {0, 0, 0}}, Case{17, {0, 0, 95}}, Case{196, {255, 0, 0}},
        Case{231, {255, 255, 255}}, Case{232, {8, 8, 8}}, Case{255, {238, 238, 238}}}) {
    EXPECT_EQ(Xterm256Colour(c.index), c.colour) << int{c.index};
  }
}

// Bits 0 and 2 trade places while bit 1 (green) and bit 3 (bright) stay: 6, binary 0110, becomes
// 0011, which is 3. Applying the swap twice gives the first number back, so the table serves both
// directions.
TEST(ColourTest, AnsiOrderSwapsRedAndBlue) {
  // PC: black blue green cyan red magenta brown grey, then the bright ones.
  const uint8_t expected[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  for (uint8_t c = 0; c < 16; ++c) EXPECT_EQ(AnsiIndex(c), expected[c]) << int{c};
}

}  // namespace
}  // namespace term
