/*
 * Holds screen::Uncrunch and screen::DrawTitle to what they leave in a Pc's text memory. Decoding
 * is checked by a table: one loop turns the spans of each case into a whole expected screen and
 * compares it with the drawn one, so a stray write fails as surely as a missing one. The title has
 * no expected picture; it is drawn over two fillings, and the cells that come out alike are held
 * to bounds and to sets of characters and attributes. Only the test of the starting attribute
 * draws twice on one Pc, because it looks for state kept between calls.
 */
#include "screen/uncrunch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "pc/pc.h"
#include "screen/images.h"

namespace {

constexpr uint8_t kUntouched = 0xEE;  // fills screen memory before a draw; no case writes it

// Cells a case expects: count cells of ch in attribute from a byte offset on, in row order.
struct Span {
  // offset counts bytes but count counts cells of two bytes, so {0, 256, ...} covers bytes 0 to
  // 511 and the next span starts at 512.
  int offset, count;
  uint8_t ch, attribute;
};

struct DecodeCase {
  const char* what;
  // A byte offset into screen memory; its column is also the one that code 24 returns to.
  uint16_t destination;
  std::vector<uint8_t> bytes;  // bytes past length are bait: they would show if read
  uint16_t length;
  std::vector<Span> expected;  // every other byte of screen memory stays kUntouched
};

// Columns and rows count from 1, so At(1, 1) is 0 and At(3, 2) is 2 * (80 + 2) = 164.
constexpr int At(int column, int row) {
  return pc::Pc::CellOffset(column, row);
}

// The first byte offset where two screens differ, or -1.
int FirstDifference(const std::array<uint8_t, pc::kTextBytes>& a,
                    const std::array<uint8_t, pc::kTextBytes>& b) {
  // Both arrays have one size, so reaching a's end means that nothing differed. An even result
  // points at a character, an odd one at an attribute.
  const auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin());
  return ia == a.end() ? -1 : static_cast<int>(ia - a.begin());
}

TEST(Uncrunch, DrawsExactlyTheExpectedCells) {
  // 0x14 then 0x0A gives background 4 and foreground A, 0x4A; 27 flips bit 7, turning 0x0A into
  // 0x8A. A run's count byte is one less than its cells, so 25, 19 from column 70 fills columns 70
  // to 80 and then 1 to 9 of the next row.
  const DecodeCase cases[] = {
      {"length 0 draws nothing", 0, {'A', 'B'}, 0, {}},
      {"the attribute starts at 00h", At(3, 2), {'A'}, 1, {{At(3, 2), 1, 'A', 0x00}}},
      {"characters advance one cell each",
       0,
       {0x0E, 'x', 'y'},
       3,
       {{0, 1, 'x', 0x0E}, {2, 1, 'y', 0x0E}}},
      {"a foreground code after a background code keeps the background",
       0,
       {0x14, 0x0A, 'x'},
       3,
       {{0, 1, 'x', 0x4A}}},
      {"a background code after a foreground code keeps the foreground",
       0,
       {0x0A, 0x17, 'x'},
       3,
       {{0, 1, 'x', 0x7A}}},
      {"colour codes keep the blink bit", 0, {27, 0x11, 0x03, 'x'}, 4, {{0, 1, 'x', 0x93}}},
      {"two blink toggles restore the attribute",
       0,
       {0x0A, 27, 'x', 27, 'y'},
       5,
       {{0, 1, 'x', 0x8A}, {2, 1, 'y', 0x0A}}},
      {"codes 28 to 31 do nothing", 0, {0x0C, 28, 29, 30, 31, 'q'}, 6, {{0, 1, 'q', 0x0C}}},
      {"space run of count 0 is one space",
       0,
       {0x0F, 25, 0, 'z'},
       4,
       {{0, 1, ' ', 0x0F}, {2, 1, 'z', 0x0F}}},
      {"space run of count 255 is 256 spaces",
       0,
       {0x0F, 25, 255, 'z'},
       4,
       {{0, 256, ' ', 0x0F}, {512, 1, 'z', 0x0F}}},
      {"char run of count 255 is 256 cells", 0, {0x02, 26, 255, 0xDB}, 4, {{0, 256, 0xDB, 0x02}}},
      {"char run writes a character below 32 as it is",
       0,
       {26, 2, 24, 26, 0, 0},
       6,
       {{0, 3, 24, 0x00}, {6, 1, 0, 0x00}}},
      {"next row returns to the destination's column",
       At(5, 3),
       {'a', 'b', 24, 'c', 24, 24, 'd'},
       7,
       {{At(5, 3), 1, 'a', 0},
        {At(6, 3), 1, 'b', 0},
        {At(5, 4), 1, 'c', 0},
        {At(5, 6), 1, 'd', 0}}},
      {"a run past the row's end goes on at column 1; next row still follows the row start",
       At(70, 1),
       {25, 19, 24, 'z'},
       4,
       {{At(70, 1), 20, ' ', 0}, {At(70, 2), 1, 'z', 0}}},
      {"a space run without its count ends decoding",
       0,
       {0x0F, 'a', 25, 9},
       3,
       {{0, 1, 'a', 0x0F}}},
      {"a char run without its character ends decoding", 0, {'a', 26, 3, 'x'}, 3, {{0, 1, 'a', 0}}},
      {"a char run without its count ends decoding", 0, {'a', 26, 3, 'x'}, 2, {{0, 1, 'a', 0}}},
      {"a run past the last cell stops there",
       At(78, 25),
       {26, 9, 'x', 24, 'y'},
       5,
       {{At(78, 25), 3, 'x', 0}}},
      {"a cell that only half fits is not written", pc::kTextBytes - 1, {'x'}, 1, {}},
      {"characters past the last cell are not written",
       At(80, 25),
       {'x', 'y', 'z'},
       3,
       {{At(80, 25), 1, 'x', 0}}},
      {"next row below the screen writes nothing",
       At(1, 25),
       {'a', 24, 'b'},
       3,
       {{At(1, 25), 1, 'a', 0}}},
      {"a destination past the screen writes nothing", 5000, {'x', 25, 10}, 3, {}},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::array<uint8_t, pc::kTextBytes> expected;
    // Several cases expect 00h bytes, which a zero-filled screen could not tell from cells never
    // written.
    expected.fill(kUntouched);
    for (const Span& s : c.expected)
      for (int i = 0; i < s.count; ++i) {
        expected[s.offset + 2 * i] = s.ch;
        expected[s.offset + 2 * i + 1] = s.attribute;
      }
    // Once with bait bytes past the length, once from a heap copy of exactly length bytes, so
    // a read past the end shows on the screen or to AddressSanitizer.
    const auto exact = std::make_unique<uint8_t[]>(c.length);
    std::copy_n(c.bytes.begin(), c.length, exact.get());
    for (const uint8_t* source : {c.bytes.data(), static_cast<const uint8_t*>(exact.get())}) {
      pc::Pc pc;
      pc.text.fill(kUntouched);
      pc.dac[0] = pc::Rgb{1, 2, 3};  // screen memory's neighbour must survive
      screen::Uncrunch(pc, source, c.destination, c.length);
      EXPECT_EQ(FirstDifference(pc.text, expected), -1);
      EXPECT_EQ(pc.dac[0], (pc::Rgb{1, 2, 3}));
    }
  }
}

