#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "occurrences.h"
#include "pc/pc.h"
#include "term/cp437.h"
#include "term/renderer.h"
#include "term/terminal_traits.h"
#include "terminal_model.h"
#include "vga/colour.h"

namespace term {
namespace {

using testing_terminal::kDefaultColour;
using testing_terminal::TerminalModel;

constexpr std::array<ColourMode, 4> kModes = {ColourMode::kTrueColour, ColourMode::kIndexed256,
                                              ColourMode::kLinuxConsole, ColourMode::kPalette};

// The colours the tests put in the DAC, with what the true-colour and the 256-colour modes send
// for each: the standard palette's sixteen first, then colours that the 256-colour palette holds
// exactly.
struct KnownColour {
  pc::Rgb dac;
  uint32_t rgb;
  uint32_t index256;
};
// clang-format off
constexpr KnownColour kKnownColours[] = {
    {{0, 0, 0}, 0x000000, 16},      {{0, 0, 42}, 0x0000AA, 19},     {{0, 42, 0}, 0x00AA00, 34},
    {{0, 42, 42}, 0x00AAAA, 37},    {{42, 0, 0}, 0xAA0000, 124},    {{42, 0, 42}, 0xAA00AA, 127},
    {{42, 21, 0}, 0xAA5500, 130},   {{42, 42, 42}, 0xAAAAAA, 248},  {{21, 21, 21}, 0x555555, 240},
    {{21, 21, 63}, 0x5555FF, 63},   {{21, 63, 21}, 0x55FF55, 83},   {{21, 63, 63}, 0x55FFFF, 87},
    {{63, 21, 21}, 0xFF5555, 203},  {{63, 21, 63}, 0xFF55FF, 207},  {{63, 63, 21}, 0xFFFF55, 227},
    {{63, 63, 63}, 0xFFFFFF, 231},
    {{0, 0, 63}, 0x0000FF, 21},     {{0, 63, 0}, 0x00FF00, 46},     {{0, 63, 63}, 0x00FFFF, 51},
    {{63, 0, 0}, 0xFF0000, 196},    {{63, 0, 63}, 0xFF00FF, 201},   {{63, 63, 0}, 0xFFFF00, 226},
    {{2, 2, 2}, 0x080808, 232},     {{7, 7, 7}, 0x1C1C1C, 234},     {{12, 12, 12}, 0x303030, 236},
};
// clang-format on
constexpr int kStandardColours = 16;
constexpr int kSampleColours = static_cast<int>(std::size(kKnownColours)) - kStandardColours;

// A colour for a test to put in the DAC, none of the standard palette's.
pc::Rgb Sample(uint32_t n) {
  return kKnownColours[kStandardColours + static_cast<int>(n % kSampleColours)].dac;
}

// The DAC entry of each text colour, and the console's ANSI colour for it (blue and red swap).
constexpr std::array<int, 16> kDacEntryOf = {0,  1,  2,  3,  4,  5,  20, 7,
                                             56, 57, 58, 59, 60, 61, 62, 63};
constexpr std::array<uint32_t, 16> kAnsiOf = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};

const KnownColour& Known(const pc::Pc& pc, int c) {
  const pc::Rgb dac = pc.dac[static_cast<std::size_t>(kDacEntryOf[static_cast<std::size_t>(c)])];
  for (const KnownColour& known : kKnownColours) {
    if (known.dac == dac) return known;
  }
  ADD_FAILURE() << "the test put a colour in the DAC that it has no expectation for: " << int{dac.r}
                << "," << int{dac.g} << "," << int{dac.b};
  return kKnownColours[0];
}

uint32_t ExpectedColour(const pc::Pc& pc, int c, ColourMode mode) {
  switch (mode) {
    case ColourMode::kTrueColour:
      return Known(pc, c).rgb;
    case ColourMode::kIndexed256:
      return Known(pc, c).index256;
    case ColourMode::kLinuxConsole:
      return kAnsiOf[static_cast<std::size_t>(c)];
    case ColourMode::kPalette:
      return kAnsiOf[static_cast<std::size_t>(c)];
  }
  return 0;
}

Rgb8 ExpectedPaletteEntry(const pc::Pc& pc, int c) {
  const uint32_t rgb = Known(pc, c).rgb;
  return Rgb8{uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)};
}

// What a person sees in a cell: a blank shows no foreground, and another glyph in the colour of
// its background is a blank. A steady full block on the PC fills its cell with its colour, as a
// blank of that colour does. On a terminal it does so only where the font's block fills the cell
// (the Linux console's) or the background is the same colour; elsewhere a line of the background
// shows through, a seam, which no cell of the PC shows.
struct Seen {
  char32_t glyph;
  uint32_t fg, bg;
  bool blink;
  friend bool operator==(const Seen&, const Seen&) = default;
};
Seen SeenAs(char32_t glyph, uint32_t fg, uint32_t bg, bool blink, bool block_fills_cell = true) {
  if (glyph == U'\u2588' && !blink && (block_fills_cell || fg == bg)) return {U' ', 0, fg, false};
  if (glyph == U' ' || fg == bg) return {U' ', 0, bg, false};
  return {glyph, fg, bg, blink};
}
// What a person sees in a cell of the terminal.
Seen SeenOn(const TerminalModel::Cell& cell, ColourMode mode) {
  return SeenAs(cell.glyph, cell.fg, cell.bg, cell.blink, mode == ColourMode::kLinuxConsole);
}

