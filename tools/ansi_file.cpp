// ANSI: code page 437 text with the escape sequences of the PC's ANSI console driver: cursor
// moves, saved positions, erasing and colours (SGR). A character written in column 80 moves the
// cursor to column 1 of the next row, as the PC's console does; CR returns to column 1 and LF
// begins the next row. TAB moves to the next tab stop (columns 9, 17, ..., 73, then 80), BS one
// column back, and BEL, which rings, draws nothing. The text ends at the end-of-file byte 1Ah.
//
// A file of any size is read in bounded pieces and drawn on a picture of 80 x 25 cells; an
// escape sequence has a bounded length and number of parameters; erasing costs at most a row's
// cells, so that no file makes the reader grow or crawl.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "tools/formats.h"

namespace art {
namespace {

constexpr uint8_t kEscape = 0x1B;
constexpr uint8_t kCarriageReturn = 0x0D;
constexpr uint8_t kLineFeed = 0x0A;
constexpr uint8_t kTab = 0x09;
constexpr uint8_t kBackspace = 0x08;
constexpr uint8_t kBell = 0x07;
constexpr int kMaxParameter = 9999;  // larger numbers are held at this
// Longer sequences than these are no sequence the console knows: it has a buffer of its own.
constexpr std::size_t kMaxParameters = 16;
constexpr std::size_t kMaxSequenceBytes = 128;
// How much of a sequence an error message shows.
constexpr std::size_t kShownBytes = 40;

// ANSI colour numbers name red as bit 0 and blue as bit 2; PC colours the other way round.
constexpr uint8_t SwapRedBlue(int colour) {
  return static_cast<uint8_t>((colour & 2) | (colour & 1) << 2 | (colour >> 2 & 1));
}

std::string At(std::size_t byte) {
  return "byte " + std::to_string(byte) + ": ";
}

// The attribute that the SGR settings give.
struct Graphics {
  uint8_t foreground = 7, background = 0;  // PC colours 0-7
  bool bold = false, blink = false, reverse = false;

  uint8_t Attribute() const {
    const uint8_t fg = reverse ? background : foreground;
    const uint8_t bg = reverse ? foreground : background;
    return static_cast<uint8_t>((blink ? 0x80 : 0) | bg << 4 | (bold ? 0x08 : 0) | fg);
  }
};

// The picture as it is drawn: a row is either filled with one cell, as an erase leaves it, or
// held cell by cell, so that an erase costs at most one row's cells and a flag for each other.
class Canvas {
 public:
  explicit Canvas(std::array<Cell, kCells>& cells) : cells_(cells) {}

  // Pre: column 1 to 80, row 1 to 25.
  void Put(int column, int row, Cell cell) {
    Settle(row);
    cells_[Index(column, row)] = cell;
  }
  // Columns first to last of a row. Pre: 1 <= first <= last <= 80.
  void Fill(int row, int first, int last, Cell cell) {
    if (first == 1 && last == kColumns) {
      filled_[static_cast<std::size_t>(row - 1)] = cell;
      return;
    }
    Settle(row);
    std::fill(cells_.begin() + static_cast<std::ptrdiff_t>(Index(first, row)),
              cells_.begin() + static_cast<std::ptrdiff_t>(Index(last, row)) + 1, cell);
  }
  void Finish() {
    for (int row = 1; row <= kRows; ++row) Settle(row);
  }

 private:
  static std::size_t Index(int column, int row) {
    return static_cast<std::size_t>((row - 1) * kColumns + column - 1);
  }
  void Settle(int row) {
    std::optional<Cell>& filled = filled_[static_cast<std::size_t>(row - 1)];
    if (!filled) return;
    std::fill(cells_.begin() + static_cast<std::ptrdiff_t>(Index(1, row)),
              cells_.begin() + static_cast<std::ptrdiff_t>(Index(kColumns, row)) + 1, *filled);
    filled.reset();
  }

  std::array<Cell, kCells>& cells_;
  std::array<std::optional<Cell>, kRows> filled_{};
};

class Reader {
 public:
  Reader(ByteReader& in, Artwork& artwork) : in_(in), artwork_(artwork), canvas_(artwork.cells) {}

