#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/posix_files.h"
#include "host/terminal_host.h"
#include "occurrences.h"
#include "pc/pc.h"
#include "scripted/temp_dir.h"
#include "term/link_pacer.h"

namespace host {
namespace {

using term::ColourMode;
using term::KeyDecoder;
using term::LinkPacer;
using term::TerminalTraits;

using std::chrono::milliseconds;
using TimePoint = std::chrono::steady_clock::time_point;

// A pseudo-terminal: the host gets the slave side, the test plays the user at the master.
class Pty {
 public:
  explicit Pty(int columns = pc::kColumns, int rows = pc::kRows) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master_, 0);
    EXPECT_EQ(::grantpt(master_), 0);
    EXPECT_EQ(::unlockpt(master_), 0);
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    EXPECT_GE(slave_, 0);
    Resize(columns, rows);
  }
  ~Pty() {
    if (slave_ >= 0) ::close(slave_);
    CloseMaster();
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  int slave() const { return slave_; }

  void Resize(int columns, int rows) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    ::ioctl(master_, TIOCSWINSZ, &size);
  }

  void Type(std::string_view keys) {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  // Everything the host has written so far, waiting up to wait_ms for the first of it, as the
  // terminal driver sends it on.
  std::string Output(int wait_ms = 0) {
    std::string out;
    char buffer[4096];
    pollfd p{master_, POLLIN, 0};
    for (int timeout = wait_ms; ::poll(&p, 1, timeout) > 0 && (p.revents & POLLIN); timeout = 0) {
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1, slave_ = -1;
};

termios Modes(int fd) {
  termios t{};
  EXPECT_EQ(::tcgetattr(fd, &t), 0);
  return t;
}

void ExpectSameModes(const termios& a, const termios& b) {
  EXPECT_EQ(a.c_iflag, b.c_iflag);
  EXPECT_EQ(a.c_oflag, b.c_oflag);
  EXPECT_EQ(a.c_cflag, b.c_cflag);
  EXPECT_EQ(a.c_lflag, b.c_lflag);
  for (std::size_t i = 0; i < NCCS; ++i) EXPECT_EQ(a.c_cc[i], b.c_cc[i]) << "c_cc " << i;
}

using testing_text::Count;

std::vector<pc::Key> TakeKeys(pc::Pc& pc) {
  std::vector<pc::Key> keys;
  while (!pc.keyboard.Empty()) keys.push_back(pc.keyboard.Pop());
  return keys;
}

struct PoweredPc {
  PoweredPc() { pc::PowerOn(pc); }
  pc::Pc pc;
};

TEST(TerminalHostTest, TakesTheTerminalAndGivesItBack) {
  struct Case {
    ColourMode mode;
    int exit_code;
    std::string closing_text, exit_message;
    std::string left_behind;
  };
  const Case cases[] = {
      {ColourMode::kTrueColour, 0, "Thanks, caf\x82!\r\n", "unused", "Thanks, caf\xC3\xA9!\r\n"},
      {ColourMode::kIndexed256, 0, "\xC9\xCD\xBB\r\n\xC8\xCD\xBC", "", "╔═╗\r\n╚═╝\r\n"},
      {ColourMode::kIndexed256, 255, "unused", "^C\r\n", "^C\r\n"},
      {ColourMode::kLinuxConsole, 101, "", "Runtime error 101 at 0004:0012.\r\n",
       "Runtime error 101 at 0004:0012.\r\n"},
      {ColourMode::kTrueColour, 0, "", "", ""},
  };
  for (const Case& c : cases) {
    Pty pty;
    const termios before = Modes(pty.slave());
    PoweredPc p;
    p.pc.closing_text = c.closing_text;
    p.pc.exit_message = c.exit_message;
    {
      TerminalHost terminal(pty.slave(), pty.slave(), c.mode);
      const termios raw = Modes(pty.slave());
      EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
      EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);
      EXPECT_EQ(raw.c_oflag & OPOST, 0u) << "output goes out as written";
      EXPECT_EQ(pty.Output().rfind(term::EnterModes({}), 0), 0u)
          << "starts on the alternate screen";

      terminal.Finish(p.pc, c.exit_code);
      ExpectSameModes(Modes(pty.slave()), before);
      // The closing lines go out as written, before line ends turn into CR LF again.
      EXPECT_EQ(pty.Output(), RestoreSequence(c.mode) + c.left_behind) << c.exit_code;
      terminal.Finish(p.pc, c.exit_code);
    }
    EXPECT_EQ(pty.Output(), "") << "finishing twice or destroying after Finish sends nothing";
  }
}

TEST(TerminalHostTest, ATerminalThatCannotPlaceTheCursorIsRefusedUntouched) {
  Pty pty;
  const termios before = Modes(pty.slave());
  const TerminalTraits dumb{ColourMode::kIndexed256, true, false};
  EXPECT_THROW(TerminalHost(pty.slave(), pty.slave(), dumb), std::runtime_error);
  EXPECT_EQ(pty.Output(), "");
  ExpectSameModes(Modes(pty.slave()), before);
  // And the terminal is free for the next host.
  { TerminalHost terminal(pty.slave(), pty.slave(), ColourMode::kTrueColour); }
  ExpectSameModes(Modes(pty.slave()), before);
}

TEST(TerminalHostTest, RestoreSequenceTouchesThePaletteOnlyOnTheConsole) {
  for (ColourMode mode : {ColourMode::kTrueColour, ColourMode::kIndexed256}) {
    const std::string s = RestoreSequence(mode);
    EXPECT_EQ(s.find("\x1b]"), std::string::npos);
    for (const char* part : {"\x1b[0m", "\x1b[?25h", "\x1b[?2004l", "\x1b[?1049l"}) {
      EXPECT_NE(s.find(part), std::string::npos) << part;
    }
  }
  const std::string linux_console = RestoreSequence(ColourMode::kLinuxConsole);
  EXPECT_NE(linux_console.find("\x1b]R"), std::string::npos);
  EXPECT_EQ(linux_console.find(" q"), std::string::npos);
}

// The cursor's style is put back only where a frame changed it, to the style the terminal
// reported; otherwise it is not touched (DECSCUSR 0 would make a steady cursor blink).
TEST(TerminalHostTest, RestoreSequencePutsBackOnlyACursorStyleThatWasChanged) {
  struct Case {
    ColourMode mode;
    int style;
    const char* sent;  // nullptr: no DECSCUSR at all
  };
  const Case cases[] = {
      {ColourMode::kTrueColour, -1, nullptr},   {ColourMode::kIndexed256, -1, nullptr},
      {ColourMode::kTrueColour, 2, "\x1b[2 q"}, {ColourMode::kPalette, 0, "\x1b[0 q"},
      {ColourMode::kIndexed256, 6, "\x1b[6 q"}, {ColourMode::kLinuxConsole, 2, nullptr},
  };
  for (const Case& c : cases) {
    const std::string s = RestoreSequence(c.mode, c.style);
    EXPECT_EQ(Count(s, " q"), c.sent ? 1u : 0u) << c.style;
    if (c.sent) {
      EXPECT_NE(s.find(c.sent), std::string::npos) << c.style;
    }
  }
}

TEST(TerminalHostTest, DestructorGivesTheTerminalBack) {
  Pty pty;
  const termios before = Modes(pty.slave());
  { TerminalHost terminal(pty.slave(), pty.slave(), ColourMode::kTrueColour); }
  ExpectSameModes(Modes(pty.slave()), before);
  const std::string out = pty.Output();
  EXPECT_NE(out.find(RestoreSequence(ColourMode::kTrueColour)), std::string::npos);
}

TEST(TerminalHostTest, TypedKeysReachTheQueue) {
  struct Case {
    std::string typed;
    std::vector<pc::Key> keys;
    bool breaks = false;
  };
  const Case cases[] = {
      {"ab\x1b[A\r", {pc::CharKey('a'), pc::CharKey('b'), pc::ExtendedKey(72), pc::CharKey(13)}},
      {"\xc3\xa9\x7f", {pc::CharKey(0x82), pc::CharKey(8)}},
      {"\x1b", {pc::CharKey(27)}},                     // lone Escape, after the wait
      {"\x1bO", {pc::CharKey(27), pc::CharKey('O')}},  // Escape and O, after the wait
      {"\x1b[200~x\x1b[201~", {pc::CharKey('x')}},
      {"\x03", {}, true},                            // Ctrl+C is a break, not a key
      {"\x1b[200~x\x03", {pc::CharKey('x')}, true},  // Ctrl+C breaks even inside a paste
  };
  for (const Case& c : cases) {
    Pty pty;
    PoweredPc p;
    TerminalHost terminal(pty.slave(), pty.slave(), ColourMode::kTrueColour);
    pty.Type(c.typed);
    std::vector<pc::Key> keys;
    while (keys.size() < c.keys.size() || (c.breaks && !p.pc.break_pending)) {
      terminal.WaitForKey(p.pc);
      for (pc::Key k : TakeKeys(p.pc)) keys.push_back(k);
    }
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(p.pc.break_pending, c.breaks);
    terminal.Finish(p.pc, 0);
  }
}

// A fade step or a pause lasts as long as it was asked to even when Ctrl+C comes before or
// during it: the program acts on the break at its next key read or text output. The notice of a
// terminal too small stops the clock of a delay, but not once a break is pending.
TEST(TerminalHostTest, CtrlCDoesNotCutADelayShort) {
  struct Case {
    const char* what;
    int columns, rows;
    bool typed_before;  // Ctrl+C typed before the delay starts, else during it
  };
  const Case cases[] = {
      {"typed before", 80, 25, true},
      {"typed during", 80, 25, false},
      {"typed during the notice of a small terminal", 40, 10, false},
  };
  constexpr milliseconds kDelay{300};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pty pty(c.columns, c.rows);
    PoweredPc p;
    TerminalHost terminal(pty.slave(), pty.slave(), ColourMode::kTrueColour);
    if (c.typed_before) {
      pty.Type("\x03");
      terminal.WaitForKey(p.pc);
      ASSERT_TRUE(p.pc.break_pending);
    }
    std::thread user([&] {
      if (!c.typed_before) {
        std::this_thread::sleep_for(milliseconds(50));
        pty.Type("k\x03");
      }
    });
    const auto start = std::chrono::steady_clock::now();
    terminal.Delay(p.pc, static_cast<uint16_t>(kDelay.count()));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    user.join();
    EXPECT_GE(elapsed, kDelay);
    EXPECT_TRUE(p.pc.break_pending);
    if (!c.typed_before) {
      EXPECT_EQ(TakeKeys(p.pc), std::vector<pc::Key>{pc::CharKey('k')}) << "typed ahead";
    }
    terminal.Finish(p.pc, 255);
  }
}

TEST(TerminalHostTest, KeysBeyondAFullQueueWait) {
  Pty pty;
  PoweredPc p;
  TerminalHost terminal(pty.slave(), pty.slave(), ColourMode::kTrueColour);
  std::string typed;
  for (int i = 0; i < 150; ++i) typed += static_cast<char>('a' + i % 26);
  pty.Type(typed);
  std::string received;
  while (received.size() < typed.size()) {
    terminal.WaitForKey(p.pc);
    EXPECT_LE(p.pc.keyboard.Size(), pc::KeyQueue::kCapacity);
    for (pc::Key k : TakeKeys(p.pc)) received += static_cast<char>(k.ch);
  }
  EXPECT_EQ(received, typed);
  terminal.Finish(p.pc, 0);
}

// Keys typed ahead while the program pauses are kept in order up to a fixed number, the keyboard
// queue's and the decoder's; what comes beyond that is dropped, and a Ctrl+C behind it all is
// still seen.
TEST(TerminalHostTest, KeysTypedAheadAreBoundedAndCtrlCBehindThemIsSeen) {
  Pty pty;
  PoweredPc p;
  TerminalHost terminal(pty.slave(), pty.slave(), ColourMode::kTrueColour);
  std::string flood;
  for (int i = 0; i < 300000; ++i) flood += static_cast<char>('a' + i % 26);
  std::thread user([&] {
    pty.Type(flood);
    pty.Type("\x03");
  });
  // The user's side also drains what the host draws, so that neither side blocks the other.
  std::atomic<bool> paused{true};
  std::thread screen([&] {
    while (paused) pty.Output(10);
  });
  for (int delays = 0; delays < 2000 && !p.pc.break_pending; ++delays) terminal.Delay(p.pc, 5);
  paused = false;
  user.join();
  screen.join();
  ASSERT_TRUE(p.pc.break_pending);
  std::string kept;
  for (;;) {
    terminal.WaitForKey(p.pc);
    if (p.pc.keyboard.Empty()) break;
    for (pc::Key k : TakeKeys(p.pc)) kept += static_cast<char>(k.ch);
  }
  EXPECT_EQ(kept.size(), pc::KeyQueue::kCapacity + KeyDecoder::kCapacity);
  EXPECT_EQ(kept, flood.substr(0, kept.size()));
  terminal.Finish(p.pc, 255);
}

TEST(TerminalHostTest, KeysTypedDuringADelayAreQueued) {
  Pty pty;
  PoweredPc p;
  TerminalHost terminal(pty.slave(), pty.slave(), ColourMode::kIndexed256);
  pty.Type("k\x1b[B");
  terminal.Delay(p.pc, 20);
  std::vector<pc::Key> keys = TakeKeys(p.pc);
  // The keys may still be on their way when a short delay ends; the next wait picks them up.
  while (keys.size() < 2) {
    terminal.WaitForKey(p.pc);
    for (pc::Key k : TakeKeys(p.pc)) keys.push_back(k);
  }
  EXPECT_EQ(keys, (std::vector<pc::Key>{pc::CharKey('k'), pc::ExtendedKey(80)}));
  terminal.Finish(p.pc, 0);
}

TEST(TerminalHostTest, KeysTypedWhileAShortDelayWaitsAreQueuedByItsEnd) {
  // A wait this short does not watch the input; what came meanwhile is read as it ends.
  static_assert(TerminalHost::kUnwatchedWait >= std::chrono::milliseconds(50));
  Pty pty;
  PoweredPc p;
  TerminalHost terminal(pty.slave(), pty.slave(), ColourMode::kIndexed256);
  std::thread typist([&pty] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pty.Type("k\x1b[B");
  });
  terminal.Delay(p.pc, 50);
  typist.join();
  EXPECT_EQ(TakeKeys(p.pc), (std::vector<pc::Key>{pc::CharKey('k'), pc::ExtendedKey(80)}));
  terminal.Finish(p.pc, 0);
}

