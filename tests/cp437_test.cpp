/*
 * Checks the code page table and the UTF-8 conversions around it in both directions: code to
 * glyph, code point to code, and whole UTF-8 strings to code page bytes. The decoder reads one
 * character from the front of its input and returns a status and a length, and a caller walks
 * through a string by that length, so the tests fix the length for broken input too. Known glyphs
 * are written out by hand because a round trip alone would not notice two swapped entries.
 */
#include "text/cp437.h"

#include <gtest/gtest.h>

#include <string>

namespace text {
namespace {

// The loop starts at 1 because U+0000 has no code on the way back.
TEST(Cp437Test, EveryGlyphMapsBackToItsCode) {
  for (int ch = 1; ch < 256; ++ch) {
    const char32_t glyph = kCp437Glyphs[ch];
    EXPECT_EQ(Cp437FromUnicode(glyph), ch) << "code " << ch;
    // These two are the blanks, the space and the no-break space, and would fail the checks below.
    if (ch == 0x20 || ch == 0xFF) continue;
    EXPECT_NE(glyph, U' ') << "code " << ch;
    EXPECT_GE(glyph, 0x21u) << "code " << ch << " is a control";
    EXPECT_FALSE(glyph >= 0x7F && glyph <= 0xA0) << "code " << ch << " is a control or blank";
  }
}

TEST(Cp437Test, KnownGlyphs) {
  struct Case {
    uint8_t code;
    char32_t glyph;
  };
  const Case cases[] = {
      {0x00, U'\0'}, {0x01, U'☺'}, {0x07, U'•'}, {0x0D, U'♪'}, {0x1B, U'←'},
      {0x1F, U'▼'},  {0x20, U' '}, {0x41, U'A'}, {0x7F, U'⌂'}, {0x82, U'é'},
      {0x9E, U'₧'},  {0xB3, U'│'}, {0xC9, U'╔'}, {0xDB, U'█'}, {0xE1, U'ß'},
      {0xE6, U'µ'},  {0xF9, U'∙'}, {0xFA, U'·'}, {0xFE, U'■'}, {0xFF, U'\u00A0'},
  };
  for (const Case& c : cases) EXPECT_EQ(kCp437Glyphs[c.code], c.glyph) << int{c.code};
}

// Some characters outside the table share the code of a look-alike: Greek beta gives the sharp s,
// 0xE1, and Greek mu the micro sign, 0xE6. Control characters give nothing, although their numbers
// are codes with glyphs: 0x7F as a code is the house, but U+007F is a control.
TEST(Cp437Test, ReverseMapOfOtherCharacters) {
  struct Case {
    char32_t code_point;
    std::optional<uint8_t> code;
  };
  const Case cases[] = {
      {U' ', 0x20},         {U'~', 0x7E},         {U'\u00A0', 0xFF},    {U'\u03B2', 0xE1},
      {U'\u03BC', 0xE6},    {U'\u2126', 0xEA},    {U'€', std::nullopt}, {U'\u00E3', std::nullopt},
      {0x7F, std::nullopt}, {0x0A, std::nullopt}, {0x1B, std::nullopt}, {0x1F600, std::nullopt},
      {0x00, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cp437FromUnicode(c.code_point), c.code) << std::hex << uint32_t{c.code_point};
  }
}

TEST(Cp437Test, Utf8EncodingRoundTrips) {
  // The list holds both sides of each change in length: U+007F and U+0080 for one and two bytes,
  // U+07FF and U+0800 for two and three, U+FFFF and U+10000 for three and four.
  for (char32_t cp : {U'\0', U'A', U'\u007F', U'\u0080', U'é', U'\u07FF', U'\u0800', U'░',
                      U'\u2302', U'\uFFFF', U'\U00010000', U'\U0001F600', U'\U0010FFFF'}) {
    std::string s;
    AppendUtf8(s, cp);
    EXPECT_EQ(s.size(), Utf8Length(cp)) << std::hex << uint32_t{cp};
    EXPECT_EQ(DecodeUtf8(s), (Utf8Char{Utf8Status::kOk, cp, s.size()})) << std::hex << uint32_t{cp};
  }
  // Appending must keep what is there: 2, 3 and 4 bytes add up to 9.
  std::string s;
  AppendUtf8(s, U'é');
  AppendUtf8(s, U'░');
  AppendUtf8(s, U'\U0001F600');
  EXPECT_EQ(s, "\xC3\xA9\xE2\x96\x91\xF0\x9F\x98\x80");
}

// What the decoder reads from the start of its input, and how far a caller skips on failure.
TEST(Cp437Test, Utf8DecoderOnBrokenInput) {
  constexpr auto kOk = Utf8Status::kOk, kIncomplete = Utf8Status::kIncomplete,
                 kInvalid = Utf8Status::kInvalid;
  struct Case {
    const char* what;
    std::string in;
    Utf8Char out;
  };
  // Incomplete means that more bytes could still make a character; invalid means that none could.
  // The length of a failure covers the bytes that were still a possible start: E2 96 'z' skips 2
  // and leaves the 'z' to be read next, while E0 80 AF skips 1, since 80 cannot follow E0.
  const Case cases[] = {
      {"nothing", "", {kIncomplete, 0, 0}},
      {"one character of two", "Az", {kOk, U'A', 1}},
      {"NUL", std::string(1, '\0'), {kOk, 0, 1}},
      {"two-byte start", "\xC3", {kIncomplete, 0, 1}},
      {"three-byte start", "\xE2\x96", {kIncomplete, 0, 2}},
      {"four-byte start", "\xF0\x9F\x98", {kIncomplete, 0, 3}},
      {"stray continuation", "\x80z", {kInvalid, 0, 1}},
      {"never a lead byte", "\xFF", {kInvalid, 0, 1}},
      {"past the four-byte leads", "\xF5\x80\x80\x80", {kInvalid, 0, 1}},
      {"overlong, two bytes", "\xC0\xAF", {kInvalid, 0, 1}},
      {"overlong, C1h", "\xC1\xBF", {kInvalid, 0, 1}},
      {"overlong, three bytes", "\xE0\x80\xAF", {kInvalid, 0, 1}},
      {"overlong, four bytes", "\xF0\x8F\xBF\xBF", {kInvalid, 0, 1}},
      {"surrogate", "\xED\xA0\x80", {kInvalid, 0, 1}},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", {kInvalid, 0, 1}},
      {"cut short by ASCII", "\xC3z", {kInvalid, 0, 1}},
      {"cut short after two", "\xE2\x96z", {kInvalid, 0, 2}},
      {"cut short after three", "\xF0\x9F\x98z", {kInvalid, 0, 3}},
      {"cut short by a lead byte", "\xC3\xC3\xA9", {kInvalid, 0, 1}},
      {"lowest three-byte", "\xE0\xA0\x80", {kOk, 0x800, 3}},
      {"below the surrogates", "\xED\x9F\xBF", {kOk, 0xD7FF, 3}},
      {"above the surrogates", "\xEE\x80\x80", {kOk, 0xE000, 3}},
      {"lowest four-byte", "\xF0\x90\x80\x80", {kOk, 0x10000, 4}},
      {"highest", "\xF4\x8F\xBF\xBF", {kOk, 0x10FFFF, 4}},
  };
  for (const Case& c : cases) {
    const Utf8Char got = DecodeUtf8(c.in);
    EXPECT_EQ(got.status, c.out.status) << c.what;
    EXPECT_EQ(got.length, c.out.length) << c.what;
    // The code point means something only after a success, so failures are compared by status and
    // length.
    if (c.out.status == kOk) {
      EXPECT_EQ(got.code_point, c.out.code_point) << c.what;
    }
  }
}

// Settings given in UTF-8 are shown as the code page's letters; what it lacks becomes "?".
TEST(Cp437FromUtf8, TakesEachCharacterToItsCode) {
  // Each failed piece becomes one "?", and the text after it is kept. The literal with \xFF is
  // split because 'b' is a hex digit and would join the escape.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"apply \"1.0\"; #1 \\", "apply \"1.0\"; #1 \\"},
      {"caf\xC3\xA9 \xE2\x96\x91", "caf\x82 \xB0"},  // é and the light shade
      {"5 \xE2\x82\xAC", "5 ?"},                     // the euro sign is not in the code page
      {"a\xFF"
       "b",
       "a?b"},                // a byte that is not UTF-8
      {"cut \xC3", "cut ?"},  // a character cut short at the end
      {"\xCE\xB2", "\xE1"},   // Greek beta as the sharp s
  };
  for (const auto& [utf8, cp437] : cases) EXPECT_EQ(Cp437FromUtf8(utf8), cp437) << utf8;
}

}  // namespace
}  // namespace text
