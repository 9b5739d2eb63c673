// XBin: an 11-byte header ("XBIN", 1Ah, width, height, font height, flags), then an optional
// palette of 16 six-bit RGB entries, an optional font, and the cells, raw as in BIN or
// compressed row by row in runs of up to 64 cells.
#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include "tools/formats.h"

namespace art {
namespace {

constexpr std::string_view kId = "XBIN\x1A";
constexpr std::size_t kHeaderSize = 11;
constexpr std::size_t kPaletteSize = 48;
constexpr uint8_t kStandardFontHeight = 16;
// Six bits of a run's first byte hold the count less one, so 64 is the most they can express.
constexpr std::size_t kMaxRun = 64;

namespace flag {
constexpr uint8_t kPalette = 0x01, kFont = 0x02, kCompressed = 0x04, kNonBlink = 0x08,
                  k512Chars = 0x10;
}

// The two top bits of a run's first byte say what its cells share.
enum RunKind : uint8_t { kNothing = 0, kCharacter = 1, kAttribute = 2, kBoth = 3 };

std::string At(std::size_t byte) {
  return "byte " + std::to_string(byte) + ": ";
}

// A read position over bytes that it does not own: the string behind them must outlive it.
class Input {
 public:
  explicit Input(std::string_view bytes) : bytes_(bytes) {}
  std::size_t offset() const { return offset_; }
  std::size_t left() const { return bytes_.size() - offset_; }
  uint8_t Byte() { return static_cast<uint8_t>(bytes_[offset_++]); }  // Pre: left() > 0
  void Skip(std::size_t n) { offset_ += n; }                          // Pre: left() >= n

