// The built program used as a hostile or clumsy user would: floods of input in every state, a
// Ctrl+C during the title, keys typed faster than the link, a file-size limit, a terminal that
// goes away.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "e2e_terminal.h"

namespace {

using e2e::Terminal;
using Clock = std::chrono::steady_clock;

const std::string kProgram = APPLY_E2E_PROGRAM;
constexpr int kMenuRow = 23;
constexpr std::string_view kDown = "\x1b[B";

// The bound on the memory of the program, whatever it is sent.
constexpr long kMemoryBoundKb = 8 * 1024;
#ifdef APPLY_E2E_SANITIZED
// The sanitizers' shadow memory and allocator come on top of the program's own: there the
// bound holds for what the program gains after it has started.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

::testing::AssertionResult Shows(Terminal& t, int row, int column, std::string_view text) {
  const int width = static_cast<int>(text.size());
  if (t.WaitUntil([&] { return t.Text(row, column, width) == text; })) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "waited for \"" << text << "\" at row " << row << " column " << column << "\n"
         << t.Dump();
}

::testing::AssertionResult ShowsMenu(Terminal& t) {
  return Shows(t, kMenuRow, 15, "artist");
}

// From the menu into the artist form.
::testing::AssertionResult OpensArtistForm(Terminal& t) {
  if (auto menu = ShowsMenu(t); !menu) return menu;
  t.Send("\r");
  return Shows(t, 5, 2, "two letter shortcut [..]");
}

std::string Describe(Terminal& t, const std::optional<e2e::Ending>& ending) {
  return ending ? ending->Describe() : "still running\n" + t.Dump();
}

// A field of /proc/PID/status in kB (VmRSS, VmHWM), or -1.
long StatusKb(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(std::string(field) + ":", 0) == 0) {
      std::istringstream value(line.substr(field.size() + 1));
      long kb = -1;
      value >> kb;
      return kb;
    }
  }
  return -1;
}

// 64 KiB of keys that the menu and the title ignore: letters, digits, accented letters, function
// keys, Escape before a letter, pastes; no Enter, no arrow, no Ctrl+C.
std::string FloodBlock() {
  const std::string_view pieces[] = {"the quick brown fox 0123456789 ",
                                     "\xc3\xa9\xc3\xbc",
                                     "\x1b[15~",
                                     "\x1b[1;5P",
                                     "\x1bOP",
                                     "\x1bx",
                                     "\x1b[200~pasted words\x1b[201~",
                                     "\x1b[99;9~"};
  std::string block;
  for (std::size_t i = 0; block.size() < 64 * 1024; ++i) block += pieces[i % std::size(pieces)];
  return block;
}

// Sends `megabytes` of FloodBlock and returns the program's peak resident memory in kB.
long Flood(Terminal& t, int megabytes) {
  const std::string block = FloodBlock();
  for (std::size_t sent = 0; sent < std::size_t(megabytes) << 20; sent += block.size()) {
    t.Send(block);
  }
  return StatusKb(t.pid(), "VmHWM");
}

void ExpectEndsWithCtrlC(Terminal& t) {
  t.Send("\x03");
  const auto ending = t.WaitForEnd();
  ASSERT_TRUE(ending && ending->exited) << Describe(t, ending);
  EXPECT_EQ(ending->code, 255);
  EXPECT_TRUE(Shows(t, 1, 1, "^C "));
}

// 100 MB sent into the program in one of its states: its memory stays within the bound, and a
// Ctrl+C after the flood still ends it with 255.
struct FloodCase {
  const char* what;
  int rows, columns;
  bool typing;  // the flood comes once the first answer of the artist form is being typed
};

