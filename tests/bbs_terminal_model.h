// A model of a BBS caller's terminal, as strict as the oldest of them: code page 437 bytes are
// glyphs, only the sequences of ANSI-BBS are known (CUP, CUU, CUD, CUF, CUB, ED 2, EL, SGR 0, 1,
// 5, 7, 30-37, 40-47, DECTCEM, CTerm's device attributes request, OSC 4 and OSC 104 ended by
// ST; CR and LF, which are counted), and writing the last column wraps at once, so that the last
// cell of the screen scrolls it. Anything else is recorded as an error.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "vga/colour.h"

namespace testing_bbs {

// The parser is a chain of functions that take the index of the first unread byte and return the
// next one: Step dispatches to Escape, which dispatches to Csi or Osc. Faults are collected in
// errors while parsing goes on, so one run can report several. Cursor, attributes and palette
// carry over from one Apply to the next, but a half-read sequence does not.
class BbsTerminalModel {
 public:
  static constexpr int kColumns = 80, kRows = 25;
  struct Cell {
    uint8_t byte = ' ';
    int fg = 7, bg = 0;  // ANSI indexes; bold makes the foreground 8-15
    bool blink = false;
    // Counts glyphs only; ED and EL carry the count over, so overdrawing still shows after an
    // erase.
    int writes = 0;
  };

  // Each call needs whole sequences: an ESC that ends the bytes is an error, and its remainder in
  // the next call would be taken for glyphs.
  void Apply(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) i = Step(bytes, i);
  }

  // Zero-based and unchecked, so the caller must stay within 25 rows and 80 columns.
  const Cell& At(int r, int c) const { return cells_[r * kColumns + c]; }

  std::vector<std::string> errors;
  int scrolls = 0, bells = 0, line_controls = 0, attribute_requests = 0, palette_resets = 0,
      palette_sets = 0;
  bool cursor_visible = true;
  // Zero-based. Every move below clamps or wraps, because cells_ is indexed with these unchecked.
  int row = 0, column = 0;
  std::array<vga::Rgb8, 16> palette{};
  std::array<bool, 16> palette_set{};

 private:
  std::size_t Step(std::string_view b, std::size_t i) {
    // Unsigned, so that bytes from 0x80 up count as glyphs; as negative chars they would fall
    // under the control byte test below.
    const auto c = static_cast<uint8_t>(b[i]);
    if (c == 0x1B) return Escape(b, i);
    if (c == 0x07) {
      ++bells;
      return i + 1;
    }
    if (c == '\r' || c == '\n') {
      // Known to every BBS terminal; a frame never needs them, text after the screen does.
      ++line_controls;
      if (c == '\r') {
        column = 0;
      } else if (++row == kRows) {
        // Only counted: the cells do not move up. Unlike a wrap out of the last cell, this is no
        // error.
        ++scrolls;
        row = kRows - 1;
      }
      return i + 1;
    }
    if (c < 0x20 || c == 0x7F) {
      errors.push_back("control byte " + std::to_string(c) + " as a glyph");
      return i + 1;
    }
    Cell& cell = cells_[row * kColumns + column];
    cell.byte = c;
    cell.fg = fg_ + (bold_ ? 8 : 0);
    cell.bg = bg_;
    cell.blink = blink_;
    // Swapped after bold has been added, so the bright colour moves to the background: bold 37 on
    // 40 in reverse gives fg 0, bg 15.
    if (reverse_) std::swap(cell.fg, cell.bg);
    ++cell.writes;
    if (++column == kColumns) {
      column = 0;
      if (++row == kRows) {
        errors.push_back("the last cell was written: the screen scrolled");
        ++scrolls;
        row = kRows - 1;
      }
    }
    return i + 1;
  }

  std::size_t Escape(std::string_view b, std::size_t i) {
    if (i + 1 >= b.size()) {
      errors.push_back("ESC at the end of the bytes");
      return b.size();
    }
    if (b[i + 1] == '[') return Csi(b, i + 2);
    if (b[i + 1] == ']') return Osc(b, i + 2);
    errors.push_back(std::string("unknown escape ESC ") + b[i + 1]);
    return i + 2;
  }

