// The built program on a pseudo-terminal, seen through a terminal emulator: what a person at a
// true-colour xterm sees and what the terminal is left with.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "e2e_terminal.h"
#include "settings/build_settings.h"

namespace {

using e2e::Rgb;
using e2e::Terminal;

const std::string kProgram = APPLY_E2E_PROGRAM;
const std::string kBanner(settings::kBanner);
const std::string kAddress(settings::kContactAddress);

// The cells a UTF-8 text takes on the screen: one a character.
int Cells(std::string_view utf8) {
  int cells = 0;
  for (char byte : utf8) cells += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
  return cells;
}

// The standard palette's colours in 8 bits a component.
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kGreen{0, 170, 0};
constexpr Rgb kLightGrey{170, 170, 170};
constexpr Rgb kDarkGrey{85, 85, 85};
constexpr Rgb kLightGreen{85, 255, 85};
constexpr Rgb kWhite{255, 255, 255};

constexpr std::string_view kRight = "\x1b[C", kLeft = "\x1b[D", kUp = "\x1b[A", kDown = "\x1b[B";
constexpr std::string_view kEnter = "\r";

constexpr int kMenuRow = 23;
struct MenuEntry {
  int column;
  std::string_view text;
};
constexpr MenuEntry kMenu[] = {
    {11, "    artist    "}, {26, "     code     "}, {41, "     site     "}, {56, "     quit     "}};

// What is wrong with the menu row for `current` (1 to 4) being the highlighted entry; empty when
// nothing is. Spaces carry no foreground to check.
std::string MenuProblem(const Terminal& t, int current) {
  for (int entry = 1; entry <= 4; ++entry) {
    const MenuEntry& e = kMenu[entry - 1];
    const int width = static_cast<int>(e.text.size());
    if (t.Text(kMenuRow, e.column, width) != e.text) {
      return "entry " + std::to_string(entry) + " reads \"" + t.Text(kMenuRow, e.column, width) +
             "\"";
    }
    const Rgb fg = entry == current ? kLightGreen : kGreen;
    const Rgb bg = entry == current ? kGreen : kBlack;
    for (int i = 0; i < width; ++i) {
      const int column = e.column + i;
      const bool glyph = e.text[static_cast<std::size_t>(i)] != ' ';
      if (t.Background(kMenuRow, column) != bg || (glyph && t.Foreground(kMenuRow, column) != fg)) {
        return "entry " + std::to_string(entry) + " column " + std::to_string(column) + ": " +
               e2e::ToString(t.Foreground(kMenuRow, column)) + " on " +
               e2e::ToString(t.Background(kMenuRow, column));
      }
    }
  }
  return {};
}

// Waits for the menu with `current` highlighted.
::testing::AssertionResult MenuShows(Terminal& t, int current) {
  if (t.WaitUntil([&] { return MenuProblem(t, current).empty(); })) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "menu with entry " << current << " highlighted: " << MenuProblem(t, current) << "\n"
         << t.Dump();
}

::testing::AssertionResult Shows(Terminal& t, const std::function<bool()>& condition,
                                 const std::string& what) {
  if (t.WaitUntil(condition)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "waited for " << what << "\n" << t.Dump();
}

// The terminal is as the program found it: modes, normal screen, cursor. `since` is where in the
// output the giving back has to happen.
void ExpectGivenBack(const Terminal& t, const termios& before, std::size_t since = 0) {
  const termios after = t.Modes();
  EXPECT_TRUE(e2e::SameModes(before, after))
      << "before: " << e2e::DescribeModes(before) << "\nafter:  " << e2e::DescribeModes(after);
  const std::string& out = t.output();
  const std::size_t entered = out.rfind("\x1b[?1049h");
  const std::size_t left = out.rfind("\x1b[?1049l");
  ASSERT_NE(entered, std::string::npos) << "never used the alternate screen";
  ASSERT_NE(left, std::string::npos) << "never left the alternate screen";
  EXPECT_GT(left, entered);
  EXPECT_GE(left, since);
  const std::size_t shown = out.rfind("\x1b[?25h");
  const std::size_t hidden = out.rfind("\x1b[?25l");
  ASSERT_NE(shown, std::string::npos) << "the cursor was never shown again";
  EXPECT_TRUE(hidden == std::string::npos || shown > hidden);
  EXPECT_GE(shown, since);
  EXPECT_FALSE(t.alternate_screen());
  EXPECT_TRUE(t.cursor_visible());
}

std::string EndingOf(Terminal& t, std::optional<e2e::Ending> ending) {
  return ending ? ending->Describe() : "still running after the wait\n" + t.Dump();
}

TEST(EndToEnd, MenuArrowsWrapAndQuitGivesTheTerminalBack) {
  e2e::ScratchDir dir;
  Terminal t(kProgram, dir.path());
  const termios before = t.initial_modes();
  ASSERT_TRUE(MenuShows(t, 1));
  const termios raw = t.Modes();
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0u) << "keys are not taken one by one";

  struct Step {
    std::string_view key;
    int current;
  };
  const Step steps[] = {{kRight, 2}, {kLeft, 1}, {kLeft, 4}, {kRight, 1}, {kLeft, 4}};
  for (const Step& step : steps) {
    t.Send(step.key);
    ASSERT_TRUE(MenuShows(t, step.current));
  }
  t.Send(kEnter);
  const auto ending = t.WaitForEnd();
  ASSERT_TRUE(ending && ending->exited) << EndingOf(t, ending);
  EXPECT_EQ(ending->code, 0);
  EXPECT_TRUE(Shows(
      t, [&] { return t.Text(1, 1, Cells(kBanner)) == kBanner; },
      "the banner line on the normal screen"));
  EXPECT_EQ(t.Row(kMenuRow).find("artist"), std::string::npos) << "the menu stayed behind";
  ExpectGivenBack(t, before);
  EXPECT_TRUE(dir.Names().empty());
}

TEST(EndToEnd, TheTitleFadesInAndTheArtistFormShowsInItsColours) {
  e2e::ScratchDir dir;
  Terminal t(kProgram, dir.path());
  // The foreground of the first cell of the title that has a glyph, each time it changes.
  int row = 0, column = 0;
  std::vector<Rgb> levels;
  t.set_observer([&] {
    for (int r = 1; row == 0 && r < kMenuRow; ++r) {
      for (int c = 1; c <= t.columns(); ++c) {
        if (t.Text(r, c, 1) != " ") {
          row = r;
          column = c;
          break;
        }
      }
    }
    if (row == 0) return;
    const Rgb now = t.Foreground(row, column);
    if (levels.empty() || levels.back() != now) levels.push_back(now);
  });
  ASSERT_TRUE(MenuShows(t, 1));
  t.set_observer(nullptr);
  ASSERT_NE(row, 0) << "no title was drawn";
  const std::set<Rgb> distinct(levels.begin(), levels.end());
  EXPECT_GE(distinct.size(), 8u) << "title cell at row " << row << " column " << column;
  for (std::size_t i = 1; i < levels.size(); ++i) {
    const Rgb& a = levels[i - 1];
    const Rgb& b = levels[i];
    EXPECT_TRUE(b.r >= a.r && b.g >= a.g && b.b >= a.b)
        << "darker on the way in: " << e2e::ToString(a) << " then " << e2e::ToString(b);
  }

  t.Send(kEnter);
  ASSERT_TRUE(Shows(
      t,
      [&] {
        return t.Text(3, 2, 11) == "real name [" &&
               t.Text(5, 2, 24) == "two letter shortcut [..]" && t.Foreground(3, 2) == kLightGrey &&
               t.Foreground(13, 43) == kWhite && t.Background(3, 12) == kLightGrey;
      },
      "the artist form at full brightness, its first item highlighted"));
  EXPECT_EQ(t.Background(3, 2), kBlack);
  EXPECT_EQ(t.Foreground(5, 2), kLightGrey);
  // Fields not drawn over by an item keep the image's colours: white brackets, dark grey dots.
  EXPECT_EQ(t.Text(13, 43, 2), "[.");
  EXPECT_EQ(t.Foreground(13, 44), kDarkGrey);
  // The current item, the real name, in white on light grey; the others light grey on black.
  EXPECT_EQ(t.Foreground(3, 12), kWhite);
  EXPECT_EQ(t.Foreground(5, 22), kLightGrey);
  EXPECT_EQ(t.Background(5, 22), kBlack);
}

TEST(EndToEnd, AWholeApplicationInALargerWindow) {
  e2e::ScratchDir dir;
  Terminal t(kProgram, dir.path(), 30, 100);
  const termios before = t.initial_modes();
  ASSERT_TRUE(MenuShows(t, 1));
  t.Send(kEnter);
  ASSERT_TRUE(Shows(
      t,
      [&] {
        return t.Text(5, 2, 24) == "two letter shortcut [..]" && t.Foreground(3, 2) == kLightGrey;
      },
      "the artist form"));
  t.Send(kEnter);
  t.Send("Ann Example\r");
  ASSERT_TRUE(Shows(
      t, [&] { return t.Text(3, 12, 13) == "[Ann Example]"; }, "the real name"));
  t.Send(std::string(kDown) + std::string(kDown) + std::string(kEnter) + "ab\r");
  ASSERT_TRUE(Shows(
      t, [&] { return t.Text(5, 22, 4) == "[ab]" && t.Text(23, 35, 14) == "  !finished!  "; },
      "the shortcut and the finished item"));
  // Up from the shortcut to the real name, then once more round to the finished item.
  t.Send(std::string(kUp) + std::string(kUp) + std::string(kUp) + std::string(kEnter));
  const auto ending = t.WaitForEnd();
  ASSERT_TRUE(ending && ending->exited) << EndingOf(t, ending);
  EXPECT_EQ(ending->code, 0);

  const std::string send_line =
      "send the file ab-art.app to " + kAddress + " with some of your work";
  EXPECT_TRUE(Shows(
      t,
      [&] {
        return t.Text(1, 1, Cells(kBanner)) == kBanner &&
               t.Text(2, 1, Cells(send_line)) == send_line;
      },
      "the closing notice on the normal screen"));
  ExpectGivenBack(t, before);

  const std::string dots = "[...................................]\r\n";
  const std::string note = "[....................................]\r\n";
  const std::string expected = "[Ann Example]\r\n" + dots + "[ab]\r\n" + dots + dots + dots + dots +
                               "[.....................]\r\n[...]\r\n" +
                               "[.]\r\n[.]\r\n[.]\r\n[.]\r\n[.]\r\n" + note + note + note + note +
                               note;
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"ab-art.app"});
  EXPECT_EQ(dir.Read("ab-art.app"), expected);
}

