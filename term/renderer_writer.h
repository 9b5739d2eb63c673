// The bytes of one frame and the terminal state they leave: cursor position and SGR fields. The
// writer knows what every sequence costs, so that the encoder can weigh one way of reaching a
// cell against another before it writes anything. Nothing here allocates once Reserve is done.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "term/cp437.h"
#include "term/terminal_traits.h"

namespace term {

inline constexpr uint32_t kNoColour = 0xFFFFFFFF;
// The colour a BBS terminal's SGR 0 leaves: its default, which is no colour of ours (a terminal
// may show bold over it as its default colour, not as bright).
inline constexpr uint32_t kTerminalDefault = 0xFFFFFFFE;
inline constexpr uint8_t kFullBlock = 0xDB;

// What a person sees in one cell: a glyph and those of its colours that show. Colours are in the
// colour mode's own terms (0xRRGGBB, a 256-colour index, an ANSI index 0-15), kNoColour where the
// colour cannot be seen: the foreground of a blank. Blink belongs to the foreground.
struct Look {
  uint8_t glyph = ' ';
  bool blink = false;
  uint32_t fg = kNoColour, bg = kNoColour;
  friend bool operator==(const Look&, const Look&) = default;
};

// No cell ever looks like this (glyph 0 is always shown as a blank): a cell the renderer knows
// nothing about.
inline constexpr Look kUnknownLook{0, false, kNoColour, kNoColour};

// Whether a full block goes out as a blank of its colour. Many fonts draw the block a little
// short of the cell, so that a line of the background shows through; a blank's background
// fills all of it. Only where backgrounds cannot take the bright colours (the Linux console's
// are eight, and its font fills the cell) is the block sent as a glyph.
constexpr bool BlockAsBlank(ColourMode mode) {
  return mode != ColourMode::kLinuxConsole;
}

// The look of character ch in these colours. A glyph drawn in the colour of its background is a
// blank of that colour. A steady full block shows its foreground only: as a blank of that colour
// where block_as_blank, else as the glyph over a background that does not show. A blinking one
// shows its background too, in the half of the blink where the block is off.
constexpr Look LookOf(uint8_t ch, uint32_t fg, uint32_t bg, bool blink,
                      bool block_as_blank = true) {
  Look look{IsBlankGlyph(ch) ? uint8_t{' '} : ch, blink, fg, bg};
  if (look.glyph == kFullBlock && !blink) {
    if (block_as_blank) return Look{' ', false, kNoColour, fg};
    look.bg = kNoColour;
  } else if (look.glyph == ' ' || fg == bg) {
    look.glyph = ' ';
    look.fg = kNoColour;
    look.blink = false;
  }
  return look;
}

class FrameWriter {
 public:
  // What the terminal is known to be set to. A row or column of -1 is not known: after a clear,
  // or, for the column, after writing the last column, where terminals differ.
  struct State {
    bool fg_known = false, bg_known = false, blink_known = false;
    uint32_t fg = 0, bg = 0;
    bool blink = false;
    int row = -1, column = -1;
  };

  FrameWriter(ColourMode mode, int width, Dialect dialect = Dialect::kModern)
      : mode_(mode), dialect_(dialect), width_(width) {}

  // Room for a frame of up to capacity bytes; the only allocation.
  void Reserve(std::size_t capacity);
  void set_width(int width) { width_ = width; }
  int width() const { return width_; }
  ColourMode mode() const { return mode_; }
  Dialect dialect() const { return dialect_; }

  void Clear() {
    size_ = 0;
    overflowed_ = false;
  }
  std::string_view bytes() const { return {data_.get(), size_}; }
  std::size_t size() const { return size_; }
  // Set when a frame did not fit: its bytes are incomplete and must not be sent.
  bool overflowed() const { return overflowed_; }
  // Replaces the bytes with the first `size` of other's.
  void CopyPrefix(const FrameWriter& other, std::size_t size);

  State state;

  void Raw(std::string_view s);
  void Put(char c);
  void Number(unsigned value);

  // Writes the glyph of ch at the cursor in the current colours; the cursor moves on.
  void Glyph(uint8_t ch);
  // The bytes Glyph writes for ch.
  int GlyphBytes(uint8_t ch) const {
    return dialect_ == Dialect::kAnsiBbs ? 1 : kCp437Utf8[ch].size;
  }

  // The bytes of the cheapest sequence that puts the cursor at row, column (0-based terminal
  // cells), and that sequence.
  int MoveCost(int row, int column) const { return MoveCost(state, row, column); }
  inline int MoveCost(const State& from, int row, int column) const;
  void MoveTo(int row, int column);

