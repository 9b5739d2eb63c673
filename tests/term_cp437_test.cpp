/*
 * Checks the code page 437 glyph table and its UTF-8 form over all 256 codes, then the conversion
 * of whole texts to UTF-8 with CR LF line ends.
 */
#include <gtest/gtest.h>

#include <string>

#include "term/cp437.h"

namespace term {
namespace {

TEST(Cp437Test, BlanksShowAsSpace) {
  for (int ch : {0x00, 0x20, 0xFF}) {
    EXPECT_EQ(kCp437Glyphs[ch], U' ') << ch;
    EXPECT_TRUE(IsBlankGlyph(static_cast<uint8_t>(ch))) << ch;
  }
  EXPECT_FALSE(IsBlankGlyph(0xDB));
}

TEST(Cp437Test, NothingInvisibleReachesTheTerminal) {
  for (int ch = 0; ch < 256; ++ch) {
    const char32_t glyph = kCp437Glyphs[ch];
    EXPECT_GE(glyph, 0x20u) << "code " << ch;
    // 7Fh is DEL, 80h to 9Fh are the C1 controls and A0h is the no-break space.
    EXPECT_FALSE(glyph >= 0x7F && glyph <= 0xA0) << "code " << ch;
    if (!IsBlankGlyph(static_cast<uint8_t>(ch))) {
      EXPECT_EQ(glyph, text::kCp437Glyphs[ch]) << "code " << ch;
    }
  }
}

TEST(Cp437Test, TheCompileTimeUtf8TableEncodesEveryGlyph) {
  for (int ch = 0; ch < 256; ++ch) {
    std::string expected;
    AppendUtf8(expected, kCp437Glyphs[ch]);
    const Utf8Glyph& g = kCp437Utf8[ch];
    EXPECT_EQ(std::string(g.bytes.data(), g.size), expected) << "code " << ch;
  }
}

TEST(Cp437Test, LeftBehindTextBecomesUtf8WithCrLf) {
  struct Case {
    std::string in, out;
  };
  // An LF gains a CR unless one precedes it, and a lone CR stays. In the last case the length 4
  // keeps the leading NUL in the string.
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
}  // namespace term