TEST(TerminalHostTest, FramesShowTheScreen) {
  Pty pty;
  PoweredPc p;
  TerminalHost terminal(pty.slave(), pty.slave(), ColourMode::kTrueColour);
  pty.Output();
  p.pc.Char(1, 1) = 0xC9;
  p.pc.Attr(1, 1) = 0x1E;
  p.pc.bells = 1;
  pty.Type("x");
  terminal.WaitForKey(p.pc);
  const std::string frame = pty.Output();
  EXPECT_NE(frame.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(frame.find("38;2;255;255;85;48;2;0;0;170m╔"), std::string::npos);
  EXPECT_NE(frame.find('\a'), std::string::npos);
  // The next wait with nothing changed sends nothing.
  TakeKeys(p.pc);
  pty.Type("y");
  terminal.WaitForKey(p.pc);
  EXPECT_EQ(pty.Output(), "");
  terminal.Finish(p.pc, 0);
}

TEST(TerminalHostTest, SmallTerminalPausesTheProgramUntilEnlarged) {
  Pty pty(60, 20);
  PoweredPc p;
  for (int i = 0; i < pc::kCells; ++i) p.pc.text[2 * i] = '#';
  TerminalHost terminal(pty.slave(), pty.slave(), ColourMode::kTrueColour);
  pty.Type("q");
  std::string seen;
  std::thread user([&] {
    // Once the notice is up, enlarge the window; the program must still be waiting then.
    while (seen.find("enlarge") == std::string::npos) seen += pty.Output(100);
    pty.Resize(80, 25);
    ::kill(::getpid(), SIGWINCH);
  });
  terminal.WaitForKey(p.pc);
  user.join();
  EXPECT_EQ(seen.find('#'), std::string::npos) << "nothing of the screen beside the notice";
  EXPECT_NE(seen.find("60x20"), std::string::npos);
  EXPECT_EQ(TakeKeys(p.pc), std::vector<pc::Key>{pc::CharKey('q')});
  const std::string redrawn = pty.Output();
  EXPECT_NE(redrawn.find("\x1b[2J"), std::string::npos) << "redrawn in full";
  EXPECT_NE(redrawn.find(std::string(80, '#')), std::string::npos) << "redrawn in full";
  terminal.Finish(p.pc, 0);
}

TEST(TerminalHostTest, CtrlCEndsThePauseOfASmallTerminal) {
  Pty pty(40, 10);
  PoweredPc p;
  TerminalHost terminal(pty.slave(), pty.slave(), ColourMode::kTrueColour);
  pty.Type("a\x03");
  terminal.WaitForKey(p.pc);
  EXPECT_TRUE(p.pc.break_pending);
  terminal.Finish(p.pc, 255);
}

TEST(TerminalHostTest, FadeFramesWaitForTheTerminalToTakeTheOnesBefore) {
  Pty pty;
  PoweredPc p;
  TerminalHost terminal(pty.slave(), pty.slave(), ColourMode::kTrueColour);
  pty.Output();
  // The terminal has answered once, so frames are paced; then a fade whose requests it does
  // not answer: the first frames go out, each with its status request; the ones after wait.
  p.pc.Char(1, 2) = '-';
  terminal.Delay(p.pc, 1);
  ASSERT_EQ(Count(pty.Output(), LinkPacer::kStatusRequest), 1u);
  pty.Type("\x1b[0n");
  p.pc.Char(2, 2) = '-';
  terminal.Delay(p.pc, 50);
  pty.Output();
  std::string sent;
  for (int step = 0; step < 6; ++step) {
    p.pc.Char(1 + step, 1) = static_cast<uint8_t>('a' + step);
    terminal.Delay(p.pc, 1);
    sent += pty.Output();
  }
  const std::size_t requests = Count(sent, LinkPacer::kStatusRequest);
  EXPECT_GE(requests, 1u);
  EXPECT_LE(requests, static_cast<std::size_t>(LinkPacer::kInFlight));
  EXPECT_EQ(sent.find('f'), std::string::npos) << "the last step went out behind the others";
  // The terminal answers, while the next delay runs: the screen as it is now goes out then,
  // dropped steps and all.
  std::string answers;
  for (std::size_t i = 0; i < requests; ++i) answers += "\x1b[0n";
  std::thread answer([&] {
    std::this_thread::sleep_for(milliseconds(30));
    pty.Type(answers);
  });
  terminal.Delay(p.pc, 300);
  answer.join();
  const std::string after = pty.Output();
  EXPECT_NE(after.find('f'), std::string::npos) << "the owed frame did not go out in the delay";
  EXPECT_TRUE(p.pc.keyboard.Empty()) << "an answer was taken for a key";
  // A key wait writes its frame in full, without a request.
  p.pc.Char(10, 1) = 'z';
  pty.Type("q");
  terminal.WaitForKey(p.pc);
  const std::string key_frame = pty.Output();
  EXPECT_NE(key_frame.find('z'), std::string::npos);
  EXPECT_EQ(key_frame.find(LinkPacer::kStatusRequest), std::string::npos);
  terminal.Finish(p.pc, 0);
}

// Pacing starts with the terminal's first answer: one that has not answered yet is given every
// step of a fade, each with its request, so that a terminal that never answers loses none.
TEST(TerminalHostTest, BeforeTheFirstAnswerNoFadeFrameIsDropped) {
  Pty pty;
  PoweredPc p;
  TerminalHost terminal(pty.slave(), pty.slave(), ColourMode::kTrueColour);
  pty.Output();
  std::string sent;
  constexpr int kSteps = 8;
  for (int step = 0; step < kSteps; ++step) {
    p.pc.Char(1 + step, 1) = static_cast<uint8_t>('a' + step);
    terminal.Delay(p.pc, 1);
    sent += pty.Output();
  }
  EXPECT_EQ(Count(sent, LinkPacer::kStatusRequest), static_cast<std::size_t>(kSteps));
  for (int step = 0; step < kSteps; ++step) {
    EXPECT_NE(sent.find(static_cast<char>('a' + step)), std::string::npos) << "step " << step;
  }
  // The answers come at last, before the way out, which waits for them.
  std::string answers;
  for (int step = 0; step < kSteps; ++step) answers += "\x1b[0n";
  pty.Type(answers);
  terminal.Finish(p.pc, 0);
}

// A link may split an answer: its Escape must not be taken for the Escape key, nor the rest for
// typed keys.
TEST(TerminalHostTest, AnAnswerSplitByTheLinkIsNotTakenForKeys) {
  Pty pty;
  PoweredPc p;
  TerminalHost terminal(pty.slave(), pty.slave(), ColourMode::kTrueColour);
  pty.Output();
  p.pc.Char(1, 1) = 'a';
  terminal.Delay(p.pc, 1);
  ASSERT_EQ(Count(pty.Output(), LinkPacer::kStatusRequest), 1u);
  std::thread link([&] {
    pty.Type("\x1b");
    std::this_thread::sleep_for(milliseconds(200));
    pty.Type("[0nq");
  });
  std::vector<pc::Key> keys;
  while (keys.empty()) {
    terminal.WaitForKey(p.pc);
    keys = TakeKeys(p.pc);
  }
  link.join();
  EXPECT_EQ(keys, std::vector<pc::Key>{pc::CharKey('q')});
  terminal.Finish(p.pc, 0);
}

TEST(TerminalHostTest, DelaysKeepToTheClock) {
  const TimePoint t0{};
  struct Case {
    const char* what;
    std::optional<TimePoint> previous;
    TimePoint now;
    int ms;
    TimePoint deadline;
  };
  const Case cases[] = {
      {"first delay", std::nullopt, t0 + milliseconds(100), 20, t0 + milliseconds(120)},
      {"straight on", t0 + milliseconds(100), t0 + milliseconds(104), 20, t0 + milliseconds(120)},
      {"straight on, late", t0 + milliseconds(100), t0 + milliseconds(150), 20,
       t0 + milliseconds(120)},
      {"after other work", t0 + milliseconds(100), t0 + milliseconds(151), 20,
       t0 + milliseconds(171)},
      {"zero", t0 + milliseconds(100), t0 + milliseconds(101), 0, t0 + milliseconds(100)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DelayDeadline(c.previous, c.now, milliseconds(c.ms)), c.deadline) << c.what;
  }

  // 64 steps of 20 ms, each drawn in 3 ms, end 1.28 s after the start.
  std::optional<TimePoint> deadline;
  TimePoint now = t0;
  for (int step = 0; step < 64; ++step) {
    deadline = DelayDeadline(deadline, now, milliseconds(20));
    now = *deadline + milliseconds(3);
  }
  EXPECT_EQ(*deadline - t0, milliseconds(1280));
}

// The death tests below run in a child process, which makes its own terminal.
void NoCoreDumps() {
  rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
}

TEST(TerminalHostDeathTest, LostTerminalEndsTheProgram) {
  EXPECT_EXIT(
      {
        Pty pty;
        PoweredPc p;
        TerminalHost terminal(pty.slave(), pty.slave(), ColourMode::kTrueColour);
        pty.CloseMaster();
        try {
          terminal.WaitForKey(p.pc);
        } catch (const pc::Halted& halt) {
          std::exit(halt.exit_code);  // as the program's entry ends a halted run
        }
      },
      testing::ExitedWithCode(TerminalHost::kExitTerminalLost), "apply: lost the terminal");
}

TEST(TerminalHostDeathTest, SignalsGiveTheTerminalBack) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV, SIGABRT, SIGBUS, SIGFPE}) {
    Pty pty;
    const termios before = Modes(pty.slave());
    const testing_host::TempDir directory;
    EXPECT_EXIT(
        {
          NoCoreDumps();
          host::PrepareProcessForFiles();
          PoweredPc p;
          TerminalHost terminal(pty.slave(), pty.slave(), ColourMode::kLinuxConsole);
          host::PosixFiles files(directory.path());
          pc::FileServices::Handle handle = pc::FileServices::kNoHandle;
          files.Create("answers.app", handle);
          files.Write(handle, "half", 4);
          ::raise(sig);
        },
        testing::KilledBySignal(sig), "");
    ExpectSameModes(Modes(pty.slave()), before);
    const std::string out = pty.Output();
    EXPECT_NE(out.find(RestoreSequence(ColourMode::kLinuxConsole)), std::string::npos) << sig;
    // The half-written file's temporary went with the process.
    const std::vector<std::string> names = directory.Names();
    EXPECT_EQ(std::count_if(names.begin(), names.end(),
                            [](const std::string& name) { return name.ends_with(".tmp"); }),
              0)
        << "signal " << sig;
  }
}