  // Whether the colours set in `s` show `needs`, fields of kNoColour being free.
  static bool Satisfies(const State& s, const Look& needs);
  bool Satisfies(const Look& needs) const { return Satisfies(state, needs); }
  // The bytes of the SGR sequence that makes `s` satisfy `needs`, what `s` is after it, and the
  // sequence itself.
  int SgrCost(const State& s, const Look& needs) const;
  int SgrCost(const Look& needs) const { return SgrCost(state, needs); }
  static void Apply(State& s, const Look& needs);
  // ESC [ the n bytes of params m.
  void Sgr(const char* params, int n);
  void SetSgr(const Look& needs);
  // Makes an erase give background bg: that background, no blink.
  void SetEraseBackground(uint32_t bg);
  // The look that writing ch now would give a cell; kUnknownLook if a colour that shows is not
  // known.
  Look LookUnder(uint8_t ch) const;

  // ECH: n cells from the cursor become blanks of the current background; the cursor stays.
  static int EraseCost(int n);
  void Erase(int n);
  // EL: the rest of the row becomes blank in the current background; the cursor stays.
  void EraseToEnd();
  // Whether an erase now gives the current background without blink.
  bool CanErase() const { return state.bg_known && state.blink_known && !state.blink; }

 private:
  struct Move;
  Move PlanMove(const State& from, int row, int column) const;
  int PlannedMoveCost(const State& from, int row, int column) const;
  Move PlanBbsMove(const State& from, int row, int column) const;
  // Writes the SGR parameters that make s satisfy needs into out (room for 64), returns their
  // length.
  int SgrParameters(const State& s, const Look& needs, char* out) const;
  // The same for a BBS terminal, whose only ways to turn bold or blink off reset every field:
  // *after is what s becomes. `erase`: blink is to be turned off too, for an erase.
  static int BbsSgrParameters(const State& s, const Look& needs, bool erase, char* out,
                              State* after);

  ColourMode mode_;
  Dialect dialect_;
  int width_;
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0, capacity_ = 0;
  bool overflowed_ = false;
};

// Decimal digits of a number; the costs of moves ask for it many times a frame, mostly for
// numbers below 1000.
constexpr int Digits(unsigned n) {
  if (n < 10) return 1;
  if (n < 100) return 2;
  if (n < 1000) return 3;
  int d = 4;
  for (n /= 10000; n > 0; n /= 10) ++d;
  return d;
}

// CSI n <final> with a count, which leaves out a count of 1 since it is the default.
constexpr int CountCost(int n) {
  return 3 + (n == 1 ? 0 : Digits(static_cast<unsigned>(n)));
}

// CUP with 1-based parameters, each left out where it is 1.
constexpr int CupCost(int row, int column) {
  if (column == 0) return 3 + (row == 0 ? 0 : Digits(static_cast<unsigned>(row + 1)));
  return 4 + (row == 0 ? 0 : Digits(static_cast<unsigned>(row + 1))) +
         Digits(static_cast<unsigned>(column + 1));
}

// VPA and CHA: an absolute row or column, the other coordinate kept.
constexpr int AbsoluteCost(int n) {
  return 3 + (n == 0 ? 0 : Digits(static_cast<unsigned>(n + 1)));
}

int FrameWriter::MoveCost(const State& from, int row, int column) const {
  if (row == from.row && column == from.column) return 0;
  if (dialect_ == Dialect::kAnsiBbs || from.row < 0) return PlannedMoveCost(from, row, column);
  // PlanMove's sums without the plan, inline: the encoder weighs a move for every cell it might
  // go to next.
  int vertical = 0;
  const int down = row - from.row;
  if (down > 0) {
    vertical = std::min(down, CountCost(down));
  } else if (down < 0) {
    vertical = std::min(-2 * down, CountCost(-down));
  }
  if (down != 0) vertical = std::min(vertical, AbsoluteCost(row));
  int horizontal = std::min(column == 0 ? 1 : 1 + CountCost(column), AbsoluteCost(column));
  if (from.column >= 0) {
    const int right = column - from.column;
    if (right == 0) {
      horizontal = 0;
    } else if (right > 0) {
      horizontal = std::min(horizontal, CountCost(right));
    } else {
      // Backspaces where they are no longer than CUB, else CUB.
      const int left = CountCost(-right);
      horizontal = std::min(horizontal, -right <= left ? -right : left);
    }
  }
  return std::min(vertical + horizontal, CupCost(row, column));
}

}  // namespace term
