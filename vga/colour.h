// The VGA's colours, as every presentation of the emulated PC needs them: the DAC's 6-bit
// components and their 8-bit form, the attribute controller's map from the 16 text colours to
// DAC entries, the palette mode 03h loads, the PC's order of the colour bits against ANSI's, and
// how a terminal's colours are chosen for them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vga {

// One DAC entry: the DAC holds 6-bit components, 0 to 63.
struct Rgb6 {
  uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb6&, const Rgb6&) = default;
};

struct Rgb8 {
  uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb8&, const Rgb8&) = default;
};

// A 6-bit DAC component as 8 bits; the top bits repeat in the low ones so that 63 gives 255.
constexpr uint8_t Scale6To8(uint8_t v) {
  return static_cast<uint8_t>((v << 2) | (v >> 4));
}
constexpr Rgb8 ToRgb8(Rgb6 c) {
  return {Scale6To8(c.r), Scale6To8(c.g), Scale6To8(c.b)};
}

// The attribute controller's standard map from the 16 text colours to DAC entries.
constexpr std::array<uint8_t, 16> kAttributePalette = {0,  1,  2,  3,  4,  5,  20, 7,
                                                       56, 57, 58, 59, 60, 61, 62, 63};

// The palette that mode 03h loads into the DAC: the 64-colour EGA palette, where bits 2, 1, 0
// give two thirds of red, green, blue and bits 5, 4, 3 one third. Entries above 63 repeat it.
constexpr Rgb6 StandardDacEntry(int index) {
  const int i = index & 63;
  auto component = [i](int high_bit, int low_bit) {
    return static_cast<uint8_t>(((i >> high_bit) & 1) * 42 + ((i >> low_bit) & 1) * 21);
  };
  return Rgb6{component(2, 5), component(1, 4), component(0, 3)};
}

// The 16 text colours as the standard palette shows them, in 8-bit components.
constexpr Rgb8 StandardTextColour(int c) {
  return ToRgb8(StandardDacEntry(kAttributePalette[static_cast<std::size_t>(c & 0x0F)]));
}

// PC text colours number blue as bit 0 and red as bit 2; ANSI colours the other way round.
constexpr uint8_t AnsiIndex(uint8_t pc_colour) {
  return static_cast<uint8_t>((pc_colour & 0x0A) | ((pc_colour & 1) << 2) | ((pc_colour >> 2) & 1));
}

// How a terminal is given colours.
enum class ColourMode : uint8_t {
  kTrueColour,    // SGR 38;2 / 48;2 with the exact 8-bit components
  kIndexed256,    // SGR 38;5 / 48;5 with the nearest colour of the cube or the grey ramp
  kLinuxConsole,  // SGR 30-37 / 40-47, bold for bright, the palette reprogrammed with ESC ] P
  // SGR 30-37 and 90-97 / 40-47 and 100-107, the terminal's 16 palette entries redefined to the
  // DAC's colours, exactly, in the terminal's own form (OSC 4 in xterm's kin).
  kPalette,
};

// Whether the mode draws with the terminal's 16 palette indexes in ANSI order and loads the
// colours behind them into its palette, as the PC's DAC does: a fade then changes entries, not
// cells.
constexpr bool DrawsWithPalette(ColourMode mode) {
  return mode == ColourMode::kLinuxConsole || mode == ColourMode::kPalette;
}

// A short name of the mode, for figures and messages.
std::string_view ColourModeName(ColourMode mode);

// Chooses the colour mode from the values of TERM and COLORTERM (empty when unset).
ColourMode SelectColourMode(std::string_view term, std::string_view colorterm);

// The colour the xterm 256-colour palette gives index 16 to 255 (the cube and the grey ramp).
Rgb8 Xterm256Colour(uint8_t index);

// The index from 16 to 255 nearest to c. Entries 0 to 15 are left out because users re-theme
// them. Distance is the "redmean" weighted RGB distance, which follows the eye better than plain
// Euclidean distance at little cost.
uint8_t Nearest256(Rgb8 c);

// The weighted distance Nearest256 minimises.
int ColourDistance(Rgb8 a, Rgb8 b);

}  // namespace vga