// What the PC shows in terminal cell row, column with its screen placed at the offsets.
Seen ExpectedSeen(const pc::Pc& pc, ColourMode mode, int row, int column, int row_offset,
                  int column_offset) {
  const int r = row - row_offset, c = column - column_offset;
  if (r < 0 || r >= pc::kRows || c < 0 || c >= pc::kColumns) {
    return SeenAs(U' ', 0, ExpectedColour(pc, 0, mode), false);
  }
  const uint8_t ch = pc.text[2 * (r * pc::kColumns + c)];
  const uint8_t attr = pc.text[2 * (r * pc::kColumns + c) + 1];
  return SeenAs(kCp437Glyphs[ch], ExpectedColour(pc, attr & 15, mode),
                ExpectedColour(pc, (attr >> 4) & 7, mode), (attr & 0x80) != 0);
}

// Checks that the terminal shows what the PC shows, as a person sees it, with the screen's
// top-left cell at the given place and the screen's black around it. Where the mode draws with
// the palette, the palette entries that some cell shows must hold the PC's colours, exactly.
void ExpectShows(const TerminalModel& t, const pc::Pc& pc, ColourMode mode, int row_offset = 0,
                 int column_offset = 0) {
  EXPECT_EQ(t.errors, std::vector<std::string>{});
  std::array<uint32_t, 16> expected{};
  for (int c = 0; c < 16; ++c) expected[c] = ExpectedColour(pc, c, mode);
  std::array<bool, 16> shown{};
  int mismatches = 0;
  for (int row = 0; row < t.rows(); ++row) {
    for (int column = 0; column < t.columns(); ++column) {
      const int r = row - row_offset, c = column - column_offset;
      Seen want = SeenAs(U' ', 0, expected[0], false);
      uint8_t ch = ' ', attr = 0;
      if (r >= 0 && r < pc::kRows && c >= 0 && c < pc::kColumns) {
        ch = pc.text[2 * (r * pc::kColumns + c)];
        attr = pc.text[2 * (r * pc::kColumns + c) + 1];
        want = SeenAs(kCp437Glyphs[ch], expected[attr & 15], expected[(attr >> 4) & 7],
                      (attr & 0x80) != 0);
      }
      if (want.glyph != U' ') shown[want.fg & 15] = true;
      if (want.glyph != U'\u2588') shown[want.bg & 15] = true;
      const TerminalModel::Cell& cell = t.At(row, column);
      const Seen seen = SeenOn(cell, mode);
      if (seen != want && ++mismatches <= 5) {
        ADD_FAILURE() << vga::ColourModeName(mode) << ": terminal cell " << column << "," << row
                      << " char " << int{ch} << " attr " << int{attr} << ": shows U+" << std::hex
                      << uint32_t{seen.glyph} << " " << seen.fg << " on " << seen.bg
                      << (seen.blink ? " blinking" : "") << ", should show U+"
                      << uint32_t{want.glyph} << " " << want.fg << " on " << want.bg
                      << (want.blink ? " blinking" : "") << std::dec;
      }
    }
  }
  EXPECT_EQ(mismatches, 0) << vga::ColourModeName(mode);
  if (vga::DrawsWithPalette(mode)) {
    for (int c = 0; c < 16; ++c) {
      const uint32_t entry = kAnsiOf[static_cast<std::size_t>(c)];
      if (shown[entry]) {
        EXPECT_EQ(t.palette[entry], ExpectedPaletteEntry(pc, c)) << "colour " << c;
      }
    }
  }
}

// A deterministic screen full of every kind of cell.
void FillScreen(pc::Pc& pc, uint32_t seed) {
  uint32_t state = seed;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  for (int i = 0; i < pc::kCells; ++i) {
    const uint32_t r = next();
    static constexpr uint8_t kCommon[] = {' ', 0x00, 0xFF, 0xDB, 0xB1, 'A', 'z', 0xC4, 0x01, 0x7F};
    pc.text[2 * i] = (r & 1) ? kCommon[(r >> 1) % 10] : static_cast<uint8_t>(r >> 4);
    pc.text[2 * i + 1] = static_cast<uint8_t>(r >> 12);
  }
}

using testing_text::Count;

struct Fixture {
  explicit Fixture(const TerminalTraits& traits, int columns = pc::kColumns, int rows = pc::kRows)
      : mode(traits.mode), renderer(traits, columns, rows), terminal(columns, rows, traits.mode) {
    pc::PowerOn(pc);
  }
  explicit Fixture(ColourMode m, int columns = pc::kColumns, int rows = pc::kRows)
      : Fixture(TerminalTraits{m, true, true}, columns, rows) {}
  std::string Frame() {
    std::string out(renderer.Frame(pc));
    terminal.Apply(out);
    return out;
  }
  // The terminal shows the PC's screen where the renderer placed it.
  void ExpectShown() const {
    ExpectShows(terminal, pc, mode, renderer.row_offset(), renderer.column_offset());
  }
  ColourMode mode;
  pc::Pc pc;
  Renderer renderer;
  TerminalModel terminal;
};

TEST(RendererTest, FullFrameShowsTheScreen) {
  for (ColourMode mode : kModes) {
    Fixture f(mode);
    FillScreen(f.pc, 7);
    const std::string first = f.Frame();
    ExpectShows(f.terminal, f.pc, mode);
    EXPECT_EQ(f.terminal.clears, 1);
    EXPECT_EQ(f.Frame(), "") << vga::ColourModeName(mode) << ": nothing changed";
  }
}

