// A model of the terminal the renderer writes to, for the renderer's tests: it applies the bytes
// of frames to a grid of cells and says what each cell shows.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "term/cp437.h"
#include "term/terminal_traits.h"

namespace testing_terminal {

using term::ColourMode;
using term::Rgb8;

// The colour of a cell whose colour was never set.
constexpr uint32_t kDefaultColour = 0xFFFFFFFF;

// An xterm-like terminal, as strict as a real one about the pending wrap at the right edge and
// stricter about input: every byte must be a glyph or belong to a sequence it knows, anything
// else is recorded as an error. Line feeds only move down, as with output processing off. Its
// erases fill with the current background, or, like GNU screen's, with the default one.
class TerminalModel {
 public:
  // A colour is kDefaultColour, a palette index or 24 bits packed as red, green, blue. The number
  // doesn't tell which of the last two it is: index 5 and the 24-bit colour 0, 0, 5 are both
  // stored as 5.
  struct Cell {
    char32_t glyph = U' ';
    uint32_t fg = kDefaultColour, bg = kDefaultColour;
    bool blink = false;
    int writes = 0;  // glyphs written into the cell
  };

  TerminalModel(int columns, int rows, ColourMode mode, bool erase_in_colour = true)
      : columns_(columns),
        rows_(rows),
        mode_(mode),
        erase_in_colour_(erase_in_colour),
        cells_(columns * rows) {}

  // Cursor, colours and a pending wrap last from call to call, but a half-read sequence doesn't:
  // an escape sequence or UTF-8 character split between two calls is recorded as cut.
  void Apply(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) i = Step(bytes, i);
  }

  // Row and column count from 0 and are not checked, unlike the 1-based positions in the escape
  // sequences.
  const Cell& At(int r, int c) const { return cells_[r * columns_ + c]; }
  int rows() const { return rows_; }
  int columns() const { return columns_; }

  // Called with the row and column of every cell a glyph or an erase has just changed.
  std::function<void(int, int)> on_change;

  std::vector<std::string> errors;
  int glyphs_written = 0;
  int bells = 0;
  int clears = 0;
  int erases = 0;  // ECH and EL
  int moves = 0;   // runs of CUP, CUU, CUD, CUF, CUB, CR and LF with nothing else between
  int palette_sets = 0, palette_resets = 0;
  // An entry is empty until it is set, and again after a reset.
  std::array<std::optional<Rgb8>, 16> palette{};
  // Empty means that no sequence has shown or hidden the cursor yet, which differs from hidden.
  std::optional<bool> cursor_visible;
  std::optional<int> cursor_style;
  int cursor_row = 0, cursor_column = 0;

 private:
  // Only the first move of a run counts: CR, LF and CUF in a row add one to moves, but a glyph
  // between them starts a second run.
  void Moved() {
    if (!last_was_move_) ++moves;
    last_was_move_ = true;
  }

