// How the terminal shows the PC's character set.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/cp437.h"

namespace term {

// The glyph the terminal shows for each character code: the video card's, but 00h and FFh,
// which draw an empty cell like 20h, are a plain space so that nothing invisible or unusual
// reaches the terminal.
inline constexpr std::array<char32_t, 256> kCp437Glyphs = [] {
  std::array<char32_t, 256> glyphs = text::kCp437Glyphs;
  glyphs[0x00] = U' ';
  glyphs[0xFF] = U' ';
  return glyphs;
}();

// A glyph's UTF-8 bytes, ready to copy into a frame.
struct Utf8Glyph {
  uint8_t size = 0;
  std::array<char, 3> bytes{};  // every glyph of the code page fits in three bytes
};

constexpr Utf8Glyph EncodeUtf8Glyph(char32_t cp) {
  Utf8Glyph g;
  if (cp < 0x80) {
    g.size = 1;
    g.bytes[0] = static_cast<char>(cp);
  } else if (cp < 0x800) {
    g.size = 2;
    g.bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
    g.bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    g.size = 3;
    g.bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
    g.bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    g.bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return g;
}

// The bytes the terminal gets for each character code, worked out at compile time.
inline constexpr std::array<Utf8Glyph, 256> kCp437Utf8 = [] {
  std::array<Utf8Glyph, 256> table{};
  for (std::size_t ch = 0; ch < table.size(); ++ch) table[ch] = EncodeUtf8Glyph(kCp437Glyphs[ch]);
  return table;
}();
static_assert(kCp437Utf8[0xDB].size == 3 && kCp437Utf8['A'].size == 1 &&
              kCp437Utf8[0x82].size == 2);

// The terminal's encoding, for code that writes to it.
using text::AppendUtf8;

// The byte a BBS caller's terminal gets for each character code: the code itself, but for the
// codes that such a terminal takes as controls (00h-1Fh, 7Fh: a TAB moves the cursor, an ESC
// starts a sequence) and FFh, which some take as telnet's IAC. Those cells show the nearest glyph
// the terminal draws safely, or a space.
inline constexpr std::array<uint8_t, 256> kBbsBytes = [] {
  std::array<uint8_t, 256> bytes{};
  for (std::size_t ch = 0; ch < bytes.size(); ++ch) bytes[ch] = static_cast<uint8_t>(ch);
  // clang-format off
  constexpr std::array<uint8_t, 32> kControls = {
      ' ',  'o',  'o',  '*',  0xFE, '*',  '*',  0xF9,  // 00h blank ☺ ☻ ♥ ♦ ♣ ♠ •
      0xDB, 'o',  0xDB, 0xE5, '+',  'd',  'd',  '*',   // 08h ◘ ○ ◙ ♂ ♀ ♪ ♫ ☼
      0xAF, 0xAE, '|',  '!',  'P',  'S',  0xDC, '|',   // 10h ► ◄ ↕ ‼ ¶ § ▬ ↨
      '^',  'v',  '>',  '<',  0xC0, '-',  '^',  'v',   // 18h ↑ ↓ → ← ∟ ↔ ▲ ▼
  };
  // clang-format on
  for (std::size_t ch = 0; ch < kControls.size(); ++ch) bytes[ch] = kControls[ch];
  bytes[0x7F] = '^';  // ⌂
  bytes[0xFF] = ' ';
  return bytes;
}();
static_assert(kBbsBytes[0xDB] == 0xDB && kBbsBytes[0x1B] == '<' && kBbsBytes[0x07] == 0xF9);

// Text the program leaves on the screen, CP437 with CR LF line ends, for a BBS caller: line ends
// as "\r\n", every other code as its byte in kBbsBytes.
std::string Cp437TextToBbs(std::string_view text);

// Character codes whose cell shows no foreground at all.
constexpr bool IsBlankGlyph(uint8_t ch) {
  return kCp437Glyphs[ch] == U' ';
}

// Text the program leaves on the normal screen, CP437 with CR LF line ends, as UTF-8 for the
// terminal: CR LF or a lone LF becomes "\r\n", a lone CR stays a carriage return, and every other
// code shows its glyph.
std::string Cp437TextToUtf8(std::string_view text);

}  // namespace term