void ExpectFloodKeepsMemoryBounded(const FloodCase& c) {
  e2e::ScratchDir dir;
  Terminal t(kProgram, dir.path(), c.rows, c.columns);
  // The first frame is out: the terminal host runs and has the terminal.
  ASSERT_TRUE(t.WaitUntil([&] { return !t.output().empty(); }));
  if (c.typing) {
    ASSERT_TRUE(OpensArtistForm(t));
    t.Send("\r");
  }
  const long started_kb = StatusKb(t.pid(), "VmRSS");
  ASSERT_GT(started_kb, 0);
  const long peak_kb = Flood(t, 100);
  ASSERT_GT(peak_kb, 0);
  const long bounded_kb = kSanitized ? peak_kb - started_kb : peak_kb;
  EXPECT_LT(bounded_kb, kMemoryBoundKb)
      << "peak " << peak_kb << " kB, " << started_kb << " kB at the start";
  std::printf("[ memory   ] %s: %ld kB at the start, %ld kB peak after 100 MB\n", c.what,
              started_kb, peak_kb);
  ExpectEndsWithCtrlC(t);
  EXPECT_TRUE(dir.Names().empty());
}

TEST(HostileUse, AFloodDuringTheTitleFadeKeepsMemoryBoundedAndCtrlCStillEndsTheProgram) {
  ExpectFloodKeepsMemoryBounded({"during the title fade", 25, 80, false});
}

TEST(HostileUse, AFloodDuringTheSizeNoticeKeepsMemoryBoundedAndCtrlCStillEndsTheProgram) {
  ExpectFloodKeepsMemoryBounded({"during the notice of a small terminal", 20, 60, false});
}

TEST(HostileUse, AFloodWhileAnAnswerIsTypedKeepsMemoryBoundedAndCtrlCStillEndsTheProgram) {
  ExpectFloodKeepsMemoryBounded({"while an answer is typed", 25, 80, true});
}

// A Ctrl+C while the title fades in does not cut the fade or the pause after it short: it is
// acted on at the menu, the first key read or text output, so the program runs on for at least
// the pause of a second that follows the fade.
TEST(HostileUse, CtrlCDuringTheTitleFadeIsActedOnAtTheMenu) {
  e2e::ScratchDir dir;
  Terminal t(kProgram, dir.path());
  ASSERT_TRUE(t.WaitUntil([&] { return !t.output().empty(); }));
  const Clock::time_point sent = Clock::now();
  t.Send("\x03");
  const auto ending = t.WaitForEnd();
  const auto ran_on = Clock::now() - sent;
  ASSERT_TRUE(ending && ending->exited) << Describe(t, ending);
  EXPECT_EQ(ending->code, 255);
  EXPECT_GE(ran_on, std::chrono::milliseconds(1000));
  EXPECT_TRUE(Shows(t, 1, 1, "^C "));
}

// Escape typed just before other keys, all in one read: Escape clears the answer so far, and the
// keys after it are typed.
TEST(HostileUse, EscapeTypedJustBeforeAKeyClearsTheLineAndTheKeyCounts) {
  e2e::ScratchDir dir;
  Terminal t(kProgram, dir.path());
  ASSERT_TRUE(OpensArtistForm(t));
  t.Send("\r");
  t.Send("zz\x1bok\r");
  EXPECT_TRUE(Shows(t, 3, 2, "real name [ok]"));
}

void LimitFileSize() {
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = 0;
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

// Under `ulimit -f 0` a write fails instead of ending the program silently: the runtime-error
// stop with 101, and the earlier file is kept whole.
TEST(HostileUse, AFileSizeLimitGivesRuntimeError101AndKeepsTheEarlierFile) {
  e2e::ScratchDir dir;
  const std::string earlier = "an earlier application\r\n";
  std::ofstream(dir.path() + "/ab-art.app", std::ios::binary) << earlier;
  Terminal t(kProgram, dir.path(), 25, 80, LimitFileSize);
  ASSERT_TRUE(OpensArtistForm(t));
  t.Send(std::string(kDown) + std::string(kDown) + "\rab\r");
  const auto ending = t.WaitForEnd();
  ASSERT_TRUE(ending && ending->exited) << Describe(t, ending);
  EXPECT_EQ(ending->code, 101);
  EXPECT_TRUE(Shows(t, 1, 1, "Runtime error 101 at "));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"ab-art.app"});
  EXPECT_EQ(dir.Read("ab-art.app"), earlier);
}

