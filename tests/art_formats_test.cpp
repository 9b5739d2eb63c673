/*
 * Checks that pictures of 80 by 25 cells survive being read and written as .art, .bin, .xb and
 * .ans, that bad files are refused with messages naming the place, and that crunched pictures are
 * drawn where they belong. Many input files are built in memory from small byte helpers, read with
 * art::Read and compared with a picture whose cells are set by hand. Several of these pictures
 * then go through ExpectRoundTrips, which takes them through all four formats. The last tests
 * crunch a picture, uncrunch it into a PC's text memory and compare the result with the source.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "forms/item_list.h"
#include "pc/pc.h"
#include "screen/uncrunch.h"
#include "scripted/temp_dir.h"
#include "tools/art_source.h"
#include "tools/artwork.h"
#include "tools/byte_source.h"
#include "tools/crunch.h"
#include "tools/sauce.h"
#include "tools/stored_image.h"

namespace {

using art::Artwork;
using art::Cell;
using art::Format;

// Takes numbers rather than a literal so that zero bytes and values above 7Fh can be given freely;
// a literal turned into a string would end at its first zero. Only the low eight bits of a number
// are kept.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// Low byte first, as the XBin header and the SAUCE record store their numbers: 132 becomes 84h
// 00h.
std::string Word(int v) {
  return Bytes({v & 0xFF, v >> 8 & 0xFF});
}
// The low word comes first, so 320 (140h) becomes 40h 01h 00h 00h.
std::string Long(uint32_t v) {
  return Word(static_cast<int>(v & 0xFFFF)) + Word(static_cast<int>(v >> 16));
}
// A string longer than n is cut to n, so a field has its fixed width whatever it is given and the
// fields after it stay in place.
std::string Padded(std::string s, std::size_t n, char pad = ' ') {
  s.resize(n, pad);
  return s;
}

// A SAUCE record and comment block laid out field by field, after an end-of-file byte.
struct SauceFields {
  std::string title, author, group, date;
  // Left at 0, the size is not held against the file: the tests that do not set it still expect
  // their files to be read. A wrong size such as 9999 is refused.
  uint32_t file_size = 0;
  int data_type = 0, file_type = 0, info1 = 0, info2 = 0, flags = 0;
  std::vector<std::string> comments;
  // Lets a test announce more comment lines than the file has, which a reader must refuse.
  int announced_comments = -1;  // -1: as many as there are
};

// The caller's function sets only the fields its test is about, and the rest keep their defaults.
// It runs before the result is appended to anything, so it may still measure the data that the
// record will follow.
template <typename Set>
std::string SauceBytes(Set set) {
  SauceFields f;
  set(f);
  std::string out = "\x1A";
  if (!f.comments.empty()) {
    out += "COMNT";
    // Comment lines have no terminator; their fixed width of 64 bytes is what lets a reader find
    // the block by counting back from the record.
    for (const std::string& line : f.comments) out += Padded(line, 64);
  }
  // The record is 128 bytes long: 90 for the mark and the four texts, 14 for the numbers up to the
  // two unused words, then the comment count, the flags and 22 bytes of font name.
  out += "SAUCE00" + Padded(f.title, 35) + Padded(f.author, 20) + Padded(f.group, 20) +
         Padded(f.date, 8);
  out += Long(f.file_size) + Bytes({f.data_type, f.file_type}) + Word(f.info1) + Word(f.info2) +
         Word(0) + Word(0);
  const int announced =
      f.announced_comments >= 0 ? f.announced_comments : static_cast<int>(f.comments.size());
  out += Bytes({announced, f.flags}) + Padded("IBM VGA", 22, '\0');
  return out;
}

// Where two pictures first differ, as text for a failure message; empty when their cells agree.
std::string Difference(const Artwork& actual, const Artwork& expected) {
  // Goes row by row and stops at the first difference, so that a picture shifted by one cell gives
  // one line and not hundreds. Characters and attributes are shown as decimal numbers, for many of
  // the characters would not print.
  for (int row = 1; row <= art::kRows; ++row)
    for (int column = 1; column <= art::kColumns; ++column) {
      const Cell a = actual.At(column, row), e = expected.At(column, row);
      if (a == e) continue;
      return "column " + std::to_string(column) + ", row " + std::to_string(row) + ": " +
             std::to_string(a.ch) + "/" + std::to_string(a.attribute) + " instead of " +
             std::to_string(e.ch) + "/" + std::to_string(e.attribute);
    }
  return "";
}

// Fills rightwards within one row, so from_column + count - 1 must not pass 80: 9 cells from
// column 72 end exactly there.
void Fill(Artwork& artwork, int from_column, int row, int count, Cell cell) {
  for (int i = 0; i < count; ++i) artwork.At(from_column + i, row) = cell;
}

// Gives the text of the error for comparison. A file that is read after all yields a phrase in
// parentheses, which then shows up in the failure message. Exceptions of other types are not
// caught and fail the test.
std::string Message(Format format, const std::string& bytes) {
  try {
    art::Read(format, bytes);
  } catch (const art::FormatError& e) {
    return e.what();
  }
  return "(read without error)";
}

// Writes the picture in every format and reads each back: the same cells and description.
void ExpectRoundTrips(const Artwork& artwork) {
  for (Format format : {Format::kArt, Format::kBin, Format::kXBin, Format::kAnsi}) {
    SCOPED_TRACE("format " + std::to_string(static_cast<int>(format)));
    const Artwork back = art::Read(format, art::Write(format, artwork));
    EXPECT_EQ(Difference(back, artwork), "");
    // The whole description is compared as well, so a title, comment or flag that a writer leaves
    // out fails here even when the cells agree.
    EXPECT_EQ(back.about, artwork.about);
    // And on to .art and back from there, as an artist's round trip goes.
    EXPECT_EQ(Difference(art::ParseArt(art::WriteArt(back)), artwork), "");
  }
}

const char* const kPictures[] = {"title.art", "artist_form.art", "coder_form.art", "site_form.art"};

TEST(ArtFormats, OurPicturesRoundTripThroughEveryFormat) {
  for (const char* name : kPictures) {
    SCOPED_TRACE(name);
    const Artwork artwork = art::Load(std::string(APPLY_ART_DIR) + "/" + name);
    // The description is checked before the round trips, because two empty descriptions would
    // agree just as well.
    EXPECT_EQ(artwork.about.group, "ZOBRA");
    EXPECT_FALSE(artwork.about.title.empty());
    ExpectRoundTrips(artwork);
  }
}

TEST(ArtFormats, WritersDescribeThePictureInTheSauceRecord) {
  Artwork artwork = art::Load(std::string(APPLY_ART_DIR) + "/title.art");
  struct Case {
    Format format;
    int data_type, file_type, info1, info2;
  };
  // A BIN record has no field for the number of columns and gives half of it as the file type, 40
  // for 80. The other two state 80 columns and 25 rows in their info fields.
  const Case cases[] = {
      {Format::kBin, 5, 40, 0, 0}, {Format::kXBin, 6, 0, 80, 25}, {Format::kAnsi, 1, 1, 80, 25}};
  for (bool ice : {false, true}) {
    artwork.about.ice_colours = ice;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.data_type) + (ice ? " ice" : ""));
      const std::string bytes = art::Write(c.format, artwork);
      // Splitting without reading gives access to the record itself, which art::Read only hands on
      // as the picture's description.
      const art::SaucedFile file = art::SplitSauce(bytes);
      ASSERT_TRUE(file.sauce);
      EXPECT_EQ(file.sauce->about.title, "ZOBRA");
      EXPECT_EQ(file.sauce->about.group, "ZOBRA");
      EXPECT_EQ(file.sauce->data_type, c.data_type);
      EXPECT_EQ(file.sauce->file_type, c.file_type);
      EXPECT_EQ(file.sauce->info[0], c.info1);
      EXPECT_EQ(file.sauce->info[1], c.info2);
      // XBin says it in its header instead.
      EXPECT_EQ(file.sauce->about.ice_colours, ice && c.format != Format::kXBin);
      EXPECT_EQ(file.sauce->file_size + 1,
                file.data.size());  // the data, then the end-of-file byte
      if (c.format == Format::kXBin) {
        // Five bytes of mark, two words of size and the font height come first, so byte 10 holds
        // the flags; 08h there means bright backgrounds instead of blinking.
        EXPECT_EQ(bytes[10] & 0x08, ice ? 0x08 : 0);
      }
    }
  }
}

TEST(ArtFormats, ReadsBinWithSauceAndComments) {
  std::string data;
  // The first character is 0, which must not end the data, and the attributes run from 81h to D0h,
  // so bit 7 is set throughout the row.
  for (int column = 1; column <= 80; ++column)
    data += Bytes({column == 1 ? 0 : 'a' + column % 26, 0x80 + column});
  for (int column = 1; column <= 80; ++column) data += Bytes({0xDB, 0x4C});
  const std::string file = data + SauceBytes([&](SauceFields& f) {
                             f.title = "two rows";
                             f.author = "someone";
                             f.group = "ZOBRA";
                             f.date = "19961231";
                             // Two rows of 80 cells at two bytes each, without the end-of-file
                             // byte.
                             f.file_size = 320;
                             f.data_type = 5;
                             f.file_type = 40;
                             f.flags = 1;
                             f.comments = {"first comment", "second"};
                           });
  const Artwork artwork = art::Read(Format::kBin, file);
  // A new picture is blank, so this also expects rows 3 to 25, which the file does not have, to be
  // filled with blanks.
  Artwork expected;
  for (int column = 1; column <= 80; ++column) {
    expected.At(column, 1) = Cell{static_cast<uint8_t>(column == 1 ? 0 : 'a' + column % 26),
                                  static_cast<uint8_t>(0x80 + column)};
    expected.At(column, 2) = Cell{0xDB, 0x4C};
  }
  EXPECT_EQ(Difference(artwork, expected), "");
  EXPECT_EQ(artwork.about.title, "two rows");
  EXPECT_EQ(artwork.about.author, "someone");
  EXPECT_EQ(artwork.about.date, "19961231");
  EXPECT_EQ(artwork.about.comments, (std::vector<std::string>{"first comment", "second"}));
  EXPECT_TRUE(artwork.about.ice_colours);
  ExpectRoundTrips(artwork);
}

TEST(ArtFormats, ReadsCompressedXBinWithRunsOfEveryKind) {
  // The flags announce a palette (01h), compression (04h) and bright backgrounds (08h). There is
  // no font, so the image follows the palette directly.
  std::string file = "XBIN\x1A" + Word(80) + Word(2) + Bytes({16, 0x01 | 0x04 | 0x08});
  file += std::string(48, '\x15');  // the palette, which a picture does not keep
  // Row 1: two pairs as they are, three cells of one character, two of one attribute, then 64
  // and 9 cells of one character in one attribute.
  file += Bytes({0x01, 'A', 0x1F, 'B', 0x2E});
  // The top two bits of a count byte give the kind of run and the low six the count less one. 42h
  // is kind 1 with 2 + 1 = 3 cells: the character once, then three attributes.
  file += Bytes({0x42, 'C', 0x01, 0x02, 0x03});
  // 81h is kind 2 with two cells: the attribute once, then two characters.
  file += Bytes({0x81, 0x4F, 'D', 'E'});
  // FFh is kind 3 with 64 cells, the longest run a count byte can give; a single pair stands for
  // them all.
  file += Bytes({0xFF, 0xB1, 0x19});
  // C8h gives 8 + 1 = 9 cells, which brings the row to 2 + 3 + 2 + 64 + 9 = 80. A run may not
  // cross into the next row.
  file += Bytes({0xC8, ' ', 0x07});
  // Row 2: 64 cells alike, then 16 pairs.
  file += Bytes({0xFF, 0xDB, 0x0C, 0x0F});
  for (int i = 0; i < 16; ++i) file += Bytes({'a' + i, 0x70 + i});
  file += SauceBytes([&](SauceFields& f) {
    f.title = "runs";
    // Measured before the record is appended, so it covers the header, palette and image and not
    // the end-of-file byte.
    f.file_size = static_cast<uint32_t>(file.size());
    f.data_type = 6;
  });

  const Artwork artwork = art::Read(Format::kXBin, file);
  Artwork expected;
  expected.At(1, 1) = {'A', 0x1F};
  expected.At(2, 1) = {'B', 0x2E};
  for (int i = 0; i < 3; ++i) expected.At(3 + i, 1) = {'C', static_cast<uint8_t>(1 + i)};
  expected.At(6, 1) = {'D', 0x4F};
  expected.At(7, 1) = {'E', 0x4F};
  Fill(expected, 8, 1, 64, {0xB1, 0x19});
  Fill(expected, 72, 1, 9, {' ', 0x07});
  Fill(expected, 1, 2, 64, {0xDB, 0x0C});
  for (int i = 0; i < 16; ++i)
    expected.At(65 + i, 2) = {static_cast<uint8_t>('a' + i), static_cast<uint8_t>(0x70 + i)};
  EXPECT_EQ(Difference(artwork, expected), "");
  EXPECT_EQ(artwork.about.title, "runs");
  EXPECT_TRUE(artwork.about.ice_colours);
  // What a picture cannot hold is reported by name rather than refused, so the cells are still
  // usable.
  EXPECT_EQ(artwork.dropped, std::vector<std::string>{"its own palette"});
  ExpectRoundTrips(artwork);
}

TEST(ArtFormats, ReadsRawXBinWithAFont) {
  // Flag 02h announces a font, which at 8 lines a character takes 8 * 256 = 2048 bytes ahead of
  // the image. Without flag 04h the cells are plain pairs.
  std::string file = "XBIN\x1A" + Word(80) + Word(1) + Bytes({8, 0x02});
  file += std::string(8 * 256, '\x55');
  // Column 26 holds 1Ah, the end-of-file byte, which inside the image is a character like the
  // others. The file has no SAUCE record at all.
  for (int column = 1; column <= 80; ++column) file += Bytes({column, 0x1F});
  const Artwork artwork = art::Read(Format::kXBin, file);
  Artwork expected;
  for (int column = 1; column <= 80; ++column)
    expected.At(column, 1) = {static_cast<uint8_t>(column), 0x1F};
  EXPECT_EQ(Difference(artwork, expected), "");
  EXPECT_EQ(artwork.dropped, std::vector<std::string>{"its own font"});
}

TEST(ArtFormats, XBinWriterCompressesEachRowToItsShortest) {
  Artwork artwork;  // 25 rows of 80 blank cells: runs of 64 and 16, 3 bytes each
  const art::SaucedFile blank = art::SplitSauce(art::Write(Format::kXBin, artwork));
  // The 11 bytes are the header and the last one is the end-of-file byte, which SplitSauce leaves
  // with the data: 162 in all.
  EXPECT_EQ(blank.data.size(), 11u + 25 * 6 + 1);
  Fill(artwork, 1, 1, 80, {'x', 0x1F});
  // Neighbouring cells share only the attribute in the left half and only the character in the
  // right. As plain pairs either half would take 81 bytes, so choosing the wrong kind of run
  // changes the size.
  for (int column = 1; column <= 40; ++column)
    artwork.At(column, 2) = {static_cast<uint8_t>('a' + column % 26), 0x2A};
  for (int column = 41; column <= 80; ++column)
    artwork.At(column, 2) = {0xDB, static_cast<uint8_t>(column)};
  // Row 2: one attribute run of 40 (42 bytes), then a character run of 40 (42 bytes).
  const art::SaucedFile mixed = art::SplitSauce(art::Write(Format::kXBin, artwork));
  // Row 1 is still two runs of 3 bytes, now of x, and 23 rows stay blank: 11 + 6 + 84 + 138 + 1 =
  // 240.
  EXPECT_EQ(mixed.data.size(), 11u + 6 + 84 + 23 * 6 + 1);
  EXPECT_EQ(Difference(art::Read(Format::kXBin, art::Write(Format::kXBin, artwork)), artwork), "");
}

TEST(ArtFormats, ReadsAnsiCursorMovesSavedPositionsAndColours) {
  // The comment beside each piece gives the place, as column and row, where it writes or leaves
  // the cursor. The pieces depend on one another, since position and colours carry over from one
  // to the next.
  std::string text = "\x1B[2J";
  text += "\x1B[0;1;33;44mHI";                        // (1,1), (2,1): bold yellow on blue
  text += "\x1B[5;10HX";                              // (10,5)
  text += "\x1B[s";                                   // saved: (11,5)
  text += "\x1B[3B\x1B[2CY";                          // (13,8)
  text += "\x1B[uZ";                                  // (11,5)
  text += "\x1B[A\x1B[Du";                            // up to row 4, back to column 11
  text += "\x1B[0m\r\n\n";                            // row 6, column 1
  text += "\x1B[7mR\x1B[27m";                         // (1,6): reversed, black on light grey
  text += "\x1B[5;31mB";                              // (2,6): blinking red
  text += "\x1B[25;22;39;49mn";                       // (3,6): back to light grey on black
  text += "\x1B[10;1H" + std::string(80, '=') + "W";  // row 10 in full, then on to (1,11)
  text += "\x1B[12;75f\x1B[31mabc\x1B[K";     // (75-77,12), then red blanks to the row's end
  text += "\x1B[255D\x1B[255B\x1B[255C";      // moves stop at the screen's edges: (80,25)
  text += "\x1B[?7l\x1B[25;78Hxyz1\x1B[?7h";  // without wrapping the 1 overwrites the z
  text += "\x1A";
  // The text already ends in an end-of-file byte, so the one SauceBytes puts first is dropped, and
  // the size given in the record leaves that byte out too.
  text += SauceBytes([&](SauceFields& f) {
            f.title = "moves";
            f.group = "ZOBRA";
            f.file_size = static_cast<uint32_t>(text.size() - 1);
            f.data_type = 1;
            f.file_type = 1;
            f.info1 = 80;
            f.info2 = 25;
            f.flags = 1;
            f.comments = {"a comment block of one line"};
          }).substr(1);
  const Artwork artwork = art::Read(Format::kAnsi, text);

  Artwork expected;
  // Escape codes and PC attributes number red and blue the other way round: 33 becomes 6, bold
  // adds 8 to make Eh, and 44 becomes background 1, hence 1Eh.
  expected.At(1, 1) = {'H', 0x1E};
  expected.At(2, 1) = {'I', 0x1E};
  expected.At(10, 5) = {'X', 0x1E};
  expected.At(13, 8) = {'Y', 0x1E};
  expected.At(11, 5) = {'Z', 0x1E};
  expected.At(11, 4) = {'u', 0x1E};
  // Reversing swaps the two halves of the attribute, so 07h becomes 70h.
  expected.At(1, 6) = {'R', 0x70};
  // Red, 31, is colour 4, and blinking sets bit 7: 84h.
  expected.At(2, 6) = {'B', 0x84};
  expected.At(3, 6) = {'n', 0x07};
  Fill(expected, 1, 10, 80, {'=', 0x07});
  expected.At(1, 11) = {'W', 0x07};
  expected.At(75, 12) = {'a', 0x04};
  expected.At(76, 12) = {'b', 0x04};
  expected.At(77, 12) = {'c', 0x04};
  // Clearing to the end of the row writes blanks in the current colours, so they have attribute
  // 04h and not the 07h of an untouched cell.
  Fill(expected, 78, 12, 3, {' ', 0x04});
  expected.At(78, 25) = {'x', 0x04};
  expected.At(79, 25) = {'y', 0x04};
  // With wrapping off the cursor stays in column 80, so the 1 replaces the z. With wrapping on it
  // would have gone to row 26, below the screen.
  expected.At(80, 25) = {'1', 0x04};
  EXPECT_EQ(Difference(artwork, expected), "");
  EXPECT_EQ(artwork.about.title, "moves");
  EXPECT_EQ(artwork.about.comments, std::vector<std::string>{"a comment block of one line"});
  EXPECT_TRUE(artwork.about.ice_colours);
  ExpectRoundTrips(artwork);
}

TEST(ArtFormats, AnsiWriterRefusesTheCharactersReadersTakeForControls) {
  const uint8_t refused[] = {0x07, 0x08, 0x09, 0x0A, 0x0D, 0x1A, 0x1B};
  for (uint8_t ch : refused) {
    SCOPED_TRACE(static_cast<int>(ch));
    Artwork artwork;
    // Two neighbours and a lone cell in the last corner show that the message joins adjacent cells
    // into a range and names the others singly.
    artwork.At(3, 2) = artwork.At(4, 2) = {ch, 0x07};
    artwork.At(80, 25) = {ch, 0x1F};
    try {
      art::Write(Format::kAnsi, artwork);
      // Reached only when Write throws nothing; without it the test would pass without having
      // checked a message.
      ADD_FAILURE() << "written";
    } catch (const art::FormatError& e) {
      EXPECT_NE(std::string(e.what()).find("07h, 08h, 09h, 0Ah, 0Dh, 1Ah and 1Bh, which readers "
                                           "take for controls: columns 3-4 of row 2, column 80 "
                                           "of row 25"),
                std::string::npos)
          << e.what();
    }
  }
  // Every other character is written as itself and reads back as it was.
  Artwork all;
  // Counts the cells filled, not the characters tried, so the 249 accepted characters stand
  // without gaps from the top left corner into row 4.
  int cell = 0;
  for (int ch = 0; ch < 256; ++ch) {
    if (std::find(std::begin(refused), std::end(refused), ch) != std::end(refused)) continue;
    all.cells[static_cast<std::size_t>(cell++)] = {static_cast<uint8_t>(ch), 0x1E};
  }
  EXPECT_EQ(Difference(art::Read(Format::kAnsi, art::Write(Format::kAnsi, all)), all), "");
}

TEST(ArtFormats, ReadsTabBackspaceAndBellAsTheConsoleDoes) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::pair<art::CellPlace, uint8_t>> cells;  // all others blank
  };
  // Stops lie at columns 1, 9, 17 and so on to 73. From column 2 a tab goes to 9, from a stop it
  // goes on to the next, and past 73 it goes to column 80 and stays there.
  const Case cases[] = {
      {"a tab to the next stop", "A\tB", {{{1, 1}, 'A'}, {{9, 1}, 'B'}}},
      {"a tab on a stop", "\x1B[1;9H\tx", {{{17, 1}, 'x'}}},
      {"a tab past the last stop", "\x1B[2;74H\t\tx", {{{80, 2}, 'x'}}},
      {"a backspace", "ab\bc", {{{1, 1}, 'a'}, {{2, 1}, 'c'}}},
      {"a backspace in column 1", "\r\n\bx", {{{1, 2}, 'x'}}},
      {"a bell", "a\ab", {{{1, 1}, 'a'}, {{2, 1}, 'b'}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Artwork expected;
    // Tabs, backspaces and bells write nothing themselves, so the cells passed over must still be
    // blank; a backspace only lets the next character replace the one before it.
    for (const auto& [place, ch] : c.cells) expected.At(place.column, place.row) = {ch, 0x07};
    EXPECT_EQ(Difference(art::Read(Format::kAnsi, c.text), expected), "");
  }
}

// A SAUCE record's letter spacing, aspect ratio and lines: kept by each format that has a place
// for them, and by .art sources.
TEST(ArtFormats, DisplayFlagsAndLinesAreKeptWhereTheFormatHasThem) {
  const std::string file = "x" + SauceBytes([](SauceFields& f) {
                             f.data_type = 1;
                             f.file_type = 1;
                             f.info1 = 80;
                             f.info2 = 22;
                             f.flags = 0x01 | 0x04 | 0x10;  // iCE, 9-pixel letters, square
                           });
  const Artwork artwork = art::Read(Format::kAnsi, file);
  // The record's flags are 15h. Bit 0 is kept apart as ice_colours, which leaves 14h.
  EXPECT_EQ(artwork.about.display_flags, 0x14);
  EXPECT_EQ(artwork.about.sauce_lines, 22);
  struct Case {
    Format format;
    int flags, info2;          // as the written record has them
    int display_flags, lines;  // as the written file reads back
  };
  // A BIN record carries the flags but no number of lines. The XBin writer leaves the flags at 0
  // and gives the 25 rows it stores, so neither setting survives there.
  const Case cases[] = {
      {Format::kAnsi, 0x15, 22, 0x14, 22},
      {Format::kBin, 0x15, 0, 0x14, 0},
      {Format::kXBin, 0x00, 25, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.format));
    const std::string written = art::Write(c.format, artwork);
    const art::SaucedFile split = art::SplitSauce(written);
    ASSERT_TRUE(split.sauce);
    EXPECT_EQ(split.sauce->flags, c.flags);
    EXPECT_EQ(split.sauce->info[1], c.info2);
    const Artwork back = art::Read(c.format, written);
    EXPECT_EQ(back.about.display_flags, c.display_flags);
    EXPECT_EQ(back.about.sauce_lines, c.lines);
  }
  const std::string source = art::WriteArt(artwork);
  EXPECT_NE(source.find("spacing 9\naspect square\nlines 22\n"), std::string::npos) << source;
  // The text form keeps the whole description, including what BIN and XBin have no place for.
  EXPECT_EQ(art::ParseArt(source).about, artwork.about);
  // A record of 25 lines, or of none, is the whole screen.
  for (int lines : {0, 25}) {
    const Artwork whole = art::Read(Format::kAnsi, "x" + SauceBytes([&](SauceFields& f) {
                                                     f.data_type = 1;
                                                     f.file_type = 1;
                                                     f.info2 = lines;
                                                   }));
    EXPECT_EQ(whole.about.sauce_lines, 0) << lines;
    // Stored as 0 in the picture, the whole screen is written out as 25 again, even when the
    // record that was read said 0.
    EXPECT_EQ(art::SplitSauce(art::Write(Format::kAnsi, whole)).sauce->info[1], 25) << lines;
  }
}

// Bytes that a reader is handed a few at a time, as a file comes in pieces.
class DribbleSource final : public art::ByteSource {
 public:
  DribbleSource(std::string bytes, std::size_t piece) : bytes_(std::move(bytes)), piece_(piece) {}
  std::size_t Size() const override { return bytes_.size(); }
  // Appends to what the caller already has and returns the number of bytes added, which may be
  // fewer than asked for. At the end of the data it adds nothing and returns 0; an offset beyond
  // the end would make substr throw.
  std::size_t ReadSome(std::size_t offset, std::size_t max, std::string& out) override {
    const std::string piece = bytes_.substr(offset, std::min(max, piece_));
    out += piece;
    return piece.size();
  }

 private:
  std::string bytes_;
  std::size_t piece_;
};

TEST(ArtFormats, PiecesOfAnySizeReadAsTheWhole) {
  std::vector<std::pair<Format, std::string>> files;
  for (const char* name : kPictures) {
    const Artwork artwork = art::Load(std::string(APPLY_ART_DIR) + "/" + name);
    for (Format format : {Format::kArt, Format::kBin, Format::kXBin, Format::kAnsi})
      files.emplace_back(format, art::Write(format, artwork));
  }
  // This file ends inside an escape sequence, so reading it fails. It checks that the error, with
  // the position it names, does not depend on the size of the pieces.
  files.emplace_back(Format::kAnsi, "ab\x1B[12;34HX\x1B[2J\x1B[1;31mY\x1B[0;44m\x1B[K\tZ\x1B[12;");
  for (const auto& [format, bytes] : files) {
    // Stays empty when the whole file can be read. The loop below compares against it on both
    // paths, so a file must succeed in pieces exactly when it succeeds whole.
    std::string whole_message;
    Artwork whole;
    try {
      whole = art::Read(format, bytes);
    } catch (const art::FormatError& e) {
      whole_message = e.what();
    }
    // Pieces of one byte split the header words and escape sequences at every place; the other
    // sizes do not divide a row evenly or fall in step with a pair.
    for (std::size_t piece : {1u, 2u, 3u, 7u}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(format)) + " in pieces of " +
                   std::to_string(piece));
      DribbleSource source(bytes, piece);
      try {
        const Artwork read = art::Read(format, source);
        EXPECT_EQ(whole_message, "");
        EXPECT_EQ(Difference(read, whole), "");
        EXPECT_EQ(read.about, whole.about);
      } catch (const art::FormatError& e) {
        EXPECT_EQ(e.what(), whole_message);
      }
    }
  }
}

// Files made to exhaust a reader or to reach the terminal through its messages: each is refused
// with a message that shows no control byte and quotes no more than a few dozen characters.
TEST(ArtFormats, HostileFilesGetShortSafeMessages) {
  // One sequence sets a terminal's title and the other its clipboard, if they reach it as they
  // are.
  const std::string osc = "\x1B]0;owned\x07\x1B]52;c;ZXZpbA==\x07";
  struct Case {
    const char* what;
    Format format;
    std::string bytes;
    std::string message;  // the whole message, after "line N: " or "byte N: "
  };
  // The sixteen semicolons separate 17 parameters. A million of them must give the same message as
  // sixteen, and a million digits stop at the limit of 128 bytes. Literals are split in two where
  // a digit would otherwise be taken into the hexadecimal escape before it.
  const Case cases[] = {
      {"a title and clipboard sequence in an unknown line", Format::kArt, "glow " + osc + "\n",
       "line 1: unknown line: glow \\x1B]0;owned\\x07\\x1B]52;c;ZXZpbA==\\x07"},
      {"a C1 control and a byte that is not UTF-8", Format::kArt,
       "x\xC2\x9B"
       "31m\xFF\n",
       "line 1: unknown line: x\\xC2\\x9B31m\\xFF"},
      {"a long unknown line, cut", Format::kArt, "\n" + std::string(5000 - 1, 'w') + "\n",
       "line 2: longer than 4096 bytes: " + std::string(60, 'w') + "..."},
      {"an unknown line of 100 characters, cut", Format::kArt, std::string(100, 'u'),
       "line 1: unknown line: " + std::string(60, 'u') + "..."},
      {"a key defined twice", Format::kArt, "key x 01\nkey x 02\n", "line 2: key x defined twice"},
      {"17 parameters", Format::kAnsi, "\x1B[" + std::string(16, ';') + "m",
       "byte 0: the escape sequence ESC[" + std::string(16, ';') + " has more than 16 parameters"},
      {"a million semicolons", Format::kAnsi, "ab\x1B[" + std::string(1000000, ';') + "m",
       "byte 2: the escape sequence ESC[" + std::string(16, ';') + " has more than 16 parameters"},
      {"a million digits", Format::kAnsi, "\x1B[" + std::string(1000000, '7') + "m",
       "byte 0: the escape sequence ESC[" + std::string(39, '7') + "... is longer than 128 bytes"},
      {"a sequence ended by a control", Format::kAnsi, "\x1B[1\x1B]0;x\x07",
       "byte 0: the escape sequence ESC[1<27> is not understood"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The whole message is compared, because what it must not contain matters as much here as what
    // it says.
    EXPECT_EQ(Message(c.format, c.bytes), c.message);
  }
}

TEST(ArtFormats, BadFilesGetErrorsThatNameThePlace) {
  // A header of 11 bytes for two compressed rows, with neither palette nor font, so the image
  // begins at byte 11. The positions in the messages below count from there.
  const std::string xbin_head = "XBIN\x1A" + Word(80) + Word(2) + Bytes({16, 0x04});
  // Six bytes a row, so a missing second row is noticed at byte 17 and anything after two rows at
  // byte 23.
  const std::string row_of_runs = Bytes({0xFF, 'a', 0x07, 0xCF, 'b', 0x07});  // 64 + 16 cells
  // 80 cells as plain pairs. After an XBin header it ends at byte 171, and in a BIN file it is one
  // full row.
  const std::string raw_row(160, 'x');
  const std::string ansi_sauce = SauceBytes([&](SauceFields& f) {
    f.data_type = 1;
    f.file_type = 1;
    f.info1 = 132;
  });
  struct Case {
    const char* what;
    Format format;
    std::string bytes;
    const char* message;
  };
  // In the run past the row's end, 64 cells leave column 65 next, and D0h asks for 16 + 1 = 17
  // where 16 are left; that count byte lies at 11 + 3 = 14. In the text below the screen, 25 line
  // feeds lead from row 1 to row 26.
  const Case cases[] = {
      {"an XBin header cut short", Format::kXBin, "XBIN\x1A\x50",
       "byte 0: the file is 6 bytes long"},
      {"no XBin header", Format::kXBin, "XBIM\x1A" + Word(80) + Word(1) + Bytes({16, 0}),
       "does not begin with XBIN"},
      {"an XBin 132 columns wide", Format::kXBin, "XBIN\x1A" + Word(132) + Word(1) + Bytes({16, 0}),
       "byte 5: the picture is 132 columns wide"},
      {"an XBin 50 rows high", Format::kXBin, "XBIN\x1A" + Word(80) + Word(50) + Bytes({16, 0}),
       "byte 7: the picture is 50 rows high, taller than the screen's 25"},
      {"a raw XBin cut short", Format::kXBin,
       "XBIN\x1A" + Word(80) + Word(2) + Bytes({16, 0}) + raw_row + "xx",
       "byte 171: the image data ends in row 2, but 2 rows were announced"},
      {"a compressed XBin cut short", Format::kXBin, xbin_head + row_of_runs + Bytes({0xFF, 'a'}),
       "byte 17: the image data ends in row 2 at column 1"},
      {"a compressed XBin without its second row", Format::kXBin, xbin_head + row_of_runs,
       "byte 17: the image data ends in row 2 at column 1"},
      {"an XBin run past the row's end", Format::kXBin,
       xbin_head + Bytes({0xFF, 'a', 7, 0xD0, 'b', 7}),
       "byte 14: a run of 17 cells from column 65 runs past the end of row 1"},
      {"an XBin palette cut short", Format::kXBin,
       "XBIN\x1A" + Word(80) + Word(1) + Bytes({16, 1}) + "abc",
       "byte 11: the palette is cut short"},
      {"bytes after the XBin image", Format::kXBin, xbin_head + row_of_runs + row_of_runs + "junk",
       "byte 23: 4 bytes follow the image data"},
      {"a BIN of part of a row", Format::kBin, std::string(170, 'x'),
       "byte 170: row 2 ends after 10 of its 160"},
      {"a BIN 26 rows high", Format::kBin, std::string(26 * 160, 'x'),
       "the picture is 26 rows high"},
      {"a BIN whose SAUCE says 160 columns", Format::kBin,
       raw_row + SauceBytes([&](SauceFields& f) {
         f.file_size = 160;
         f.data_type = 5;
         // The file type is half the width, so 80 means 160 columns.
         f.file_type = 80;
       }),
       "a width of 160 columns"},
      {"an escape sequence not understood", Format::kAnsi, "ab\x1B[6n",
       "byte 2: the escape sequence ESC[6n is not"},
      {"a colour not understood", Format::kAnsi, "\x1B[38;5;196mx",
       "byte 0: the escape sequence ESC[38;5;196m"},
      {"an escape without its bracket", Format::kAnsi,
       "x\x1B"
       "7",
       "byte 1: the escape sequence ESC7 is not"},
      {"an escape sequence cut short", Format::kAnsi, "x\x1B[12;",
       "byte 1: the file ends inside the escape"},
      {"a move below the screen", Format::kAnsi, "\x1B[30;1Hx", "ESC[30;1H moves to row 30, below"},
      {"text below the screen", Format::kAnsi, std::string(25, '\n') + "x",
       "byte 25: the picture runs on below"},
      {"an ANSI whose SAUCE says 132 columns", Format::kAnsi, "x" + ansi_sauce,
       "a width of 132 columns"},
      {"an ANSI whose SAUCE says 50 rows", Format::kAnsi, "x" + SauceBytes([&](SauceFields& f) {
                                                            f.data_type = 1;
                                                            f.file_type = 1;
                                                            f.info2 = 50;
                                                          }),
       "gives 50 rows, taller"},
      {"a SAUCE record that lies about its size", Format::kBin,
       raw_row + SauceBytes([&](SauceFields& f) { f.file_size = 9999; }),
       "byte 161: the SAUCE record gives the file's size as 9999 bytes, but 161 bytes precede it"},
      {"a SAUCE record announcing comments it lacks", Format::kAnsi,
       "x" + SauceBytes([&](SauceFields& f) { f.announced_comments = 3; }),
       "announces 3 comment lines, but no comment block"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string message = Message(c.format, c.bytes);
    // Only a part of the message is looked for, enough to fix the place and the cause; the rest of
    // the wording is free.
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
}

TEST(ArtFormats, LoadNamesTheFile) {
  testing_host::TempDir dir;
  const std::string path = dir.path() + "/cut.xb";
  {
    // The file is closed before the loading starts, since the four bytes may stay in the stream's
    // buffer until then.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fputs("XBIN", f);
    std::fclose(f);
  }
  struct Case {
    std::string path, message;
  };
  // The last two files do not exist. That picture.gif gets the message about its name shows that
  // the ending is checked before the file is opened.
  const Case cases[] = {
      {path, path + ": byte 0: the file is 4 bytes long"},
      {dir.path() + "/missing.ans", dir.path() + "/missing.ans: cannot be read"},
      {dir.path() + "/picture.gif",
       dir.path() + "/picture.gif: the name does not end in .art, .bin, .xb or .ans"},
  };
  for (const Case& c : cases) {
    try {
      art::Load(c.path);
      ADD_FAILURE() << c.path;
    } catch (const art::FormatError& e) {
      // Compares only the beginning, so the path must come first and a message may go on with
      // further advice.
      EXPECT_EQ(std::string(e.what()).substr(0, c.message.size()), c.message);
    }
  }
}

// Draws a crunched picture the way the program draws a stored image, over a cleared screen.
Artwork DrawStored(const Artwork& artwork) {
  // The rows are checked and prepared by DrawnRows first, which throws for a picture that cannot
  // be stored; its FormatError passes through to the caller.
  const std::vector<uint8_t> bytes = crunch::Crunch(art::DrawnRows(artwork), artwork.crunch);
  pc::Pc pc;
  for (int i = 0; i < pc::kTextBytes; i += 2) pc.text[i] = ' ', pc.text[i + 1] = 0x07;
  // 00A2h is 162: one row of 160 bytes and one cell of 2, which is row 2, column 2. The length is
  // passed in 16 bits.
  screen::Uncrunch(pc, bytes.data(), 0x00A2, static_cast<uint16_t>(bytes.size()));
  Artwork drawn;
  // Text memory holds the character in the even byte and its attribute in the odd one.
  for (int i = 0; i < art::kCells; ++i) drawn.cells[i] = Cell{pc.text[2 * i], pc.text[2 * i + 1]};
  return drawn;
}

TEST(StoredPictures, AWholeScreenIsDrawnFromRowTwoColumnTwo) {
  Artwork artwork;
  for (int row = 2; row <= 25; ++row)
    for (int column = 1; column <= 80; ++column) {
      // This cell lies just before the place where drawing starts. Column 1 of the later rows is
      // reached by running on from column 80 of the row above.
      if (row == 2 && column == 1) continue;
      // The remainder by 80h keeps bit 7 of the attribute clear, since a cell that blinks would be
      // refused.
      artwork.At(column, row) = {static_cast<uint8_t>(0xB0 + (row + column) % 4),
                                 static_cast<uint8_t>((row * 7 + column) % 0x80)};
    }
  artwork.At(5, 1) = {0x00, 0x02};  // blank on black: what the cleared screen shows there too
  const Artwork drawn = DrawStored(artwork);
  artwork.At(5, 1) = art::kBlankCell;
  EXPECT_EQ(Difference(drawn, artwork), "");
  // Column 1 only where the row above runs into it.
  Artwork edge;
  edge.At(1, 3) = {'x', 0x0F};
  edge.At(1, 25) = {'y', 0x0F};
  EXPECT_EQ(Difference(DrawStored(edge), edge), "");
}

TEST(StoredPictures, RefuseCellsNoStoredImageShows) {
  struct Case {
    const char* what;
    std::vector<art::CellPlace> cells;
    Cell cell;
    bool title;
    const char* message;
  };
  // A space on a blue background (10h) counts as not blank, because it can be seen; only blanks on
  // black may stand where the image does not reach.
  const Case cases[] = {
      {"row 1",
       {{1, 1}, {2, 1}, {3, 1}, {7, 1}},
       {'x', 0x07},
       false,
       "these cells are not: columns 1-3 of row 1, column 7 of row 1"},
      {"column 1 of row 2", {{1, 2}}, {' ', 0x10}, false, "these cells are not: column 1 of row 2"},
      {"blinking",
       {{4, 9}},
       {'x', 0x87},
       false,
       "cannot blink (attribute bit 7), but these cells do: column 4 of row 9"},
      {"the menu row under the title",
       {{30, 23}, {31, 23}},
       {0xDB, 0x02},
       true,
       "row 23, where the menu bar is drawn, must stay blank, but these cells are not: columns "
       "30-31 of row 23"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Artwork artwork;
    for (const art::CellPlace& place : c.cells) artwork.At(place.column, place.row) = c.cell;
    try {
      // The menu row is a separate check, made for the title alone. DrawnRows does not ask for it,
      // so other pictures may use row 23.
      if (c.title) art::CheckMenuRowBlank(artwork);
      art::DrawnRows(artwork);
      ADD_FAILURE() << "accepted";
    } catch (const art::FormatError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  Artwork fine;
  Fill(fine, 1, 23, 80, {0x00, 0x0E});  // blanks of any kind on black leave the menu row blank
  EXPECT_NO_THROW(art::CheckMenuRowBlank(fine));
}

// Ties the row that the picture check keeps free to the one the menu code uses. If the menu were
// moved without changing art::kMenuRow, pictures would be checked in the wrong row.
TEST(StoredPictures, TheMenuRowIsWhereTheMenuIsDrawn) {
  for (int16_t item = 1; item <= 4; ++item) {
    // ItemPosition returns the place through these two. Starting from 0, a row that was not set
    // would not match.
    int16_t column = 0, row = 0;
    forms::ItemPosition(item, column, row, forms::FormKind::kMainMenu);
    EXPECT_EQ(row, art::kMenuRow) << item;
  }
}

}  // namespace
