// ANSI: code page 437 text with the escape sequences of the PC's ANSI console driver: cursor
// moves, saved positions, erasing and colours (SGR). A character written in column 80 moves the
// cursor to column 1 of the next row, as the PC's console does; CR returns to column 1 and LF
// begins the next row. The text ends at the end-of-file byte 1Ah.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "tools/formats.h"

namespace art {
namespace {

constexpr uint8_t kEscape = 0x1B;
constexpr uint8_t kCarriageReturn = 0x0D;
constexpr uint8_t kLineFeed = 0x0A;
constexpr int kMaxParameter = 9999;  // larger numbers are held at this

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

class Reader {
 public:
  Reader(std::string_view text, Artwork& artwork) : text_(text), artwork_(artwork) {}

  void Run() {
    for (pos_ = 0; pos_ < text_.size(); ++pos_) {
      const auto byte = static_cast<uint8_t>(text_[pos_]);
      if (byte == kEndOfFile) return;
      if (byte == kEscape) {
        Escape();
      } else if (byte == kCarriageReturn) {
        column_ = 1;
      } else if (byte == kLineFeed) {
        column_ = 1;
        ++row_;
      } else {
        Put(byte);
      }
    }
  }

 private:
  void Put(uint8_t ch) {
    if (row_ > kRows)
      throw FormatError(At(pos_) +
                        "the picture runs on below the screen's 25 rows (a character on row " +
                        std::to_string(row_) + ")");
    artwork_.At(column_, row_) = Cell{ch, graphics_.Attribute()};
    if (column_ < kColumns) {
      ++column_;
    } else if (wrap_) {
      column_ = 1;
      ++row_;
    }
  }

  void Escape() {
    const std::size_t start = pos_;
    auto shown = [&](std::size_t end) {
      std::string s = "ESC";
      for (std::size_t i = start + 1; i < end && i < text_.size(); ++i) {
        const auto c = static_cast<uint8_t>(text_[i]);
        s += c >= 0x20 && c < 0x7F ? std::string(1, static_cast<char>(c))
                                   : "<" + std::to_string(c) + ">";
      }
      return s;
    };
    if (pos_ + 1 >= text_.size())
      throw FormatError(At(start) + "the file ends inside an escape sequence");
    if (text_[pos_ + 1] != '[')
      throw FormatError(At(start) + "the escape sequence " + shown(pos_ + 2) +
                        " is not understood");
    pos_ += 2;
    bool is_private = pos_ < text_.size() && text_[pos_] == '?';
    if (is_private) ++pos_;
    std::vector<int> parameters;
    int value = -1;  // -1: none given
    for (; pos_ < text_.size(); ++pos_) {
      const char c = text_[pos_];
      if (c >= '0' && c <= '9') {
        value = std::min(kMaxParameter, std::max(value, 0) * 10 + (c - '0'));
      } else if (c == ';') {
        parameters.push_back(value);
        value = -1;
      } else {
        break;
      }
    }
    if (pos_ >= text_.size())
      throw FormatError(At(start) + "the file ends inside the escape sequence " + shown(pos_));
    parameters.push_back(value);
    const char final = text_[pos_];
    auto not_understood = [&] {
      return FormatError(At(start) + "the escape sequence " + shown(pos_ + 1) +
                         " is not understood");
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
          throw FormatError(At(start) + shown(pos_ + 1) + " moves to row " + std::to_string(row) +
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
      artwork_.cells.fill(blank);
      column_ = 1, row_ = 1;
      return;
    }
    if (row_ > kRows) return;  // below the screen: none of it is on the screen
    const int cursor = (row_ - 1) * kColumns + column_ - 1;
    int first = screen ? 0 : (row_ - 1) * kColumns;
    int last = screen ? kCells - 1 : row_ * kColumns - 1;
    if (how == 0) first = cursor;
    if (how == 1) last = cursor;
    for (int i = first; i <= last; ++i) artwork_.cells[static_cast<std::size_t>(i)] = blank;
  }

  std::string_view text_;
  Artwork& artwork_;
  std::size_t pos_ = 0;
  int column_ = 1, row_ = 1;  // row 26 after the last row has wrapped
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

Artwork ReadAnsi(std::string_view bytes) {
  const SaucedFile file = SplitSauce(bytes);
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
  Reader(file.data, artwork).Run();
  return artwork;
}

std::string WriteAnsi(const Artwork& artwork) {
  std::vector<CellPlace> unwritable;
  for (int row = 1; row <= kRows; ++row)
    for (int column = 1; column <= kColumns; ++column) {
      const uint8_t ch = artwork.At(column, row).ch;
      if (ch == kCarriageReturn || ch == kLineFeed || ch == kEndOfFile || ch == kEscape)
        unwritable.push_back({column, row});
    }
  if (!unwritable.empty())
    throw FormatError(
        "an ANSI file cannot hold the characters 0Ah, 0Dh, 1Ah and 1Bh, which it takes for "
        "controls: " +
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
  SauceRecord record =
      RecordFor(artwork, sauce::kCharacter, sauce::kAnsi, kColumns, kRows, out.size());
  return out + SauceTrailer(record);
}

}  // namespace art