TEST(RendererTest, OneChangedCellIsAllThatIsSent) {
  struct Case {
    const char* what;
    int column, row;  // 1-based, as the PC counts
    std::function<void(pc::Pc&, int, int)> change;
  };
  const Case cases[] = {
      {"glyph", 10, 5, [](pc::Pc& p, int c, int r) { p.Char(c, r) = 'X'; }},
      {"box glyph", 11, 5, [](pc::Pc& p, int c, int r) { p.Char(c, r) = 0xC9; }},
      {"foreground", 40, 12, [](pc::Pc& p, int c, int r) { p.Attr(c, r) ^= 0x0E; }},
      {"background", 1, 1, [](pc::Pc& p, int c, int r) { p.Attr(c, r) ^= 0x30; }},
      {"blink", 79, 24, [](pc::Pc& p, int c, int r) { p.Attr(c, r) ^= 0x80; }},
      {"last cell", 80, 25, [](pc::Pc& p, int c, int r) { p.Char(c, r) = 'Q'; }},
      {"last column", 80, 3, [](pc::Pc& p, int c, int r) { p.Char(c, r) = 0xB0; }},
  };
  for (ColourMode mode : kModes) {
    for (const Case& c : cases) {
      Fixture f(mode);
      for (int i = 0; i < pc::kCells; ++i) {
        f.pc.text[2 * i] = 'a';
        f.pc.text[2 * i + 1] = 0x1E;
      }
      f.pc.cursor_start |= pc::kCursorHiddenBit;
      f.Frame();
      const int glyphs = f.terminal.glyphs_written;
      const int moves = f.terminal.moves;
      c.change(f.pc, c.column, c.row);
      const std::string frame = f.Frame();
      EXPECT_EQ(f.terminal.glyphs_written - glyphs, 1)
          << vga::ColourModeName(mode) << " " << c.what;
      EXPECT_EQ(f.terminal.moves - moves, 1) << vga::ColourModeName(mode) << " " << c.what;
      EXPECT_EQ(f.terminal.clears, 1) << vga::ColourModeName(mode) << " " << c.what;
      EXPECT_LT(frame.size(), 48u) << vga::ColourModeName(mode) << " " << c.what;
      ExpectShows(f.terminal, f.pc, mode);
    }
  }
}

TEST(RendererTest, ChangesThatDoNotShowSendNothing) {
  struct Case {
    const char* what;
    uint8_t ch, attr;          // before
    uint8_t new_ch, new_attr;  // after
  };
  const Case cases[] = {
      {"foreground of a space", ' ', 0x17, ' ', 0x1C},
      {"blink of a space", ' ', 0x17, ' ', 0x97},
      {"space to NUL", ' ', 0x17, 0x00, 0x17},
      {"NUL to FFh with new foreground", 0x00, 0x17, 0xFF, 0x1A},
      {"background of a full block", 0xDB, 0x4E, 0xDB, 0x2E},
      {"full block to a blank of its colour", 0xDB, 0x14, ' ', 0x47},
      {"blank to a full block of its colour", ' ', 0x20, 0xDB, 0x52},
  };
  for (ColourMode mode : kModes) {
    for (const Case& c : cases) {
      // The console's font fills the cell, and its blocks go out as glyphs.
      if (mode == ColourMode::kLinuxConsole && (c.ch == 0xDB) != (c.new_ch == 0xDB)) continue;
      Fixture f(mode);
      f.pc.Char(5, 5) = c.ch;
      f.pc.Attr(5, 5) = c.attr;
      f.Frame();
      f.pc.Char(5, 5) = c.new_ch;
      f.pc.Attr(5, 5) = c.new_attr;
      EXPECT_EQ(f.Frame(), "") << vga::ColourModeName(mode) << " " << c.what;
    }
  }
}

TEST(RendererTest, DacChangeRepaintsTheCellsShowingThatColour) {
  // Red (text colour 4) shows as the foreground of 'R' and the background of 'b' and of a
  // space; it does not show as the foreground of a space or the background of a full block.
  struct Cell {
    int column;
    uint8_t ch, attr;
    bool shows_red;
  };
  const Cell cells[] = {
      {1, 'R', 0x04, true},   {2, 'b', 0x41, true},  {3, ' ', 0x47, true},  {4, ' ', 0x14, false},
      {5, 0xDB, 0x4A, false}, {6, 'x', 0x12, false}, {7, 0xDB, 0x14, true}, {8, 0xB1, 0xC4, true},
  };
  for (ColourMode mode : kModes) {
    Fixture f(mode);
    for (const Cell& c : cells) {
      f.pc.Char(c.column, 2) = c.ch;
      f.pc.Attr(c.column, 2) = c.attr;
    }
    f.Frame();
    const int glyphs = f.terminal.glyphs_written;
    std::array<int, 9> writes{};
    for (const Cell& c : cells) writes[c.column] = f.terminal.At(1, c.column - 1).writes;
    const int palette_sets = f.terminal.palette_sets;
    f.pc.dac[pc::kAttributePalette[4]] = pc::Rgb{63, 0, 63};
    const std::string frame = f.Frame();
    if (vga::DrawsWithPalette(mode)) {
      // The terminal repaints by itself once its palette entry changes.
      EXPECT_EQ(f.terminal.glyphs_written, glyphs);
      EXPECT_EQ(f.terminal.palette_sets - palette_sets, 1);
      EXPECT_EQ(frame, mode == ColourMode::kLinuxConsole ? "\x1b]P1ff00ff"
                                                         : "\x1b]4;1;rgb:ff/00/ff\x1b\\");
    } else {
      // Other cells may be written over again where that is cheaper than moving past them.
      for (const Cell& c : cells) {
        if (c.shows_red) {
          EXPECT_GT(f.terminal.At(1, c.column - 1).writes, writes[c.column])
              << vga::ColourModeName(mode) << " column " << c.column;
        }
      }
      EXPECT_LE(f.terminal.glyphs_written - glyphs, 8) << vga::ColourModeName(mode);
    }
    ExpectShows(f.terminal, f.pc, mode);
  }
}