// The first call ends with attribute CEh: 0x14 gives 40h, 0x0E makes it 4Eh and 27 sets the blink
// bit. A decoder that kept it would draw the b at offset 2, column 2, in CEh too.
TEST(Uncrunch, EveryCallStartsFromAttribute00) {
  pc::Pc pc;
  const uint8_t first[] = {0x14, 0x0E, 27, 'a'};
  const uint8_t second[] = {'b'};
  screen::Uncrunch(pc, first, 0, sizeof first);
  screen::Uncrunch(pc, second, 2, sizeof second);
  EXPECT_EQ(pc.Attr(1, 1), 0xCE);
  EXPECT_EQ(pc.Char(2, 1), 'b');
  EXPECT_EQ(pc.Attr(2, 1), 0x00);
}

TEST(DrawTitle, StaysInItsAreaWithItsCharactersAndAttributes) {
  // Two draws over different fillings: a cell is written where they agree.
  pc::Pc zeros, ones;
  // 00h and FFh cannot match, so a byte left unwritten differs between the two screens.
  zeros.text.fill(0x00);
  ones.text.fill(0xFF);
  screen::DrawTitle(zeros);
  screen::DrawTitle(ones);

  const std::set<uint8_t> characters = {' ', 0xB0, 0xB1, 0xB2, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF, 0xFE};
  const std::set<uint8_t> attributes = {0x01, 0x02, 0x09, 0x0A, 0x19, 0x2A, 0x10, 0x0F};
  // The bounds start inverted: the first visible cell sets all four, and with none the extents
  // below come out negative and fail.
  int top = pc::kRows, bottom = 0, left = pc::kColumns, right = 0;
  for (int row = 1; row <= pc::kRows; ++row)
    for (int column = 1; column <= pc::kColumns; ++column) {
      const uint8_t ch = zeros.Char(column, row), attribute = zeros.Attr(column, row);
      if (ch != ones.Char(column, row) || attribute != ones.Attr(column, row)) continue;
      SCOPED_TRACE("column " + std::to_string(column) + ", row " + std::to_string(row));
      EXPECT_TRUE(row >= 5 && row <= 20 && column >= 2 && column <= 79);
      EXPECT_TRUE(characters.count(ch)) << int{ch};
      EXPECT_TRUE(attributes.count(attribute)) << int{attribute};
      if (attribute == 0x0F) {
        EXPECT_EQ(ch, ' ');
      }
      // A space on black cannot be seen and does not count toward the logo's size; one in
      // attribute 10h shows its blue background and does.
      if (ch == ' ' && (attribute >> 4) == 0) continue;
      top = std::min(top, row), bottom = std::max(bottom, row);
      left = std::min(left, column), right = std::max(right, column);
    }
  // The logo fills most of its area.
  EXPECT_GE(bottom - top + 1, 14);
  EXPECT_GE(right - left + 1, 64);
}

}  // namespace
