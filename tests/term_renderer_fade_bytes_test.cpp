// The renderer's bytes for the program's own fades, pinned: a change that makes frames cheaper to
// build must not change what goes to the terminal. Every frame from the title to the artist
// form (title fade-in, pause, menu and its moves, menu fade-out, form fade-in) is rendered for
// each kind of terminal, and the byte count and a checksum of all frames (each with its length)
// compared with those the renderer gave before its encoder was made cheaper.
//
// A deliberate change of the output is to update the table: the test prints what it got.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "pc/pc.h"
#include "scripted/scripted_host.h"
#include "term/renderer.h"
#include "term/terminal_traits.h"

namespace term {
namespace {

using testing_host::Machine;
using testing_host::WaitKind;

// FNV-1a, 64 bits.
struct Checksum {
  uint64_t value = 0xcbf29ce484222325ULL;
  void Add(std::string_view bytes) {
    for (const char c : bytes) {
      value ^= static_cast<uint8_t>(c);
      value *= 0x100000001b3ULL;
    }
  }
};

struct Output {
  std::size_t title_fade_bytes = 0;  // the 64 frames of the title fade-in
  std::size_t bytes = 0;             // every frame
  uint64_t checksum = 0;
};

Output RenderRun(Renderer& renderer) {
  Machine m;
  // Two moves and back, then the artist form; the run ends at the form's first key wait.
  m.host.Press(testing_host::kRight, 2).Press(testing_host::kLeft, 2).Press(testing_host::kEnter);
  Output out;
  Checksum sum;
  int delays = 0;
  m.host.on_wait = [&](const pc::Pc& pc, WaitKind kind) {
    const std::string_view frame = renderer.Frame(pc);
    const std::string length = std::to_string(frame.size()) + ":";
    sum.Add(length);
    sum.Add(frame);
    out.bytes += frame.size();
    if (kind == WaitKind::kDelay && delays++ < 64) out.title_fade_bytes += frame.size();
  };
  EXPECT_EQ(m.Run(), testing_host::kScriptEnded);
  EXPECT_EQ(delays, 64 + 1 + 64 + 64);  // the fades and the title's pause
  out.checksum = sum.value;
  return out;
}

struct Case {
  const char* name;
  TerminalTraits traits;
  int columns, rows;
  bool bbs, bbs_palette;
  Output expected;
};

void Print(const char* name, const Output& got) {
  std::printf("%s: {%zu, %zu, 0x%016llxULL}\n", name, got.title_fade_bytes, got.bytes,
              static_cast<unsigned long long>(got.checksum));
}

TerminalTraits Traits(ColourMode mode, bool erase_in_colour = true) {
  TerminalTraits traits;
  traits.mode = mode;
  traits.erase_in_colour = erase_in_colour;
  return traits;
}

TEST(RendererFadeBytes, EveryFadeSendsTheBytesItAlwaysSent) {
  // clang-format off
  const Case cases[] = {
      {"24-bit", Traits(ColourMode::kTrueColour), 80, 25, false, false, {206831, 462470, 0xfbf700589f7f6a27ULL}},
      {"256", Traits(ColourMode::kIndexed256), 80, 25, false, false, {37332, 89064, 0xc379f3caf74de51bULL}},
      {"Linux console", Traits(ColourMode::kLinuxConsole), 80, 25, false, false, {6344, 12771, 0x9baf9946f17ca0fdULL}},
      {"palette", Traits(ColourMode::kPalette), 80, 25, false, false, {8163, 19284, 0x97936b046ebfbcdaULL}},
      {"24-bit 120x40", Traits(ColourMode::kTrueColour), 120, 40, false, false, {208263, 465145, 0x66893d10033bd19aULL}},
      {"24-bit 79x24", Traits(ColourMode::kTrueColour), 79, 24, false, false, {205769, 459979, 0x016600e2d0d01b88ULL}},
      {"256 without coloured erases 100x30", Traits(ColourMode::kIndexed256, false), 100, 30,
       false, false, {42052, 95846, 0x99954f4cafd25009ULL}},
      {"BBS", {}, 80, 25, true, false, {3579, 7900, 0xe5bb60bf911899acULL}},
      {"BBS with palette", {}, 80, 25, true, true, {6858, 18150, 0x42e38c82e0b43b98ULL}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Renderer renderer =
        c.bbs ? Renderer(BbsTerminal{c.bbs_palette}) : Renderer(c.traits, c.columns, c.rows);
    const Output got = RenderRun(renderer);
    EXPECT_EQ(got.title_fade_bytes, c.expected.title_fade_bytes);
    EXPECT_EQ(got.bytes, c.expected.bytes);
    EXPECT_EQ(got.checksum, c.expected.checksum);
    if (got.checksum != c.expected.checksum) Print(c.name, got);
  }
}

// Screens of many colours, blink and glyphs, a quarter of their cells and some DAC entries
// changed from frame to frame: the frames of many colour combinations, which fades of the
// program's own screens never reach.
Output RenderRandomScreens(Renderer& renderer) {
  pc::Pc pc;
  pc::PowerOn(pc);
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1664525U + 1013904223U;
    return (seed >> 8) % n;
  };
  constexpr uint8_t kGlyphs[] = {' ', 'a', 'Z', 0xDB, 0xB0, 0xB1, 0xB2, 0xDC, 0xC4, 0x00};
  Output out;
  Checksum sum;
  for (int frame = 0; frame < 40; ++frame) {
    for (std::size_t i = 0; i < pc::kCells; ++i) {
      if (frame > 0 && next(4) != 0) continue;
      pc.text[2 * i] = kGlyphs[next(sizeof kGlyphs)];
      // Mostly a few colours, as pictures are, with now and then any attribute at all.
      pc.text[2 * i + 1] =
          static_cast<uint8_t>(next(8) == 0 ? next(256) : 0x10 * next(3) + next(4));
    }
    if (frame % 5 == 4) {
      for (int k = 0; k < 3; ++k) {
        pc.dac[next(64)] = pc::Rgb{static_cast<uint8_t>(next(64)), static_cast<uint8_t>(next(64)),
                                   static_cast<uint8_t>(next(64))};
      }
    }
    const std::string_view bytes = renderer.Frame(pc);
    sum.Add(std::to_string(bytes.size()) + ":");
    sum.Add(bytes);
    out.bytes += bytes.size();
  }
  out.checksum = sum.value;
  return out;
}

TEST(RendererFadeBytes, ScreensOfManyColoursSendTheBytesTheyAlwaysSent) {
  struct RandomCase {
    const char* name;
    ColourMode mode;
    std::size_t bytes;
    uint64_t checksum;
  };
  const RandomCase cases[] = {
      {"24-bit", ColourMode::kTrueColour, 176024, 0x0023c102bebbbaedULL},
      {"256", ColourMode::kIndexed256, 163225, 0x9199fc869669fc5bULL},
      {"Linux console", ColourMode::kLinuxConsole, 156879, 0x3369253145b2a83bULL},
      {"palette", ColourMode::kPalette, 150430, 0x32126936b301c5e8ULL},
  };
  for (const RandomCase& c : cases) {
    SCOPED_TRACE(c.name);
    Renderer renderer(c.mode);
    const Output got = RenderRandomScreens(renderer);
    EXPECT_EQ(got.bytes, c.bytes);
    EXPECT_EQ(got.checksum, c.checksum);
    if (got.checksum != c.checksum) Print(c.name, got);
  }
}

}  // namespace
}  // namespace term
