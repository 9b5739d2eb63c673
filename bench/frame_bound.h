// The least bytes any frame could take to bring a terminal from one screen to the next, for
// judging how close the renderer comes. The bound counts only what no encoder can avoid:
//   - the glyph bytes of every cell whose look changed (a run of blanks of one colour may
//     instead cost an erase: at least ESC [ n X, or ESC [ K to the end of the row);
//   - every distinct colour those cells need (foreground, background, blink), each set once in
//     its shortest SGR parameter plus one separator, and ESC [ once, leaving out colours the
//     terminal already has when the frame starts;
//   - one byte for every run of changed cells after the first, since getting from one run to the
//     next takes at least one byte (a CR, LF or BS; a real move is mostly longer);
//   - where the terminal's palette is loaded, the entries on screen whose colour changed (on the
//     Linux console ESC ] P and seven hex digits each, elsewhere OSC 4 with two hex digits a
//     component).
// No real frame sets each colour once and moves for one byte, so the bound cannot be reached.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pc/pc.h"
#include "term/renderer_writer.h"
#include "term/terminal_traits.h"

namespace bench {

struct Bound {
  std::size_t bytes = 0;
  int changed_cells = 0;
  int runs = 0;
  int colours = 0;          // distinct colours the changed cells need
  int palette_entries = 0;  // where the terminal's palette is loaded
};

class FrameBound {
 public:
  explicit FrameBound(term::ColourMode mode);

  // The bound for the frame that shows pc, after the screens given before. The first screen is
  // counted from a cleared one (a clear costs at least ESC [ 2 J).
  Bound Next(const pc::Pc& pc);
  // The frame that was sent: its SGR sequences set what the next frame starts from.
  void Sent(std::string_view frame);

 private:
  uint32_t Colour(const pc::Pc& pc, int c) const;
  std::size_t ParameterBytes(bool background, uint32_t colour) const;

  term::ColourMode mode_;
  bool first_ = true;
  std::array<term::Look, pc::kCells> shown_{};
  std::array<term::Rgb8, 16> palette_{};
  std::array<bool, 16> palette_known_{};

  // The SGR state the terminal is in, as far as the frames sent tell.
  bool fg_known_ = false, bg_known_ = false, blink_known_ = false;
  uint32_t fg_ = 0, bg_ = 0;
  bool blink_ = false, bold_ = false;
};

}  // namespace bench