void IgnoreHangUp() {
  ::signal(SIGHUP, SIG_IGN);
}

// When the terminal goes away the program ends by the hang-up signal, as programs do, so that
// whoever started it learns why; started immune to it (nohup) it notices that the terminal is
// gone and ends with exit code 1. Either way the answers given are on the disk and no temporary
// file stays behind.
TEST(HostileUse, ClosingTheTerminalEndsTheProgramByHangUpOrWithExitCode1) {
  for (bool nohup : {false, true}) {
    SCOPED_TRACE(nohup ? "hang-up ignored" : "hang-up");
    e2e::ScratchDir dir;
    Terminal t(kProgram, dir.path(), 25, 80, nohup ? IgnoreHangUp : nullptr);
    ASSERT_TRUE(OpensArtistForm(t));
    t.Send(std::string(kDown) + std::string(kDown) + "\rab\r");
    ASSERT_TRUE(Shows(t, 5, 22, "[ab]"));
    t.HangUp();
    const auto ending = t.WaitForEnd();
    ASSERT_TRUE(ending) << "still running after its terminal went away";
    if (nohup) {
      EXPECT_TRUE(ending->exited && ending->code == 1) << ending->Describe();
    } else {
      EXPECT_TRUE(!ending->exited && ending->signal == SIGHUP) << ending->Describe();
    }
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"ab-art.app"});
    EXPECT_NE(dir.Read("ab-art.app").find("[ab]\r\n"), std::string::npos);
  }
}

// The row of the menu's "artist" entry, wherever the window puts the picture; 0 while none shows.
int MenuRow(const Terminal& t) {
  for (int row = 1; row <= t.rows(); ++row) {
    if (t.Text(row, 15, 6) == "artist") return row;
  }
  return 0;
}

// Status answers forged while the terminal reads nothing make the program send fade frames that
// the terminal cannot take in; the window then grows while the rest of one is unsent, so that the
// screen is laid out again before that rest goes. The program goes on to the menu, and Ctrl+C
// still ends it with 255.
TEST(HostileUse, ForgedAnswersThenAGrowingWindowDuringTheFadeLeaveTheProgramWhole) {
  e2e::ScratchDir dir;
  Terminal t(kProgram, dir.path(), 25, 80);
  ASSERT_TRUE(t.WaitUntil([&] { return !t.output().empty(); }));
  // From here on nothing is read until the window has grown.
  std::string answers;
  for (int i = 0; i < 8; ++i) answers += "\x1b[0n";
  for (int i = 0; i < 16; ++i) {
    t.Send(answers);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  t.Resize(26, 80);
  ASSERT_TRUE(t.WaitUntil([&] { return MenuRow(t) != 0; }))
      << Describe(t, t.WaitForEnd(std::chrono::milliseconds(0))) << "\n"
      << t.Dump();
  ExpectEndsWithCtrlC(t);
}

// With the terminal's output stopped, the signals that end the program still end it: the
// terminal is given back as far as it takes anything, and the program ends by the signal.
TEST(HostileUse, AStoppedTerminalDoesNotKeepASignalFromEndingTheProgram) {
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    e2e::ScratchDir dir;
    Terminal t(kProgram, dir.path(), 25, 80);
    ASSERT_TRUE(ShowsMenu(t));
    t.StopOutput();
    // A key whose screen cannot go out: the program waits in a write.
    t.Send(std::string(kDown));
    ::kill(t.pid(), sig);
    const auto ending = t.WaitForEnd();
    t.ResumeOutput();
    ASSERT_TRUE(ending) << "still running with its output stopped";
    EXPECT_TRUE(!ending->exited && ending->signal == sig) << ending->Describe();
  }
}

}  // namespace