TEST(RendererTest, OnlyTheSgrFieldsThatChangeAreSent) {
  Fixture f(ColourMode::kTrueColour);
  f.pc.cursor_start |= pc::kCursorHiddenBit;
  f.pc.Char(1, 1) = 'a';
  f.pc.Attr(1, 1) = 0x1E;
  f.pc.Char(3, 1) = 'b';
  f.pc.Attr(3, 1) = 0x1A;  // same background, new foreground
  f.pc.Char(5, 1) = 'c';
  f.pc.Attr(5, 1) = 0x2A;  // same foreground, new background
  f.Frame();
  f.pc.Char(1, 1) = 'A';
  EXPECT_EQ(f.Frame(), "\r\x1b[38;2;255;255;85;48;2;0;0;170mA");
  f.pc.Char(3, 1) = 'B';
  EXPECT_EQ(f.Frame(), "\x1b[C\x1b[38;2;85;255;85mB");
  f.pc.Char(5, 1) = 'C';
  EXPECT_EQ(f.Frame(), "\x1b[C\x1b[48;2;0;170;0mC");
  f.pc.Attr(5, 1) = 0xAA;
  EXPECT_EQ(f.Frame(), "\b\x1b[5mC");
  ExpectShows(f.terminal, f.pc, f.mode);
}

TEST(RendererTest, ShortGapsAreRewrittenRatherThanSkipped) {
  Fixture f(ColourMode::kIndexed256);
  f.pc.cursor_start |= pc::kCursorHiddenBit;
  for (int column = 1; column <= 10; ++column) f.pc.Char(column, 4) = 'a';
  f.Frame();
  f.pc.Char(2, 4) = 'B';
  f.pc.Char(4, 4) = 'C';
  EXPECT_EQ(f.Frame(), "\r\x1b[CBaC");
  // Side by side: no move at all between the two.
  f.pc.Char(20, 4) = 'D';
  f.pc.Char(21, 4) = 'E';
  EXPECT_EQ(f.Frame(), "\x1b[20GDE");
  ExpectShows(f.terminal, f.pc, f.mode);
}

TEST(RendererTest, PaletteEscapesOnlyWhereTheModeDrawsWithThePalette) {
  for (ColourMode mode : kModes) {
    Fixture f(mode);
    FillScreen(f.pc, 3);
    std::string all = f.Frame();
    for (int step = 0; step < 8; ++step) {
      for (int i = 0; i < 64; ++i) f.pc.dac[i] = Sample(static_cast<uint32_t>(i * step + step));
      all += f.Frame();
    }
    ExpectShows(f.terminal, f.pc, mode);
    f.renderer.Resize(70, 20);
    all += f.Frame();
    EXPECT_EQ(f.terminal.errors, std::vector<std::string>{});
    if (vga::DrawsWithPalette(mode)) {
      EXPECT_GT(f.terminal.palette_sets, 16) << vga::ColourModeName(mode);
      // The notice, in the terminal's own colours, needs the console's palette back; elsewhere
      // those colours are not palette entries.
      EXPECT_EQ(f.terminal.palette_resets, mode == ColourMode::kLinuxConsole ? 1 : 0);
    } else {
      EXPECT_EQ(Count(all, "\x1b]"), 0u) << vga::ColourModeName(mode);
    }
  }
}

void PaletteEntriesOnScreen(ColourMode mode, const char* light_red) {
  SCOPED_TRACE(std::string(vga::ColourModeName(mode)));
  Fixture f(mode);
  f.pc.Char(1, 1) = 'a';
  f.pc.Attr(1, 1) = 0x61;  // blue on brown
  f.pc.Char(2, 1) = 'b';
  f.pc.Attr(2, 1) = 0x0F;  // white on black
  f.pc.Char(3, 1) = ' ';
  f.pc.Attr(3, 1) = 0x2C;  // a blank: its light red does not show, its green does
  f.Frame();
  ExpectShows(f.terminal, f.pc, f.mode);
  const std::array<uint8_t, 5> on_screen = {0, 1, 2, 6, 15};
  EXPECT_EQ(f.terminal.palette_sets, static_cast<int>(on_screen.size()));
  for (uint8_t c : on_screen) {
    EXPECT_TRUE(f.terminal.palette[kAnsiOf[c]].has_value()) << int{c};
  }
  EXPECT_EQ(f.terminal.palette[kAnsiOf[1]], (Rgb8{0, 0, 170}));
  EXPECT_EQ(f.terminal.palette[kAnsiOf[6]], (Rgb8{170, 85, 0}));
  EXPECT_EQ(f.terminal.palette[kAnsiOf[15]], (Rgb8{255, 255, 255}));

  // A fade step: every entry changes, only those on screen are sent.
  for (pc::Rgb& entry : f.pc.dac) entry = pc::Rgb{12, 12, 12};
  const int sets = f.terminal.palette_sets;
  f.Frame();
  EXPECT_EQ(f.terminal.palette_sets - sets, static_cast<int>(on_screen.size()));
  ExpectShows(f.terminal, f.pc, f.mode);
  // Light red comes on screen: its entry goes with it, whatever it was before.
  f.pc.Char(3, 1) = 'c';
  EXPECT_EQ(f.Frame().find(light_red), 0u);
  ExpectShows(f.terminal, f.pc, f.mode);
  EXPECT_EQ(f.Frame(), "");
  std::array<bool, 16> loaded{};
  for (uint8_t c : on_screen) loaded[vga::AnsiIndex(c)] = true;
  loaded[vga::AnsiIndex(12)] = true;
  EXPECT_EQ(f.renderer.PaletteEntriesChanged(), loaded);
}