TEST(EndToEnd, CtrlCAtTheMenuEndsWith255) {
  e2e::ScratchDir dir;
  Terminal t(kProgram, dir.path());
  const termios before = t.initial_modes();
  ASSERT_TRUE(MenuShows(t, 1));
  t.Send("\x03");
  const auto ending = t.WaitForEnd();
  ASSERT_TRUE(ending && ending->exited) << EndingOf(t, ending);
  EXPECT_EQ(ending->code, 255);
  EXPECT_TRUE(Shows(
      t, [&] { return t.Text(1, 1, 3) == "^C "; }, "^C on the normal screen"));
  ExpectGivenBack(t, before);
}

TEST(EndToEnd, SigtermAtTheMenuGivesTheTerminalBack) {
  e2e::ScratchDir dir;
  Terminal t(kProgram, dir.path());
  const termios before = t.initial_modes();
  ASSERT_TRUE(MenuShows(t, 1));
  const std::size_t since = t.output().size();
  ASSERT_EQ(::kill(t.pid(), SIGTERM), 0);
  const auto ending = t.WaitForEnd();
  ASSERT_TRUE(ending) << EndingOf(t, ending);
  EXPECT_TRUE(ending->exited ? ending->code != 0 : ending->signal == SIGTERM) << ending->Describe();
  ExpectGivenBack(t, before, since);
}

