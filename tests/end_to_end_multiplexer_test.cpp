// The built program inside the terminal multiplexers people run it in: tmux, read back with
// capture-pane, and GNU screen, shown through libvterm. Each reads back the menu, a form and a
// level of the title's fade, in the colours the multiplexer can show.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "e2e_expect.h"
#include "e2e_terminal.h"
#include "e2e_tmux.h"

namespace {

using e2e::Rgb;

const std::string kProgram = APPLY_E2E_PROGRAM;

// Whether a program of this name is on PATH.
bool OnPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "";
  while (!dirs.empty()) {
    const std::size_t colon = dirs.find(':');
    const std::string candidate = std::string(dirs.substr(0, colon)) + "/" + std::string(name);
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return false;
}

// Fails the test, loudly, when a program it needs is missing.
::testing::AssertionResult Installed(std::string_view name) {
  if (OnPath(name)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << name << " is not installed, and this test needs it: "
                                       << "./test.sh installs it";
}

// Waits, through `wait`, until `problem` finds nothing wrong with the screen.
::testing::AssertionResult Shows(const std::function<bool(const std::function<bool()>&)>& wait,
                                 const e2e::ScreenView& s, const std::string& what,
                                 const std::function<std::string()>& problem) {
  if (wait([&] { return problem().empty(); })) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "waited for " << what << ": " << problem() << "\n"
                                       << s.Dump();
}

TEST(EndToEndMultiplexer, TmuxShowsTheMenuAFormAndTheFadeInItsColours) {
  ASSERT_TRUE(Installed("tmux"));
  e2e::ScratchDir dir;
  // tmux passes 24-bit colour on; COLORTERM says so inside it.
  e2e::TmuxPane pane({kProgram}, dir.path(), {"COLORTERM=truecolor"});
  ASSERT_TRUE(pane.started());
  const auto wait = [&](const std::function<bool()>& condition) {
    return pane.WaitUntil(condition);
  };
  std::vector<Rgb> seen;
  ASSERT_TRUE(Shows(wait, pane, "the menu", [&] {
    // Before the title is drawn its row reads empty: the capture leaves out cleared cells.
    const Rgb now = pane.Visible(e2e::kTitleRow, e2e::kTitleColumn);
    const bool known = now != Rgb{-1, -1, -1} && now != e2e::kUnknownColour;
    if (known && (seen.empty() || seen.back() != now)) seen.push_back(now);
    return e2e::MenuProblem(pane, 1);
  }));
  // Every colour the title's first cell showed is a level of the fade, some of them between
  // black and the full colour.
  int between = 0;
  for (const Rgb& colour : seen) {
    int level = -1;
    for (int l = 0; l < 64 && level < 0; ++l) {
      if (e2e::TitleLevelColour(l) == colour) level = l;
    }
    EXPECT_GE(level, 0) << "not a level of the fade: " << e2e::ToString(colour);
    if (level > 0 && level < 63) ++between;
  }
  EXPECT_GT(between, 0) << "no level of the fade between black and the full colour was seen";

  pane.SendKeys("Right");
  ASSERT_TRUE(
      Shows(wait, pane, "the second entry highlighted", [&] { return e2e::MenuProblem(pane, 2); }));
  pane.SendKeys("Left");
  pane.SendKeys("Enter");
  ASSERT_TRUE(Shows(wait, pane, "the artist form", [&] { return e2e::ArtistFormProblem(pane); }));
}

// Ends a screen session whose sockets live in `sockets`, however the test went: the session is
// told to quit, and a server that is still there is killed by the process id in its socket's
// name, so that no detached SCREEN nor a program inside it stays behind.
class ScreenSession {
 public:
  explicit ScreenSession(std::string sockets) : sockets_(std::move(sockets)) {}
  ~ScreenSession() {
    try {
      e2e::RunCommand({"screen", "-S", kName, "-X", "quit"}, "/dev/null",
                      {"SCREENDIR=" + sockets_});
    } catch (const std::exception&) {
      // Not started: the servers below, if any, are killed all the same.
    }
    DIR* dir = ::opendir(sockets_.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = ::readdir(dir)) {
      const pid_t server = static_cast<pid_t>(std::atol(entry->d_name));
      if (server > 0) ::kill(server, SIGKILL);
    }
    ::closedir(dir);
  }
  ScreenSession(const ScreenSession&) = delete;
  ScreenSession& operator=(const ScreenSession&) = delete;

  static constexpr const char* kName = "apply-e2e";

 private:
  std::string sockets_;
};

TEST(EndToEndMultiplexer, GnuScreenWithAnInheritedTruecolourShowsTheMenuAFormAndTheFade) {
  ASSERT_TRUE(Installed("screen"));
  e2e::ScratchDir dir;
  // Without a welcome screen, and with a socket directory of its own: the rest as installed.
  const std::string rc = dir.path() + "/screenrc";
  std::ofstream(rc) << "startup_message off\n";
  const std::string sockets = dir.path() + "/sockets";
  ASSERT_EQ(::mkdir(sockets.c_str(), 0700), 0);
  const ScreenSession session(sockets);
  // The outer terminal's COLORTERM=truecolor reaches the program, but screen drops 24-bit
  // colour: the program has to use 256 colours. Screen's erases leave the terminal's own
  // background, here a dark grey, not the screen's black: the program must not count on them.
  // Screen draws the program's line-drawing characters only when its locale says UTF-8, whatever
  // the machine's is.
  e2e::Terminal t(e2e::Launch{{"screen", "-c", rc, "-S", ScreenSession::kName, kProgram},
                              {"COLORTERM=truecolor", "SCREENDIR=" + sockets, "LC_ALL=C.UTF-8"},
                              25,
                              80,
                              {48, 48, 48}},
                  dir.path());
  const auto wait = [&](const std::function<bool()>& condition) { return t.WaitUntil(condition); };
  std::vector<Rgb> seen;
  t.set_observer([&] {
    const Rgb now = t.Visible(e2e::kTitleRow, e2e::kTitleColumn);
    if (seen.empty() || seen.back() != now) seen.push_back(now);
  });
  ASSERT_TRUE(Shows(wait, t, "the menu", [&] { return e2e::MenuProblem(t, 1, e2e::k256Colours); }));
  t.set_observer(nullptr);
  // The light blue of the title's first cell, from black to its nearest of the 256 colours.
  const Rgb full{95, 95, 255};
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), full);
  int between = 0;
  for (const Rgb& colour : seen) {
    if (colour != Rgb{0, 0, 0} && colour != full && colour.b > 0 && colour.b < 255) ++between;
  }
  EXPECT_GT(between, 0) << "no level of the fade between black and the full colour was seen";

  t.Send("\x1b[C");
  ASSERT_TRUE(Shows(wait, t, "the second entry highlighted",
                    [&] { return e2e::MenuProblem(t, 2, e2e::k256Colours); }));
  t.Send("\x1b[D\r");
  ASSERT_TRUE(Shows(wait, t, "the artist form",
                    [&] { return e2e::ArtistFormProblem(t, e2e::k256Colours); }));
  t.Send("\x03");
  const auto ending = t.WaitForEnd();
  ASSERT_TRUE(ending.has_value()) << "screen still runs\n" << t.Dump();
}

}  // namespace
