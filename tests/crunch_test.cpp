/*
 * Checks the compressor that turns a picture of character cells into a stream of screen codes, and
 * the stored images built with it. A stream is judged by what the screen's decoder draws from it:
 * that result is compared cell by cell with the picture laid out directly. Further references that
 * do not rely on the compressor are form layouts written out as text, a search for the shortest
 * stream and a count of the codes used. The art source parser and the glyph conversion, which
 * supply the pictures, are tested at the end.
 */
#include "tools/crunch.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pc/pc.h"
#include "screen/images.h"
#include "screen/uncrunch.h"
#include "tools/art_source.h"
#include "tools/artwork.h"
#include "tools/cp437.h"
#include "tools/stored_image.h"

namespace {

using crunch::Cell;
using crunch::Options;
using crunch::Picture;

// What a stream leaves on the screen: each cell, if it was written.
using Screen = std::array<std::optional<Cell>, pc::kCells>;

// Draws at kImageOffset over two different fillings; a cell is written where they agree.
Screen Draw(const uint8_t* bytes, std::size_t length) {
  // A written cell ends up the same on both machines, while an untouched one stays 00 00 on the
  // first and FF FF on the second. One machine alone could not tell a cell that was skipped from
  // one written with the filling's own value.
  pc::Pc zeros, ones;
  zeros.text.fill(0x00);
  ones.text.fill(0xFF);
  // The decoder takes a 16-bit length, so a stream must stay below 65536 bytes.
  screen::Uncrunch(zeros, bytes, screen::kImageOffset, static_cast<uint16_t>(length));
  screen::Uncrunch(ones, bytes, screen::kImageOffset, static_cast<uint16_t>(length));
  Screen drawn;
  for (int i = 0; i < pc::kCells; ++i)
    if (zeros.text[2 * i] == ones.text[2 * i] && zeros.text[2 * i + 1] == ones.text[2 * i + 1])
      drawn[i] = Cell{zeros.text[2 * i], zeros.text[2 * i + 1]};
  return drawn;
}
Screen Draw(const std::vector<uint8_t>& bytes) {
  return Draw(bytes.data(), bytes.size());
}

// The cells a picture stands for: its first row on row 2, every row from column 2.
Screen Place(const Picture& picture) {
  // Index 0 is column 1 of row 1, so the picture's first cell goes to 1 * 80 + 0 + 1 = 81, which
  // is column 2 of row 2. Cells outside the picture stay empty, and a stream that writes one of
  // them will differ. The picture has to fit below row 1, as the index is not checked.
  Screen placed;
  for (std::size_t r = 0; r < picture.rows.size(); ++r)
    for (std::size_t c = 0; c < picture.rows[r].size(); ++c)
      placed[(r + 1) * pc::kColumns + c + 1] = picture.rows[r][c];
  return placed;
}

int WrittenCells(const Screen& s) {
  int n = 0;
  for (const auto& cell : s) n += cell.has_value();
  return n;
}

// Where two screens first differ, as text for the failure message; empty when they agree.
std::string Difference(const Screen& actual, const Screen& expected) {
  // Stops at the first difference in reading order and turns the index into a position from 1:
  // index 81 is reported as column 2, row 2.
  for (int i = 0; i < pc::kCells; ++i) {
    if (actual[i] == expected[i]) continue;
    // Numbers are shown rather than characters, because many codes would not print.
    auto show = [](const std::optional<Cell>& c) {
      return c ? std::to_string(c->ch) + "/" + std::to_string(c->attribute)
               : std::string("unwritten");
    };
    return "column " + std::to_string(i % pc::kColumns + 1) + ", row " +
           std::to_string(i / pc::kColumns + 1) + ": " + show(actual[i]) + " instead of " +
           show(expected[i]);
  }
  return "";
}

// The codes of a stream, walked as the decoder reads them.
struct Codes {
  // char_runs_of_spaces is a part of char_runs, not an addition to it.
  int next_rows = 0, space_runs = 0, char_runs = 0, char_runs_of_spaces = 0, blink_or_no_op = 0;
  bool complete = true;  // the last code has all its operands
};

// Steps over the operands, so that a count or a character with the value of a code is not counted
// as one: in 26, 0, 24 the 24 is the character to draw, not a next row. A space run has one
// operand and a character run two.
Codes Walk(const uint8_t* bytes, std::size_t length) {
  Codes codes;
  for (std::size_t i = 0; i < length; ++i) {
    const uint8_t b = bytes[i];
    if (b == screen::code::kNextRow) ++codes.next_rows;
    if (b >= screen::code::kBlinkToggle && b < screen::code::kFirstCharacter)
      ++codes.blink_or_no_op;
    if (b == screen::code::kSpaceRun) {
      // A code without all its operands ends the walk; the counts up to there are still returned,
      // with complete set to false.
      if (i + 1 >= length) return codes.complete = false, codes;
      ++codes.space_runs;
      i += 1;
    } else if (b == screen::code::kCharRun) {
      if (i + 2 >= length) return codes.complete = false, codes;
      ++codes.char_runs;
      codes.char_runs_of_spaces += bytes[i + 2] == ' ';
      i += 2;
    }
  }
  return codes;
}
Codes Walk(const std::vector<uint8_t>& bytes) {
  return Walk(bytes.data(), bytes.size());
}

art::Artwork LoadArt(const std::string& file) {
  return art::Load(std::string(APPLY_ART_DIR) + "/" + file);
}

// literal_spaces marks an image whose spaces are each written as a byte of their own, without runs
// of either kind.
struct StoredImage {
  const char* source;
  const uint8_t* bytes;
  uint16_t length;
  bool literal_spaces;
};

std::vector<StoredImage> StoredImages() {
  return {{"title.art", screen::TitleImage, screen::TitleImageLength, false},
          {"artist_form.art", screen::ArtistFormImage, screen::ArtistFormImageLength, false},
          {"coder_form.art", screen::CoderFormImage, screen::CoderFormImageLength, false},
          {"site_form.art", screen::SiteFormImage, screen::SiteFormImageLength, true}};
}

TEST(StoredImages, HaveTheFixedStructure) {
  for (const StoredImage& image : StoredImages()) {
    SCOPED_TRACE(image.source);
    // ASSERT protects the two reads that follow, which need at least two bytes.
    ASSERT_GE(image.length, 2);
    // Each stream opens by setting both halves of the attribute, foreground 15 and background 0,
    // so its colours do not depend on an earlier state.
    EXPECT_EQ(image.bytes[0], 0x0F);
    EXPECT_EQ(image.bytes[1], 0x10);
    const Codes codes = Walk(image.bytes, image.length);
    EXPECT_TRUE(codes.complete);
    // The drawing starts on row 2, so 23 moves to the next row bring it to row 25.
    EXPECT_EQ(codes.next_rows, 23);
    EXPECT_EQ(codes.blink_or_no_op, 0);
    if (image.literal_spaces) {
      EXPECT_EQ(codes.space_runs, 0);
      EXPECT_EQ(codes.char_runs_of_spaces, 0);
    }
    const Screen drawn = Draw(image.bytes, image.length);
    // The first cell of each row and then the whole first row must stay untouched, since drawing
    // begins at column 2 of row 2.
    for (int row = 0; row < pc::kRows; ++row)
      EXPECT_FALSE(drawn[row * pc::kColumns]) << "row " << row + 1;
    for (int column = 0; column < pc::kColumns; ++column)
      EXPECT_FALSE(drawn[column]) << "column " << column + 1;
  }
}

// Ties the stored bytes to the art sources: after a change to a source or to the compressor's
// choices, the stored images have to be made again or this fails.
TEST(StoredImages, AreTheirSourcesCrunched) {
  for (const StoredImage& image : StoredImages()) {
    SCOPED_TRACE(image.source);
    const art::Artwork artwork = LoadArt(image.source);
    EXPECT_EQ(artwork.crunch.space_runs, !image.literal_spaces);
    const Picture picture = art::DrawnRows(artwork);
    const std::vector<uint8_t> crunched = crunch::Crunch(picture, artwork.crunch);
    // Equal bytes show that the image is current. The check after it shows that those bytes really
    // draw the picture, which equality alone would not.
    EXPECT_EQ(std::vector<uint8_t>(image.bytes, image.bytes + image.length), crunched);
    EXPECT_EQ(Difference(Draw(crunched), Place(picture)), "");
  }
}

// The forms as they were laid out, independent of art/: rows first to last hold text from
// column 2 to last_column, one foreground digit per character, on black.
struct FormRows {
  // Rows first to last are identical, as for an input box of several lines. The text starts in
  // column 2, so its length is last_column - 1: "age [...]" has 9 characters and ends in column
  // 10.
  int first, last, last_column;
  const char* text;
  const char* colours;
};

// Rows 3 to 12 are the same on the artist and the coder form, so both layouts start from this
// list. Leading spaces count as drawn cells and need a colour digit too.
const std::vector<FormRows> kContactRows = {
    {3, 3, 48, "real name [...................................]",
     "7777777911f88888888888888888888888888888888888f"},
    {4, 4, 45, "handle [...................................]",
     "7777911f88888888888888888888888888888888888f"},
    {5, 5, 25, "two letter shortcut [..]", "77777777777777777911f88f"},
    {6, 6, 46, "address [...................................]",
     "77777911f88888888888888888888888888888888888f"},
    {7, 9, 46, "        [...................................]",
     "fffffffff88888888888888888888888888888888888f"},
    {10, 10, 41, "telephone number [(+...)...............]",
     "77777779117777911fff888f888888888888888f"},
    {11, 11, 10, "age [...]", "7911f888f"},
    {12, 12, 23, "              skills :", "ffffffffffffff19779119"},
};

const std::vector<FormRows> kArtistRows = {
    {13, 13, 80, "         ansi   [.]   isna     if other, [....................................]",
     "9999999997791111f8ffff1977777779117779177f888888888888888888888888888888888888f"},
    {14, 14, 80, "         ascii  [.]  iicsa     please    [....................................]",
     "fffffffff7779111f8fff19777777777777911111f888888888888888888888888888888888888f"},
    {15, 15, 80, "         rip    [.]    pir     put your  [....................................]",
     "fffffffff7911111f8fffff197777777911779111f888888888888888888888888888888888888f"},
    {16, 16, 80, "         vga    [.]    agv     notes     [....................................]",
     "fffffffff7911111f8fffff197777777779111111f888888888888888888888888888888888888f"},
    {17, 17, 80, "         other  [.]  rehto     here      [....................................]",
     "fffffffff7779111f8fff19777777777791111111f888888888888888888888888888888888888f"},
};

// The last row has no skill box, but its blanks up to the notes box are still drawn and have to be
// listed.
const std::vector<FormRows> kCoderRows = {
    {13, 13, 80, "         asm    [.]    msa     if other, [....................................]",
     "9999999997911111f8fffff197777779117779177f888888888888888888888888888888888888f"},
    {14, 14, 80, "         pascal [.] lacsap     please    [....................................]",
     "fffffffff7777911f8ff197777777777777911111f888888888888888888888888888888888888f"},
    {15, 15, 80, "         c/c++  [.]  ++c/c     put your  [....................................]",
     "fffffffff7779111f8fff19777777777911779111f888888888888888888888888888888888888f"},
    {16, 16, 80, "         other  [.]  rehto     notes     [....................................]",
     "fffffffff7779111f8fff19777777777779111111f888888888888888888888888888888888888f"},
    {17, 17, 80, "                               here      [....................................]",
     "fffffffffffffffffffffffffffffff7791111111f888888888888888888888888888888888888f"},
};

const std::vector<FormRows> kSiteRows = {
    {3, 3, 45, "bbs name [.................................]",
     "791177911f888888888888888888888888888888888f"},
    {4, 4, 46, "full name [.................................]",
     "7791177911f888888888888888888888888888888888f"},
    {5, 5, 43, "handle [.................................]",
     "7777911f888888888888888888888888888888888f"},
    {6, 6, 25, "two letter shortcut [..]", "79117777911777777911f88f"},
    {7, 7, 47, "bbs number [.................................]",
     "79117777911f888888888888888888888888888888888f"},
    {8, 8, 11, "nodes [..]", "777911f88f"},
    {9, 9, 19, "approx users [...]", "7777911777911f888f"},
    {10, 10, 15, "other affils :", "7779117777911f"},
    {11, 17, 47, "[............................................]",
     "f88888888888888888888888888888888888888888888f"},
    {18, 18, 53, "how do you wish to receive the releases (select one)",
     "7911911791177911911777779117911777777911f7777911791f"},
    {19, 19, 80, "[ ] email : address : [.......................................................]",
     "ffff777911ff77777911fff8888888888888888888888888888888888888888888888888888888f"},
    {20, 20, 31, "[ ] download from release site", "ffff77777791177911777779117791"},
    {21, 21, 27, "[ ] download from internet", "ffff7777779117791177777791"},
};

// Turns the rows into cells to compare with a drawn image. Each colour digit is read as hex and
// becomes the whole attribute: 'f' is 0x0F, white on black. Rows that are not listed stay empty,
// so the image may not write them.
Screen LayOut(const std::vector<FormRows>& form) {
  Screen laid;
  for (const FormRows& rows : form) {
    const std::string text = rows.text, colours = rows.colours;
    // A text and a colour string of different lengths would pair characters with the wrong digits,
    // so a slip in the tables shows up here and not as a puzzling screen difference.
    EXPECT_EQ(text.size(), colours.size()) << text;
    EXPECT_EQ(colours.size(), static_cast<std::size_t>(rows.last_column - 1)) << text;
    for (int row = rows.first; row <= rows.last; ++row)
      for (std::size_t i = 0; i < colours.size(); ++i)
        laid[(row - 1) * pc::kColumns + 1 + i] =
            Cell{static_cast<uint8_t>(text[i]),
                 static_cast<uint8_t>(std::stoi(colours.substr(i, 1), nullptr, 16))};
  }
  return laid;
}

std::vector<FormRows> Concat(std::vector<FormRows> a, const std::vector<FormRows>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(FormImages, DrawTheFormsInTheirLengths) {
  struct Case {
    const char* name;
    const uint8_t* bytes;
    uint16_t length;
    std::vector<FormRows> rows;
    uint16_t expected_length;
    int expected_cells;
  };
  // The cell counts follow from the tables. The shared rows hold 366 cells and the five rows below
  // them 79 each, so both skill forms have 366 + 395 = 761.
  const Case cases[] = {
      {"artist", screen::ArtistFormImage, screen::ArtistFormImageLength,
       Concat(kContactRows, kArtistRows), 448, 761},
      {"coder", screen::CoderFormImage, screen::CoderFormImageLength,
       Concat(kContactRows, kCoderRows), 427, 761},
      {"site", screen::SiteFormImage, screen::SiteFormImageLength, kSiteRows, 461, 752},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.length, c.expected_length);
    const Screen drawn = Draw(c.bytes, c.length);
    EXPECT_EQ(WrittenCells(drawn), c.expected_cells);
    EXPECT_EQ(Difference(drawn, LayOut(c.rows)), "");
  }
}

// The shortest stream by breadth-first search over the decoder's states, one byte per step,
// from the opening codes on; nullopt when no stream draws the picture. It knows nothing of
// the cruncher's costs: it only follows what each byte does to the decoder.
std::optional<int> ShortestStream(const Picture& picture, const Options& options) {
  // What the next byte means to the decoder: a code, the count of a space run, or the count and
  // then the character of a character run. The same byte value does something different in each.
  enum Pending { kNone, kSpaceCount, kCharCount, kCharCharacter };
  struct State {
    // count matters only between the two operands of a character run. It is 0 at other times, so
    // that equal situations get the same key.
    int row = 0, cell = 0, attribute = 0, pending = kNone, count = 0;
    // Rows, cells and counts of the small pictures searched stay below 8.
    int Key() const { return (((row * 8 + cell) * 256 + attribute) * 4 + pending) * 8 + count; }
  };
  const int rows = static_cast<int>(picture.rows.size());
  auto length_of = [&](int row) { return static_cast<int>(picture.rows[row].size()); };
  // n cells of ch in the current attribute must be exactly the picture's next cells.
  auto draws = [&](const State& s, int n, int ch) {
    if (s.cell + n > length_of(s.row)) return false;
    for (int i = 0; i < n; ++i)
      if (picture.rows[s.row][s.cell + i] !=
          Cell{static_cast<uint8_t>(ch), static_cast<uint8_t>(s.attribute)})
        return false;
    return true;
  };
  // Works on a copy of the state and returns the state after byte b, or nothing when b would draw
  // a wrong cell or is not allowed by the options.
  auto step = [&](State s, int b) -> std::optional<State> {
    switch (s.pending) {
      case kSpaceCount:
        // A count byte stands for one cell more than its value: 4 draws five spaces.
        if (!draws(s, b + 1, ' ')) return std::nullopt;
        s.cell += b + 1, s.pending = kNone;
        return s;
      case kCharCount:
        s.count = b, s.pending = kCharCharacter;
        return s;
      case kCharCharacter:
        if ((b == ' ' && !options.char_runs_of_spaces) || !draws(s, s.count + 1, b))
          return std::nullopt;
        // Clearing count lets this state match one reached without a run, which keeps the search
        // small.
        s.cell += s.count + 1, s.pending = kNone, s.count = 0;
        return s;
    }
    // A code below 16 sets the foreground and keeps background and blink. Codes 16 to 23 set the
    // background and keep the other bits: 0x11 turns 0x0F into 0x1F.
    if (b < 16)
      s.attribute = (s.attribute & 0xF0) | b;
    else if (b < 24)
      s.attribute = (s.attribute & 0x8F) | ((b - 16) << 4);
    else if (b == 24) {
      // Cells left behind are never written, and the picture has no row below its last.
      if (s.cell != length_of(s.row) || s.row + 1 >= rows) return std::nullopt;
      s.row += 1, s.cell = 0;
    } else if (b == 25) {
      if (!options.space_runs) return std::nullopt;
      s.pending = kSpaceCount;
    } else if (b == 26) {
      if (!options.char_runs) return std::nullopt;
      s.pending = kCharCount;
    } else if (b == 27)
      s.attribute ^= 0x80;
    else if (b >= 32) {
      if (!draws(s, 1, b)) return std::nullopt;
      s.cell += 1;
    }
    // Codes 28 to 31 change nothing and come out as the same state, which the search has already
    // seen and drops.
    return s;
  };
  State start;
  // The opening codes are fixed and leave attribute 0x0F, so the search begins after them with two
  // bytes already counted.
  for (int b : {0x0F, 0x10}) start = *step(start, b);
  std::vector<State> frontier = {start}, next_frontier;
  // A state met again was reached before with as few bytes or fewer, so looking at it once is
  // enough.
  std::vector<uint8_t> seen(8 * 8 * 256 * 4 * 8);
  seen[start.Key()] = 1;
  // Every state in the frontier has taken exactly depth bytes, so the first finished one gives the
  // shortest length. The loop must end, as each state enters the frontier once at most.
  for (int depth = 2; !frontier.empty(); ++depth) {
    next_frontier.clear();
    for (const State& s : frontier) {
      // Finished means that the last row is complete and no operand is awaited; a stream may not
      // stop inside a run.
      if (s.row == rows - 1 && s.cell == length_of(s.row) && s.pending == kNone) return depth;
      auto follow = [&](int b) {
        const auto t = step(s, b);
        if (t && !seen[t->Key()]) {
          seen[t->Key()] = 1;
          next_frontier.push_back(*t);
        }
      };
      // A character or count that draws a cell the picture does not have at that place fails
      // in step anyway, so besides all the codes only the picture's next character and the
      // counts that stay within the row are tried.
      const int left = length_of(s.row) - s.cell;
      // In a full row there is no next character, and -1 keeps both uses below from trying one.
      const int next = left > 0 ? picture.rows[s.row][s.cell].ch : -1;
      if (s.pending == kNone) {
        for (int b = 0; b < 32; ++b) follow(b);
        // A character below 32 would be read as a code here, so it can only be drawn as the
        // operand of a character run.
        if (next >= 32) follow(next);
      } else if (s.pending == kCharCharacter) {
        if (next >= 0) follow(next);
      } else {
        // Count b draws b + 1 cells, so the largest one that fits is left - 1.
        for (int b = 0; b < left; ++b) follow(b);
      }
    }
    std::swap(frontier, next_frontier);
  }
  // All reachable states were tried, so no stream under these options draws the picture.
  return std::nullopt;
}

// Makes 1 to 3 rows of 0 to 6 cells, within the ranges that the search can number. After the first
// cell of a row, a coin decides whether to repeat the last one, which gives the runs something to
// shorten. Character 24 is included because it needs a character run, so some pictures have no
// stream when those are off. No cell blinks: the search would use the toggle code where the
// compressor refuses.
Picture RandomPicture(std::mt19937& random) {
  const Cell kinds[] = {{' ', 0x0F}, {' ', 0x07},  {'a', 0x0F}, {'a', 0x07},
                        {'a', 0x1F}, {0xDB, 0x70}, {' ', 0x70}, {24, 0x0F}};
  std::uniform_int_distribution<int> rows(1, 3), cells(0, 6), kind(0, 7), coin(0, 1);
  Picture picture;
  picture.rows.resize(static_cast<std::size_t>(rows(random)));
  for (auto& row : picture.rows) {
    const int n = cells(random);
    for (int i = 0; i < n; ++i)
      row.push_back(i > 0 && coin(random) ? row.back() : kinds[kind(random)]);
  }
  return picture;
}

TEST(Crunch, IsAsShortAsTheShortestStreamFound) {
  // Fields left out keep their defaults, which allow each kind of run.
  const Options option_sets[] = {
      {},
      {.space_runs = false},
      {.space_runs = false, .char_runs_of_spaces = false},
      {.char_runs_of_spaces = false},
      {.char_runs = false},
  };
  // The fixed seed repeats the same pictures on every run with one standard library. Another
  // library may turn the same random numbers into other pictures, so nothing here may depend on a
  // particular one.
  std::mt19937 random(437);
  for (int trial = 0; trial < 40; ++trial) {
    const Picture picture = RandomPicture(random);
    for (const Options& options : option_sets) {
      SCOPED_TRACE("trial " + std::to_string(trial) + ", space runs " +
                   std::to_string(options.space_runs) + ", char runs " +
                   std::to_string(options.char_runs) + ", of spaces " +
                   std::to_string(options.char_runs_of_spaces));
      const std::optional<int> shortest = ShortestStream(picture, options);
      // The compressor has to refuse exactly where the search finds nothing, and must not return a
      // stream that draws something else.
      if (!shortest) {
        EXPECT_THROW(crunch::Crunch(picture, options), crunch::CrunchError);
        continue;
      }
      const std::vector<uint8_t> crunched = crunch::Crunch(picture, options);
      // Length and drawing are both needed: a short stream could draw the wrong cells, and a
      // correct one could be too long.
      EXPECT_EQ(static_cast<int>(crunched.size()), *shortest);
      EXPECT_EQ(Difference(Draw(crunched), Place(picture)), "");
      const Codes codes = Walk(crunched);
      // Empty rows still cost their code, even at the end of the picture.
      EXPECT_EQ(codes.next_rows, static_cast<int>(picture.rows.size()) - 1);
      // The right length does not prove that the options were kept, as a forbidden run can be just
      // as long as an allowed one. The codes are therefore counted for each option that is off.
      if (!options.space_runs) {
        EXPECT_EQ(codes.space_runs, 0);
      }
      if (!options.char_runs) {
        EXPECT_EQ(codes.char_runs, 0);
      }
      if (!options.char_runs_of_spaces) {
        EXPECT_EQ(codes.char_runs_of_spaces, 0);
      }
    }
  }
}

Picture OneRow(std::vector<Cell> row) {
  return Picture{{std::move(row)}};
}

TEST(Crunch, ChoosesTheCodesItsOptionsAllow) {
  const std::vector<Cell> five_spaces(5, Cell{' ', 0x0F});
  struct Case {
    const char* what;
    Picture picture;
    Options options;
    std::vector<uint8_t> expected;
  };
  // The expected streams show the costs. A run of four 'x' takes 3 bytes instead of 4, and counts
  // are one less than the cells drawn, so a full row of 79 has count 78. From attribute 0x07 to
  // 0x17 only the background changes, so the single code 0x11 is enough.
  const Case cases[] = {
      {"spaces in a space run", OneRow(five_spaces), {}, {0x0F, 0x10, 25, 4}},
      {"spaces in a char run without space runs",
       OneRow(five_spaces),
       {.space_runs = false},
       {0x0F, 0x10, 26, 4, ' '}},
      {"literal spaces",
       OneRow(five_spaces),
       {.space_runs = false, .char_runs_of_spaces = false},
       {0x0F, 0x10, ' ', ' ', ' ', ' ', ' '}},
      {"a run of characters",
       OneRow(std::vector<Cell>(4, Cell{'x', 0x0F})),
       {},
       {0x0F, 0x10, 26, 3, 'x'}},
      {"characters without char runs",
       OneRow(std::vector<Cell>(4, Cell{'x', 0x0F})),
       {.char_runs = false},
       {0x0F, 0x10, 'x', 'x', 'x', 'x'}},
      {"a full row in one run",
       OneRow(std::vector<Cell>(79, Cell{'x', 0x0F})),
       {},
       {0x0F, 0x10, 26, 78, 'x'}},
      {"a character below 32 in a run", OneRow({{24, 0x0F}}), {}, {0x0F, 0x10, 26, 0, 24}},
      {"one colour code per changed half",
       OneRow({{'a', 0x07}, {'b', 0x17}}),
       {},
       {0x0F, 0x10, 0x07, 'a', 0x11, 'b'}},
      {"empty rows still get their next-row codes",
       Picture{{{}, {{'a', 0x0F}}, {}, {}}},
       {},
       {0x0F, 0x10, 24, 'a', 24, 24}},
      {"no picture rows, only the opening", Picture{}, {}, {0x0F, 0x10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(crunch::Crunch(c.picture, c.options), c.expected);
  }
}

TEST(Crunch, RefusesPicturesNoStreamDraws) {
  struct Case {
    const char* what;
    Picture picture;
    Options options;
  };
  // Rows start in column 2 and so hold 79 cells at most; the eightieth would land in column 1 of
  // the next row. Blinking cells are refused although the decoder has a code that toggles blink.
  const Case cases[] = {
      {"a blinking cell", OneRow({{'a', 0x8F}}), {}},
      {"a row reaching column 1 of the next", OneRow(std::vector<Cell>(80, Cell{'x', 0x0F})), {}},
      {"a character below 32 without char runs",
       OneRow({{'a', 0x0F}, {5, 0x0F}}),
       {.char_runs = false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(crunch::Crunch(c.picture, c.options), crunch::CrunchError);
  }
}

TEST(ArtSource, ReadsBothLayers) {
  const art::Artwork artwork = art::ParseArt(
      "# a comment\n"
      "title The Title\n"
      "author someone\n"
      "group ZOBRA\n"
      "date 19961231\n"
      "comment first line\n"
      "comment\n"
      "ice\n"
      "spaces literal\n"
      "key b 19\n"
      "key w 0F\n"
      "key \u00e9 C1\n"
      "\n"
      "glyphs\n"
      " 1|\u2400x|\n"
      " 3|\u2591\u2588 a|\n"
      "25|a|b" +
      std::string(77, '.') +
      "|\r\n"
      "attributes\n"
      " 1|bw|\n"
      " 3|bw \u00e9|\n"
      "25|www" +
      std::string(77, 'b') + "|\n");
  EXPECT_EQ(artwork.about.title, "The Title");
  EXPECT_EQ(artwork.about.author, "someone");
  EXPECT_EQ(artwork.about.group, "ZOBRA");
  EXPECT_EQ(artwork.about.date, "19961231");
  EXPECT_EQ(artwork.about.comments, (std::vector<std::string>{"first line", ""}));
  EXPECT_TRUE(artwork.about.ice_colours);
  // The one line "spaces literal" turns off both ways to shorten spaces, while runs of other
  // characters stay allowed.
  EXPECT_FALSE(artwork.crunch.space_runs);
  EXPECT_FALSE(artwork.crunch.char_runs_of_spaces);
  EXPECT_TRUE(artwork.crunch.char_runs);
  // Starts from an untouched artwork and sets only the cells that the source lists, so comparing
  // all cells also shows that the parser changed no others.
  art::Artwork expected;
  expected.At(1, 1) = {0x00, 0x19};
  expected.At(2, 1) = {'x', 0x0F};
  expected.At(1, 3) = {0xB0, 0x19};
  expected.At(2, 3) = {0xDB, 0x0F};
  expected.At(3, 3) = {' ', 0x07};
  expected.At(4, 3) = {'a', 0xC1};
  expected.At(1, 25) = {'a', 0x0F};
  expected.At(2, 25) = {'|', 0x0F};
  expected.At(3, 25) = {'b', 0x0F};
  // Row 25 has three glyphs and then 77 dots, which fills columns 4 to 80.
  for (int column = 4; column <= 80; ++column) expected.At(column, 25) = {'.', 0x19};
  EXPECT_EQ(artwork.cells, expected.cells);
}

TEST(ArtSource, RejectsMalformedSources) {
  const std::string head = "key a 07\n";
  struct Case {
    const char* what;
    std::string text;
    const char* message;  // a part of the error's message
  };
  const Case cases[] = {
      {"layers of different lengths", head + "glyphs\n3|xy|\nattributes\n3|a|\n",
       "row 3 has 2 glyphs but 1"},
      {"a row in one layer only", head + "glyphs\n3|x|\n4|x|\nattributes\n3|a|\n",
       "row 4 is listed in one"},
      {"an undefined key", head + "glyphs\n3|xx|\nattributes\n3|ab|\n", "key in column 2"},
      {"row 0", head + "glyphs\n0|x|\nattributes\n0|a|\n", "line 3: row 0 is outside"},
      {"row 26", head + "glyphs\n26|x|\nattributes\n26|a|\n", "line 3: row 26 is outside"},
      {"rows out of order", head + "glyphs\n4|x|\n3|x|\nattributes\n3|a|\n4|a|\n",
       "line 4: row 3 out of order"},
      {"a row without its closing bar", head + "glyphs\n3|x\nattributes\n3|a\n",
       "line 3: a row is written"},
      {"a glyph outside code page 437", head + "glyphs\n3|\u20ac|\nattributes\n3|a|\n",
       "outside code page 437"},
      {"81 cells",
       head + "glyphs\n3|" + std::string(81, 'x') + "|\nattributes\n3|" + std::string(81, 'a') +
           "|\n",
       "past column 80"},
      {"a key defined twice", head + "key a 0F\nglyphs\n", "line 2: key a defined twice"},
      {"the space as a key", "key   0F\n", "line 1: a key is one character"},
      {"the bar as a key", "key | 0F\n", "line 1: a key cannot be"},
      {"a bad attribute", "key a 7\nglyphs\n", "line 1: a key is one character"},
      {"a title too long", "title " + std::string(36, 't') + "\n", "longer than 35"},
      {"an unknown line", head + "colour a\n", "line 2: unknown line"},
      {"the image line of old", "image TitleImage\n", "line 1: unknown line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      art::ParseArt(c.text);
      // Reached only when the parser accepts the source, which is a failure for each case in this
      // list.
      ADD_FAILURE() << "no error";
    } catch (const art::FormatError& e) {
      // Only a part of the message is compared, so its wording around the position and the reason
      // can change.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// All 256 codes must survive the way to a glyph and back, 0 and the control codes included,
// because art sources may hold any of them.
TEST(Cp437, EveryCharacterHasItsOwnGlyph) {
  for (int ch = 0; ch < 256; ++ch) {
    const std::vector<uint8_t> one = {static_cast<uint8_t>(ch)};
    // DecodeGlyphs gives no value for text it cannot read, and an empty result does not equal the
    // vector, so a refused glyph fails here as well.
    EXPECT_EQ(crunch::DecodeGlyphs(crunch::EncodeGlyphs(one)), one) << ch;
  }
  struct Case {
    uint8_t ch;
    char32_t glyph;
  };
  // The round trip would also pass with two glyphs swapped; these fixed pairs catch that for the
  // shading and block characters.
  const Case blocks[] = {{0xB0, U'░'}, {0xB1, U'▒'}, {0xB2, U'▓'}, {0xDB, U'█'}, {0xDC, U'▄'},
                         {0xDD, U'▌'}, {0xDE, U'▐'}, {0xDF, U'▀'}, {0xFE, U'■'}, {'A', U'A'}};
  for (const Case& c : blocks) EXPECT_EQ(crunch::Cp437ToUnicode(c.ch), c.glyph) << int{c.ch};
  EXPECT_FALSE(crunch::DecodeGlyphs("\xE2\x96"));  // cut short
  // FF occurs nowhere in UTF-8, so the whole text is refused rather than replaced by some
  // character.
  EXPECT_FALSE(crunch::DecodeGlyphs("\xFF"));
}

}  // namespace