TEST(RendererTest, ThePaletteEntriesOnScreenAreLoadedAndNoOthers) {
  struct Case {
    ColourMode mode;
    const char* light_red;  // how the entry of light red starts
  };
  for (const Case& c :
       {Case{ColourMode::kLinuxConsole, "\x1b]P9"}, Case{ColourMode::kPalette, "\x1b]4;9;"}}) {
    PaletteEntriesOnScreen(c.mode, c.light_red);
  }
}

TEST(RendererTest, NoRawControlByteReachesTheTerminal) {
  for (ColourMode mode : kModes) {
    Fixture f(mode);
    for (int i = 0; i < pc::kCells; ++i) {
      f.pc.text[2 * i] = static_cast<uint8_t>(i);
      f.pc.text[2 * i + 1] = static_cast<uint8_t>(i * 7 + i / 256);
    }
    f.pc.bells = 2;
    const std::string frame = f.Frame();
    ExpectShows(f.terminal, f.pc, mode);  // the model reports any stray control
    // Outside sequences only CR, LF and BEL may appear; none of them is in screen memory.
    EXPECT_EQ(f.terminal.bells, 2);
  }
}

TEST(RendererTest, CursorFollowsShapeAndPosition) {
  struct Case {
    uint8_t start, end, column, row;
    bool visible;
    int style;  // DECSCUSR: 1 blinking block, 3 blinking underline
  };
  const Case cases[] = {
      {6, 7, 0, 0, true, 3},        {6, 7, 79, 24, true, 3},   {6, 7, 12, 7, true, 3},
      {0, 7, 40, 10, true, 1},      {0x20, 7, 5, 5, false, 0}, {0x26, 7, 5, 5, false, 0},
      {0x2E, 0x0F, 1, 2, false, 0},
  };
  for (ColourMode mode : kModes) {
    for (const Case& c : cases) {
      // A terminal that reported the default style, which the way out can put back.
      TerminalTraits traits{mode, true, true};
      traits.cursor_style = 0;
      Fixture f(traits);
      FillScreen(f.pc, 11);
      f.pc.cursor_start = c.start;
      f.pc.cursor_end = c.end;
      f.pc.cursor_column = c.column;
      f.pc.cursor_row = c.row;
      f.Frame();
      ASSERT_TRUE(f.terminal.cursor_visible.has_value());
      EXPECT_EQ(*f.terminal.cursor_visible, c.visible)
          << int{c.start} << " " << vga::ColourModeName(mode);
      if (c.visible) {
        EXPECT_EQ(f.terminal.cursor_column, c.column) << vga::ColourModeName(mode);
        EXPECT_EQ(f.terminal.cursor_row, c.row) << vga::ColourModeName(mode);
        if (mode == ColourMode::kLinuxConsole) {
          EXPECT_FALSE(f.terminal.cursor_style.has_value());
        } else {
          EXPECT_EQ(f.terminal.cursor_style, c.style);
        }
      }
      // Hiding and showing again is sent as it happens, and only then.
      f.pc.cursor_start ^= pc::kCursorHiddenBit;
      EXPECT_NE(f.Frame().find(c.visible ? "\x1b[?25l" : "\x1b[?25h"), std::string::npos);
      EXPECT_EQ(*f.terminal.cursor_visible, !c.visible);
      EXPECT_EQ(f.Frame(), "");
    }
  }
}

// The cursor's style is changed only where the terminal reported its own, which the way out can
// then put back, and only when the PC's shape differs from it: the terminal's blinking or steady
// stays as it is.
TEST(RendererTest, CursorStyleIsChangedOnlyWhereItCanBePutBack) {
  struct Case {
    const char* what;
    int reported;
    uint8_t start, end;       // the PC's cursor lines
    std::optional<int> sent;  // the style a frame sets
    bool changed;             // what the way out must put back
  };
  const Case cases[] = {
      {"not reported, underline", -1, 6, 7, std::nullopt, false},
      {"not reported, block", -1, 0, 7, std::nullopt, false},
      {"steady block, block", 2, 0, 7, std::nullopt, false},
      {"steady block, underline", 2, 6, 7, 4, true},
      {"blinking underline, underline", 3, 6, 7, std::nullopt, false},
      {"blinking bar, block", 5, 0, 7, 1, true},
      {"steady bar, underline", 6, 6, 7, 4, true},
      {"default, underline", 0, 6, 7, 3, true},
  };
  for (const Case& c : cases) {
    TerminalTraits traits{ColourMode::kTrueColour, true, true};
    traits.cursor_style = c.reported;
    Fixture f(traits);
    f.pc.cursor_start = c.start;
    f.pc.cursor_end = c.end;
    f.Frame();
    EXPECT_EQ(f.terminal.cursor_style, c.sent) << c.what;
    EXPECT_EQ(f.renderer.CursorStyleChanged(), c.changed) << c.what;
    // Hidden and shown again, redrawn: the style is not sent again.
    f.pc.cursor_start |= pc::kCursorHiddenBit;
    f.Frame();
    f.pc.cursor_start &= static_cast<uint8_t>(~pc::kCursorHiddenBit);
    f.renderer.Invalidate();
    EXPECT_EQ(f.Frame().find(" q"), std::string::npos) << c.what;
    // Given back for a stop, the terminal has its own style again: the PC's goes out anew.
    f.renderer.GivenBack();
    EXPECT_EQ(f.Frame().find(" q") != std::string::npos, c.sent.has_value()) << c.what;
    EXPECT_EQ(f.renderer.CursorStyleChanged(), c.changed) << c.what;
  }
}

