/*
 * Picks a terminal's colour mode from its environment strings and maps 24-bit colours onto the
 * xterm 256-colour table. Nearest256 runs through the colours Xterm256Colour computes for 16 to
 * 255 and keeps the one with the smallest ColourDistance. The functions share no mutable state, so
 * the order of calls is free.
 */
#include "vga/colour.h"

#include <limits>

namespace vga {

std::string_view ColourModeName(ColourMode mode) {
  switch (mode) {
    case ColourMode::kTrueColour:
      return "24-bit";
    case ColourMode::kIndexed256:
      return "256";
    case ColourMode::kLinuxConsole:
      return "linux";
    case ColourMode::kPalette:
      return "palette";
  }
  return "?";
}

namespace {

// TERM values of terminals that take 24-bit colour without saying so in COLORTERM.
constexpr std::array<std::string_view, 12> kTrueColourTerms = {
    "xterm-kitty",   "wezterm",      "alacritty",     "alacritty-direct",
    "foot",          "foot-extra",   "foot-direct",   "contour",
    "xterm-ghostty", "xterm-direct", "iterm2-direct", "konsole-direct",
};

constexpr std::array<uint8_t, 6> kCubeLevels = {0, 95, 135, 175, 215, 255};

}  // namespace

ColourMode SelectColourMode(std::string_view term, std::string_view colorterm) {
  // The Linux console understands only its 16 colours, whatever COLORTERM a login carried over.
  if (term == "linux") return ColourMode::kLinuxConsole;
  if (colorterm == "truecolor" || colorterm == "24bit") return ColourMode::kTrueColour;
  for (std::string_view t : kTrueColourTerms) {
    if (term == t) return ColourMode::kTrueColour;
  }
  if (term.ends_with("-direct")) return ColourMode::kTrueColour;
  return ColourMode::kIndexed256;
}

Rgb8 Xterm256Colour(uint8_t index) {
  if (index >= 232) {
    const auto grey = static_cast<uint8_t>(8 + 10 * (index - 232));
    return {grey, grey, grey};
  }
  const int i = index < 16 ? 0 : index - 16;
  // The offset is a three-digit base-6 number, red first: index 208 gives 192, digits 5, 2, 0, so
  // 255, 135, 0.
  return {kCubeLevels[i / 36], kCubeLevels[(i / 6) % 6], kCubeLevels[i % 6]};
}

int ColourDistance(Rgb8 a, Rgb8 b) {
  const int mean_red = (a.r + b.r) / 2;
  const int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
  // Red's weight grows and blue's shrinks as the mean red rises, both between 2 and 3. No root is
  // taken, as comparing needs only the order.
  return (((512 + mean_red) * dr * dr) >> 8) + 4 * dg * dg + (((767 - mean_red) * db * db) >> 8);
}

uint8_t Nearest256(Rgb8 c) {
  uint8_t best = 16;
  int best_distance = std::numeric_limits<int>::max();
  // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
  for (int index = 16; index < 256; ++index) {
    const int d = ColourDistance(c, Xterm256Colour(static_cast<uint8_t>(index)));
    if (d < best_distance) {
      best_distance = d;
      best = static_cast<uint8_t>(index);
    }
  }
  return best;
}

}  // namespace vga
