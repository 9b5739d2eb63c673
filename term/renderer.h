// Turns the emulated PC's screen into terminal output. The renderer keeps a shadow of what the
// terminal shows, cell by cell as a person sees it, and sends only the cells whose look changed,
// in the order that takes the fewest bytes. It writes nothing itself; the caller sends each frame
// to the terminal in one write. Building a frame allocates nothing.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "pc/pc.h"
#include "term/renderer_encoder.h"
#include "term/renderer_writer.h"
#include "term/terminal_traits.h"

namespace term {

// A BBS caller's terminal: 80 x 25 in the BBS dialect. `palette`: the terminal takes palette
// changes (OSC 4), so a fade is what it is on the PC; without them each screen shows in its
// final colours.
struct BbsTerminal {
  bool palette = false;
};

class Renderer {
 public:
  explicit Renderer(const TerminalTraits& traits, int columns = pc::kColumns, int rows = pc::kRows);
  // erase_in_colour: the terminal's erases fill with the current background colour, as xterm,
  // tmux and the Linux console do; GNU screen's fill with the terminal's default colours.
  explicit Renderer(ColourMode mode, int columns = pc::kColumns, int rows = pc::kRows,
                    bool erase_in_colour = true)
      : Renderer(TerminalTraits{mode, erase_in_colour, true}, columns, rows) {}
  explicit Renderer(const BbsTerminal& bbs);

  Dialect dialect() const { return dialect_; }
  // Whether fades go out as palette changes.
  bool palette() const { return palette_form_ != PaletteForm::kNone; }
  // A BBS terminal found to take palette changes (OSC 4), or not; everything is drawn again.
  void SetBbsPalette(bool palette);

  ColourMode mode() const { return mode_; }
  PaletteForm palette_form() const { return palette_form_; }
  int columns() const { return columns_; }
  int rows() const { return rows_; }
  // Where the screen's top-left cell sits on the terminal: a larger terminal shows it centred. A
  // terminal of 24 rows shows the screen from its row 2 (offset -1), one of 79 columns from its
  // column 2, as long as the row or column left out shows nothing.
  int row_offset() const { return row_offset_; }
  int column_offset() const { return column_offset_; }

  // The terminal's size in cells; a change redraws everything on the next frame.
  void Resize(int columns, int rows);
  // Forget what the terminal shows: the next frame clears it and draws everything.
  void Invalidate();
  // The terminal was given back, its settings put back, and taken again (a stop and a
  // continue): as Invalidate, and its cursor style is the one it reported again.
  void GivenBack();
  // The screen cannot be shown: the terminal is smaller than 79x24, or it is 24 rows or 79
  // columns and the screen's first row or column, which it leaves out, shows something (as of
  // the last frame). Frames then carry only a notice to enlarge it.
  bool TooSmall() const { return too_small_; }

  // The bytes that bring the terminal to what pc shows: changed cells, colour changes, bells
  // rung since the last frame, the cursor. Empty when nothing visible changed. The view stays
  // valid until the next call.
  std::string_view Frame(const pc::Pc& pc);

  // What the frames have changed of the terminal's own settings, for the way out to put back:
  // the palette entries loaded (by ANSI index), and whether the cursor's style was set to one
  // the terminal did not report.
  const std::array<bool, 16>& PaletteEntriesChanged() const { return palette_changed_; }
  bool CursorStyleChanged() const { return cursor_style_changed_; }
  // Whether a frame has shown the cursor (DECTCEM), which the host hides as it takes the
  // terminal: a terminal whose cursor was hidden before gets it hidden again.
  bool CursorShown() const { return cursor_shown_; }

 private:
  enum class Tristate : uint8_t { kUnknown, kOff, kOn };

  bool SizeTooSmall() const { return columns_ < pc::kColumns - 1 || rows_ < pc::kRows - 1; }
  // Whether a cell of the screen's first row or column that this terminal leaves out shows
  // anything but the screen's black.
  bool CutCellsShow(const pc::Pc& pc) const;
  bool Hidden(int row, int column) const {
    return row + row_offset_ < 0 || column + column_offset_ < 0;
  }
  void UpdateColours(const pc::Pc& pc);
  void StartRedraw();
  void AppendNotice();
  void AppendPalette(const pc::Pc& pc);
  // The last cell of the screen, which a BBS terminal would scroll at: painted by an erase.
  void AppendLastCell();
  void AppendSurround();
  void AppendCursor(const pc::Pc& pc);
  void HideCursorForUpdate();
  bool HasSurround() const { return columns_ > pc::kColumns || rows_ > pc::kRows; }

  ColourMode mode_;
  Dialect dialect_;
  PaletteForm palette_form_;
  int columns_ = -1, rows_ = -1;  // -1 until the constructor's Resize
  bool erase_in_colour_;
  int row_offset_ = 0, column_offset_ = 0;
  bool too_small_ = false;

  // Two frames' room: the encoder builds candidates in both and keeps the shorter.
  FrameWriter writer_a_, writer_b_;
  FrameWriter* out_ = &writer_a_;
  FrameWriter* spare_ = &writer_b_;
  CellEncoder encoder_;

  // The 16 text colours in the mode's terms, worked out again only when the DAC entry behind
  // one changes: the 256-colour search is the costly part of a frame. An entry no cell names is
  // not kept up to date.
  std::array<Rgb8, 16> colour_sources_{};
  std::array<uint32_t, 16> colours_{};
  std::array<bool, 16> colour_known_{};

  bool redraw_ = true;         // the next frame starts from a cleared screen
  bool notice_shown_ = false;  // the terminal shows the enlarge notice
  struct Cells {
    std::array<Look, pc::kCells> want, shown;
    std::array<int16_t, pc::kCells> changed;  // the cells where they differ, in row order
  };
  std::unique_ptr<Cells> cells_;
  Look last_cell_;  // what a BBS terminal's last cell is to show
  // The colour around the screen on a larger terminal, kNoColour until it is painted.
  uint32_t surround_ = kNoColour;

  Tristate cursor_visible_ = Tristate::kUnknown;
  // The cursor style the terminal reported (-1: none, and the style is never set), the one it
  // shows now (-2: not known), and whether a frame set one it did not report.
  int reported_cursor_style_;
  int cursor_style_;
  bool cursor_style_changed_ = false;
  bool cursor_shown_ = false;

  // The terminal's palette as last loaded, in PC colour order, and the entries ever loaded, in
  // ANSI order.
  std::array<Rgb8, 16> palette_{};
  std::array<bool, 16> palette_known_{};
  std::array<bool, 16> palette_changed_{};

  unsigned bells_ = 0;  // bells of the PC already sounded
};

}  // namespace term