// A terminal that answers the host's status requests: the first at once, the later ones only
// after `late`, as over a slow link, until it is told to stop and has answered all it saw.
class AnsweringTerminal {
 public:
  AnsweringTerminal(Pty& pty, milliseconds late)
      : thread_([this, &pty, late] {
          std::vector<TimePoint> due;
          std::size_t answered = 0;
          while (!stop_ || answered < due.size()) {
            const std::string out = pty.Output(5);
            for (std::size_t n = Count(out, LinkPacer::kStatusRequest); n > 0; --n) {
              due.push_back(std::chrono::steady_clock::now() +
                            (due.empty() ? milliseconds(0) : late));
            }
            if (answered < due.size() && std::chrono::steady_clock::now() >= due[answered]) {
              pty.Type("\x1b[0n");
              ++answered;
            }
          }
        }) {}
  ~AnsweringTerminal() { Stop(); }
  AnsweringTerminal(const AnsweringTerminal&) = delete;
  AnsweringTerminal& operator=(const AnsweringTerminal&) = delete;
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Two fade steps: the first frame's request is answered, the second one's is still on its way.
void FadeWithAnAnswerOnItsWay(TerminalHost& terminal, PoweredPc& p) {
  p.pc.Char(1, 1) = 'a';
  terminal.Delay(p.pc, 50);
  p.pc.Char(2, 1) = 'b';
  terminal.Delay(p.pc, 1);
}

// A shell's line editor reads its terminal a key at a time; so does the test, to see each byte
// that would reach it.
void ReadKeyByKey(int fd) {
  termios modes{};
  ::tcgetattr(fd, &modes);
  modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  ::tcsetattr(fd, TCSANOW, &modes);
}

// Bytes waiting to be read on the terminal, that a shell started next would take as typed.
int PendingInput(int fd) {
  int pending = 0;
  ::ioctl(fd, FIONREAD, &pending);
  return pending;
}

// An answer the terminal sends after the program has ended would reach the shell as typed
// input: the host waits for the answers on their way, whichever way the program ends.
TEST(TerminalHostTest, AnswersOnTheirWayAtTheEndNeverReachTheShell) {
  constexpr milliseconds kLate{400};
  {
    Pty pty;
    ReadKeyByKey(pty.slave());
    PoweredPc p;
    TerminalHost terminal(pty.slave(), pty.slave(), ColourMode::kTrueColour);
    AnsweringTerminal answering(pty, kLate);
    FadeWithAnAnswerOnItsWay(terminal, p);
    terminal.Finish(p.pc, 0);
    answering.Stop();
    EXPECT_EQ(PendingInput(pty.slave()), 0) << "after the normal end";
  }
  for (int sig : {SIGTERM, SIGHUP}) {
    Pty pty;
    ReadKeyByKey(pty.slave());
    AnsweringTerminal answering(pty, kLate);
    EXPECT_EXIT(
        {
          NoCoreDumps();
          PoweredPc p;
          TerminalHost terminal(pty.slave(), pty.slave(), ColourMode::kTrueColour);
          FadeWithAnAnswerOnItsWay(terminal, p);
          ::raise(sig);
        },
        testing::KilledBySignal(sig), "");
    answering.Stop();
    EXPECT_EQ(PendingInput(pty.slave()), 0) << "after signal " << sig;
  }
}

}  // namespace
}  // namespace host

