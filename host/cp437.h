// How the terminal shows the PC's character set.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/cp437.h"

namespace host {

// The glyph the terminal shows for each character code: the video card's, but 00h and FFh,
// which draw an empty cell like 20h, are a plain space so that nothing invisible or unusual
// reaches the terminal.
inline constexpr std::array<char32_t, 256> kCp437Glyphs = [] {
  std::array<char32_t, 256> glyphs = text::kCp437Glyphs;
  glyphs[0x00] = U' ';
  glyphs[0xFF] = U' ';
  return glyphs;
}();

// The terminal's encoding, for code that writes to it.
using text::AppendUtf8;

// Character codes whose cell shows no foreground at all.
constexpr bool IsBlankGlyph(uint8_t ch) {
  return kCp437Glyphs[ch] == U' ';
}

// Text the program leaves on the normal screen, CP437 with CR LF line ends, as UTF-8 for the
// terminal: CR LF or a lone LF becomes "\r\n", a lone CR stays a carriage return, and every other
// code shows its glyph.
std::string Cp437TextToUtf8(std::string_view text);

}  // namespace host