  // Starts just after "ESC [". The first byte outside 0x30-0x3F is taken as the final byte,
  // whatever it is.
  std::size_t Csi(std::string_view b, std::size_t i) {
    std::string params;
    while (i < b.size() && static_cast<uint8_t>(b[i]) >= 0x30 &&
           static_cast<uint8_t>(b[i]) <= 0x3F) {
      params += b[i++];
    }
    if (i >= b.size()) {
      errors.push_back("CSI cut off");
      return i;
    }
    const char final_byte = b[i];
    std::vector<int> n;
    bool private_params = !params.empty() && (params[0] == '?' || params[0] == '<');
    {
      std::string digits = private_params ? params.substr(1) : params;
      // -1 marks an empty parameter. The loop runs one step past the end to push the last number:
      // "5;;7" gives 5, -1, 7, and no parameters at all give a single -1.
      int v = -1;
      for (std::size_t k = 0; k <= digits.size(); ++k) {
        if (k < digits.size() && digits[k] >= '0' && digits[k] <= '9') {
          v = (v < 0 ? 0 : v) * 10 + (digits[k] - '0');
        } else {
          n.push_back(v);
          v = -1;
        }
      }
    }
    // Missing, empty and zero parameters all count as 1, so a bare CUP goes to the top left and
    // "0C" still moves one column.
    auto count = [&](std::size_t k) { return k < n.size() && n[k] > 0 ? n[k] : 1; };
    if (private_params) {
      if (params == "?25" && (final_byte == 'h' || final_byte == 'l')) {
        cursor_visible = final_byte == 'h';
      } else if (params == "<0" && final_byte == 'c') {
        ++attribute_requests;
      } else {
        errors.push_back("unknown private CSI " + params + final_byte);
      }
      return i + 1;
    }
    switch (final_byte) {
      case 'A':
        row = std::max(0, row - count(0));
        break;
      case 'B':
        row = std::min(kRows - 1, row + count(0));
        break;
      case 'C':
        column = std::min(kColumns - 1, column + count(0));
        break;
      case 'D':
        column = std::max(0, column - count(0));
        break;
      case 'H':
        // Parameters are one-based and clamped to the screen: "99;5" ends at row 24, column 4.
        row = std::min(kRows, count(0)) - 1;
        column = std::min(kColumns, count(1)) - 1;
        break;
      case 'J':
        if (params != "2") errors.push_back("ED other than 2: " + params);
        // Erased cells take the current background but ignore reverse. The erase happens even when
        // the parameter was recorded as an error.
        for (Cell& cell : cells_) cell = Cell{' ', 7, bg_, false, cell.writes};
        row = column = 0;
        break;
      case 'K':
        if (!params.empty() && params != "0") errors.push_back("EL other than 0: " + params);
        for (int c = column; c < kColumns; ++c) {
          Cell& cell = cells_[row * kColumns + c];
          cell = Cell{' ', 7, bg_, false, cell.writes};
        }
        break;
      case 'm':
        // Applied from left to right, so a 0 wipes what came before it: "0;1;31" leaves bright
        // red, stored as 9. An empty parameter is a reset.
        for (const int p : n) Sgr(p < 0 ? 0 : p);
        break;
      default:
        errors.push_back("unknown CSI " + params + final_byte);
        break;
    }
    return i + 1;
  }

  // Bold, blink and reverse have no single off code here; only 0 clears them, and it resets both
  // colours too, which must then be sent again.
  void Sgr(int p) {
    if (p == 0) {
      fg_ = 7;
      bg_ = 0;
      bold_ = blink_ = reverse_ = false;
    } else if (p == 1) {
      bold_ = true;
    } else if (p == 5) {
      blink_ = true;
    } else if (p == 7) {
      reverse_ = true;
    } else if (p >= 30 && p <= 37) {
      fg_ = p - 30;
    } else if (p >= 40 && p <= 47) {
      bg_ = p - 40;
    } else {
      errors.push_back("SGR " + std::to_string(p) + " is not ANSI-BBS");
    }
  }

  // Only ESC backslash ends the string. Without it the rest of this Apply is swallowed, as nothing
  // marks where glyphs resume.
  std::size_t Osc(std::string_view b, std::size_t i) {
    const std::size_t end = b.find("\x1b\\", i);
    if (end == std::string_view::npos) {
      errors.push_back("OSC without ST");
      return b.size();
    }
    const std::string body(b.substr(i, end - i));
    if (body == "104") {
      ++palette_resets;
      // Only the flags are cleared; palette keeps its old values, so an entry means something only
      // while its flag is set.
      palette_set.fill(false);
    } else if (body.starts_with("4;")) {
      unsigned entry = 0, r = 0, g = 0, bl = 0;
      // All four fields must be read and the entry must fit the array before anything is stored:
      // "4;1;rgb:aa/00/00" sets entry 1 to (170, 0, 0).
      if (std::sscanf(body.c_str(), "4;%u;rgb:%2x/%2x/%2x", &entry, &r, &g, &bl) == 4 &&
          entry < 16) {
        palette[entry] =
            vga::Rgb8{static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(bl)};
        palette_set[entry] = true;
        ++palette_sets;
      } else {
        errors.push_back("OSC 4 not understood: " + body);
      }
    } else {
      errors.push_back("unknown OSC " + body);
    }
    return end + 2;
  }

  std::array<Cell, kColumns * kRows> cells_{};
  int fg_ = 7, bg_ = 0;
  bool bold_ = false, blink_ = false, reverse_ = false;
};

}  // namespace testing_bbs
