/*
 * Checks that the costs a FrameWriter predicts equal the bytes it then emits, for cursor moves and
 * for colour changes. Both sweeps work alike: clear the writer, plant a starting state, ask for
 * the cost, perform the change, then compare the cost with size() and look at the state left
 * behind. The cost has to be asked for first, because the change itself updates the state that the
 * cost depends on. A last test pins down Digits at the edges between digit counts.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "term/renderer_writer.h"

namespace term {
namespace {

// The encoder chooses between ways by their costs alone: each cost must be exactly the bytes the
// writer then writes.

struct Terminal {
  const char* name;
  ColourMode mode;
  Dialect dialect;
  int width;
};

// The width decides which columns the move test can use: 80 stops at column 79, while 1200 lets
// the four-digit column 1000 through.
constexpr std::array<Terminal, 3> kTerminals = {{
    {"modern", ColourMode::kTrueColour, Dialect::kModern, 132},
    {"BBS", ColourMode::kLinuxConsole, Dialect::kAnsiBbs, 80},
    {"modern, wide", ColourMode::kIndexed256, Dialect::kModern, 1200},
}};

TEST(FrameWriterTest, AMoveCostsWhatItWrites) {
  // Rows and columns near each other and far apart, with one and more digits, from known and
  // unknown positions.
  constexpr int kRows[] = {-1, 0, 1, 2, 3, 8, 9, 10, 11, 24, 98, 99, 100, 1000};
  constexpr int kColumns[] = {-1, 0, 1, 2, 3, 4, 7, 8, 9, 10, 11, 12, 79, 98, 99, 100, 131, 1000};
  for (const Terminal& t : kTerminals) {
    SCOPED_TRACE(t.name);
    FrameWriter writer(t.mode, t.width, t.dialect);
    writer.Reserve(256);
    int checked = 0;
    for (int from_row : kRows) {
      for (int from_column : kColumns) {
        for (int row : kRows) {
          for (int column : kColumns) {
            // -1 stands for an unknown position, so it is valid as a start but not as a target.
            // Rows have no upper limit here, as the writer is given only a width.
            if (row < 0 || column < 0 || column >= t.width || from_column >= t.width) continue;
            FrameWriter::State from;
            from.row = from_row;
            from.column = from_column;
            writer.Clear();
            // Set after Clear(), so that the move starts from this state whatever the previous
            // round left.
            writer.state = from;
            const int cost = writer.MoveCost(row, column);
            writer.MoveTo(row, column);
            ASSERT_EQ(static_cast<int>(writer.size()), cost)
                << "from " << from_row << "," << from_column << " to " << row << "," << column;
            ASSERT_EQ(writer.state.row, row);
            ASSERT_EQ(writer.state.column, column);
            ++checked;
          }
        }
      }
    }
    // Guards against the filter above skipping nearly everything. The narrowest terminal, 80 wide,
    // still checks 14 * 13 starts times 13 * 12 targets, or 28392 moves.
    EXPECT_GT(checked, 10000);
  }
}

TEST(FrameWriterTest, AColourChangeCostsWhatItWrites) {
  constexpr uint32_t kValues[] = {0, 7, 8, 9, 15, 99, 100, 255, 0x0000AA, 0x05FF0A, 0xFFFFFF};
  constexpr std::array<ColourMode, 4> kModes = {ColourMode::kTrueColour, ColourMode::kIndexed256,
                                                ColourMode::kLinuxConsole, ColourMode::kPalette};
  for (ColourMode mode : kModes) {
    for (Dialect dialect : {Dialect::kModern, Dialect::kAnsiBbs}) {
      if (dialect == Dialect::kAnsiBbs && mode != ColourMode::kLinuxConsole) continue;
      SCOPED_TRACE(static_cast<int>(mode) * 2 + static_cast<int>(dialect));
      FrameWriter writer(mode, 80, dialect);
      writer.Reserve(256);
      // The 16-colour modes take only colours 0-15, and backgrounds 0-7 (as the PC's are).
      auto fits = [mode](uint32_t v, bool background) {
        // For example, 9 passes as a foreground in the 16-colour modes but not as a background,
        // and 100 passes only in the 256-colour and true-colour modes.
        return v == kNoColour || mode == ColourMode::kTrueColour ||
               (mode == ColourMode::kIndexed256 ? v < 256 : v < (background ? 8U : 16U));
      };
      for (uint32_t from_fg : {kNoColour, 0U, 9U, 255U, 0x05FF0AU}) {
        for (uint32_t from_bg : {kNoColour, 0U, 7U, 100U}) {
          for (bool from_blink : {false, true}) {
            if (!fits(from_fg, false) || !fits(from_bg, true)) continue;
            FrameWriter::State from;
            from.fg_known = from_fg != kNoColour;
            from.bg_known = from_bg != kNoColour;
            // Blink is known exactly when the foreground is. When it is unknown, both values of
            // from.blink are still tried, and cost and bytes must agree for each.
            from.blink_known = from.fg_known;
            from.fg = from.fg_known ? from_fg : 0;
            from.bg = from.bg_known ? from_bg : 0;
            from.blink = from_blink;
            for (uint32_t fg : kValues) {
              for (uint32_t bg : kValues) {
                for (bool blink : {false, true}) {
                  if (!fits(fg, false) || !fits(bg, true)) continue;
                  const Look needs{'x', blink, fg, bg};
                  writer.Clear();
                  writer.state = from;
                  const int cost = writer.SgrCost(needs);
                  writer.SetSgr(needs);
                  ASSERT_EQ(static_cast<int>(writer.size()), cost)
                      << fg << " " << bg << " " << blink << " from " << from_fg << " " << from_bg
                      << " " << from_blink;
                  // Equal sizes alone would also hold if both were wrongly zero, so the resulting
                  // state must meet the request too.
                  ASSERT_TRUE(writer.Satisfies(needs));
                }
              }
            }
          }
        }
      }
    }
  }
}

TEST(FrameWriterTest, DigitsCountsEveryPowerOfTen) {
  struct Case {
    unsigned n;
    int digits;
  };
  // Pairs on both sides of a boundary catch an off-by-one: 99999 has 5 digits, 100000 has 6. Zero
  // still takes one digit, and the last entry is the largest 32-bit value.
  constexpr Case kCases[] = {{0, 1},     {9, 1},     {10, 2},     {99, 2},
                             {100, 3},   {999, 3},   {1000, 4},   {9999, 4},
                             {10000, 5}, {99999, 5}, {100000, 6}, {4294967295U, 10}};
  for (const Case& c : kCases) EXPECT_EQ(Digits(c.n), c.digits) << c.n;
}

}  // namespace
}  // namespace term