  void Run() {
    uint8_t byte = 0;
    while (in_.Next(byte)) {
      if (byte == kEndOfFile) break;
      if (byte == kEscape) {
        Escape();
      } else if (byte == kCarriageReturn) {
        column_ = 1;
      } else if (byte == kLineFeed) {
        column_ = 1;
        ++row_;
      } else if (byte == kTab) {
        column_ = std::min(kColumns, (column_ - 1) / 8 * 8 + 9);
      } else if (byte == kBackspace) {
        column_ = std::max(1, column_ - 1);
      } else if (byte != kBell) {
        Put(byte);
      }
    }
    canvas_.Finish();
  }

 private:
  void Put(uint8_t ch) {
    if (row_ > kRows)
      throw FormatError(At(in_.offset() - 1) +
                        "the picture runs on below the screen's 25 rows (a character on row " +
                        std::to_string(row_) + ")");
    canvas_.Put(column_, row_, Cell{ch, graphics_.Attribute()});
    if (column_ < kColumns) {
      ++column_;
    } else if (wrap_) {
      column_ = 1;
      ++row_;
    }
  }

  // The sequence read so far, as an error message shows it: ESC, then its bytes, those that are
  // not printable ASCII by their numbers, cut after a few.
  std::string Shown() const {
    std::string s = "ESC";
    for (std::size_t i = 0; i < sequence_.size() && i < kShownBytes; ++i) {
      const auto c = static_cast<uint8_t>(sequence_[i]);
      s += c >= 0x20 && c < 0x7F ? std::string(1, static_cast<char>(c))
                                 : "<" + std::to_string(c) + ">";
    }
    return sequence_.size() > kShownBytes ? s + "..." : s;
  }

  // The next byte of the sequence that begins at start; false at the end of the text.
  bool NextOfSequence(std::size_t start, uint8_t& byte) {
    if (!in_.Next(byte)) return false;
    if (sequence_.size() == kMaxSequenceBytes)
      throw FormatError(At(start) + "the escape sequence " + Shown() + " is longer than " +
                        std::to_string(kMaxSequenceBytes) + " bytes");
    sequence_ += static_cast<char>(byte);
    return true;
  }

  void Escape() {
    const std::size_t start = in_.offset() - 1;
    sequence_.clear();
    uint8_t c = 0;
    if (!NextOfSequence(start, c))
      throw FormatError(At(start) + "the file ends inside an escape sequence");
    if (c != '[')
      throw FormatError(At(start) + "the escape sequence " + Shown() + " is not understood");
    std::vector<int>& parameters = parameters_;
    parameters.clear();
    int value = -1;  // -1: none given
    bool is_private = false;
    for (;;) {
      if (!NextOfSequence(start, c))
        throw FormatError(At(start) + "the file ends inside the escape sequence " + Shown());
      if (c == '?' && sequence_.size() == 2) {
        is_private = true;
      } else if (c >= '0' && c <= '9') {
        value = std::min(kMaxParameter, std::max(value, 0) * 10 + (c - '0'));
      } else if (c == ';') {
        if (parameters.size() + 1 == kMaxParameters)
          throw FormatError(At(start) + "the escape sequence " + Shown() + " has more than " +
                            std::to_string(kMaxParameters) + " parameters");
        parameters.push_back(value);
        value = -1;
      } else {
        break;
      }
    }
    parameters.push_back(value);
    const char final = static_cast<char>(c);
    auto not_understood = [&] {
      return FormatError(At(start) + "the escape sequence " + Shown() + " is not understood");
    };
    auto count = [&](std::size_t i) {
      return i < parameters.size() && parameters[i] > 0 ? parameters[i] : 1;
    };
    auto number = [&](std::size_t i) {
      return i < parameters.size() && parameters[i] >= 0 ? parameters[i] : 0;
    };

    if (is_private) {
      if (final != 'h' && final != 'l') throw not_understood();
      const bool on = final == 'h';
      for (int p : parameters) {
        if (p == 7)
          wrap_ = on;
        else if (p == 33)
          artwork_.about.ice_colours = on;
        else if (p != 25)
          throw not_understood();  // 25: the cursor shown or hidden
      }
      return;
    }
    switch (final) {
      case 'A':
        row_ = std::max(1, std::min(row_, kRows) - count(0));
        break;
      case 'B':
        row_ = std::min(kRows, row_ + count(0));
        break;
      case 'C':
        column_ = std::min(kColumns, column_ + count(0));
        break;
      case 'D':
        column_ = std::max(1, column_ - count(0));
        break;
      case 'H':
      case 'f': {
        const int row = count(0);
        if (row > kRows)
          throw FormatError(At(start) + Shown() + " moves to row " + std::to_string(row) +
                            ", below the screen's 25 rows");
        row_ = row;
        column_ = std::min(kColumns, count(1));
        break;
      }
      case 's':
        saved_ = {column_, row_};
        break;
      case 'u':
        column_ = saved_[0], row_ = saved_[1];
        break;
      case 'm':
        for (int p : parameters) Select(p < 0 ? 0 : p, not_understood);
        break;
      case 'J':
        Erase(number(0), true, not_understood);
        break;
      case 'K':
        Erase(number(0), false, not_understood);
        break;
      default:
        throw not_understood();
    }
  }

