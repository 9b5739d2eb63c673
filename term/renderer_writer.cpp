/*
 * Turns cursor moves, glyphs, colour changes and erases into bytes in a preallocated buffer, and
 * keeps `state` in step with what the terminal holds after them. Moves and colours are planned
 * apart from being written: MoveTo writes the plan whose cost PlannedMoveCost reports, and SetSgr
 * writes the parameters whose length SgrCost counts, so a cost and its bytes agree. The dialect
 * picks between the BBS planners and the modern ones. Reserve has to run before the first write,
 * because a write that does not fit only sets overflowed_. `state` advances even then, so after an
 * overflow it no longer describes the buffer.
 */
#include "term/renderer_writer.h"

#include <array>
#include <charconv>
#include <cstring>

namespace term {

namespace {

// The decimal digits of the numbers an SGR colour parameter takes, written out once: a 24-bit
// colour takes three for every colour change.
struct Decimal {
  char digits[3];
  uint8_t size;
};
constexpr std::array<Decimal, 256> kDecimals = [] {
  std::array<Decimal, 256> table{};
  for (unsigned v = 0; v < table.size(); ++v) {
    Decimal& d = table[v];
    d.size = static_cast<uint8_t>(Digits(v));
    // Fills from the last digit back: 207 gives '7', '0', '2'. For 7 only digits[0] is written and
    // the other two bytes stay zero.
    for (int i = d.size - 1, rest = static_cast<int>(v); i >= 0; --i, rest /= 10) {
      d.digits[i] = static_cast<char>('0' + rest % 10);
    }
  }
  return table;
}();

}  // namespace

// A way to the target: one vertical and one horizontal part, or CUP alone. LF moves straight
// down because output processing is off; RI (ESC M) moves up and is never used on the top row,
// where it would scroll.
struct FrameWriter::Move {
  enum class Vertical : uint8_t { kNone, kLineFeeds, kDown, kUp, kReverseIndex, kRow };
  enum class Horizontal : uint8_t { kNone, kBackspaces, kLeft, kRight, kReturn, kColumn };
  // While this is true MoveTo sends CUP and ignores the two parts, so a default Move is the
  // fallback that both planners start from.
  bool absolute = true;
  Vertical vertical = Vertical::kNone;
  Horizontal horizontal = Horizontal::kNone;
  // Magnitudes, not signed distances. kRow, kReturn and kColumn do not use them: MoveTo takes
  // those parameters from its target.
  int vertical_count = 0, horizontal_count = 0;
  int cost = 0;
};

// Grows only, and keeps the bytes already written. The size check also avoids copying from the
// null data_ of a new writer.
void FrameWriter::Reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  auto data = std::make_unique<char[]>(capacity);
  if (size_ > 0) std::memcpy(data.get(), data_.get(), size_);
  data_ = std::move(data);
  capacity_ = capacity;
}

// Clear runs before other is read, so other has to be a different writer. A size past its end is
// cut to what it has, and `state` is not copied.
void FrameWriter::CopyPrefix(const FrameWriter& other, std::size_t size) {
  Clear();
  Raw(other.bytes().substr(0, size));
}

// Appends all of s or none of it. Shorter pieces may still fit after one that did not, so the
// bytes can have a gap; the flag stays set until Clear.
void FrameWriter::Raw(std::string_view s) {
  if (s.size() > capacity_ - size_) {
    overflowed_ = true;
    return;
  }
  std::memcpy(data_.get() + size_, s.data(), s.size());
  size_ += s.size();
}

void FrameWriter::Put(char c) {
  if (size_ == capacity_) {
    overflowed_ = true;
    return;
  }
  data_[size_++] = c;
}