TEST(RendererTest, CursorMovesWithoutRedrawingCells) {
  Fixture f(ColourMode::kTrueColour);
  f.Frame();
  f.pc.cursor_column = 30;
  f.pc.cursor_row = 9;
  EXPECT_EQ(f.Frame(), "\x1b[10;31H");
  f.pc.cursor_column = 31;
  EXPECT_EQ(f.Frame(), "\x1b[C");
}

TEST(RendererTest, CursorPlacedAfterWritingTheLastColumn) {
  // Whether the terminal's cursor stays on the last column or moves past it depends on its
  // width, so a move from there must not count on either.
  for (const int columns : {pc::kColumns, 81, 100}) {
    for (const int column : {0, 1, 70, 78, 79}) {
      Fixture f(ColourMode::kTrueColour, columns, pc::kRows);
      f.Frame();
      f.pc.Char(80, 5) = 'x';
      f.pc.cursor_row = 4;
      f.pc.cursor_column = static_cast<uint8_t>(column);
      f.Frame();
      f.ExpectShown();
      EXPECT_EQ(f.terminal.cursor_row, 4) << columns << " " << column;
      EXPECT_EQ(f.terminal.cursor_column, f.renderer.column_offset() + column)
          << columns << " " << column;
    }
  }
}

TEST(RendererTest, EachNewBellRingsOnce) {
  Fixture f(ColourMode::kIndexed256);
  f.Frame();
  EXPECT_EQ(f.terminal.bells, 0);
  f.pc.bells = 3;
  EXPECT_EQ(f.Frame(), "\a\a\a");
  EXPECT_EQ(f.Frame(), "");
  f.pc.bells = 4;
  f.pc.Char(1, 1) = 'x';
  f.Frame();
  EXPECT_EQ(f.terminal.bells, 4);
}

TEST(RendererTest, SmallTerminalShowsOnlyTheNotice) {
  for (ColourMode mode : kModes) {
    struct Size {
      int columns, rows;
    };
    // A terminal one row or one column short leaves out the screen's first: here it shows
    // something, so the notice comes up there too.
    for (const Size size : {Size{79, 25}, Size{80, 24}, Size{79, 24}, Size{78, 25}, Size{80, 23},
                            Size{30, 10}, Size{12, 3}}) {
      Fixture f(mode, size.columns, size.rows);
      for (int i = 0; i < pc::kCells; ++i) f.pc.text[2 * i] = '#';
      f.pc.bells = 1;
      const std::string frame = f.Frame();
      EXPECT_EQ(f.terminal.errors, std::vector<std::string>{});
      EXPECT_EQ(frame.find('#'), std::string::npos) << vga::ColourModeName(mode);
      EXPECT_NE(frame.find("enlarge"), std::string::npos) << vga::ColourModeName(mode);
      EXPECT_EQ(f.terminal.cursor_visible, false);
      EXPECT_EQ(f.terminal.bells, 1);
      EXPECT_EQ(f.terminal.At(0, 0).glyph, U'P');
      EXPECT_EQ(f.terminal.At(0, 0).fg, kDefaultColour);
      EXPECT_EQ(f.Frame(), "") << "the notice is sent once";

      // Large enough again: the whole screen comes back.
      f.renderer.Resize(pc::kColumns, pc::kRows);
      TerminalModel fresh(pc::kColumns, pc::kRows, mode);
      fresh.Apply(f.renderer.Frame(f.pc));
      ExpectShows(fresh, f.pc, mode);
    }
  }
}

TEST(RendererTest, NoticeGivesTheCurrentSize) {
  Renderer renderer(ColourMode::kTrueColour, 60, 20);
  pc::Pc pc;
  pc::PowerOn(pc);
  EXPECT_NE(std::string(renderer.Frame(pc)).find("60x20"), std::string::npos);
  renderer.Resize(61, 20);
  EXPECT_NE(std::string(renderer.Frame(pc)).find("61x20"), std::string::npos);
}

