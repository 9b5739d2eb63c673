#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>

#include "bbs_terminal_model.h"
#include "pc/pc.h"
#include "scripted/scripted_host.h"
#include "shell/program.h"
#include "term/cp437.h"
#include "term/renderer.h"

namespace term {
namespace {

using testing_bbs::BbsTerminalModel;

// The ANSI colour a BBS terminal shows text colour c in: its own index, where palette changes
// carry the DAC's colour; without them, black while the DAC has it black.
int Expected(const pc::Pc& pc, int c, bool palette) {
  if (!palette && TextColour(pc, c) == Rgb8{}) return 0;
  return vga::AnsiIndex(static_cast<uint8_t>(c));
}

// Every cell of the model shows what the PC's cell shows: the glyph's byte and the colours that
// are seen; the last cell a blank of the colour it shows. "" when all agree.
std::string Difference(const pc::Pc& pc, const BbsTerminalModel& t, bool palette) {
  for (int i = 0; i < pc::kCells; ++i) {
    const int row = i / pc::kColumns, column = i % pc::kColumns;
    const uint8_t ch = pc.text[2 * i], attr = pc.text[2 * i + 1];
    const int fg = Expected(pc, attr & 15, palette), bg = Expected(pc, (attr >> 4) & 7, palette);
    const BbsTerminalModel::Cell& cell = t.At(row, column);
    const bool blinks = (attr & 0x80) != 0;
    // A steady full block shows its foreground only; a blinking one its background too.
    const bool steady_block = ch == kFullBlock && !blinks;
    const bool blank = IsBlankGlyph(ch) || (fg == bg && !steady_block);
    const std::string where = "row " + std::to_string(row) + " column " + std::to_string(column);
    if (i == pc::kCells - 1) {
      const int colour = ch == kFullBlock ? fg : bg;
      if (cell.byte != ' ' || cell.bg != colour || cell.writes != 0) {
        return where + ": the last cell is not an erased blank of " + std::to_string(colour);
      }
      continue;
    }
    if (blank) {
      if (cell.byte != ' ' || cell.bg != bg)
        return where + ": not a blank of " + std::to_string(bg);
      continue;
    }
    if (cell.byte != kBbsBytes[ch]) {
      return where + ": byte " + std::to_string(cell.byte) + " for code " + std::to_string(ch);
    }
    if (cell.fg != fg || cell.blink != ((attr & 0x80) != 0)) return where + ": foreground";
    if (!steady_block && cell.bg != bg) return where + ": background";
  }
  if (palette) {
    // Every entry a cell shows holds the DAC's colour.
    std::array<bool, 16> used{};
    for (int i = 0; i < pc::kCells; ++i) {
      const BbsTerminalModel::Cell& cell = t.At(i / pc::kColumns, i % pc::kColumns);
      used[static_cast<std::size_t>(cell.bg)] = true;
      if (cell.byte != ' ') used[static_cast<std::size_t>(cell.fg)] = true;
    }
    for (int c = 0; c < 16; ++c) {
      const int entry = vga::AnsiIndex(static_cast<uint8_t>(c));
      if (used[entry] && (!t.palette_set[entry] || t.palette[entry] != TextColour(pc, c))) {
        return "palette entry " + std::to_string(entry);
      }
    }
  }
  return "";
}

TEST(BbsRenderer, EveryCodeAndAttributeShowsAsOnThePc) {
  // Screens of random codes and attributes, then random changes to them: first frames and
  // differences, erases and moves, each checked against the model.
  for (const bool palette : {false, true}) {
    std::mt19937 random(palette ? 7 : 11);
    pc::Pc pc;
    pc::PowerOn(pc);
    Renderer renderer(BbsTerminal{palette});
    BbsTerminalModel t;
    for (int frame = 0; frame < 12; ++frame) {
      const int changes = frame == 0 ? pc::kCells : frame * 150;
      for (int k = 0; k < changes; ++k) {
        const auto i = static_cast<std::size_t>(frame == 0 ? k : random() % pc::kCells);
        pc.text[2 * i] = static_cast<uint8_t>(frame % 3 == 2 ? ' ' : random() % 256);
        pc.text[2 * i + 1] = static_cast<uint8_t>(random() % 256);
      }
      if (frame == 5) {
        // A row of blanks in one colour, to the end: erased rather than written.
        for (int c = 0; c < pc::kColumns; ++c) pc.Char(c + 1, 25) = ' ', pc.Attr(c + 1, 25) = 0x40;
      }
      t.Apply(renderer.Frame(pc));
      ASSERT_EQ(t.errors, std::vector<std::string>{})
          << "palette " << palette << " frame " << frame;
      ASSERT_EQ(t.line_controls, 0) << "a frame moves the cursor by CSI alone";
      ASSERT_EQ(Difference(pc, t, palette), "") << "palette " << palette << " frame " << frame;
    }
  }
}

TEST(BbsRenderer, TheWholeProgramShowsAsOnThePcAtEveryWait) {
  // The menu, a form, typed answers and the closing screen, every wait's screen sent as the
  // door sends it; palette changes carry the fades, or each screen shows in its colours.
  for (const bool palette : {false, true}) {
    testing_host::Machine m;
    Renderer renderer(BbsTerminal{palette});
    BbsTerminalModel t;
    int frames = 0, key_waits = 0;
    std::string problem;
    m.host.on_wait = [&](const pc::Pc& pc, testing_host::WaitKind kind) {
      if (kind == testing_host::WaitKind::kKey) ++key_waits;
      if (!problem.empty()) return;
      t.Apply(renderer.Frame(pc));
      ++frames;
      if (!t.errors.empty()) problem = t.errors.front();
      if (problem.empty()) problem = Difference(pc, t, palette);
      if (!problem.empty()) problem += " at wait " + std::to_string(frames);
    };
    m.host.Press(testing_host::kEnter).Press(testing_host::kEnter).Type("Ann Example\r");
    m.host.Press(testing_host::kDown, 2).Press(testing_host::kEnter).Type("ab\r");
    m.host.Press(testing_host::kUp, 3).Press(testing_host::kEnter);
    EXPECT_EQ(m.Run(), 0);
    EXPECT_EQ(problem, "") << "palette " << palette;
    EXPECT_EQ(t.line_controls, 0) << "a frame moves the cursor by CSI alone";
    EXPECT_GT(key_waits, 5);
    EXPECT_EQ(t.palette_sets > 0, palette) << "palette changes only where the terminal takes them";
  }
}

}  // namespace
}  // namespace term