void FrameWriter::Number(unsigned value) {
  char digits[12];
  auto* const end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  Raw(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

void FrameWriter::Glyph(uint8_t ch) {
  if (dialect_ == Dialect::kAnsiBbs) {
    Put(static_cast<char>(kBbsBytes[ch]));
    // A BBS terminal may wrap at once after the last column: then the row is not known either.
    if (state.column >= 0 && ++state.column >= width_) state.column = state.row = -1;
    return;
  }
  const Utf8Glyph& g = kCp437Utf8[ch];
  Raw(std::string_view(g.bytes.data(), g.size));
  // With a width of 80, a glyph at column 79 makes the column unknown, while the row is kept for
  // the next move to start from. An unknown column stays unknown until MoveTo.
  if (state.column >= 0 && ++state.column >= width_) state.column = -1;
}

FrameWriter::Move FrameWriter::PlanBbsMove(const State& from, int row, int column) const {
  Move best;
  best.cost = CupCost(row, column);
  // Relative moves need both coordinates here, as CR and the absolute row and column sequences are
  // not used for this dialect.
  if (from.row < 0 || from.column < 0) return best;
  Move m;
  m.absolute = false;
  const int down = row - from.row, right = column - from.column;
  if (down != 0) {
    m.vertical = down > 0 ? Move::Vertical::kDown : Move::Vertical::kUp;
    m.vertical_count = down > 0 ? down : -down;
    m.cost += CountCost(m.vertical_count);
  }
  if (right != 0) {
    m.horizontal = right > 0 ? Move::Horizontal::kRight : Move::Horizontal::kLeft;
    m.horizontal_count = right > 0 ? right : -right;
    m.cost += CountCost(m.horizontal_count);
  }
  // A tie goes to CUP. From (5, 10) to (6, 12) the parts cost 3 + 4 and CUP costs 7 as well, so
  // CUP is sent.
  return m.cost < best.cost ? m : best;
}

// The vertical and horizontal parts are each minimised alone, which is enough because their costs
// add up, and the sum then has to beat CUP. The inline MoveCost in the header computes the same
// sums, so a change to the choices here must be made there too.
FrameWriter::Move FrameWriter::PlanMove(const State& from, int row, int column) const {
  if (dialect_ == Dialect::kAnsiBbs) return PlanBbsMove(from, row, column);
  Move best;
  best.cost = CupCost(row, column);
  if (from.row < 0) return best;

  Move m;
  m.absolute = false;
  int vertical = 0;
  const int down = row - from.row;
  if (down > 0) {
    // A line feed is one byte a row, so up to 4 rows go by LF (4 against 4 for CUD) and 5 rows by
    // CUD.
    vertical = down <= CountCost(down) ? down : CountCost(down);
    m.vertical = down <= CountCost(down) ? Move::Vertical::kLineFeeds : Move::Vertical::kDown;
    m.vertical_count = down;
  } else if (down < 0) {
    // RI takes two bytes a row: 2 rows cost 4, the same as CUU, and still use RI, while 3 rows
    // would cost 6 and use CUU.
    vertical = -2 * down <= CountCost(-down) ? -2 * down : CountCost(-down);
    m.vertical =
        -2 * down <= CountCost(-down) ? Move::Vertical::kReverseIndex : Move::Vertical::kUp;
    m.vertical_count = -down;
  }
  // From row 20 to row 0, CUU costs 5 but VPA without its parameter only 3.
  if (down != 0 && AbsoluteCost(row) < vertical) {
    vertical = AbsoluteCost(row);
    m.vertical = Move::Vertical::kRow;
  }

  // CR and CHA work from any column, so one of them is the choice when the column is unknown. For
  // column 5, CHA's 4 bytes beat CR with CUF at 5; for column 9 both cost 5 and CR stays.
  int horizontal = column == 0 ? 1 : 1 + CountCost(column);
  m.horizontal = Move::Horizontal::kReturn;
  if (AbsoluteCost(column) < horizontal) {
    horizontal = AbsoluteCost(column);
    m.horizontal = Move::Horizontal::kColumn;
  }
  if (from.column >= 0) {
    const int right = column - from.column;
    if (right == 0) {
      horizontal = 0;
      m.horizontal = Move::Horizontal::kNone;
    } else if (right > 0 && CountCost(right) < horizontal) {
      horizontal = CountCost(right);
      m.horizontal = Move::Horizontal::kRight;
      m.horizontal_count = right;
    } else if (right < 0 && -right < horizontal && -right <= CountCost(-right)) {
      horizontal = -right;
      m.horizontal = Move::Horizontal::kBackspaces;
      m.horizontal_count = -right;
    } else if (right < 0 && CountCost(-right) < horizontal) {
      horizontal = CountCost(-right);
      m.horizontal = Move::Horizontal::kLeft;
      m.horizontal_count = -right;
    }
  }
  m.cost = vertical + horizontal;
  return m.cost < best.cost ? m : best;
}

// Move is complete only in this source file, so the inline MoveCost in the header gets the plan's
// cost through this call.
int FrameWriter::PlannedMoveCost(const State& from, int row, int column) const {
  return PlanMove(from, row, column).cost;
}

void FrameWriter::MoveTo(int row, int column) {
  if (row == state.row && column == state.column) return;
  const Move m = PlanMove(state, row, column);
  // Leaves out a count of 1, as CountCost assumes. The two have to change together.
  auto csi = [this](int n, char final_byte) {
    Raw("\x1b[");
    if (n != 1) Number(static_cast<unsigned>(n));
    Put(final_byte);
  };
  if (m.absolute) {
    Raw("\x1b[");
    // Leaves out each parameter that would be 1, to match CupCost: row 0, column 4 is ESC [ ; 5 H,
    // five bytes.
    if (row != 0) Number(static_cast<unsigned>(row + 1));
    if (column != 0) {
      Put(';');
      Number(static_cast<unsigned>(column + 1));
    }
    Put('H');
  } else {
    switch (m.vertical) {
      case Move::Vertical::kNone:
        break;
      case Move::Vertical::kLineFeeds:
        for (int i = 0; i < m.vertical_count; ++i) Put('\n');
        break;
      case Move::Vertical::kDown:
        csi(m.vertical_count, 'B');
        break;
      case Move::Vertical::kUp:
        csi(m.vertical_count, 'A');
        break;
      case Move::Vertical::kReverseIndex:
        for (int i = 0; i < m.vertical_count; ++i) Raw("\x1bM");
        break;
      case Move::Vertical::kRow:
        Raw("\x1b[");
        if (row != 0) Number(static_cast<unsigned>(row + 1));
        Put('d');
        break;
    }
    switch (m.horizontal) {
      case Move::Horizontal::kNone:
        break;
      case Move::Horizontal::kBackspaces:
        for (int i = 0; i < m.horizontal_count; ++i) Put('\b');
        break;
      case Move::Horizontal::kLeft:
        csi(m.horizontal_count, 'D');
        break;
      case Move::Horizontal::kRight:
        csi(m.horizontal_count, 'C');
        break;
      case Move::Horizontal::kReturn:
        Put('\r');
        if (column > 0) csi(column, 'C');
        break;
      case Move::Horizontal::kColumn:
        Raw("\x1b[");
        if (column != 0) Number(static_cast<unsigned>(column + 1));
        Put('G');
        break;
    }
  }
  // Both coordinates are known from here on, even if one was unknown before.
  state.row = row;
  state.column = column;
}

bool FrameWriter::Satisfies(const State& s, const Look& needs) {
  // Blink counts only along with a foreground: a look without one is satisfied by a blinking state
  // if the background fits.
  if (needs.fg != kNoColour &&
      !(s.fg_known && s.fg == needs.fg && s.blink_known && s.blink == needs.blink)) {
    return false;
  }
  return needs.bg == kNoColour || (s.bg_known && s.bg == needs.bg);
}

// Works on b, a copy of s that follows the effect of each parameter, and stores it in *after
// unless that is null. Going from foreground 12 on background 1 to foreground 7, without blink,
// gives 0;37;41: the reset drops bold, and the background is sent again because the reset lost it.
int FrameWriter::BbsSgrParameters(const State& s, const Look& needs, bool erase, char* out,
                                  State* after) {
  // What the terminal is to be set to: the fields needed, and the others as they are, so that
  // a reset does not lose them.
  const uint32_t fg = needs.fg != kNoColour ? needs.fg : s.fg_known ? s.fg : kNoColour;
  const uint32_t bg = needs.bg != kNoColour ? needs.bg : s.bg_known ? s.bg : kNoColour;
  int blink = -1;  // unknown and free
  if (needs.fg != kNoColour) {
    blink = needs.blink ? 1 : 0;
  } else if (erase) {
    blink = 0;
  } else if (s.blink_known) {
    blink = s.blink ? 1 : 0;
  }
  // The two marker values are huge numbers, so they have to be excluded before the comparison with
  // 8.
  auto bright = [](uint32_t v) { return v != kTerminalDefault && v != kNoColour && v >= 8; };
  State b = s;
  int n = 0;
  // An unknown foreground may be bold, so it forces a reset just as going from bright to dark
  // does. Unknown blink is treated the same way below.
  const bool bold_off =
      fg != kNoColour && fg != kTerminalDefault && (!s.fg_known || (bright(s.fg) && !bright(fg)));
  const bool blink_off = blink == 0 && (!s.blink_known || s.blink);
  // The 0 has to come first: parameters apply in order, and a later one would wipe out the colours
  // before it.
  if (bold_off || blink_off) {
    // SGR 0: no bold, no blink, the terminal's default colours, which a colour is set over.
    out[n++] = '0';
    b.fg_known = b.bg_known = b.blink_known = true;
    b.fg = b.bg = kTerminalDefault;
    b.blink = false;
  }
  auto add = [&](char first, char second) {
    if (n > 0) out[n++] = ';';
    out[n++] = first;
    if (second != 0) out[n++] = second;
  };
  const bool set_fg = fg != kNoColour && fg != kTerminalDefault;
  const bool set_bg = bg != kNoColour && bg != kTerminalDefault;
  if (set_fg && bright(fg) && !bright(b.fg)) add('1', 0);
  if (blink == 1 && !(b.blink_known && b.blink)) add('5', 0);
  // Bold alone tells 4 from 12, so going from 4 to 12 sends 1 and no colour number.
  if (set_fg && (!b.fg_known || b.fg == kTerminalDefault || (b.fg & 7) != (fg & 7))) {
    add('3', static_cast<char>('0' + (fg & 7)));
  }
  if (set_bg && (!b.bg_known || b.bg != bg)) add('4', static_cast<char>('0' + (bg & 7)));
  if (fg != kNoColour) {
    b.fg_known = true;
    b.fg = fg;
  }
  if (blink >= 0) {
    b.blink_known = true;
    b.blink = blink == 1;
  }
  if (bg != kNoColour) {
    b.bg_known = true;
    b.bg = bg;
  }
  if (after != nullptr) *after = b;
  return n;
}

// Returns 0 when s already satisfies needs. The modern dialect can turn blink or bold off alone,
// so fields that are not needed are left alone rather than sent again.
int FrameWriter::SgrParameters(const State& s, const Look& needs, char* out) const {
  if (dialect_ == Dialect::kAnsiBbs) return BbsSgrParameters(s, needs, false, out, nullptr);
  int n = 0;
  auto separate = [&] {
    if (n > 0) out[n++] = ';';
  };
  auto text = [&](std::string_view t) {
    separate();
    std::memcpy(out + n, t.data(), t.size());
    n += static_cast<int>(t.size());
  };
  auto number = [&](unsigned v) {
    if (v < kDecimals.size()) {
      const Decimal& d = kDecimals[v];
      // Copies a fixed three bytes and advances by the real size; the next write covers the
      // surplus, or it lies past the returned length.
      std::memcpy(out + n, d.digits, 3);
      n += d.size;
      return;
    }
    n = static_cast<int>(std::to_chars(out + n, out + 64, v).ptr - out);
  };
  auto colour = [&](bool background, uint32_t value) {
    switch (mode_) {
      case ColourMode::kTrueColour:
        text(background ? "48;2;" : "38;2;");
        // 0xFF8000 as a foreground becomes 38;2;255;128;0.
        number(value >> 16);
        out[n++] = ';';
        number((value >> 8) & 255);
        out[n++] = ';';
        number(value & 255);
        break;
      case ColourMode::kIndexed256:
        text(background ? "48;5;" : "38;5;");
        number(value);
        break;
      case ColourMode::kLinuxConsole: {
        // The console shows bright foregrounds as bold; backgrounds are never bright here.
        const bool known = background ? s.bg_known : s.fg_known;
        const uint32_t previous = background ? s.bg : s.fg;
        // Intensity and the low three bits are compared separately: 4 to 12 sends only 1, 12 to 4
        // only 22, and an unknown foreground to 12 sends 1;34.
        if (!background && (!known || (previous >> 3) != (value >> 3))) {
          text(value >= 8 ? "1" : "22");
        }
        if (known && (previous & 7) == (value & 7)) break;
        separate();
        out[n++] = background ? '4' : '3';
        out[n++] = static_cast<char>('0' + (value & 7));
        break;
      }
      case ColourMode::kPalette:
        // Bright colours by their own parameters rather than bold, which changes the font.
        separate();
        // Foreground 9 gives 30 + 60 + 1 = 91, and background 12 gives 40 + 60 + 4 = 104.
        number((background ? 40U : 30U) + (value >= 8 ? 60U + (value - 8) : value));
        break;
    }
  };
  if (needs.fg != kNoColour) {
    if (!s.blink_known || s.blink != needs.blink) text(needs.blink ? "5" : "25");
    if (!s.fg_known || s.fg != needs.fg) colour(false, needs.fg);
  }
  if (needs.bg != kNoColour && (!s.bg_known || s.bg != needs.bg)) colour(true, needs.bg);
  return n;
}

int FrameWriter::SgrCost(const State& s, const Look& needs) const {
  char params[64];
  const int n = SgrParameters(s, needs, params);
  // The 3 is for ESC, [ and m.
  return n == 0 ? 0 : n + 3;
}

// Fields left at kNoColour keep their old values. For a BBS terminal SetSgr takes the state from
// BbsSgrParameters instead, since a reset can also make unknown fields known.
void FrameWriter::Apply(State& s, const Look& needs) {
  if (needs.fg != kNoColour) {
    s.fg_known = s.blink_known = true;
    s.fg = needs.fg;
    s.blink = needs.blink;
  }
  if (needs.bg != kNoColour) {
    s.bg_known = true;
    s.bg = needs.bg;
  }
}

void FrameWriter::Sgr(const char* params, int n) {
  Raw("\x1b[");
  Raw(std::string_view(params, static_cast<std::size_t>(n)));
  Put('m');
}

void FrameWriter::SetSgr(const Look& needs) {
  char params[64];
  if (dialect_ == Dialect::kAnsiBbs) {
    State after;
    const int n = BbsSgrParameters(state, needs, false, params, &after);
    // An empty list must send nothing, because ESC [ m without parameters is a full reset.
    if (n == 0) return;
    Sgr(params, n);
    state = after;
    return;
  }
  const int n = SgrParameters(state, needs, params);
  if (n == 0) return;
  Sgr(params, n);
  Apply(state, needs);
}

void FrameWriter::SetEraseBackground(uint32_t bg) {
  // Unknown blink is treated as on. It is turned off by hand below, because needs has no
  // foreground and SgrParameters would leave blink alone.
  const bool blink = !state.blink_known || state.blink;
  const Look needs{' ', false, kNoColour, bg};
  char params[64];
  if (dialect_ == Dialect::kAnsiBbs) {
    State after;
    const int n = BbsSgrParameters(state, needs, true, params, &after);
    if (n == 0) return;
    Sgr(params, n);
    state = after;
    return;
  }
  int n = 0;
  if (blink) {
    params[0] = '2';
    params[1] = '5';
    n = 2;
  }
  // Writes one byte further on when 25 came first, leaving a gap for the semicolon, which is
  // filled only if something follows. With a palette background of 1 this gives 25;41; if the
  // background is already right, just 25.
  const int more = SgrParameters(state, needs, params + n + (blink ? 1 : 0));
  if (blink && more > 0) params[n++] = ';';
  n += more;
  if (n == 0) return;
  Sgr(params, n);
  state.blink_known = true;
  state.blink = false;
  Apply(state, needs);
}

Look FrameWriter::LookUnder(uint8_t ch) const {
  const bool fg_shows = !IsBlankGlyph(ch);
  if (fg_shows && !(state.fg_known && state.blink_known)) return kUnknownLook;
  // A steady block is sent as a glyph only where it fills the cell; elsewhere writing one could
  // let a line of the background through, which no cell is to show.
  const bool steady_block = ch == kFullBlock && !state.blink;
  if (steady_block && BlockAsBlank(mode_)) return kUnknownLook;
  // A steady block hides its background, so an unknown one matters only for other glyphs.
  if (!steady_block && !state.bg_known) return kUnknownLook;
  // An unknown foreground gets this far only for a blank, and LookOf drops both foreground and
  // blink there.
  return LookOf(ch, state.fg_known ? state.fg : kNoColour, state.bg_known ? state.bg : kNoColour,
                state.blink, BlockAsBlank(mode_));
}

int FrameWriter::EraseCost(int n) {
  return CountCost(n);
}

// n has to be at least 1, since terminals take a 0 as 1. The cursor and colours do not change, so
// `state` is left alone.
void FrameWriter::Erase(int n) {
  Raw("\x1b[");
  if (n != 1) Number(static_cast<unsigned>(n));
  Put('X');
}

void FrameWriter::EraseToEnd() {
  Raw("\x1b[K");
}

}  // namespace term