  template <typename Fail>
  void Select(int p, const Fail& not_understood) {
    if (p == 0)
      graphics_ = Graphics{};
    else if (p == 1)
      graphics_.bold = true;
    else if (p == 22)
      graphics_.bold = false;
    else if (p == 5 || p == 6)
      graphics_.blink = true;
    else if (p == 25)
      graphics_.blink = false;
    else if (p == 7)
      graphics_.reverse = true;
    else if (p == 27)
      graphics_.reverse = false;
    else if (p >= 30 && p <= 37)
      graphics_.foreground = SwapRedBlue(p - 30);
    else if (p == 39)
      graphics_.foreground = 7;
    else if (p >= 40 && p <= 47)
      graphics_.background = SwapRedBlue(p - 40);
    else if (p == 49)
      graphics_.background = 0;
    else
      throw not_understood();
  }

  // Erases to the end (0), from the start (1) or all (2) of the screen or of the cursor's row,
  // with spaces in the current colours; erasing the whole screen also homes the cursor.
  template <typename Fail>
  void Erase(int how, bool screen, const Fail& not_understood) {
    if (how > 2) throw not_understood();
    const Cell blank{' ', graphics_.Attribute()};
    if (screen && how == 2) {
      for (int row = 1; row <= kRows; ++row) canvas_.Fill(row, 1, kColumns, blank);
      column_ = 1, row_ = 1;
      return;
    }
    if (row_ > kRows) return;  // below the screen: none of it is on the screen
    // The cursor's row, then, for the screen, the rows above or below it.
    if (how == 0) canvas_.Fill(row_, column_, kColumns, blank);
    if (how == 1) canvas_.Fill(row_, 1, column_, blank);
    if (how == 2) canvas_.Fill(row_, 1, kColumns, blank);
    if (!screen) return;
    const int first = how == 0 ? row_ + 1 : 1, last = how == 0 ? kRows : row_ - 1;
    for (int row = first; row <= last; ++row) canvas_.Fill(row, 1, kColumns, blank);
  }

