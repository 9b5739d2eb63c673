/*
 * Checks the code page 437 tables and conversions in both directions: code to glyph, Unicode back
 * to code, and text to UTF-8. The glyph table is compared with its reverse map, then both are held
 * against fixed examples, since a mistake shared by the two would pass a round trip.
 */
#include <gtest/gtest.h>

#include <string>

#include "host/cp437.h"

namespace host {
namespace {

// Decodes one well-formed UTF-8 sequence from the start of s.
char32_t DecodeUtf8(const std::string& s, std::size_t& length) {
  // Plain char may be signed, which would make lead bytes such as 0xC3 negative and pass them off
  // as ASCII.
  const auto b0 = static_cast<unsigned char>(s[0]);
  length = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  // The shift leaves the lead byte's payload bits, 0x1F for two bytes. For C3 A9 that gives 3,
  // then 3 << 6 | 0x29 = 0xE9.
  char32_t cp = length == 1 ? b0 : b0 & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) cp = cp << 6 | (static_cast<unsigned char>(s[i]) & 0x3F);
  return cp;
}

TEST(Cp437Test, EveryGlyphMapsBackToItsCode) {
  for (int ch = 1; ch < 255; ++ch) {
    // Codes 0, 0x20 and 0xFF share the space glyph, so they can't all map back and are tested
    // separately.
    if (ch == 0x20) continue;
    const char32_t glyph = kCp437Glyphs[ch];
    EXPECT_NE(glyph, U' ') << "code " << ch;
    EXPECT_GE(glyph, 0x21u) << "code " << ch << " is a control";
    EXPECT_FALSE(glyph >= 0x7F && glyph < 0xA0) << "code " << ch << " is a control";
    EXPECT_EQ(Cp437FromUnicode(glyph), ch) << "code " << ch;
  }
}

TEST(Cp437Test, BlanksShowAsSpace) {
  for (int ch : {0x00, 0x20, 0xFF}) {
    EXPECT_EQ(kCp437Glyphs[ch], U' ') << ch;
    EXPECT_TRUE(IsBlankGlyph(static_cast<uint8_t>(ch))) << ch;
  }
  EXPECT_FALSE(IsBlankGlyph(0xDB));
}

TEST(Cp437Test, KnownGlyphs) {
  struct Case {
    uint8_t code;
    char32_t glyph;
  };
  const Case cases[] = {
      {0x01, U'☺'}, {0x07, U'•'}, {0x0D, U'♪'}, {0x1B, U'←'}, {0x1F, U'▼'}, {0x41, U'A'},
      {0x7F, U'⌂'}, {0x82, U'é'}, {0x9E, U'₧'}, {0xB3, U'│'}, {0xC9, U'╔'}, {0xDB, U'█'},
      {0xE1, U'ß'}, {0xE6, U'µ'}, {0xF9, U'∙'}, {0xFA, U'·'}, {0xFE, U'■'},
  };
  for (const Case& c : cases) EXPECT_EQ(kCp437Glyphs[c.code], c.glyph) << int{c.code};
}

TEST(Cp437Test, ReverseMapOfOtherCharacters) {
  struct Case {
    char32_t code_point;
    std::optional<uint8_t> code;
  };
  // Lookalikes share a code, such as beta with sharp s at 0xE1. Control characters give no code,
  // although codes like 0x0A have glyphs.
  const Case cases[] = {
      {U' ', 0x20},         {U'~', 0x7E},         {U'\u00A0', 0xFF},    {U'\u03B2', 0xE1},
      {U'\u03BC', 0xE6},    {U'\u2126', 0xEA},    {U'€', std::nullopt}, {U'\u00E3', std::nullopt},
      {0x7F, std::nullopt}, {0x0A, std::nullopt}, {0x1B, std::nullopt}, {0x1F600, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cp437FromUnicode(c.code_point), c.code) << std::hex << uint32_t{c.code_point};
  }
}

TEST(Cp437Test, Utf8EncodingRoundTrips) {
  // U+07FF and U+0800 stand on either side of the step from two bytes to three.
  for (char32_t cp : {U'A', U'é', U'░', U'\u2302', U'\U0001F600', U'\u07FF', U'\u0800'}) {
    std::string s;
    AppendUtf8(s, cp);
    std::size_t length = 0;
    EXPECT_EQ(DecodeUtf8(s, length), cp);
    EXPECT_EQ(length, s.size());
  }
  std::string s;
  AppendUtf8(s, U'é');
  EXPECT_EQ(s, "\xC3\xA9");
}

TEST(Cp437Test, LeftBehindTextBecomesUtf8WithCrLf) {
  struct Case {
    std::string in, out;
  };
  // A bare LF gains a CR, while an existing CR LF and a lone CR stay. The last case passes its
  // length because it starts with a NUL.
  const Case cases[] = {
      {"", ""},
      {"Thanks\r\n", "Thanks\r\n"},
      {"a\nb\n", "a\r\nb\r\n"},
      {"caf\x82\r\n", "caf\xC3\xA9\r\n"},
      {"\xC9\xCD\xBB", "╔═╗"},
      {"^C\r\n", "^C\r\n"},
      {"over\rwrite", "over\rwrite"},
      {std::string("\x00\x07\x1B\xFF", 4), " •← "},
  };
  for (const Case& c : cases) EXPECT_EQ(Cp437TextToUtf8(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace host