 private:
  std::string_view bytes_;
  std::size_t offset_ = 0;
};

// Fills one row, counted from 1, and leaves the input at the first byte of the next. Rows are
// compressed separately, so a run that crosses the row's end is an error and is not continued
// below.
void DecodeCompressedRow(Input& in, std::array<Cell, kCells>& cells, int row, int rows) {
  auto cut_short = [&](int column, std::size_t at) {
    return FormatError(At(at) + "the image data ends in row " + std::to_string(row) +
                       " at column " + std::to_string(column) + ", but " + std::to_string(rows) +
                       " rows were announced");
  };
  int column = 1;
  while (column <= kColumns) {
    if (in.left() == 0) throw cut_short(column, in.offset());
    const std::size_t run_at = in.offset();
    const uint8_t head = in.Byte();
    const auto kind = static_cast<RunKind>(head >> 6);
    // Head 45h is 01 000101 in binary: kind 1, kCharacter, and 5 + 1 = 6 cells.
    const int count = (head & 0x3F) + 1;
    // Keeps the cell index below within the row: from column 78 a run of 3 ends at 80 and passes,
    // one of 4 would reach 81.
    if (column + count - 1 > kColumns)
      throw FormatError(At(run_at) + "a run of " + std::to_string(count) + " cells from column " +
                        std::to_string(column) + " runs past the end of row " +
                        std::to_string(row));
    // Bytes after the head: for 6 cells, 12 with nothing shared, 2 with both shared, otherwise 1 +
    // 6 = 7. Testing for them all here lets the reads below go without tests of their own.
    const std::size_t need = kind == kNothing ? 2 * static_cast<std::size_t>(count)
                             : kind == kBoth  ? 2
                                              : 1 + static_cast<std::size_t>(count);
    if (in.left() < need) throw cut_short(column, run_at);
    uint8_t shared = 0, shared2 = 0;
    if (kind == kCharacter || kind == kAttribute) shared = in.Byte();
    if (kind == kBoth) shared = in.Byte(), shared2 = in.Byte();
    for (int i = 0; i < count; ++i, ++column) {
      Cell& cell = cells[static_cast<std::size_t>((row - 1) * kColumns + column - 1)];
      switch (kind) {
        case kNothing:
          // The comma fixes the order of the two reads: character first, then attribute.
          cell.ch = in.Byte(), cell.attribute = in.Byte();
          break;
        case kCharacter:
          cell.ch = shared, cell.attribute = in.Byte();
          break;
        case kAttribute:
          cell.ch = in.Byte(), cell.attribute = shared;
          break;
        case kBoth:
          cell.ch = shared, cell.attribute = shared2;
          break;
      }
    }
  }
}

// The fewest bytes for one row: from each cell on, the cheapest first run.
std::string CompressRow(const Cell* row) {
  constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
  struct Choice {
    uint32_t cost = kNone;
    RunKind kind = kNothing;
    int count = 0;
  };
  // best[i] is the cheapest way to write the cells from i to the row's end. The entry past the
  // last cell costs 0; working from right to left means that best[next] is final before it is
  // used.
  std::array<Choice, kColumns + 1> best{};
  best[kColumns].cost = 0;
  for (int i = kColumns - 1; i >= 0; --i) {
    auto consider = [&](RunKind kind, int count, uint32_t bytes) {
      const auto next = static_cast<std::size_t>(i) + static_cast<std::size_t>(count);
      const uint32_t cost = bytes + best[next].cost;
      // On a tie the earlier candidate stays, which is the shorter run and, at equal length, the
      // kind considered first.
      if (cost < best[static_cast<std::size_t>(i)].cost)
        best[static_cast<std::size_t>(i)] = {cost, kind, count};
    };
    // Once false these stay false, so they speak for all cells of the run so far.
    bool same_ch = true, same_attribute = true;
    for (int count = 1; count <= static_cast<int>(kMaxRun) && i + count <= kColumns; ++count) {
      const Cell& last = row[i + count - 1];
      same_ch = same_ch && last.ch == row[i].ch;
      same_attribute = same_attribute && last.attribute == row[i].attribute;
      const auto n = static_cast<uint32_t>(count);
      // Costs include the head byte. Ten equal cells cost 3 bytes as kBoth, 12 with one part
      // shared and 21 with none. The last kind needs no condition, so each position gets a finite
      // cost.
      if (same_ch && same_attribute) consider(kBoth, count, 3);
      if (same_ch) consider(kCharacter, count, 2 + n);
      if (same_attribute) consider(kAttribute, count, 2 + n);
      consider(kNothing, count, 1 + 2 * n);
    }
  }
  // Follows the choices from the left. For 80 equal cells the search gives a run of 16 and one of
  // 64, written as heads CFh and FFh, each followed by character and attribute: 6 bytes.
  std::string out;
  for (int i = 0; i < kColumns;) {
    const Choice& choice = best[static_cast<std::size_t>(i)];
    out += static_cast<char>(choice.kind << 6 | (choice.count - 1));
    const Cell* run = row + i;
    switch (choice.kind) {
      case kNothing:
        for (int k = 0; k < choice.count; ++k)
          out += static_cast<char>(run[k].ch), out += static_cast<char>(run[k].attribute);
        break;
      case kCharacter:
        out += static_cast<char>(run[0].ch);
        for (int k = 0; k < choice.count; ++k) out += static_cast<char>(run[k].attribute);
        break;
      case kAttribute:
        out += static_cast<char>(run[0].attribute);
        for (int k = 0; k < choice.count; ++k) out += static_cast<char>(run[k].ch);
        break;
      case kBoth:
        out += static_cast<char>(run[0].ch);
        out += static_cast<char>(run[0].attribute);
        break;
    }
    i += choice.count;
  }
  return out;
}

}  // namespace

// The most bytes that an XBin picture of 80 x 25 cells takes before anything that may follow
// it: the header, a palette, a font of 512 characters 32 lines high, and 25 rows in runs of one
// cell, which take three bytes a cell.
constexpr std::size_t kMostBytes =
    kHeaderSize + kPaletteSize + std::size_t{512} * 32 + std::size_t{kRows} * kColumns * 3;

Artwork ReadXBin(ByteSource& bytes) {
  const SauceSplit file = SplitSauce(bytes);
  // The reader needs no more than the picture's bytes and one after them to tell what follows.
  const std::string data = ReadBytes(bytes, 0, std::min(file.data_size, kMostBytes + 1));
  Input in(data);
  // This one test covers the reads up to the flags: 5 bytes of id, two words and two single bytes
  // make 11.
  if (in.left() < kHeaderSize)
    throw FormatError(At(0) + "the file is " + std::to_string(in.left()) +
                      " bytes long, too short for the " + std::to_string(kHeaderSize) +
                      "-byte XBin header");
  if (std::string_view(data).substr(0, kId.size()) != kId)
    throw FormatError(At(0) + "the file does not begin with XBIN and 1Ah");
  in.Skip(kId.size());
  auto word = [&in] {
    // Read in a statement of its own, because the operands of | may be evaluated in either order.
    const int low = in.Byte();
    return low | in.Byte() << 8;
  };
  const int width = word();
  const int height = word();
  const uint8_t font_height = in.Byte();
  const uint8_t flags = in.Byte();
  if (width != kColumns)
    throw FormatError(At(5) + "the picture is " + std::to_string(width) +
                      " columns wide; pictures are 80 columns wide");
  if (height > kRows)
    throw FormatError(At(7) + "the picture is " + std::to_string(height) +
                      " rows high, taller than the screen's 25");

  Artwork artwork;
  artwork.about.ice_colours = (flags & flag::kNonBlink) != 0;
  // The palette and font are not kept, but must be skipped for the cells to be found; the dropped
  // list records what was lost.
  if (flags & flag::kPalette) {
    if (in.left() < kPaletteSize) throw FormatError(At(in.offset()) + "the palette is cut short");
    in.Skip(kPaletteSize);
    artwork.dropped.emplace_back("its own palette");
  }
  if (flags & flag::kFont) {
    if (font_height < 1 || font_height > 32)
      throw FormatError(At(9) + "a font " + std::to_string(font_height) +
                        " pixels high; 1 to 32 are possible");
    // One byte for each pixel row of each character: 16 high with 256 characters is 4096 bytes.
    const std::size_t font_size =
        font_height * std::size_t{(flags & flag::k512Chars) ? 512u : 256u};
    if (in.left() < font_size) throw FormatError(At(in.offset()) + "the font is cut short");
    in.Skip(font_size);
    artwork.dropped.emplace_back("its own font");
  }

  // With a height below 25 the remaining rows keep what a new Artwork holds; a height of 0 reads
  // no cells.
  for (int row = 1; row <= height; ++row) {
    if (flags & flag::kCompressed) {
      DecodeCompressedRow(in, artwork.cells, row, height);
      continue;
    }
    if (in.left() < std::size_t{2} * kColumns)
      throw FormatError(At(in.offset()) + "the image data ends in row " + std::to_string(row) +
                        ", but " + std::to_string(height) + " rows were announced");
    for (int column = 1; column <= kColumns; ++column) {
      Cell& cell = artwork.At(column, row);
      cell.ch = in.Byte();
      cell.attribute = in.Byte();
    }
  }
  // Measured against the whole data size, since the bytes read may stop at kMostBytes + 1. Only a
  // single end-of-file byte may follow, which SplitSauce leaves in the data; the extra byte read
  // above lets it be examined here.
  const std::size_t rest_at = in.offset(), rest = file.data_size - rest_at;
  if (rest > 1 || (rest == 1 && in.Byte() != kEndOfFile))
    throw FormatError(At(rest_at) + std::to_string(rest) + " bytes follow the image data");
  if (file.sauce) {
    TakeDescription(artwork, *file.sauce);
    // The record of an XBin has no flags or lines: its header says how to show it.
    artwork.about.display_flags = 0;
    artwork.about.sauce_lines = 0;
  }
  return artwork;
}

std::string WriteXBin(const Artwork& artwork) {
  std::string out(kId);
  auto put_word = [&](int value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
  };
  put_word(kColumns);
  put_word(kRows);
  out += static_cast<char>(kStandardFontHeight);
  // Neither palette nor font is announced, so the rows follow the header directly.
  out += static_cast<char>(flag::kCompressed | (artwork.about.ice_colours ? flag::kNonBlink : 0));
  for (int row = 0; row < kRows; ++row)
    out += CompressRow(&artwork.cells[static_cast<std::size_t>(row) * kColumns]);
  // Built after the last row and before the trailer, so out.size() is exactly the size of the data
  // that the record describes.
  SauceRecord record = RecordFor(artwork, sauce::kXBin, 0, kColumns, kRows, out.size());
  record.flags = 0;  // the header holds the blink mode
  return out + SauceTrailer(record);
}

}  // namespace art