namespace host {
namespace {

// A terminal with a palette of its own that answers the host's questions as xterm does: each
// palette entry, its cursor style (a steady block), the modes asked for that it is given a state
// of (DECRPM's Ps by mode), every status request; it knows nothing of 24-bit colour. It keeps
// everything the host sent, and stops once told and all is answered.
class PaletteTerminal {
 public:
  static std::string Reported(int n) {
    char value[32];
    std::snprintf(value, sizeof value, "rgb:%04x/%04x/%04x", 0x1111 * (n % 16), 0x0101 * n,
                  0xffff - 0x0f0f * n);
    return value;
  }

  explicit PaletteTerminal(Pty& pty, std::map<int, int> modes = {})
      : thread_([this, &pty, modes] {
          std::string seen;
          std::size_t scanned = 0;
          for (;;) {
            const std::string out = pty.Output(5);
            {
              std::lock_guard<std::mutex> lock(mutex_);
              sent_ += out;
            }
            seen += out;
            std::string answers;
            for (std::size_t at; (at = seen.find('\x1b', scanned)) != std::string::npos;) {
              const std::string_view rest = std::string_view(seen).substr(at);
              int n = -1;
              char end = 0;
              if (rest.size() < 4) break;
              if (std::sscanf(std::string(rest.substr(0, 12)).c_str(), "\x1b]4;%d;%c", &n, &end) ==
                      2 &&
                  end == '?') {
                answers += "\x1b]4;" + std::to_string(n) + ";" + Reported(n) + "\x1b\\";
              } else if (rest.starts_with("\x1bP$q q\x1b\\")) {
                answers += "\x1bP1$r2 q\x1b\\";
              } else if (std::sscanf(std::string(rest.substr(0, 12)).c_str(), "\x1b[?%d$%c", &n,
                                     &end) == 2 &&
                         end == 'p' && modes.contains(n)) {
                answers += "\x1b[?" + std::to_string(n) + ";" + std::to_string(modes.at(n)) + "$y";
              } else if (rest.starts_with(LinkPacer::kStatusRequest)) {
                answers += "\x1b[0n";
                ++answered_;
              }
              scanned = at + 1;
            }
            if (!answers.empty()) pty.Type(answers);
            if (stop_ && out.empty()) break;
          }
        }) {}
  ~PaletteTerminal() { Stop(); }
  PaletteTerminal(const PaletteTerminal&) = delete;
  PaletteTerminal& operator=(const PaletteTerminal&) = delete;
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::string Sent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> answered_{0};
  std::mutex mutex_;
  std::string sent_;
  std::thread thread_;
};

// What the palette entries and the cursor style are after everything sent: the last value each
// OSC 4 gave an entry (OSC 104 resets it to "default"), and the last DECSCUSR.
struct Left {
  std::array<std::string, 16> palette;  // empty: never set
  int cursor_style = -1;
};
Left LeftBy(const std::string& sent) {
  Left left;
  for (std::size_t at = 0; (at = sent.find('\x1b', at)) != std::string::npos; ++at) {
    const std::string_view rest = std::string_view(sent).substr(at);
    int n = -1;
    char value[40] = {};
    if (std::sscanf(std::string(rest.substr(0, 40)).c_str(), "\x1b]4;%d;%39[^\x1b]", &n, value) ==
            2 &&
        n >= 0 && n < 16 && value[0] != '?') {
      left.palette[static_cast<std::size_t>(n)] = value;
    } else if (std::sscanf(std::string(rest.substr(0, 12)).c_str(), "\x1b]104;%d", &n) == 1 &&
               n >= 0 && n < 16) {
      left.palette[static_cast<std::size_t>(n)] = "default";
    } else if (rest.size() >= 5 && rest[1] == '[' && rest[2] >= '0' && rest[2] <= '6' &&
               rest.substr(3, 2) == " q") {
      left.cursor_style = rest[2] - '0';
    }
  }
  return left;
}

// Fade steps in the palette: the title's colours rise, then the screen is drawn.
void PaletteFade(TerminalHost& terminal, PoweredPc& p) {
  for (int i = 0; i < 4; ++i) p.pc.Char(2 + i, 3) = static_cast<uint8_t>('a' + i);
  for (int level = 0; level < 3; ++level) {
    for (int e = 0; e < 64; ++e) {
      p.pc.dac[e] = pc::Rgb{uint8_t(e * level / 3), uint8_t(e * level / 3), uint8_t(63 - e)};
    }
    terminal.Delay(p.pc, 5);
  }
}

void ExpectPaletteAndCursorAsReported(const std::string& sent, const char* way) {
  // The host drew with the palette, and each entry it changed has the reported value again.
  // Past the 16 questions: the two entries on screen, loaded at each of the three steps.
  const std::size_t sets = Count(sent, "\x1b]4;") - 16;
  EXPECT_GE(sets, 6U) << way << ": no fade in the palette";
  const Left left = LeftBy(sent);
  int changed = 0;
  for (int n = 0; n < 16; ++n) {
    const std::string& value = left.palette[static_cast<std::size_t>(n)];
    if (value.empty()) continue;
    ++changed;
    EXPECT_EQ(value, PaletteTerminal::Reported(n)) << way << ": palette entry " << n;
  }
  EXPECT_GT(changed, 0) << way;
  // The PC's underline cursor in the terminal's steady style, then the reported block again.
  EXPECT_NE(sent.find("\x1b[4 q"), std::string::npos) << way;
  EXPECT_EQ(left.cursor_style, 2) << way;
  EXPECT_EQ(sent.find("\x1b[0 q"), std::string::npos) << way;
}

// The state of each of `modes` after everything sent: the last DECSET or DECRST of it.
std::map<int, bool> ModesLeftBy(const std::string& sent, std::map<int, bool> modes) {
  for (std::size_t at = 0; (at = sent.find("\x1b[?", at)) != std::string::npos; ++at) {
    int n = -1;
    char end = 0;
    if (std::sscanf(sent.substr(at, 12).c_str(), "\x1b[?%d%c", &n, &end) == 2 &&
        (end == 'h' || end == 'l') && modes.contains(n)) {
      modes[n] = end == 'h';
    }
  }
  return modes;
}

// A terminal whose cursor is hidden and whose autowrap is off before the program starts, and
// says so when asked: the way out gives it back exactly that, and leaves autowrap alone. (The
// modes are set in the write that asks for them, before the answers are known: setting one that
// is already set changes nothing.)
const std::map<int, int> kHiddenCursorNoWrap = {{1049, 2}, {2004, 2}, {7, 2}, {25, 2}};

void ExpectModesAsReported(const std::string& sent, const char* way) {
  const std::map<int, bool> before = {{1049, false}, {2004, false}, {7, false}, {25, false}};
  EXPECT_EQ(ModesLeftBy(sent, before), before) << way;
  // Asked in the write that sets the modes, before them and before the status request.
  const std::size_t entered = sent.find("\x1b[?1049h");
  ASSERT_NE(entered, std::string::npos) << way;
  EXPECT_LT(sent.find("\x1b[?7$p"), entered) << way;
  EXPECT_LT(sent.find("\x1b[?25$p"), sent.find(LinkPacer::kStatusRequest)) << way;
  EXPECT_EQ(Count(sent, "\x1b[?7h"), 0U) << way << ": autowrap turned on";
  EXPECT_EQ(Count(sent, "\x1b[?7l"), 1U) << way << ": set again after the answer";
  // The frames showed the cursor, so it is hidden again.
  EXPECT_GE(Count(sent, "\x1b[?25h"), 1U) << way;
  EXPECT_EQ(Count(sent, "\x1b[?1049l"), 1U) << way;
}

TEST(TerminalHostTest, AnAskedTerminalIsDrawnInItsPaletteAndGetsItBackOnTheNormalWayOut) {
  struct Way {
    const char* what;
    bool finish;  // else the destructor, as after an exception
  };
  for (const Way& way : {Way{"the end", true}, Way{"an exception", false}}) {
    Pty pty;
    PaletteTerminal terminal_side(pty, kHiddenCursorNoWrap);
    const TerminalTraits traits = term::SelectTerminalTraits("xterm-256color", "", "", "");
    {
      PoweredPc p;
      TerminalHost terminal(pty.slave(), pty.slave(), traits, true);
      PaletteFade(terminal, p);
      if (way.finish) terminal.Finish(p.pc, 0);
    }
    terminal_side.Stop();
    ExpectPaletteAndCursorAsReported(terminal_side.Sent(), way.what);
    ExpectModesAsReported(terminal_side.Sent(), way.what);
  }
}

TEST(TerminalHostDeathTest, AnAskedTerminalGetsItsPaletteBackOnEverySignal) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGSEGV, SIGABRT}) {
    Pty pty;
    PaletteTerminal terminal_side(pty, kHiddenCursorNoWrap);
    EXPECT_EXIT(
        {
          NoCoreDumps();
          PoweredPc p;
          TerminalHost terminal(pty.slave(), pty.slave(),
                                term::SelectTerminalTraits("xterm-256color", "", "", ""), true);
          PaletteFade(terminal, p);
          ::raise(sig);
        },
        testing::KilledBySignal(sig), "");
    terminal_side.Stop();
    ExpectPaletteAndCursorAsReported(terminal_side.Sent(), strsignal(sig));
    ExpectModesAsReported(terminal_side.Sent(), strsignal(sig));
  }
}