TEST(RendererTest, LargerTerminalShowsTheScreenCentredOnItsBlack) {
  struct Size {
    int columns, rows, row_offset, column_offset;
  };
  const Size sizes[] = {{132, 43, 9, 26}, {81, 26, 0, 0}, {83, 25, 0, 1}, {80, 40, 7, 0}};
  for (ColourMode mode : kModes) {
    for (const bool erase_in_colour : {true, false}) {
      for (const Size& size : sizes) {
        SCOPED_TRACE(testing::Message()
                     << vga::ColourModeName(mode) << " " << size.columns << "x" << size.rows
                     << (erase_in_colour ? "" : " erasing in default colours"));
        pc::Pc pc;
        pc::PowerOn(pc);
        FillScreen(pc, 5);
        Renderer renderer(mode, size.columns, size.rows, erase_in_colour);
        TerminalModel terminal(size.columns, size.rows, mode, erase_in_colour);
        terminal.Apply(renderer.Frame(pc));
        EXPECT_EQ(renderer.row_offset(), size.row_offset);
        EXPECT_EQ(renderer.column_offset(), size.column_offset);
        ExpectShows(terminal, pc, mode, size.row_offset, size.column_offset);
        // The screen's black changes: the surround follows it.
        pc.dac[0] = pc::Rgb{7, 7, 7};
        terminal.Apply(renderer.Frame(pc));
        ExpectShows(terminal, pc, mode, size.row_offset, size.column_offset);
        // Resized: drawn again in the new place, on a terminal that moved nothing.
        renderer.Resize(size.columns + 20, size.rows + 4);
        TerminalModel resized(size.columns + 20, size.rows + 4, mode, erase_in_colour);
        resized.Apply(renderer.Frame(pc));
        ExpectShows(resized, pc, mode, size.row_offset + 2, size.column_offset + 10);
      }
    }
  }
}

// A terminal of 24 rows or 79 columns leaves out the screen's first row or column as long as
// it shows nothing, fades included; once it shows something, the notice comes up instead, and
// goes again once it is blank.
TEST(RendererTest, ABlankFirstRowOrColumnIsLeftOutOnATerminalOneShort) {
  struct Size {
    int columns, rows, row_offset, column_offset;
  };
  const Size sizes[] = {
      {80, 24, -1, 0}, {79, 25, 0, -1},   {79, 24, -1, -1},
      {81, 24, -1, 0}, {132, 24, -1, 26}, {79, 40, 7, -1},
  };
  for (ColourMode mode : kModes) {
    for (const bool erase_in_colour : {true, false}) {
      for (const Size& size : sizes) {
        SCOPED_TRACE(testing::Message()
                     << vga::ColourModeName(mode) << " " << size.columns << "x" << size.rows
                     << (erase_in_colour ? "" : " erasing in default colours"));
        pc::Pc pc;
        pc::PowerOn(pc);
        FillScreen(pc, 13);
        // The first row and column as a cleared screen leaves them: blanks on black, in any
        // foreground; a full block of black is as blank.
        for (int column = 1; column <= pc::kColumns; ++column) {
          pc.Char(column, 1) = ' ';
          pc.Attr(column, 1) = static_cast<uint8_t>(column % 16);
        }
        for (int row = 1; row <= pc::kRows; ++row) {
          pc.Char(1, row) = row == 5 ? 0xDB : 0x00;
          pc.Attr(1, row) = row == 5 ? 0x70 : 0x07;
        }
        pc.cursor_row = 0;  // in the first row: not shown where it is left out
        pc.cursor_column = 10;
        Renderer renderer(mode, size.columns, size.rows, erase_in_colour);
        TerminalModel terminal(size.columns, size.rows, mode, erase_in_colour);
        terminal.Apply(renderer.Frame(pc));
        EXPECT_FALSE(renderer.TooSmall());
        EXPECT_EQ(renderer.row_offset(), size.row_offset);
        EXPECT_EQ(renderer.column_offset(), size.column_offset);
        ExpectShows(terminal, pc, mode, size.row_offset, size.column_offset);
        EXPECT_EQ(terminal.cursor_visible, size.row_offset >= 0);
        // A fade step takes the colours through other values: nothing changes in the placing.
        for (uint32_t e = 0; e < 64; ++e) pc.dac[e] = Sample(e * 7 + 3);
        terminal.Apply(renderer.Frame(pc));
        EXPECT_FALSE(renderer.TooSmall());
        ExpectShows(terminal, pc, mode, size.row_offset, size.column_offset);
        // Something shows in what is left out: the notice, and the screen again once it goes.
        const int column = size.column_offset < 0 ? 1 : 40;
        const int row = size.row_offset < 0 ? 1 : 12;
        pc.Char(column, row) = 'X';
        pc.Attr(column, row) = 0x0F;
        const std::string notice(renderer.Frame(pc));
        EXPECT_TRUE(renderer.TooSmall());
        EXPECT_NE(notice.find("enlarge"), std::string::npos);
        pc.Char(column, row) = ' ';
        pc.Attr(column, row) = 0x07;
        TerminalModel again(size.columns, size.rows, mode, erase_in_colour);
        again.Apply(renderer.Frame(pc));
        EXPECT_FALSE(renderer.TooSmall());
        ExpectShows(again, pc, mode, size.row_offset, size.column_offset);
      }
    }
  }
}

TEST(RendererTest, InvalidateRedrawsEverything) {
  for (ColourMode mode : kModes) {
    Fixture f(mode);
    FillScreen(f.pc, 9);
    f.Frame();
    f.renderer.Invalidate();
    TerminalModel fresh(pc::kColumns, pc::kRows, mode);
    fresh.Apply(f.renderer.Frame(f.pc));
    EXPECT_EQ(fresh.clears, 1);
    ExpectShows(fresh, f.pc, mode);
  }
}

