#include "host/renderer.h"

#include <charconv>

#include "host/cp437.h"
#include "text/cp437.h"

namespace host {

namespace {

constexpr uint8_t kFullBlock = 0xDB;
constexpr uint8_t kBlinkBit = 0x80;

// Gaps between changed cells up to this width may be rewritten instead of skipped over.
constexpr int kMaxRewriteGap = 8;

constexpr unsigned kMaxBellsPerFrame = 100;

void AppendNumber(std::string& out, unsigned value) {
  char digits[12];
  auto* const end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// CSI n <final>, leaving out a count of 1 since it is the default.
void AppendCsiCount(std::string& out, int n, char final_byte) {
  out += "\x1b[";
  if (n != 1) AppendNumber(out, static_cast<unsigned>(n));
  out += final_byte;
}

std::string Forward(int n) {
  std::string s;
  if (n > 0) AppendCsiCount(s, n, 'C');
  return s;
}

// The character that a cell's code draws, with every blank as a space.
uint8_t NormalGlyph(uint8_t ch) {
  return IsBlankGlyph(ch) ? uint8_t{' '} : ch;
}

bool ForegroundShows(uint8_t glyph) {
  return glyph != ' ';
}
bool BackgroundShows(uint8_t glyph) {
  return glyph != kFullBlock;
}

// Two cells with the same glyph look alike when the colours that show are the same.
template <typename CellT>
bool LookAlike(const CellT& a, const CellT& b) {
  if (a.glyph != b.glyph) return false;
  if (ForegroundShows(a.glyph) && (a.fg != b.fg || a.blink != b.blink)) return false;
  if (BackgroundShows(a.glyph) && a.bg != b.bg) return false;
  return true;
}

void AppendHex(std::string& out, unsigned value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(value >> shift) & 15];
}

}  // namespace

Renderer::Renderer(ColourMode mode, int columns, int rows)
    : mode_(mode), columns_(columns), rows_(rows) {
  out_.reserve(std::size_t{64} * 1024);
}

void Renderer::Resize(int columns, int rows) {
  if (columns == columns_ && rows == rows_) return;
  columns_ = columns;
  rows_ = rows;
  Invalidate();
}

void Renderer::Invalidate() {
  redraw_ = true;
  notice_shown_ = false;
  palette_known_ = false;
  cursor_visible_ = Tristate::kUnknown;
  cursor_block_ = Tristate::kUnknown;
}

std::string_view Renderer::Frame(const pc::Pc& pc) {
  out_.clear();
  if (TooSmall()) {
    if (!notice_shown_) AppendNotice();
  } else {
    for (int c = 0; c < 16; ++c) {
      const Rgb8 rgb = TextColour(pc, c);
      if (colours_known_ && colour_sources_[c] == rgb) continue;
      colour_sources_[c] = rgb;
      switch (mode_) {
        case ColourMode::kTrueColour:
          colours_[c] = uint32_t{rgb.r} << 16 | uint32_t{rgb.g} << 8 | rgb.b;
          break;
        case ColourMode::kIndexed256:
          colours_[c] = Nearest256(rgb);
          break;
        case ColourMode::kLinuxConsole:
          colours_[c] = AnsiIndex(static_cast<uint8_t>(c));
          break;
      }
    }
    colours_known_ = true;
    if (redraw_) {
      out_ += "\x1b[0m\x1b[2J";
      // SGR 0 leaves the terminal's own colours, which are none of ours, and no blink.
      fg_known_ = bg_known_ = false;
      blink_known_ = true;
      blink_ = false;
      cursor_row_ = cursor_column_ = -1;
    }
    if (mode_ == ColourMode::kLinuxConsole) AppendPalette(pc);
    AppendCells(pc);
    redraw_ = false;
    AppendCursor(pc);
  }
  // Bells are heard whatever the screen shows. A count far ahead can only mean another PC or a
  // wrapped counter, not bells anyone wants to hear one by one.
  const unsigned bells = pc.bells - bells_;
  out_.append(bells < kMaxBellsPerFrame ? bells : kMaxBellsPerFrame, '\a');
  bells_ = pc.bells;
  return out_;
}

void Renderer::AppendNotice() {
  // The notice stands alone on a cleared screen in the terminal's own colours; on the console
  // that needs its standard palette back, or a faded-out palette could hide the text.
  out_ += "\x1b[0m";
  if (mode_ == ColourMode::kLinuxConsole) out_ += "\x1b]R";
  out_ += "\x1b[2J\x1b[H\x1b[?25l";
  fg_known_ = bg_known_ = false;
  blink_known_ = true;
  blink_ = false;
  palette_known_ = false;
  cursor_visible_ = Tristate::kOff;

  std::string text = "Please enlarge the terminal to at least 80x25 (it is ";
  AppendNumber(text, static_cast<unsigned>(columns_ < 0 ? 0 : columns_));
  text += 'x';
  AppendNumber(text, static_cast<unsigned>(rows_ < 0 ? 0 : rows_));
  text += ").";
  // Word-wrapped to the width so that nothing scrolls off a tiny window.
  const auto width = static_cast<std::size_t>(columns_ > 0 ? columns_ : 1);
  std::size_t start = 0;
  for (int line = 0; line < rows_ && start < text.size(); ++line) {
    std::size_t end = start + width;
    if (end >= text.size()) {
      end = text.size();
    } else {
      const std::size_t space = text.rfind(' ', end);
      if (space != std::string::npos && space > start) end = space;
    }
    if (line > 0) out_ += "\r\n";
    out_.append(text, start, end - start);
    start = end;
    while (start < text.size() && text[start] == ' ') ++start;
  }
  cursor_row_ = cursor_column_ = -1;
  notice_shown_ = true;
  redraw_ = true;
}

void Renderer::AppendPalette(const pc::Pc& pc) {
  for (int c = 0; c < 16; ++c) {
    const Rgb8 rgb = TextColour(pc, c);
    if (palette_known_ && palette_[c] == rgb) continue;
    palette_[c] = rgb;
    out_ += "\x1b]P";
    AppendHex(out_, AnsiIndex(static_cast<uint8_t>(c)), 1);
    AppendHex(out_, rgb.r, 2);
    AppendHex(out_, rgb.g, 2);
    AppendHex(out_, rgb.b, 2);
  }
  palette_known_ = true;
}

void Renderer::AppendCells(const pc::Pc& pc) {
  auto wanted = [&](int index) {
    const uint8_t attr = pc.text[2 * static_cast<std::size_t>(index) + 1];
    Cell cell;
    cell.glyph = NormalGlyph(pc.text[2 * static_cast<std::size_t>(index)]);
    cell.fg = colours_[attr & 15];
    cell.bg = colours_[(attr >> 4) & 7];
    cell.blink = (attr & kBlinkBit) != 0;
    return cell;
  };

  for (int row = 0; row < pc::kRows; ++row) {
    for (int column = 0; column < pc::kColumns; ++column) {
      const int index = row * pc::kColumns + column;
      const Cell cell = wanted(index);
      if (!redraw_ && LookAlike(cell, shown_[index])) continue;

      HideCursorForUpdate();
      // A short run of unchanged cells that need no SGR change is cheaper to write again than
      // to skip with a cursor move.
      const int gap = column - cursor_column_;
      if (row == cursor_row_ && gap > 0 && gap <= kMaxRewriteGap) {
        std::size_t cost = 0;
        bool rewritable = true;
        for (int c = cursor_column_; c < column && rewritable; ++c) {
          const Cell& same = shown_[row * pc::kColumns + c];
          rewritable = MatchesSgr(same);
          cost += text::Utf8Length(kCp437Glyphs[same.glyph]);
        }
        if (rewritable && cost <= Forward(gap).size()) {
          for (int c = cursor_column_; c < column; ++c) {
            AppendGlyph(shown_[row * pc::kColumns + c], row, c);
          }
        }
      }
      AppendMove(row, column);
      AppendSgr(cell);
      AppendGlyph(cell, row, column);
      shown_[index] = cell;
    }
  }
}

void Renderer::HideCursorForUpdate() {
  // Keeps the cursor from flickering over the cells being drawn; AppendCursor shows it again.
  if (cursor_visible_ == Tristate::kOff) return;
  out_ += "\x1b[?25l";
  cursor_visible_ = Tristate::kOff;
}

bool Renderer::MatchesSgr(const Cell& cell) const {
  if (ForegroundShows(cell.glyph) &&
      (!fg_known_ || fg_ != cell.fg || !blink_known_ || blink_ != cell.blink)) {
    return false;
  }
  if (BackgroundShows(cell.glyph) && (!bg_known_ || bg_ != cell.bg)) return false;
  return true;
}

void Renderer::AppendSgr(const Cell& cell) {
  std::string params;
  auto add = [&params](std::string_view p) {
    if (!params.empty()) params += ';';
    params += p;
  };
  auto add_colour = [&](bool background, uint32_t colour, bool known, uint32_t previous) {
    std::string p;
    switch (mode_) {
      case ColourMode::kTrueColour:
        p = background ? "48;2;" : "38;2;";
        AppendNumber(p, colour >> 16);
        p += ';';
        AppendNumber(p, (colour >> 8) & 255);
        p += ';';
        AppendNumber(p, colour & 255);
        break;
      case ColourMode::kIndexed256:
        p = background ? "48;5;" : "38;5;";
        AppendNumber(p, colour);
        break;
      case ColourMode::kLinuxConsole:
        // The console shows bright foregrounds as bold; backgrounds are never bright here.
        if (!background && (!known || (previous >> 3) != (colour >> 3))) {
          add(colour >= 8 ? "1" : "22");
        }
        if (known && (previous & 7) == (colour & 7)) return;
        p = background ? "4" : "3";
        AppendNumber(p, colour & 7);
        break;
    }
    add(p);
  };

  if (ForegroundShows(cell.glyph)) {
    if (!blink_known_ || blink_ != cell.blink) {
      add(cell.blink ? "5" : "25");
      blink_known_ = true;
      blink_ = cell.blink;
    }
    if (!fg_known_ || fg_ != cell.fg) {
      add_colour(false, cell.fg, fg_known_, fg_);
      fg_known_ = true;
      fg_ = cell.fg;
    }
  }
  if (BackgroundShows(cell.glyph) && (!bg_known_ || bg_ != cell.bg)) {
    add_colour(true, cell.bg, bg_known_, bg_);
    bg_known_ = true;
    bg_ = cell.bg;
  }
  if (params.empty()) return;
  out_ += "\x1b[";
  out_ += params;
  out_ += 'm';
}

void Renderer::AppendGlyph(const Cell& cell, int row, int column) {
  text::AppendUtf8(out_, kCp437Glyphs[cell.glyph]);
  cursor_row_ = row;
  cursor_column_ = column + 1;
}

void Renderer::AppendMove(int row, int column) {
  if (row == cursor_row_ && column == cursor_column_) return;

  std::string best = "\x1b[";
  if (row != 0 || column != 0) AppendNumber(best, static_cast<unsigned>(row + 1));
  if (column != 0) {
    best += ';';
    AppendNumber(best, static_cast<unsigned>(column + 1));
  }
  best += 'H';

  auto consider = [&best](std::string candidate) {
    if (candidate.size() < best.size()) best = std::move(candidate);
  };
  if (cursor_row_ >= 0 && cursor_column_ >= 0) {
    if (row == cursor_row_) consider("\r" + Forward(column));
    if (row == cursor_row_ + 1) consider("\r\n" + Forward(column));
    if (cursor_column_ != kEdge) {
      std::string relative;
      if (row == cursor_row_ && column > cursor_column_) {
        AppendCsiCount(relative, column - cursor_column_, 'C');
      } else if (row == cursor_row_ && column < cursor_column_) {
        AppendCsiCount(relative, cursor_column_ - column, 'D');
      } else if (column == cursor_column_ && row > cursor_row_) {
        AppendCsiCount(relative, row - cursor_row_, 'B');
      } else if (column == cursor_column_ && row < cursor_row_) {
        AppendCsiCount(relative, cursor_row_ - row, 'A');
      }
      if (!relative.empty()) consider(std::move(relative));
    }
  }
  out_ += best;
  cursor_row_ = row;
  cursor_column_ = column;
}

void Renderer::AppendCursor(const pc::Pc& pc) {
  if ((pc.cursor_start & pc::kCursorHiddenBit) != 0) {
    if (cursor_visible_ != Tristate::kOff) out_ += "\x1b[?25l";
    cursor_visible_ = Tristate::kOff;
    return;
  }
  const int row = pc.cursor_row < pc::kRows ? pc.cursor_row : pc::kRows - 1;
  const int column = pc.cursor_column < pc::kColumns ? pc.cursor_column : pc::kColumns - 1;
  AppendMove(row, column);
  // DECSCUSR: a cursor covering half the cell or more shows as a block, a shorter one as the
  // underline of the standard shape. The Linux console would print the sequence's last byte.
  if (mode_ != ColourMode::kLinuxConsole) {
    const int height = (pc.cursor_end & 0x1F) - (pc.cursor_start & 0x1F) + 1;
    const Tristate block = height >= 4 ? Tristate::kOn : Tristate::kOff;
    if (block != cursor_block_) out_ += block == Tristate::kOn ? "\x1b[1 q" : "\x1b[3 q";
    cursor_block_ = block;
  }
  if (cursor_visible_ != Tristate::kOn) out_ += "\x1b[?25h";
  cursor_visible_ = Tristate::kOn;
}

}  // namespace host