TEST(EndToEnd, WithoutATerminalItRefusesAndWritesNoEscapes) {
  e2e::ScratchDir dir;
  const std::string keys = dir.path() + "/keys";
  std::ofstream(keys, std::ios::binary) << kLeft << kEnter;
  for (const std::string& input : {std::string("/dev/null"), keys}) {
    SCOPED_TRACE(input);
    const e2e::Captured run = e2e::RunWithoutTerminal(kProgram, input);
    EXPECT_TRUE(run.ending.exited && run.ending.code != 0) << run.ending.Describe();
    EXPECT_FALSE(run.err.empty());
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
  }
}

// Arguments are answered before the terminal is looked at: standard input and output here are a
// file and a pipe. Nothing echoes an argument back, so none can reach the terminal's parser.
TEST(EndToEnd, CommandLineIsAnsweredWithoutATerminal) {
  const std::string usage = "usage: apply [--help | --version]\n";
  struct Case {
    std::vector<std::string> arguments;
    int code;
    std::string out;  // exactly, or the first line of the help
    std::string err;
    bool help = false;
  };
  const Case cases[] = {
      {{"--version"}, 0, "apply " APPLY_E2E_VERSION "\n", ""},
      {{"--help"}, 0, usage, "", true},
      {{"-h"}, 2, "", usage},
      {{"--versions"}, 2, "", usage},
      {{"version"}, 2, "", usage},
      {{""}, 2, "", usage},
      {{"--version", "--help"}, 2, "", usage},
      {{"--help", "extra"}, 2, "", usage},
      {{"\x1b]0;title\a\x1b[31m"}, 2, "", usage},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.arguments) {
      shown += " [";
      for (const char ch : a) {
        // Control characters are shown as codes, so that a failure message is safe to print.
        if (static_cast<unsigned char>(ch) < 0x20) {
          shown += "^" + std::to_string(static_cast<int>(ch));
        } else {
          shown += ch;
        }
      }
      shown += "]";
    }
    SCOPED_TRACE("apply" + shown);
    const e2e::Captured run = e2e::RunWithoutTerminal(kProgram, "/dev/null", c.arguments);
    ASSERT_TRUE(run.ending.exited) << run.ending.Describe();
    EXPECT_EQ(run.ending.code, c.code);
    EXPECT_EQ(run.err, c.err);
    if (c.help) {
      EXPECT_EQ(run.out.substr(0, c.out.size()), c.out);
      EXPECT_NE(run.out.find("--version  show the version and exit\n"), std::string::npos)
          << run.out;
      EXPECT_NE(run.out.find("man 6 apply"), std::string::npos) << run.out;
      EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
    } else {
      EXPECT_EQ(run.out, c.out);
    }
  }
}

TEST(EndToEnd, AVersionThatCannotBeWrittenFails) {
  const e2e::Captured run =
      e2e::RunWithoutTerminal(kProgram, "/dev/null", {"--version"}, "/dev/full");
  ASSERT_TRUE(run.ending.exited) << run.ending.Describe();
  EXPECT_EQ(run.ending.code, 1);
  EXPECT_EQ(run.err, "apply: cannot write to standard output\n");
}

}  // namespace