// Bracketed paste on before, the alternate screen not known to the terminal, autowrap on for
// good: only the alternate screen and the cursor are put back.
TEST(TerminalHostTest, ModesFoundAsTheHostWantsThemOrForGoodAreNotTouched) {
  Pty pty;
  PaletteTerminal terminal_side(pty, {{1049, 0}, {2004, 1}, {7, 3}, {25, 1}});
  {
    PoweredPc p;
    TerminalHost terminal(pty.slave(), pty.slave(),
                          term::SelectTerminalTraits("xterm-256color", "", "", ""), true);
    PaletteFade(terminal, p);
    terminal.Finish(p.pc, 0);
  }
  terminal_side.Stop();
  const std::string sent = terminal_side.Sent();
  // Autowrap cannot change; the others are as they were.
  const std::map<int, bool> before = {{1049, false}, {2004, true}, {25, true}};
  EXPECT_EQ(ModesLeftBy(sent, before), before);
  for (const char* untouched : {"\x1b[?2004l", "\x1b[?7h"}) {
    EXPECT_EQ(Count(sent, untouched), 0U) << untouched + 1;
  }
  EXPECT_EQ(Count(sent, "\x1b[?1049h"), 1U);
  EXPECT_EQ(Count(sent, "\x1b[?1049l"), 1U);
}