TEST(RendererTest, NoCellEverShowsAnythingButItsOldOrNewLook) {
  // Sent in colour passes, a frame passes over cells that it changes later or not at all; none
  // of them may flash another look meanwhile, which a slow link would show for a while.
  for (ColourMode mode : {ColourMode::kTrueColour, ColourMode::kIndexed256}) {
    for (const bool erase_in_colour : {true, false}) {
      Fixture f(mode);
      TerminalModel terminal(pc::kColumns, pc::kRows, mode, erase_in_colour);
      Renderer renderer(mode, pc::kColumns, pc::kRows, erase_in_colour);
      FillScreen(f.pc, 21);
      terminal.Apply(renderer.Frame(f.pc));
      uint32_t state = 99;
      auto next = [&state](uint32_t n) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % n;
      };
      int flashes = 0;
      for (int frame = 0; frame < 120 && flashes == 0; ++frame) {
        const pc::Pc before = f.pc;
        // A fade step on some colours, and runs of cells in new colours.
        for (int k = 0; k < 16; ++k) {
          pc::Rgb& e = f.pc.dac[pc::kAttributePalette[static_cast<std::size_t>(k)]];
          if (next(3) == 0) e = Sample(next(kSampleColours));
        }
        for (int run = 0; run < 6; ++run) {
          const auto start = static_cast<int>(next(pc::kCells - 12));
          const auto attr = static_cast<uint8_t>(next(256));
          for (int i = start; i < start + static_cast<int>(next(12)); ++i) {
            f.pc.text[2 * i] = next(2) == 0 ? ' ' : static_cast<uint8_t>(0xB0 + next(4));
            f.pc.text[2 * i + 1] = attr;
          }
        }
        terminal.on_change = [&](int row, int column) {
          const TerminalModel::Cell& cell = terminal.At(row, column);
          const Seen seen = SeenOn(cell, mode);
          if (seen != ExpectedSeen(before, mode, row, column, 0, 0) &&
              seen != ExpectedSeen(f.pc, mode, row, column, 0, 0) && ++flashes <= 3) {
            ADD_FAILURE() << vga::ColourModeName(mode) << " frame " << frame << ": cell " << column
                          << "," << row << " flashed";
          }
        };
        terminal.Apply(renderer.Frame(f.pc));
        terminal.on_change = nullptr;
        ExpectShows(terminal, f.pc, mode);
      }
      EXPECT_EQ(flashes, 0);
    }
  }
}

TEST(RendererTest, ManySmallChangesKeepTheTerminalInStep) {
  // At exactly 80 columns the cursor stops at the last column after writing it; on a wider
  // terminal it goes on to the next.
  struct Size {
    int columns, rows;
  };
  for (const Size size : {Size{pc::kColumns, pc::kRows}, Size{100, 25}, Size{91, 31}}) {
    for (ColourMode mode : kModes) {
      for (const bool erase_in_colour : {true, false}) {
        SCOPED_TRACE(testing::Message()
                     << vga::ColourModeName(mode) << " " << size.columns << "x" << size.rows
                     << (erase_in_colour ? "" : " erasing in default colours"));
        pc::Pc pc;
        pc::PowerOn(pc);
        Renderer renderer(mode, size.columns, size.rows, erase_in_colour);
        TerminalModel terminal(size.columns, size.rows, mode, erase_in_colour);
        FillScreen(pc, 1);
        terminal.Apply(renderer.Frame(pc));
        uint32_t state = 12345;
        auto next = [&state](uint32_t n) {
          state = state * 1103515245u + 12345u;
          return (state >> 8) % n;
        };
        for (int frame = 0; frame < 300; ++frame) {
          const uint32_t changes = next(12);
          for (uint32_t k = 0; k < changes; ++k) {
            const auto cell = static_cast<int>(next(pc::kCells));
            // Runs along a row, so that gaps between changes come in every width; blanks and
            // runs of one attribute, so that erases have their chance.
            const uint32_t kind = next(3);
            const auto attr = static_cast<uint8_t>(next(256));
            for (int run = 0;
                 run < static_cast<int>(next(kind == 0 ? 4 : 20)) && cell + run < pc::kCells;
                 ++run) {
              if (kind == 0) {
                pc.text[2 * (cell + run) + next(2)] = static_cast<uint8_t>(next(256));
              } else {
                pc.text[2 * (cell + run)] = kind == 1 ? ' ' : static_cast<uint8_t>('a' + next(3));
                pc.text[2 * (cell + run) + 1] = attr;
              }
            }
          }
          if (next(8) == 0) pc.dac[next(64)] = Sample(next(kSampleColours));
          pc.cursor_column = static_cast<uint8_t>(next(pc::kColumns));
          pc.cursor_row = static_cast<uint8_t>(next(pc::kRows));
          pc.cursor_start = next(5) == 0 ? 0x26 : 6;
          const std::string bytes(renderer.Frame(pc));
          terminal.Apply(bytes);
          ExpectShows(terminal, pc, mode, renderer.row_offset(), renderer.column_offset());
          if (testing::Test::HasFailure()) {
            std::string printable;
            for (char ch : bytes)
              printable += ch == 0x1b
                               ? std::string("\\e")
                               : (ch == '\n' ? std::string("\\n")
                                             : (ch == '\r' ? std::string("\\r")
                                                           : (ch == '\b' ? std::string("\\b")
                                                                         : std::string(1, ch))));
            ADD_FAILURE() << printable;
          }
          if ((pc.cursor_start & pc::kCursorHiddenBit) == 0) {
            EXPECT_EQ(terminal.cursor_column, renderer.column_offset() + pc.cursor_column);
            EXPECT_EQ(terminal.cursor_row, renderer.row_offset() + pc.cursor_row);
          }
          if (testing::Test::HasFailure()) break;
        }
        if (testing::Test::HasFailure()) return;
      }
    }
  }
}

}  // namespace
}  // namespace term
