// A picture of the whole text screen, 80 x 25 cells, as ANSI-art editors and our .art sources
// hold it, with the description that a SAUCE record carries. Every reader and writer of the
// formats meets here.
#pragma once

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tools/byte_source.h"
#include "tools/crunch.h"

namespace art {

constexpr int kColumns = 80;
constexpr int kRows = 25;
constexpr int kCells = kColumns * kRows;

using crunch::Cell;

// What a cleared screen holds in every cell, and so every cell a picture leaves out: a space in
// light grey on black.
constexpr Cell kBlankCell{' ', 0x07};

// A cell that shows nothing on a black background, whatever its foreground: the glyphs 00h,
// 20h and FFh are empty.
constexpr bool LooksBlank(Cell cell) {
  return (cell.ch == 0x00 || cell.ch == ' ' || cell.ch == 0xFF) && (cell.attribute & 0xF0) == 0;
}

// Texts are code page 437 bytes, at most as long as a SAUCE record's fields.
struct Description {
  static constexpr std::size_t kTitleLength = 35, kAuthorLength = 20, kGroupLength = 20;
  static constexpr std::size_t kCommentLength = 64, kMaxComments = 255;
  std::string title, author, group;
  std::string date;  // CCYYMMDD, or empty when unknown
  std::vector<std::string> comments;
  // Bit 7 of an attribute is the background's intensity (iCE colours) rather than blink.
  bool ice_colours = false;
  // How viewers show the picture, as the SAUCE record's flags hold it: bits 1-2 the letter
  // spacing (1: 8 pixels, 2: 9 pixels), bits 3-4 the aspect ratio (1: stretched as on a CRT,
  // 2: square pixels); 0 when not given. XBin, whose record has no such flags, drops them.
  uint8_t display_flags = 0;
  // The lines of the picture that an ANSI file's record gives when fewer than the screen's 25
  // (1 to 24); 0 otherwise. Only ANSI files keep it.
  uint16_t sauce_lines = 0;
  friend bool operator==(const Description&, const Description&) = default;
};

struct Artwork {
  Artwork() { cells.fill(kBlankCell); }
  std::array<Cell, kCells> cells;  // row after row
  Description about;
  // How the build crunches the picture into a stored image; only .art sources say.
  crunch::Options crunch;
  // What the file held besides the cells and the description, which a picture does not keep
  // ("its own palette").
  std::vector<std::string> dropped;

  // Pre: column 1 to 80, row 1 to 25.
  Cell& At(int column, int row) {
    return cells[static_cast<std::size_t>((row - 1) * kColumns + column - 1)];
  }
  const Cell& At(int column, int row) const {
    return cells[static_cast<std::size_t>((row - 1) * kColumns + column - 1)];
  }
};

// A file that cannot be read or written as asked. The message names the place within the file
// (a line, a byte offset, a cell); Load and Save put the file's name in front.
class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Format { kArt, kBin, kXBin, kAnsi };

// The format a file's extension names (.art, .bin, .xb, .ans, in any case).
std::optional<Format> FormatOfPath(std::string_view path);

Artwork Read(Format format, std::string_view bytes);
Artwork Read(Format format, ByteSource& bytes);
std::string Write(Format format, const Artwork& artwork);

// Throw FormatError with the path in front of the message.
Artwork Load(const std::string& path);
void Save(const std::string& path, const Artwork& artwork);

// "column 3 of row 1", "columns 5-9 of row 23", joined by commas, for error messages. Pre: the
// cells are given in row order.
struct CellPlace {
  int column, row;
};
std::string DescribeCells(const std::vector<CellPlace>& cells);

}  // namespace art
