#include "term/renderer.h"

#include <algorithm>
#include <charconv>

#include "term/cp437.h"

namespace term {

namespace {

constexpr uint8_t kBlinkBit = 0x80;
constexpr unsigned kMaxBellsPerFrame = 100;

// A surround written out in spaces (when erases cannot colour it) is left unpainted on
// terminals larger than this many cells.
constexpr std::size_t kMaxPaintedCells = std::size_t{1} << 22;

// The most bytes a frame of this terminal can take: every cell with a move, all of its colours
// and its glyph, the surround, and room for the rest.
std::size_t FrameCapacity(int columns, int rows, bool erase_in_colour) {
  const auto w = static_cast<std::size_t>(std::max(columns, 1));
  const auto h = static_cast<std::size_t>(std::max(rows, 1));
  std::size_t capacity = std::size_t{pc::kCells} * 64 + h * 24 + 16384;
  if (!erase_in_colour && w * h <= kMaxPaintedCells) capacity += w * h;
  return capacity;
}

void AppendHex(FrameWriter& out, unsigned value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out.Put(kHex[(value >> shift) & 15]);
}

}  // namespace

Renderer::Renderer(const TerminalTraits& traits, int columns, int rows)
    : mode_(traits.mode),
      dialect_(traits.dialect),
      palette_form_(vga::DrawsWithPalette(traits.mode) && traits.palette != PaletteForm::kNone
                        ? traits.palette
                        : DefaultPaletteForm(traits.mode)),
      erase_in_colour_(traits.erase_in_colour),
      writer_a_(traits.mode, columns, traits.dialect),
      writer_b_(traits.mode, columns, traits.dialect),
      cells_(std::make_unique<Cells>()),
      // The Linux console would print DECSCUSR's last byte, and BBS terminals know none.
      reported_cursor_style_(traits.mode == ColourMode::kLinuxConsole ||
                                     traits.dialect != Dialect::kModern
                                 ? -1
                                 : traits.cursor_style),
      cursor_style_(reported_cursor_style_) {
  Resize(columns, rows);
}

namespace {

// A BBS terminal takes the 16 ANSI colours, bright foregrounds as bold, as the Linux console.
TerminalTraits BbsTraits(const BbsTerminal& bbs) {
  TerminalTraits traits;
  traits.mode = ColourMode::kLinuxConsole;
  traits.palette = bbs.palette ? PaletteForm::kOsc4 : PaletteForm::kNone;
  traits.dialect = Dialect::kAnsiBbs;
  return traits;
}

}  // namespace

Renderer::Renderer(const BbsTerminal& bbs) : Renderer(BbsTraits(bbs)) {
  if (!bbs.palette) palette_form_ = PaletteForm::kNone;
}

void Renderer::SetBbsPalette(bool palette) {
  const PaletteForm form = palette ? PaletteForm::kOsc4 : PaletteForm::kNone;
  if (dialect_ != Dialect::kAnsiBbs || form == palette_form_) return;
  palette_form_ = form;
  colour_known_.fill(false);
  Invalidate();
}

void Renderer::Resize(int columns, int rows) {
  if (columns == columns_ && rows == rows_) return;
  columns_ = columns;
  rows_ = rows;
  too_small_ = SizeTooSmall();
  // (79 - 80) / 2 is 0 in C++: the one column short is taken from the left explicitly.
  column_offset_ = too_small_ ? 0 : columns == pc::kColumns - 1 ? -1 : (columns - pc::kColumns) / 2;
  row_offset_ = too_small_ ? 0 : rows == pc::kRows - 1 ? -1 : (rows - pc::kRows) / 2;
  for (FrameWriter* w : {&writer_a_, &writer_b_}) {
    w->set_width(columns);
    w->Reserve(FrameCapacity(columns, rows, erase_in_colour_));
  }
  Invalidate();
}

void Renderer::Invalidate() {
  redraw_ = true;
  notice_shown_ = false;
  palette_known_.fill(false);
  cursor_visible_ = Tristate::kUnknown;
}

void Renderer::GivenBack() {
  Invalidate();
  cursor_style_ = reported_cursor_style_;
}

void Renderer::UpdateColours(const pc::Pc& pc) {
  // With 256 colours only those some cell names (as its foreground or background, shown or not)
  // and the screen's black are worked out: in a fade every DAC entry changes at every step, and
  // the search for the nearest colour is the costly part of a frame. The others wait until a
  // cell names them.
  std::array<bool, 16> named{};
  named.fill(mode_ != ColourMode::kIndexed256);
  named[0] = true;
  for (int i = 0; i < pc::kCells && mode_ == ColourMode::kIndexed256; ++i) {
    const uint8_t attr = pc.text[2 * static_cast<std::size_t>(i) + 1];
    named[attr & 15] = true;
    named[(attr >> 4) & 7] = true;
  }
  for (int c = 0; c < 16; ++c) {
    if (!named[c]) {
      colour_known_[c] = false;
      continue;
    }
    const Rgb8 rgb = TextColour(pc, c);
    if (colour_known_[c] && colour_sources_[c] == rgb) continue;
    colour_known_[c] = true;
    colour_sources_[c] = rgb;
    switch (mode_) {
      case ColourMode::kTrueColour:
        colours_[c] = uint32_t{rgb.r} << 16 | uint32_t{rgb.g} << 8 | rgb.b;
        break;
      case ColourMode::kIndexed256:
        colours_[c] = vga::Nearest256(rgb);
        break;
      case ColourMode::kLinuxConsole:
      case ColourMode::kPalette:
        // Without palette changes a colour of the DAC's black is the terminal's black, so that
        // a faded-out BBS screen shows as black.
        colours_[c] = palette_form_ != PaletteForm::kNone || rgb != Rgb8{}
                          ? vga::AnsiIndex(static_cast<uint8_t>(c))
                          : 0;
        break;
    }
  }
}

bool Renderer::CutCellsShow(const pc::Pc& pc) const {
  // Judged by the PC's colour numbers, not the colours behind them, so that a fade, which takes
  // every colour through black, cannot bring the notice up and down.
  auto shows = [&pc](int i) {
    const auto at = 2 * static_cast<std::size_t>(i);
    const uint8_t attr = pc.text[at + 1];
    return LookOf(pc.text[at], attr & 15U, (attr >> 4) & 7U, (attr & kBlinkBit) != 0) !=
           LookOf(' ', 0, 0, false);
  };
  if (row_offset_ < 0) {
    for (int column = 0; column < pc::kColumns; ++column) {
      if (shows(column)) return true;
    }
  }
  if (column_offset_ < 0) {
    for (int row = 0; row < pc::kRows; ++row) {
      if (shows(row * pc::kColumns)) return true;
    }
  }
  return false;
}

std::string_view Renderer::Frame(const pc::Pc& pc) {
  out_->Clear();
  const int cursor_style = cursor_style_;
  too_small_ = SizeTooSmall() || CutCellsShow(pc);
  if (too_small_) {
    if (!notice_shown_) AppendNotice();
  } else {
    UpdateColours(pc);
    if (redraw_) StartRedraw();
    Look* want = cells_->want.data();
    Look* shown = cells_->shown.data();
    // The cells whose look changed, in row order, found as their looks are worked out.
    int16_t* changed_cells = cells_->changed.data();
    int changed_count = 0;
    const bool block_as_blank = BlockAsBlank(mode_);
    for (int i = 0; i < pc::kCells; ++i) {
      const std::size_t at = 2 * static_cast<std::size_t>(i);
      const uint8_t attr = pc.text[at + 1];
      want[i] = LookOf(pc.text[at], colours_[attr & 15], colours_[(attr >> 4) & 7],
                       (attr & kBlinkBit) != 0, block_as_blank);
      if (want[i] != shown[i]) changed_cells[changed_count++] = static_cast<int16_t>(i);
    }
    auto recount = [&](int end) {
      changed_count = 0;
      for (int i = 0; i < end; ++i) {
        if (want[i] != shown[i]) changed_cells[changed_count++] = static_cast<int16_t>(i);
      }
    };
    if (row_offset_ < 0 || column_offset_ < 0) {
      // The cells the terminal leaves out are never sent: they stay as it shows them.
      for (int i = 0; i < pc::kCells; ++i) {
        if (Hidden(i / pc::kColumns, i % pc::kColumns)) want[i] = shown[i];
      }
      recount(pc::kCells);
    }
    bool changed = changed_count > 0;
    if (palette_form_ != PaletteForm::kNone) AppendPalette(pc);
    if (dialect_ == Dialect::kAnsiBbs) {
      // A BBS terminal's last cell is drawn by an erase, after the rest (writing it would
      // scroll the screen): as a blank of the colour it shows. Until then it keeps its look.
      const int last = pc::kCells - 1;
      const Look& look = want[last];
      const uint32_t colour = look.glyph == kFullBlock ? look.fg : look.bg;
      last_cell_ = LookOf(' ', colour, colour, false);
      want[last] = shown[last];
      recount(last);
      changed = changed_count > 0 || last_cell_ != shown[last];
    }
    if (changed) {
      HideCursorForUpdate();
      CellEncoder::Placement placement;
      placement.row_offset = row_offset_;
      placement.column_offset = column_offset_;
      placement.erase = erase_in_colour_;
      placement.erase_characters = dialect_ == Dialect::kModern;
      placement.erase_to_end_any = column_offset_ + pc::kColumns == columns_;
      placement.right_colour = colours_[0];
      encoder_.Encode(want, shown, changed_cells, changed_count, placement, out_, spare_);
    }
    if (dialect_ == Dialect::kAnsiBbs) AppendLastCell();
    redraw_ = false;
    AppendSurround();
    AppendCursor(pc);
  }
  // Bells are heard whatever the screen shows. A count far ahead can only mean another PC or a
  // wrapped counter, not bells anyone wants to hear one by one.
  const unsigned bells = pc.bells - bells_;
  for (unsigned b = 0; b < std::min(bells, kMaxBellsPerFrame); ++b) out_->Put('\a');
  bells_ = pc.bells;
  if (out_->overflowed()) {
    // Cannot happen with the room reserved; a cut frame would leave the terminal out of step.
    Invalidate();
    cursor_style_ = cursor_style;
    return {};
  }
  return out_->bytes();
}

void Renderer::StartRedraw() {
  // SGR 0 leaves the terminal's own colours, which are none of ours, and no blink.
  out_->Raw("\x1b[0m");
  FrameWriter::State& s = out_->state;
  s = FrameWriter::State{};
  s.blink_known = true;
  if (dialect_ == Dialect::kAnsiBbs) {
    // SGR 0 left the default colours, with no bold: known, but none of ours.
    s.fg_known = s.bg_known = true;
    s.fg = s.bg = kTerminalDefault;
  }
  if (erase_in_colour_) {
    // The clear paints every cell, the surround included, in the screen's black: only the
    // cells that are not blanks of it remain to be drawn.
    out_->SetEraseBackground(colours_[0]);
    out_->Raw("\x1b[2J");
    cells_->shown.fill(LookOf(' ', colours_[0], colours_[0], false));
    surround_ = colours_[0];
  } else {
    out_->Raw("\x1b[2J");
    cells_->shown.fill(kUnknownLook);
    surround_ = kNoColour;
  }
}

void Renderer::AppendNotice() {
  // The notice stands alone on a cleared screen in the terminal's own colours; on the console
  // that needs its standard palette back, or a faded-out palette could hide the text.
  out_->Raw("\x1b[0m");
  if (palette_form_ == PaletteForm::kLinux) out_->Raw("\x1b]R");
  out_->Raw("\x1b[2J\x1b[H\x1b[?25l");
  out_->state = FrameWriter::State{};
  out_->state.blink_known = true;
  palette_known_.fill(false);
  cursor_visible_ = Tristate::kOff;

  char buffer[96];
  std::size_t size = 0;
  auto add = [&](std::string_view s) {
    std::copy(s.begin(), s.end(), buffer + size);
    size += s.size();
  };
  auto add_number = [&](int n) {
    size = static_cast<std::size_t>(
        std::to_chars(buffer + size, buffer + sizeof buffer, n < 0 ? 0 : n).ptr - buffer);
  };
  add("Please enlarge the terminal to at least 80x25 (it is ");
  add_number(columns_);
  add("x");
  add_number(rows_);
  add(").");
  const std::string_view text(buffer, size);
  // Word-wrapped to the width so that nothing scrolls off a tiny window.
  const auto width = static_cast<std::size_t>(columns_ > 0 ? columns_ : 1);
  std::size_t start = 0;
  for (int line = 0; line < rows_ && start < text.size(); ++line) {
    std::size_t end = start + width;
    if (end >= text.size()) {
      end = text.size();
    } else {
      const std::size_t space = text.rfind(' ', end);
      if (space != std::string_view::npos && space > start) end = space;
    }
    if (line > 0) out_->Raw("\r\n");
    out_->Raw(text.substr(start, end - start));
    start = end;
    while (start < text.size() && text[start] == ' ') ++start;
  }
  out_->state.row = out_->state.column = -1;
  notice_shown_ = true;
  redraw_ = true;
}

void Renderer::AppendPalette(const pc::Pc& pc) {
  // Only the entries that some cell shows matter; the others are loaded once a cell shows them.
  std::array<bool, 16> used{};
  for (const Look& look : cells_->want) {
    if (look.fg != kNoColour) used[look.fg & 15] = true;
    if (look.bg != kNoColour) used[look.bg & 15] = true;
  }
  if (HasSurround()) used[colours_[0] & 15] = true;
  for (int c = 0; c < 16; ++c) {
    const uint8_t entry = vga::AnsiIndex(static_cast<uint8_t>(c));
    if (!used[entry]) continue;
    const Rgb8 rgb = TextColour(pc, c);
    if (palette_known_[c] && palette_[c] == rgb) continue;
    palette_[c] = rgb;
    palette_known_[c] = true;
    palette_changed_[entry] = true;
    if (palette_form_ == PaletteForm::kLinux) {
      out_->Raw("\x1b]P");
      AppendHex(*out_, entry, 1);
      AppendHex(*out_, rgb.r, 2);
      AppendHex(*out_, rgb.g, 2);
      AppendHex(*out_, rgb.b, 2);
    } else {
      out_->Raw("\x1b]4;");
      out_->Number(entry);
      out_->Raw(";rgb:");
      AppendHex(*out_, rgb.r, 2);
      out_->Put('/');
      AppendHex(*out_, rgb.g, 2);
      out_->Put('/');
      AppendHex(*out_, rgb.b, 2);
      out_->Raw("\x1b\\");
    }
  }
}

void Renderer::AppendLastCell() {
  Look& shown = cells_->shown[pc::kCells - 1];
  if (shown == last_cell_) return;
  HideCursorForUpdate();
  out_->MoveTo(pc::kRows - 1, pc::kColumns - 1);
  out_->SetEraseBackground(last_cell_.bg);
  out_->EraseToEnd();
  shown = last_cell_;
}

void Renderer::AppendSurround() {
  if (!HasSurround() || surround_ == colours_[0]) return;
  const bool erase = erase_in_colour_;
  const auto w = static_cast<std::size_t>(columns_), h = static_cast<std::size_t>(rows_);
  if (!erase && w * h > kMaxPaintedCells) return;
  HideCursorForUpdate();
  out_->SetEraseBackground(colours_[0]);
  auto spaces = [this](int n) {
    for (int i = 0; i < n; ++i) out_->Glyph(' ');
  };
  for (int row = 0; row < rows_; ++row) {
    if (row < row_offset_ || row >= row_offset_ + pc::kRows) {
      out_->MoveTo(row, 0);
      erase ? out_->Raw("\x1b[2K") : spaces(columns_);
      continue;
    }
    if (column_offset_ > 0) {
      out_->MoveTo(row, 0);
      erase ? out_->Erase(column_offset_) : spaces(column_offset_);
    }
    const int right = column_offset_ + pc::kColumns;
    if (right < columns_) {
      out_->MoveTo(row, right);
      erase ? out_->EraseToEnd() : spaces(columns_ - right);
    }
  }
  surround_ = colours_[0];
}

void Renderer::HideCursorForUpdate() {
  // Keeps the cursor from flickering over the cells being drawn; AppendCursor shows it again.
  if (cursor_visible_ == Tristate::kOff) return;
  out_->Raw("\x1b[?25l");
  cursor_visible_ = Tristate::kOff;
}

void Renderer::AppendCursor(const pc::Pc& pc) {
  if ((pc.cursor_start & pc::kCursorHiddenBit) != 0) {
    if (cursor_visible_ != Tristate::kOff) out_->Raw("\x1b[?25l");
    cursor_visible_ = Tristate::kOff;
    return;
  }
  const int row = pc.cursor_row < pc::kRows ? pc.cursor_row : pc::kRows - 1;
  const int column = pc.cursor_column < pc::kColumns ? pc.cursor_column : pc::kColumns - 1;
  if (Hidden(row, column)) {
    // In a row or column the terminal leaves out, the cursor is not shown at all.
    if (cursor_visible_ != Tristate::kOff) out_->Raw("\x1b[?25l");
    cursor_visible_ = Tristate::kOff;
    return;
  }
  out_->MoveTo(row_offset_ + row, column_offset_ + column);
  // DECSCUSR: a cursor covering half the cell or more shows as a block, a shorter one as an
  // underline, blinking or steady as the terminal's own style is. Only a terminal that reported
  // its style gets another, as only that one can be put back.
  if (reported_cursor_style_ >= 0) {
    const int height = (pc.cursor_end & 0x1F) - (pc.cursor_start & 0x1F) + 1;
    const bool steady = reported_cursor_style_ != 0 && reported_cursor_style_ % 2 == 0;
    const int style = (height >= 4 ? 1 : 3) + (steady ? 1 : 0);
    if (style != cursor_style_) {
      out_->Raw("\x1b[");
      out_->Number(static_cast<unsigned>(style));
      out_->Raw(" q");
      cursor_style_ = style;
      if (style != reported_cursor_style_) cursor_style_changed_ = true;
    }
  }
  if (cursor_visible_ != Tristate::kOn) out_->Raw("\x1b[?25h");
  cursor_visible_ = Tristate::kOn;
  cursor_shown_ = true;
}

}  // namespace term