// A terminal that answers nothing keeps the colours its environment says, and its cursor's
// style is not touched.
TEST(TerminalHostTest, ATerminalThatAnswersNothingKeepsItsColoursAndCursor) {
  Pty pty;
  PoweredPc p;
  TerminalHost terminal(pty.slave(), pty.slave(),
                        term::SelectTerminalTraits("xterm-256color", "", "", ""), true);
  p.pc.Char(1, 1) = 'a';
  terminal.Delay(p.pc, 1);
  terminal.Finish(p.pc, 0);
  const std::string sent = pty.Output();
  EXPECT_NE(sent.find("\x1b[38;5;"), std::string::npos) << "256 colours, as the environment says";
  EXPECT_EQ(Count(sent, "\x1b]4;"), 16U) << "only the questions";
  EXPECT_EQ(LeftBy(sent).cursor_style, -1) << "no DECSCUSR";
  // Its modes get xterm's defaults back, as before they were asked for.
  EXPECT_NE(sent.find(RestoreSequence(term::ColourMode::kIndexed256)), std::string::npos);
  const std::map<int, bool> defaults = {{1049, false}, {2004, false}, {7, true}, {25, true}};
  EXPECT_EQ(ModesLeftBy(sent, defaults), defaults);
}

}  // namespace
}  // namespace host