  ByteReader& in_;
  Artwork& artwork_;
  Canvas canvas_;
  std::string sequence_;         // the bytes of the escape sequence being read, after ESC
  std::vector<int> parameters_;  // at most kMaxParameters
  int column_ = 1, row_ = 1;     // row 26 after the last row has wrapped
  std::array<int, 2> saved_ = {1, 1};
  Graphics graphics_;
  bool wrap_ = true;
};

// The SGR sequence that takes the colours from one attribute to another.
std::string Sgr(uint8_t from, uint8_t to) {
  if (from == to) return "";
  auto bold = [](uint8_t a) { return (a & 0x08) != 0; };
  auto blink = [](uint8_t a) { return (a & 0x80) != 0; };
  auto fg = [](uint8_t a) { return a & 7; };
  auto bg = [](uint8_t a) { return a >> 4 & 7; };
  std::vector<int> parameters;
  // Bold and blink are turned off by a reset, which every ANSI driver knows.
  if ((bold(from) && !bold(to)) || (blink(from) && !blink(to))) {
    parameters.push_back(0);
    from = 0x07;
  }
  if (bold(to) && !bold(from)) parameters.push_back(1);
  if (blink(to) && !blink(from)) parameters.push_back(5);
  if (fg(to) != fg(from)) parameters.push_back(30 + SwapRedBlue(fg(to)));
  if (bg(to) != bg(from)) parameters.push_back(40 + SwapRedBlue(bg(to)));
  std::string out = "\x1B[";
  for (std::size_t i = 0; i < parameters.size(); ++i)
    out += (i ? ";" : "") + std::to_string(parameters[i]);
  return out + "m";
}

// A blank cell run at least this long is passed over with a cursor move rather than written.
constexpr int kSkipRun = 4;

}  // namespace

Artwork ReadAnsi(ByteSource& bytes) {
  const SauceSplit file = SplitSauce(bytes);
  Artwork artwork;
  if (file.sauce) {
    const SauceRecord& sauce = *file.sauce;
    if (sauce.data_type == sauce::kCharacter) {
      if (sauce.info[0] != 0 && sauce.info[0] != kColumns)
        throw FormatError("the SAUCE record gives a width of " + std::to_string(sauce.info[0]) +
                          " columns; pictures are 80 columns wide");
      if (sauce.info[1] > kRows)
        throw FormatError("the SAUCE record gives " + std::to_string(sauce.info[1]) +
                          " rows, taller than the screen's 25");
    }
    TakeDescription(artwork, sauce);
  }
  ByteReader in(bytes, file.data_size);
  Reader(in, artwork).Run();
  return artwork;
}

std::string WriteAnsi(const Artwork& artwork) {
  std::vector<CellPlace> unwritable;
  for (int row = 1; row <= kRows; ++row)
    for (int column = 1; column <= kColumns; ++column) {
      const uint8_t ch = artwork.At(column, row).ch;
      if (ch == kBell || ch == kBackspace || ch == kTab || ch == kCarriageReturn ||
          ch == kLineFeed || ch == kEndOfFile || ch == kEscape)
        unwritable.push_back({column, row});
    }
  if (!unwritable.empty())
    throw FormatError(
        "an ANSI file cannot hold the characters 07h, 08h, 09h, 0Ah, 0Dh, 1Ah and 1Bh, which "
        "readers take for controls: " +
        DescribeCells(unwritable));

  std::string out = "\x1B[0m";
  uint8_t attribute = 0x07;
  int cursor_row = 1;  // the cursor is always in column 1 when a row begins
  for (int row = 1; row <= kRows; ++row) {
    int last = kColumns;
    while (last > 0 && artwork.At(last, row) == kBlankCell) --last;
    if (last == 0) continue;
    for (; cursor_row < row; ++cursor_row) out += "\r\n";
    for (int column = 1; column <= last;) {
      int blanks = 0;
      while (column + blanks <= last && artwork.At(column + blanks, row) == kBlankCell) ++blanks;
      if (blanks >= kSkipRun) {
        out += "\x1B[" + std::to_string(blanks) + "C";
        column += blanks;
        continue;
      }
      const Cell& cell = artwork.At(column, row);
      out += Sgr(attribute, cell.attribute);
      attribute = cell.attribute;
      out += static_cast<char>(cell.ch);
      ++column;
    }
    // A character in column 80 has moved the cursor to the next row already.
    if (last == kColumns) ++cursor_row;
  }
  out += Sgr(attribute, 0x07);
  const uint16_t lines = artwork.about.sauce_lines != 0 ? artwork.about.sauce_lines : kRows;
  SauceRecord record =
      RecordFor(artwork, sauce::kCharacter, sauce::kAnsi, kColumns, lines, out.size());
  return out + SauceTrailer(record);
}

}  // namespace art