  // Consumes one control, sequence or character starting at i and returns the index after it,
  // which Apply takes as the next start. After an error it still moves on, so that one bad byte
  // doesn't hide later ones.
  std::size_t Step(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b == '\r') {
      cursor_column = 0;
      pending_wrap_ = false;
      Moved();
      return i + 1;
    }
    if (b == '\n') {
      LineFeed();
      Moved();
      return i + 1;
    }
    if (b == '\b') {
      cursor_column = std::max(cursor_column - 1, 0);
      pending_wrap_ = false;
      Moved();
      return i + 1;
    }
    // Reverse index is taken before the general escape handling because it is a cursor move and
    // must not end a run of moves.
    if (b == 0x1B && i + 1 < s.size() && s[i + 1] == 'M') {
      if (cursor_row == 0) {
        errors.push_back("reverse index scrolled");
      } else {
        --cursor_row;
      }
      pending_wrap_ = false;
      Moved();
      return i + 2;
    }
    // Whether a CSI sequence is a move shows only at its final byte, so the run is left alone here
    // and Csi decides. Anything else that gets this far ends it.
    const bool escape = b == 0x1B && i + 1 < s.size() && s[i + 1] == '[';
    if (!escape) last_was_move_ = false;
    if (b == 0x1B) return Escape(s, i + 1);
    if (b == '\a') {
      ++bells;
      return i + 1;
    }
    if (b < 0x20 || b == 0x7F) {
      errors.push_back("raw control byte " + std::to_string(b));
      return i + 1;
    }
    // UTF-8
    std::size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (i + length > s.size()) {
      errors.push_back("cut UTF-8");
      return s.size();
    }
    // The shift leaves just the payload bits of the lead byte: 1Fh for two bytes, 0Fh for three,
    // 07h for four. E2 96 88 gives 2, then 96h, then 2588h, a full block.
    char32_t cp = length == 1 ? b : b & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) cp = cp << 6 | (s[i + k] & 0x3F);
    // These code points are controls, not glyphs; the usual cause would be a code page 437 byte
    // passed on without translation.
    if (cp >= 0x80 && cp < 0xA0) errors.push_back("C1 control");
    Print(cp);
    return i + length;
  }

  // Keeps the column, so a caller that wants the start of the line must set it. Print does so for
  // a wrap.
  void LineFeed() {
    pending_wrap_ = false;
    if (cursor_row == rows_ - 1) {
      errors.push_back("scrolled");
    } else {
      ++cursor_row;
    }
  }

  void Print(char32_t cp) {
    // The wrap is put off until another glyph comes. With 80 columns the 80th glyph leaves the
    // cursor in column 79 and the 81st goes to column 0 of the next row, so the bottom right cell
    // can be filled without scrolling.
    if (pending_wrap_) {
      cursor_column = 0;
      LineFeed();
    }
    Cell& cell = cells_[cursor_row * columns_ + cursor_column];
    cell.glyph = cp;
    // On the Linux console bold shows as the bright colour: red, 1, becomes 9. Doing this at print
    // time makes the order of the bold and colour codes irrelevant.
    cell.fg = mode_ == ColourMode::kLinuxConsole && fg_ != kDefaultColour && bold_ ? fg_ | 8 : fg_;
    cell.bg = bg_;
    cell.blink = blink_;
    ++cell.writes;
    ++glyphs_written;
    // The cell is complete by now, but the cursor still stands on it.
    if (on_change) on_change(cursor_row, cursor_column);
    if (cursor_column == columns_ - 1) {
      pending_wrap_ = true;
    } else {
      ++cursor_column;
    }
  }

  std::size_t Escape(std::string_view s, std::size_t i) {
    if (i >= s.size()) {
      errors.push_back("cut escape");
      return i;
    }
    if (s[i] == '[') return Csi(s, i + 1);
    if (s[i] == ']') {
      // The Linux console's palette sequences have no terminator, so they must be recognised
      // before Osc, which would search for one and swallow the text after them.
      if (i + 1 < s.size() && s[i + 1] == 'R') {
        ++palette_resets;
        palette.fill(std::nullopt);
        return i + 2;
      }
      // Seven hex digits follow the P: one for the entry, two for each component. "1aa5500" sets
      // entry 1 to AAh, 55h, 0.
      if (i + 8 < s.size() && s[i + 1] == 'P') {
        const unsigned long v = std::stoul(std::string(s.substr(i + 2, 7)), nullptr, 16);
        palette[(v >> 24) & 15] = Rgb8{static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                                       static_cast<uint8_t>(v)};
        ++palette_sets;
        return i + 9;
      }
      return Osc(s, i + 1);
    }
    errors.push_back("unknown escape");
    return i + 1;
  }

  // OSC 4 ; n ; rgb:rr/gg/bb and OSC 104 ; n (or alone, all entries), ended by ST or BEL.
  std::size_t Osc(std::string_view s, std::size_t i) {
    std::size_t end = i;
    while (end < s.size() && s[end] != '\a' && s[end] != '\x1b') ++end;
    // An ESC ends the string only together with the backslash that makes it ST; BEL ends it alone.
    if (end >= s.size() || (s[end] == '\x1b' && (end + 1 >= s.size() || s[end + 1] != '\\'))) {
      errors.push_back("cut OSC");
      return s.size();
    }
    const std::string body(s.substr(i, end - i));
    const std::size_t next = end + (s[end] == '\a' ? 1 : 2);
    unsigned n = 0, r = 0, g = 0, b = 0;
    char tail = 0;
    // The final %c matches only if something follows the colour, which would make the result 5.
    // The length check rejects components of one digit, which %2x accepts: "4;1;rgb:aa/55/00" has
    // 16 characters, and an entry from 10 on has one more.
    if (std::sscanf(body.c_str(), "4;%u;rgb:%2x/%2x/%2x%c", &n, &r, &g, &b, &tail) == 4 && n < 16 &&
        body.size() == (n >= 10 ? 17u : 16u)) {
      palette[n] = Rgb8{static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
      ++palette_sets;
    } else if (body == "104") {
      palette.fill(std::nullopt);
      ++palette_resets;
    } else if (std::sscanf(body.c_str(), "104;%u%c", &n, &tail) == 1 && n < 16) {
      palette[n].reset();
      ++palette_resets;
    } else {
      errors.push_back("unknown OSC " + body);
    }
    return next;
  }

  // Starts after the bracket and reads parameters, intermediates and one final byte, in that
  // order. Private sequences and those with intermediates return early and leave a pending wrap
  // alone.
  std::size_t Csi(std::string_view s, std::size_t i) {
    std::string params, intermediates;
    while (i < s.size() && s[i] >= 0x30 && s[i] <= 0x3F) params += s[i++];
    while (i < s.size() && s[i] >= 0x20 && s[i] <= 0x2F) intermediates += s[i++];
    if (i >= s.size()) {
      errors.push_back("cut CSI");
      return i;
    }
    const char final_byte = s[i];
    std::vector<int> p;
    // Private parameters are compared as text further down, as std::stoi would throw on the
    // question mark.
    if (!params.empty() && params[0] != '?') {
      std::size_t start = 0;
      for (;;) {
        const std::size_t end = params.find(';', start);
        const std::string field = params.substr(start, end - start);
        // An empty field is kept as -1 to hold its place: "5;;7" becomes 5, -1, 7.
        p.push_back(field.empty() ? -1 : std::stoi(field));
        if (end == std::string::npos) break;
        start = end + 1;
      }
    }
    // A missing, empty or zero parameter takes the fallback, so a bare H goes to the top left and
    // 0A moves up one row.
    auto arg = [&p](std::size_t k, int fallback) {
      return k < p.size() && p[k] > 0 ? p[k] : fallback;
    };
    if (!intermediates.empty() || (!params.empty() && params[0] == '?')) last_was_move_ = false;
    if (!intermediates.empty()) {
      if (intermediates == " " && final_byte == 'q') {
        cursor_style = arg(0, 0);
      } else {
        errors.push_back("unknown CSI with intermediates");
      }
      return i + 1;
    }
    if (!params.empty() && params[0] == '?') {
      if (final_byte != 'h' && final_byte != 'l') errors.push_back("unknown private CSI");
      // Other private modes are accepted without effect on the model.
      if (params == "?25") cursor_visible = final_byte == 'h';
      return i + 1;
    }
    switch (final_byte) {
      case 'H':
        // Positions beyond the edge stop at it: row 99 of 25 becomes index 24.
        cursor_row = std::min(arg(0, 1), rows_) - 1;
        cursor_column = std::min(arg(1, 1), columns_) - 1;
        break;
      case 'A':
        cursor_row = std::max(cursor_row - arg(0, 1), 0);
        break;
      case 'B':
        cursor_row = std::min(cursor_row + arg(0, 1), rows_ - 1);
        break;
      case 'C':
        cursor_column = std::min(cursor_column + arg(0, 1), columns_ - 1);
        break;
      case 'D':
        cursor_column = std::max(cursor_column - arg(0, 1), 0);
        break;
      case 'G':
        cursor_column = std::min(arg(0, 1), columns_) - 1;
        break;
      case 'd':
        cursor_row = std::min(arg(0, 1), rows_) - 1;
        break;
      case 'J':
        if (arg(0, 0) != 2) errors.push_back("partial erase");
        for (Cell& c : cells_) Erase(c);
        ++clears;
        break;
      case 'X':
        // Stops at the right edge and leaves the cursor in place: five cells from column 78 of 80
        // erase two.
        for (int k = 0; k < arg(0, 1) && cursor_column + k < columns_; ++k) {
          Erase(cells_[cursor_row * columns_ + cursor_column + k]);
        }
        ++erases;
        break;
      case 'K': {
        // Parameter 2 erases the whole row; otherwise erasing runs from the cursor to the right
        // edge.
        const int from = arg(0, 0) == 2 ? 0 : cursor_column;
        if (arg(0, 0) == 1) errors.push_back("erase to the left");
        for (int k = from; k < columns_; ++k) Erase(cells_[cursor_row * columns_ + k]);
        ++erases;
        break;
      }
      case 'm':
        Sgr(p);
        break;
      default:
        errors.push_back(std::string("unknown CSI ") + final_byte);
        break;
    }
    if (final_byte == 'm' || final_byte == 'J' || final_byte == 'X' || final_byte == 'K') {
      last_was_move_ = false;
    } else {
      Moved();
    }
    // Every sequence that gets here drops a pending wrap, even a colour change, so the next glyph
    // overwrites the last column.
    pending_wrap_ = false;
    return i + 1;
  }

  // The cell must be an element of cells_, as its row and column are worked out from its address.
  // The count of writes survives, so tests can still tell how often glyphs were written there.
  void Erase(Cell& c) const {
    c = Cell{U' ', fg_, erase_in_colour_ ? bg_ : kDefaultColour, false, c.writes};
    if (on_change) {
      const auto index = static_cast<int>(&c - cells_.data());
      on_change(index / columns_, index % columns_);
    }
  }

  // Taken by value, since an empty list is turned into the single 0 that it stands for.
  void Sgr(std::vector<int> p) {
    if (p.empty()) p.push_back(0);
    for (std::size_t k = 0; k < p.size(); ++k) {
      const int v = p[k] < 0 ? 0 : p[k];
      if (v == 0) {
        fg_ = bg_ = kDefaultColour;
        blink_ = bold_ = false;
      } else if (v == 1) {
        bold_ = true;
      } else if (v == 22) {
        bold_ = false;
      } else if (v == 5) {
        blink_ = true;
      } else if (v == 25) {
        blink_ = false;
      } else if (v >= 30 && v <= 37) {
        fg_ = static_cast<uint32_t>(v - 30);
      } else if (v >= 40 && v <= 47) {
        bg_ = static_cast<uint32_t>(v - 40);
      } else if (v >= 90 && v <= 97) {
        fg_ = static_cast<uint32_t>(v - 90 + 8);
      } else if (v >= 100 && v <= 107) {
        bg_ = static_cast<uint32_t>(v - 100 + 8);
      } else if ((v == 38 || v == 48) && k + 1 < p.size()) {
        uint32_t colour = 0;
        if (p[k + 1] == 5 && k + 2 < p.size()) {
          colour = static_cast<uint32_t>(p[k + 2]);
          // The index is skipped along with the 5, or the loop would read it as an attribute of
          // its own: in 38;5;1 the 1 would turn bold on.
          k += 2;
        } else if (p[k + 1] == 2 && k + 4 < p.size()) {
          // 48;2;1;2;3 is packed to 010203h.
          colour = static_cast<uint32_t>(p[k + 2] << 16 | p[k + 3] << 8 | p[k + 4]);
          k += 4;
        } else {
          errors.push_back("bad extended colour");
        }
        (v == 38 ? fg_ : bg_) = colour;
      } else {
        errors.push_back("unknown SGR " + std::to_string(v));
      }
    }
  }

  int columns_, rows_;
  ColourMode mode_;
  bool erase_in_colour_;
  // Row after row, so the cell at row r and column c has index r * columns_ + c.
  std::vector<Cell> cells_;
  uint32_t fg_ = kDefaultColour, bg_ = kDefaultColour;
  bool blink_ = false, bold_ = false;
  // Set while the cursor stands on a last column that has just been filled.
  bool pending_wrap_ = false;
  bool last_was_move_ = false;
};

}  // namespace testing_terminal
