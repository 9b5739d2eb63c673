// Turns the emulated PC's screen into terminal output. The renderer keeps a shadow of what the
// terminal shows and emits only what differs, so a frame where little changed costs few bytes.
// It writes nothing itself; the caller sends each frame to the terminal in one write.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/colour.h"
#include "pc/pc.h"

namespace host {

class Renderer {
 public:
  explicit Renderer(ColourMode mode, int columns = pc::kColumns, int rows = pc::kRows);

  ColourMode mode() const { return mode_; }
  int columns() const { return columns_; }
  int rows() const { return rows_; }

  // The terminal's size in cells; a change redraws everything on the next frame.
  void Resize(int columns, int rows);
  // Forget what the terminal shows: the next frame clears it and draws everything.
  void Invalidate();
  // Below 80x25 the screen cannot be shown; frames then carry only a notice to enlarge it.
  bool TooSmall() const { return columns_ < pc::kColumns || rows_ < pc::kRows; }

  // The bytes that bring the terminal to what pc shows: changed cells, colour changes, bells
  // rung since the last frame, the cursor. Empty when nothing changed. The view stays valid
  // until the next call.
  std::string_view Frame(const pc::Pc& pc);

 private:
  // What one cell of the terminal shows. Colours are in the mode's own terms: 0xRRGGBB, a
  // 256-colour index or an ANSI index 0-15.
  struct Cell {
    uint8_t glyph = 0;
    bool blink = false;
    uint32_t fg = 0, bg = 0;
  };
  enum class Tristate : uint8_t { kUnknown, kOff, kOn };

  void AppendNotice();
  void AppendPalette(const pc::Pc& pc);
  void AppendCells(const pc::Pc& pc);
  void AppendCursor(const pc::Pc& pc);
  void AppendMove(int row, int column);
  void AppendSgr(const Cell& cell);
  void AppendGlyph(const Cell& cell, int row, int column);
  void HideCursorForUpdate();
  // Whether writing this cell as it is needs no SGR change.
  bool MatchesSgr(const Cell& cell) const;

  ColourMode mode_;
  int columns_, rows_;
  std::string out_;

  // The 16 text colours in the mode's terms, worked out again only when the DAC entry behind
  // one changes: the 256-colour search is the costly part of a frame.
  std::array<Rgb8, 16> colour_sources_{};
  std::array<uint32_t, 16> colours_{};
  bool colours_known_ = false;

  bool redraw_ = true;         // the next frame starts from a cleared screen
  bool notice_shown_ = false;  // the terminal shows the enlarge notice
  std::array<Cell, pc::kCells> shown_{};

  // The SGR state of the terminal, field by field.
  bool fg_known_ = false, bg_known_ = false, blink_known_ = false;
  uint32_t fg_ = 0, bg_ = 0;
  bool blink_ = false;

  // Terminal cursor: row and column when known, -1 when not. kEdge stands for "just wrote the
  // last column": the terminal may hold a pending wrap there, so only CR or an absolute move is
  // safe.
  static constexpr int kEdge = pc::kColumns;
  int cursor_row_ = -1, cursor_column_ = -1;
  Tristate cursor_visible_ = Tristate::kUnknown;
  Tristate cursor_block_ = Tristate::kUnknown;

  // The Linux console's palette as last loaded, in PC colour order.
  std::array<Rgb8, 16> palette_{};
  bool palette_known_ = false;

  unsigned bells_ = 0;  // bells of the PC already sounded
};

}  // namespace host
