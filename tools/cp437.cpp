/*
 * Converts between code page 437 bytes and Unicode; the string functions go through the
 * single-character pair, so both directions share its treatment of 00h.
 */
#include "tools/cp437.h"

#include "text/cp437.h"

namespace crunch {
namespace {

constexpr char32_t kNulGlyph = U'\u2400';

}  // namespace

char32_t Cp437ToUnicode(uint8_t ch) {
  return ch == 0 ? kNulGlyph : text::kCp437Glyphs[ch];
}

std::optional<uint8_t> UnicodeToCp437(char32_t glyph) {
  // Undoes the substitution in Cp437ToUnicode before the table is consulted, so 0 survives a round
  // trip.
  if (glyph == kNulGlyph) return uint8_t{0};
  // The glyphs alone and no look-alikes, so that a source has one way to write each code.
  const auto ch = text::Cp437FromUnicode(glyph);
  if (!ch || text::kCp437Glyphs[*ch] != glyph) return std::nullopt;
  return ch;
}

std::optional<std::vector<uint8_t>> DecodeGlyphs(std::string_view utf8) {
  std::vector<uint8_t> out;
  // One failure discards everything decoded so far; empty text gives an empty vector, not nullopt.
  while (!utf8.empty()) {
    const text::Utf8Char c = text::DecodeUtf8(utf8);
    if (c.status != text::Utf8Status::kOk) return std::nullopt;
    const auto ch = UnicodeToCp437(c.code_point);
    if (!ch) return std::nullopt;
    out.push_back(*ch);
    utf8.remove_prefix(c.length);
  }
  return out;
}

std::string EncodeGlyphs(const std::vector<uint8_t>& characters) {
  std::string out;
  for (uint8_t ch : characters) text::AppendUtf8(out, Cp437ToUnicode(ch));
  return out;
}

}  // namespace crunch
