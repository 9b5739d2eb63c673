// The built program on a pseudo-terminal, seen through a terminal emulator: what a person at a
// true-colour xterm sees and what the terminal is left with.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>

#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "e2e_expect.h"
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
constexpr Rgb kLightGrey{170, 170, 170};
constexpr Rgb kDarkGrey{85, 85, 85};
constexpr Rgb kWhite{255, 255, 255};

constexpr std::string_view kRight = "\x1b[C", kLeft = "\x1b[D", kUp = "\x1b[A", kDown = "\x1b[B";
constexpr std::string_view kEnter = "\r";

using e2e::kMenuRow;

// Waits for the menu with `current` highlighted.
::testing::AssertionResult MenuShows(Terminal& t, int current, e2e::Origin at = {}) {
  if (t.WaitUntil([&] { return e2e::MenuProblem(t, current, e2e::kTrueColours, at).empty(); })) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "menu with entry " << current
         << " highlighted: " << e2e::MenuProblem(t, current, e2e::kTrueColours, at) << "\n"
         << t.Dump();
}

// Waits for the artist form at full brightness.
::testing::AssertionResult ArtistFormShows(Terminal& t, e2e::Origin at = {}) {
  if (t.WaitUntil([&] { return e2e::ArtistFormProblem(t, e2e::kTrueColours, at).empty(); })) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "the artist form: " << e2e::ArtistFormProblem(t, e2e::kTrueColours, at) << "\n"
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
  EXPECT_EQ(raw.c_oflag & OPOST, 0u) << "line ends would not go out as written";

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
  EXPECT_EQ(t.output().find("\r\r\n"), std::string::npos) << "a line end went out changed";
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
  // The screen sits in the middle, on its black.
  const e2e::Origin at{2, 10};
  ASSERT_TRUE(MenuShows(t, 1, at));
  EXPECT_EQ(t.Background(1, 1), kBlack);
  EXPECT_EQ(t.Background(30, 100), kBlack);
  EXPECT_EQ(t.Background(15, 5), kBlack);
  t.Send(kEnter);
  ASSERT_TRUE(ArtistFormShows(t, at));
  t.Send(kEnter);
  t.Send("Ann Example\r");
  ASSERT_TRUE(Shows(
      t, [&] { return t.Text(at.row + 3, at.column + 12, 13) == "[Ann Example]"; },
      "the real name"));
  t.Send(std::string(kDown) + std::string(kDown) + std::string(kEnter) + "ab\r");
  ASSERT_TRUE(Shows(
      t,
      [&] {
        return t.Text(at.row + 5, at.column + 22, 4) == "[ab]" &&
               t.Text(at.row + 23, at.column + 35, 14) == "  !finished!  ";
      },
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

// Terminals that open at 80x24 (or a column short) show every screen without its blank first
// row (or column), never the notice, from the title to a form.
TEST(EndToEnd, ATerminalOneRowOrColumnShortShowsTheScreensWithoutTheirBlankEdge) {
  struct Case {
    int rows, columns;
    e2e::Origin at;
  };
  for (const Case& c : {Case{24, 80, {-1, 0}}, Case{24, 79, {-1, -1}}}) {
    SCOPED_TRACE(testing::Message() << c.columns << "x" << c.rows);
    e2e::ScratchDir dir;
    Terminal t(kProgram, dir.path(), c.rows, c.columns);
    int notices = 0;
    t.set_observer([&] {
      if (t.Row(1).find("enlarge") != std::string::npos) ++notices;
    });
    ASSERT_TRUE(MenuShows(t, 1, c.at));
    t.Send(kEnter);
    ASSERT_TRUE(ArtistFormShows(t, c.at));
    t.Send("\x03");
    const auto ending = t.WaitForEnd();
    ASSERT_TRUE(ending && ending->exited) << EndingOf(t, ending);
    EXPECT_EQ(notices, 0);
  }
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

// The visible colour of the title's first cell, each time it changes, from the start to the menu.
struct FadeSeen {
  std::vector<Rgb> levels;
  std::size_t bytes_before_menu = 0;
};

FadeSeen WatchTitleFade(Terminal& t) {
  FadeSeen seen;
  t.set_observer([&] {
    const Rgb now = t.Visible(e2e::kTitleRow, e2e::kTitleColumn);
    if (seen.levels.empty() || seen.levels.back() != now) seen.levels.push_back(now);
  });
  const bool menu = t.WaitUntil([&] { return e2e::MenuProblem(t, 1).empty(); });
  t.set_observer(nullptr);
  EXPECT_TRUE(menu) << t.Dump();
  seen.bytes_before_menu = t.output().size();
  return seen;
}

TEST(EndToEnd, TheTitleFadeShowsEveryLevelOrDropsFramesOnASlowLink) {
  // At 32 KB/s the title's frames of about 4 KB take 0.13 s each, six times a fade step: the
  // program drops the steps the link cannot carry in time instead of queueing them, so the
  // fade still ends on its last level and the menu is not held up. Time is the benchmark's to
  // show; here the bytes sent before the menu stand for it: at most what the link carries in
  // the 2.6 s by which the menu is to be shown (fade 1.28 s, pause 1 s, and a margin).
  struct Case {
    std::size_t rate;  // bytes a second, 0: as fast as the emulator reads
    bool every_level;
  };
  for (const Case& c : {Case{0, true}, Case{32 * 1024, false}}) {
    SCOPED_TRACE(c.rate);
    e2e::ScratchDir dir;
    Terminal t(kProgram, dir.path());
    t.set_read_rate(c.rate);
    const FadeSeen seen = WatchTitleFade(t);
    ASSERT_FALSE(seen.levels.empty());
    // From black through levels of the fade to the exact last one, never darker on the way.
    EXPECT_EQ(seen.levels.front(), kBlack);
    EXPECT_EQ(seen.levels.back(), e2e::TitleLevelColour(63));
    std::vector<int> levels;
    for (const Rgb& colour : seen.levels) {
      int level = -1;
      for (int l = 0; l < 64 && level < 0; ++l) {
        if (e2e::TitleLevelColour(l) == colour) level = l;
      }
      EXPECT_GE(level, 0) << "not a level of the fade: " << e2e::ToString(colour);
      if (!levels.empty()) {
        EXPECT_GT(level, levels.back());
      }
      levels.push_back(level);
    }
    if (c.every_level) {
      EXPECT_EQ(levels.size(), 64u);
    } else {
      EXPECT_LT(levels.size(), 64u);
      EXPECT_GE(levels.size(), 3u);
      EXPECT_LE(seen.bytes_before_menu, c.rate * 26 / 10);
    }
  }
}

TEST(EndToEnd, KeysTypedWhileTheTerminalIsTooSmallWaitUntilTheScreenShows) {
  e2e::ScratchDir dir;
  Terminal t(kProgram, dir.path());
  ASSERT_TRUE(MenuShows(t, 1));
  t.Resize(20, 60);
  ASSERT_TRUE(Shows(
      t, [&] { return t.Row(1).find("enlarge") != std::string::npos; }, "the notice"));
  t.Send(std::string(kRight) + std::string(kRight));
  // Still the notice: nothing was drawn behind it.
  EXPECT_FALSE(t.WaitUntil([&] { return t.Row(1).find("enlarge") == std::string::npos; },
                           std::chrono::milliseconds(300)))
      << t.Dump();
  std::vector<int> highlighted;
  t.set_feed_piece(1);  // a highlight move's frame is about as long as the usual piece
  t.set_observer([&] {
    const int entry = e2e::HighlightedEntry(t);
    if (entry != 0 && (highlighted.empty() || highlighted.back() != entry)) {
      highlighted.push_back(entry);
    }
  });
  t.Resize(25, 80);
  ASSERT_TRUE(MenuShows(t, 3));
  t.set_observer(nullptr);
  // The screen came back as it was before the keys were acted on (both at once, as typed ahead).
  ASSERT_FALSE(highlighted.empty());
  EXPECT_EQ(highlighted.front(), 1);
  EXPECT_EQ(highlighted.back(), 3);
  t.Send("\x03");
  ASSERT_TRUE(t.WaitForEnd());
}

TEST(EndToEnd, ATerminalThatCannotPlaceTheCursorIsRefused) {
  for (const std::string term : {"TERM=dumb", "TERM"}) {
    SCOPED_TRACE(term);
    e2e::ScratchDir dir;
    Terminal t(e2e::Launch{{kProgram}, {term}, 25, 80}, dir.path());
    const auto ending = t.WaitForEnd();
    ASSERT_TRUE(ending && ending->exited) << EndingOf(t, ending);
    EXPECT_EQ(ending->code, 1);
    EXPECT_EQ(t.output().find('\x1b'), std::string::npos) << "escape codes sent";
    EXPECT_NE(t.output().find("place the cursor"), std::string::npos) << t.output();
    EXPECT_TRUE(e2e::SameModes(t.initial_modes(), t.Modes()));
  }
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
  const std::string usage =
      "usage: apply [--help | --version | --contact | --show [--json] FILE |\n"
      "              --door DROPFILE | --door-caller DROPFILE]\n";
  struct Case {
    std::vector<std::string> arguments;
    int code;
    std::string out;  // exactly, or the first line of the help
    std::string err;
    bool help = false;
  };
  const Case cases[] = {
      {{"--version"}, 0, "apply " APPLY_E2E_VERSION "\n", ""},
      {{"--contact"}, 0, std::string(settings::kContactAddress) + "\n", ""},
      {{"--contact", "x"}, 2, "", usage},
      {{"--help"}, 0, usage, "", true},
      {{"-h"}, 2, "", usage},
      {{"--versions"}, 2, "", usage},
      {{"version"}, 2, "", usage},
      {{""}, 2, "", usage},
      {{"--version", "--help"}, 2, "", usage},
      {{"--help", "extra"}, 2, "", usage},
      {{"\x1b]0;title\a\x1b[31m"}, 2, "", usage},
      {{"--show"}, 2, "", usage},
      {{"--json"}, 2, "", usage},
      {{"--json", "file"}, 2, "", usage},
      {{"--show", "--json"}, 2, "", usage},
      {{"--show", "a", "b"}, 2, "", usage},
      {{"--show", "--json", "a", "b"}, 2, "", usage},
      {{"--show", "--show", "a"}, 2, "", usage},
      {{"--json", "--show"}, 2, "", usage},
      {{"--show", "--show"}, 2, "", usage},
      {{"--json", "--json", "a"}, 2, "", usage},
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
      EXPECT_NE(run.out.find("--version               show the version and exit\n"),
                std::string::npos)
          << run.out;
      EXPECT_NE(run.out.find("--show --json FILE      the same as JSON\n"), std::string::npos)
          << run.out;
      EXPECT_NE(run.out.find("--door DROPFILE         run as a BBS door"), std::string::npos)
          << run.out;
      EXPECT_NE(run.out.find("man 6 apply"), std::string::npos) << run.out;
      EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
    } else {
      EXPECT_EQ(run.out, c.out);
    }
  }
}

// --show reads a file back without a terminal: what it prints for a received file, and the one
// line it gives for anything else, with exit code 1.
TEST(EndToEnd, ShowPrintsAnApplicationFileOrSaysWhyNot) {
  e2e::ScratchDir dir;
  const std::string& d = dir.path();
  std::string artist;
  for (int line = 1; line <= 19; ++line) {
    artist += line == 1 ? "[Ann \x82]" : line == 3 ? "[ab]" : line == 10 ? "[x]" : "[..]";
    artist += "\r\n";
  }
  std::ofstream(d + "/ab-art.app", std::ios::binary) << artist;
  std::ofstream(d + "/x-art.app", std::ios::binary) << "[a]\r\n";
  std::ofstream(d + "/big-art.app", std::ios::binary) << std::string(70000, '[');
  std::ofstream(d + "/\x1b[31m-art.app", std::ios::binary) << "";
  ASSERT_EQ(::mkfifo((d + "/fifo-art.app").c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> arguments;
    int code;
    std::string out_start;  // the first lines printed
    std::string err;
  };
  const Case cases[] = {
      {{"--show", d + "/ab-art.app"},
       0,
       "form: artist\nreal name: Ann \u00E9\nhandle: ..\ntwo letter shortcut: ab\n",
       ""},
      {{"--show", "--json", d + "/ab-art.app"}, 0, "{\n  \"form\": \"artist\",\n", ""},
      {{"--json", "--show", d + "/ab-art.app"}, 0, "{\n  \"form\": \"artist\",\n", ""},
      {{"--show", d + "/x-art.app"},
       1,
       "",
       "apply: " + d +
           "/x-art.app: 1 lines, but a file of the artist form has 19: not an "
           "application file\n"},
      {{"--show", d + "/missing-art.app"},
       1,
       "",
       "apply: " + d + "/missing-art.app: cannot read it: No such file or directory\n"},
      {{"--show", d}, 1, "", "apply: " + d + ": not a regular file\n"},
      {{"--show", d + "/fifo-art.app"},
       1,
       "",
       "apply: " + d + "/fifo-art.app: not a regular file\n"},
      {{"--show", d + "/big-art.app"},
       1,
       "",
       "apply: " + d + "/big-art.app: too large for an application file\n"},
      // The name is shown without its control characters.
      {{"--show", d + "/\x1b[31m-art.app"},
       1,
       "",
       "apply: " + d + "/?[31m-art.app: the file is empty: not an application file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front() + " " + c.arguments.back());
    const e2e::Captured run = e2e::RunWithoutTerminal(kProgram, "/dev/null", c.arguments);
    ASSERT_TRUE(run.ending.exited) << run.ending.Describe();
    EXPECT_EQ(run.ending.code, c.code);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out.substr(0, c.out_start.size()), c.out_start);
    if (c.code != 0) {
      EXPECT_EQ(run.out, "");
    }
  }

  // The JSON is read by a JSON parser, and each item's text is the file's line again.
  const e2e::Captured json =
      e2e::RunWithoutTerminal(kProgram, "/dev/null", {"--show", "--json", d + "/ab-art.app"});
  ASSERT_EQ(json.ending.code, 0);
  std::ofstream(d + "/shown.json", std::ios::binary) << json.out;
  const e2e::Captured parsed =
      e2e::RunCommand({"python3", "-c",
                       "import json, sys\n"
                       "shown = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                       "lines = open(sys.argv[2], 'rb').read().split(b'\\r\\n')[:-1]\n"
                       "assert [i['text'].encode('cp437') for i in shown['items']] == lines\n"
                       "print(shown['form'], len(shown['items']), shown['items'][0]['answer'],\n"
                       "      [i['label'] for i in shown['items'] if i['answered']])\n",
                       d + "/shown.json", d + "/ab-art.app"});
  EXPECT_EQ(parsed.err, "");
  EXPECT_EQ(parsed.out,
            "artist 19 Ann \u00E9 ['real name', 'handle', 'two letter shortcut', 'address', "
            "'address line 2', 'address line 3', 'address line 4', 'telephone number', 'age', "
            "'ansi', 'ascii', 'rip', 'vga', 'other', 'notes', 'notes line 2', 'notes line 3', "
            "'notes line 4', 'notes line 5']\n");
}

TEST(EndToEnd, AShownFileThatCannotBeWrittenFails) {
  e2e::ScratchDir dir;
  std::string artist;
  for (int line = 1; line <= 19; ++line) artist += "[a]\r\n";
  std::ofstream(dir.path() + "/ab-art.app", std::ios::binary) << artist;
  const e2e::Captured run = e2e::RunWithoutTerminal(
      kProgram, "/dev/null", {"--show", dir.path() + "/ab-art.app"}, "/dev/full");
  ASSERT_TRUE(run.ending.exited) << run.ending.Describe();
  EXPECT_EQ(run.ending.code, 1);
  EXPECT_EQ(run.err, "apply: cannot write to standard output\n");
}

TEST(EndToEnd, AVersionThatCannotBeWrittenFails) {
  const e2e::Captured run =
      e2e::RunWithoutTerminal(kProgram, "/dev/null", {"--version"}, "/dev/full");
  ASSERT_TRUE(run.ending.exited) << run.ending.Describe();
  EXPECT_EQ(run.ending.code, 1);
  EXPECT_EQ(run.err, "apply: cannot write to standard output\n");
}

}  // namespace
