/*
 * Checks palette fading, cursor hiding and the text mode reset against an emulated PC whose waits
 * go to a scripted host. A fade scales the first 64 DAC entries and waits once per level, so the
 * host's wait hook can sample the palette at each step while its list of delays gives the number
 * and length of the steps. Each test starts from a freshly powered-on machine and compares the DAC
 * and cursor registers afterwards.
 */
#include "screen/fade.h"

#include <gtest/gtest.h>

#include <set>

#include "scripted/scripted_host.h"

namespace {

using testing_host::ScriptedHost;
using testing_host::WaitKind;

struct FadeFixture : ::testing::Test {
  FadeFixture() {
    pc::PowerOn(pc);
    pc.host = &host;
  }
  pc::Pc pc;
  ScriptedHost host;
  screen::FadeState fade;
};

// Each component becomes saved * level / 63 in whole numbers: 42 at level 21 gives 882 / 63 = 14,
// and 1 at level 62 gives 62 / 63 = 0. A component of 1 is therefore dark until the very last
// level.
TEST_F(FadeFixture, SetFadeLevelScalesAndTruncates) {
  struct Case {
    uint8_t saved, level, expected;
  };
  const Case cases[] = {{63, 0, 0},   {42, 0, 0},   {63, 63, 63}, {17, 63, 17}, {1, 62, 0},
                        {62, 62, 61}, {42, 21, 14}, {63, 32, 32}, {1, 63, 1}};
  for (const Case& c : cases) {
    for (auto& entry : fade.SavedPalette) entry = pc::Rgb{c.saved, c.saved, c.saved};
    // Unequal components show that red, green and blue are scaled separately; entry 64 is a marker
    // just past the faded range and must stay untouched.
    fade.SavedPalette[9] = pc::Rgb{c.saved, 0, 63};
    pc.dac[64] = pc::Rgb{5, 6, 7};
    screen::SetFadeLevel(pc, fade, c.level);
    for (int i = 0; i < 64; ++i) {
      if (i == 9) continue;
      ASSERT_EQ(pc.dac[i], (pc::Rgb{c.expected, c.expected, c.expected})) << i;
    }
    EXPECT_EQ(pc.dac[9], (pc::Rgb{c.expected, 0, static_cast<uint8_t>(63 * c.level / 63)}));
    EXPECT_EQ(pc.dac[64], (pc::Rgb{5, 6, 7}));
  }
}

TEST_F(FadeFixture, DacEntriesAreAddressedByTheirOwnIndex) {
  // Leave both ports mid-entry; every access sets its index anew.
  pc::OutPort(pc, pc::kDacWriteIndexPort, 200);
  pc::OutPort(pc, pc::kDacDataPort, 1);
  pc::OutPort(pc, pc::kDacReadIndexPort, 100);
  pc::InPort(pc, pc::kDacDataPort);
  screen::WriteDacEntry(pc, 5, 10, 20, 30);
  uint8_t r, g, b;
  screen::ReadDacEntry(pc, 5, r, g, b);
  EXPECT_EQ((pc::Rgb{r, g, b}), (pc::Rgb{10, 20, 30}));
  screen::ReadDacEntry(pc, 7, r, g, b);
  EXPECT_EQ((pc::Rgb{r, g, b}), (pc::Rgb{42, 42, 42}));  // light grey of the standard palette
}

TEST_F(FadeFixture, FadeInStepsUpToThePaletteItWasCalledWith) {
  const auto target = pc.dac;
  // Saved red is 63 here, so the scaled value equals the level itself and the samples must read 0,
  // 1, 2 up to 63.
  std::vector<uint8_t> levels;  // red of entry 63 (white) at each step
  host.on_wait = [&](const pc::Pc& p, WaitKind) { levels.push_back(p.dac[63].r); };
  screen::FadeIn(pc, fade, 20);
  EXPECT_EQ(host.delays, std::vector<uint16_t>(64, 20));
  ASSERT_EQ(levels.size(), 64u);
  for (uint8_t level = 0; level < 64; ++level) EXPECT_EQ(levels[level], level);
  EXPECT_EQ(pc.dac, target);
  EXPECT_EQ(pc.cursor_start, 0x20);
  EXPECT_EQ(pc.cursor_end, 0x00);
}

TEST_F(FadeFixture, FadeOutEndsBlackAndLeavesTheUpperEntries) {
  // The mask keeps blue within the DAC's 6 bits, 0 to 63, while still varying it between
  // neighbouring entries.
  for (int i = 64; i < 256; ++i) pc.dac[i] = pc::Rgb{1, 2, static_cast<uint8_t>(i & 63)};
  const auto before = pc.dac;
  std::set<int> reds;
  host.on_wait = [&](const pc::Pc& p, WaitKind) { reds.insert(p.dac[63].r); };
  screen::FadeOut(pc, fade, 10);
  EXPECT_EQ(host.delays, std::vector<uint16_t>(64, 10));
  EXPECT_EQ(reds.size(), 64u);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(pc.dac[i], pc::Rgb{}) << i;
  for (int i = 64; i < 256; ++i) ASSERT_EQ(pc.dac[i], before[i]) << i;
}

// FadeIn takes its target from the DAC as it stands at the call, not from what an earlier fade
// saved. After FadeOut that target is black, so a caller must load a palette before fading in.
TEST_F(FadeFixture, FadeInRightAfterFadeOutStaysBlack) {
  screen::FadeOut(pc, fade, 10);
  std::set<int> seen;
  // Set only after FadeOut, whose brighter steps would otherwise land in the set.
  host.on_wait = [&](const pc::Pc& p, WaitKind) {
    for (int i = 0; i < 64; ++i) seen.insert(p.dac[i].r + p.dac[i].g + p.dac[i].b);
  };
  screen::FadeIn(pc, fade, 20);
  EXPECT_EQ(seen, std::set<int>{0});
}

TEST_F(FadeFixture, ADelayOfZeroStillMakesEveryStep) {
  screen::FadeIn(pc, fade, 0);
  EXPECT_EQ(host.delays, std::vector<uint16_t>(64, 0));
  EXPECT_EQ(host.clock_ms, 0u);
}

// Bit 5 of the start register hides the cursor, so hiding turns 6 into 0x26 and showing turns 0xEF
// into 0xCF.
TEST_F(FadeFixture, CursorShape) {
  struct Case {
    const char* name;
    uint8_t start, end;
    void (*op)(pc::Pc&);
    uint8_t expected_start;
  };
  const Case cases[] = {
      {"hide keeps the lines", 6, 7, screen::HideCursor, 0x26},
      {"hide on hidden", 0x26, 7, screen::HideCursor, 0x26},
      {"show clears bit 5 only", 0x26, 7, screen::ShowCursor, 6},
      {"show on shown", 6, 7, screen::ShowCursor, 6},
      {"show after a fade's shape", 0x20, 0, screen::ShowCursor, 0},
      {"other bits stay", 0xEF, 3, screen::ShowCursor, 0xCF},
  };
  for (const Case& c : cases) {
    pc::BiosSetCursorShape(pc, c.start, c.end);
    c.op(pc);
    EXPECT_EQ(pc.cursor_start, c.expected_start) << c.name;
    EXPECT_EQ(pc.cursor_end, c.end) << c.name;
  }
}

TEST_F(FadeFixture, ModeResetAfterAFadeRestoresScreenPaletteAndCursor) {
  pc.Char(3, 3) = 'x';
  pc.cursor_column = 9;
  screen::FadeOut(pc, fade, 10);
  // The mode reset has to bring back the cursor lines, since ShowCursor only clears the hidden
  // bit.
  screen::SetTextMode(pc);
  screen::ShowCursor(pc);
  EXPECT_EQ(pc.cursor_start, pc::kStandardCursorStart);
  EXPECT_EQ(pc.cursor_end, pc::kStandardCursorEnd);
  EXPECT_EQ(pc.cursor_column, 0);
  EXPECT_EQ(pc.Char(3, 3), ' ');
  EXPECT_EQ(pc.dac[7], (pc::Rgb{42, 42, 42}));
  EXPECT_EQ(pc.dac[20], (pc::Rgb{42, 21, 0}));   // brown
  EXPECT_EQ(pc.dac[58], (pc::Rgb{21, 63, 21}));  // light green
}

}  // namespace
