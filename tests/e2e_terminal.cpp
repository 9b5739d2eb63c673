/*
 * Runs a program on a pseudo-terminal and keeps its screen in libvterm, so tests can read cells,
 * colours and modes. Pump carries the program's output from the master side through Feed into the
 * emulator, whose replies to queries collect in answers_ and go back to the program as input. Send
 * and the waits all rely on Pump, so the screen changes only while a test is sending or waiting.
 * Positions count from 1 and are turned into libvterm's, which count from 0. The functions at the
 * end run a command with files and pipes in place of a terminal and capture what it writes.
 */
#include "e2e_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>
#include <vterm.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

extern char** environ;

#include "text/cp437.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const char* what) {
  FailWithErrno(what);
}

// `user` is the props_ handed over with the callbacks. Returning 1 tells libvterm that the change
// was handled.
int OnTermProp(VTermProp prop, VTermValue* value, void* user) {
  auto& props = *static_cast<TerminalProps*>(user);
  if (prop == VTERM_PROP_CURSORVISIBLE) props.cursor_visible = value->boolean != 0;
  if (prop == VTERM_PROP_ALTSCREEN) props.alternate_screen = value->boolean != 0;
  return 1;
}

// The emulator calls this while it is being fed. The bytes are just stored, because the program
// may have no room for them yet; SendAnswers delivers them.
void KeepAnswers(const char* bytes, std::size_t size, void* user) {
  static_cast<std::string*>(user)->append(bytes, size);
}

}  // namespace

// Builds the environment in three steps: the test's own without the variables that describe its
// terminal, then a fixed TERM and COLORTERM, then the overrides, which therefore win. The result
// does not depend on the terminal or multiplexer the tests are run from.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    bool replaced = false;
    for (const char* name :
         {"TERM=", "COLORTERM=", "COLUMNS=", "LINES=", "STY=", "TMUX=", "TMUX_PANE=", "WINDOW="}) {
      // The names include the equals sign, so "TERM=" does not also remove TERMINFO.
      replaced = replaced || entry.starts_with(name);
    }
    if (!replaced) env.emplace_back(entry);
  }
  env.emplace_back("TERM=xterm-256color");
  env.emplace_back("COLORTERM=truecolor");
  for (const std::string& o : overrides) {
    // An override without an equals sign removes a variable: "COLORTERM" becomes the prefix
    // "COLORTERM=", the entry is erased, and nothing is added in its place.
    const std::string name = o.substr(0, o.find('=')) + "=";
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
    if (o.find('=') != std::string::npos) env.push_back(o);
  }
  return env;
}

// Indices 0 to 15 come from a table, 16 to 231 from a cube of six levels per channel, and 232 up
// from a grey ramp. Index 34 is 18 into the cube: red 18 / 36 = 0, green 18 / 6 % 6 = 3, blue 18 %
// 6 = 0, giving (0,175,0). Index 248 is grey 8 + 10 * 16 = 168.
Rgb XtermColour(int index) {
  static constexpr std::array<Rgb, 16> kSixteen = {{
      {0, 0, 0},
      {205, 0, 0},
      {0, 205, 0},
      {205, 205, 0},
      {0, 0, 238},
      {205, 0, 205},
      {0, 205, 205},
      {229, 229, 229},
      {127, 127, 127},
      {255, 0, 0},
      {0, 255, 0},
      {255, 255, 0},
      {92, 92, 255},
      {255, 0, 255},
      {0, 255, 255},
      {255, 255, 255},
  }};
  static constexpr std::array<int, 6> kCube = {0, 95, 135, 175, 215, 255};
  if (index < 16) return kSixteen[static_cast<std::size_t>(index)];
  if (index >= 232) {
    const int grey = 8 + 10 * (index - 232);
    return {grey, grey, grey};
  }
  const int i = index - 16;
  return {kCube[static_cast<std::size_t>(i / 36)], kCube[static_cast<std::size_t>(i / 6 % 6)],
          kCube[static_cast<std::size_t>(i % 6)]};
}

std::string ToString(Rgb c) {
  return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

// The short form: the program is the whole argument list, with no overrides and a black default
// background.
Terminal::Terminal(const std::string& program, const std::string& directory, int rows, int columns,
                   ChildSetup setup)
    : Terminal(Launch{{program}, {}, rows, columns, {0, 0, 0}, setup}, directory) {}

// Prepares the emulator, then the terminal pair, then the child, so the first byte the program
// writes already has a screen to go to.
Terminal::Terminal(const Launch& launch, const std::string& directory)
    : rows_(launch.rows), columns_(launch.columns) {
  const int rows = launch.rows, columns = launch.columns;
  const ChildSetup setup = launch.setup;
  vt_ = vterm_new(rows, columns);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, KeepAnswers, &answers_);
  screen_ = vterm_obtain_screen(vt_);
  // Static because libvterm keeps the pointer to this table and does not copy it.
  static const VTermScreenCallbacks callbacks = [] {
    VTermScreenCallbacks c{};
    c.settermprop = OnTermProp;
    return c;
  }();
  vterm_screen_set_callbacks(screen_, &callbacks, &props_);
  vterm_screen_enable_altscreen(screen_, 1);
  VTermColor fg, bg;
  vterm_color_rgb(&fg, 240, 240, 240);
  vterm_color_rgb(&bg, static_cast<uint8_t>(launch.default_background.r),
                  static_cast<uint8_t>(launch.default_background.g),
                  static_cast<uint8_t>(launch.default_background.b));
  vterm_state_set_default_colors(vterm_obtain_state(vt_), &fg, &bg);
  vterm_screen_reset(screen_, 1);

  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  // The size is set at creation, so the program finds it right on its first query. The master is
  // then made non-blocking, without which a write to a program that reads nothing would hang the
  // test.
  if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) Fail("openpty");
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
  // Read before the child exists, so these are the modes the program finds and should leave
  // behind.
  initial_modes_ = Modes();

  // The strings and pointer arrays are built before the fork, which leaves the child little to do
  // before it becomes the program.
  std::vector<std::string> env = ChildEnvironment(launch.environment);
  std::vector<char*> envp = Pointers(env);
  std::vector<std::string> args = launch.argv;
  std::vector<char*> argv = Pointers(args);
  // The child leaves through _exit, so it runs none of the test's exit handlers. Code 126 means
  // that the terminal or the directory could not be set up, 127 that the program could not be
  // started. `setup` runs last, with terminal, directory and signals already in place.
  if (child_.Fork()) {
    // login_tty makes the slave the controlling terminal and standard input, output and error.
    if (::login_tty(slave_) != 0 || ::chdir(directory.c_str()) != 0) ::_exit(126);
    UnblockSignalsInChild();
    if (setup != nullptr) setup();
    ::execvpe(args[0].c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  // The slave stays open here too: its modes can be read, and output is never lost to a hang-up.
}

Terminal::~Terminal() {
  // The child is killed and reaped before the descriptors close, so it does not live to see a
  // hang-up. After HangUp the master is -1 and is not closed again.
  child_.Kill();
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
  vterm_free(vt_);
}

// Writes until all bytes are taken, however few fit at a time. Throws on a real write error, or
// when nothing has been taken for kPatience.
void Terminal::Send(std::string_view bytes) {
  Clock::time_point deadline = Clock::now() + kPatience;
  while (!bytes.empty()) {
    const ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      deadline = Clock::now() + kPatience;  // patience runs out only while nothing is taken
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) Fail("write to the terminal");
    if (Clock::now() >= deadline) {
      // Fail reports errno, so the timeout is put there to appear as the cause.
      errno = ETIMEDOUT;
      Fail("write to the terminal: the program takes no input");
    }
    // The program may be waiting for its output to be read before it reads more input.
    pollfd p{master_, POLLOUT | POLLIN, 0};
    // Reading here prevents a deadlock in which the program waits for room to write while the test
    // waits for it to read. The screen can therefore change during Send.
    if (::poll(&p, 1, 100) > 0 && (p.revents & POLLIN)) Pump(0);
  }
}

void Terminal::Resize(int rows, int columns) {
  rows_ = rows;
  columns_ = columns;
  // The emulator changes first. Setting the window size makes the kernel send SIGWINCH, and the
  // redraw that follows has to meet a screen of the new size.
  vterm_set_size(vt_, rows, columns);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  if (::ioctl(master_, TIOCSWINSZ, &size) != 0) Fail("resize");
}

// Whatever the terminal does not take stays in answers_ in order, so a reply cut short is
// continued where it stopped.
void Terminal::SendAnswers() {
  while (!answers_.empty() && master_ >= 0) {
    const ssize_t n = ::write(master_, answers_.data(), answers_.size());
    if (n > 0) {
      answers_.erase(0, static_cast<std::size_t>(n));
    } else if (!(n < 0 && errno == EINTR)) {
      return;  // no room now: the next read tries again
    }
  }
}

void Terminal::StopOutput() {
  // Acts on the terminal as Ctrl-S would: the program's output is held back until ResumeOutput,
  // and its writes can block.
  if (::tcflow(slave_, TCOOFF) != 0) Fail("tcflow");
}

void Terminal::ResumeOutput() {
  if (::tcflow(slave_, TCOON) != 0) Fail("tcflow");
}

void Terminal::HangUp() {
  if (master_ >= 0) ::close(master_);
  // The -1 keeps later waits working: poll passes over a negative descriptor, so Pump just lets
  // its timeout go by and returns false while the child's end is awaited.
  master_ = -1;
}

void Terminal::Feed(const char* data, std::size_t size) {
  // libvterm garbles a UTF-8 sequence split between two writes, so pieces end only between
  // characters and an incomplete last character waits for the rest.
  unfed_.append(data, size);
  // Bytes of the form 10xxxxxx, which continue a UTF-8 character and never begin one.
  const auto continuation = [&](std::size_t i) {
    return (static_cast<unsigned char>(unfed_[i]) & 0xC0) == 0x80;
  };
  std::size_t end = unfed_.size();
  // Steps back over at most three continuation bytes to the byte that begins the last character.
  // With "a" E2 96 received, lead stops at 2 and the byte before it, E2, promises three bytes
  // where two are present; end becomes 1, so "a" is fed and E2 96 wait for the next read.
  std::size_t lead = end;
  while (lead > 0 && end - lead < 3 && continuation(lead - 1)) --lead;
  if (lead > 0) {
    const auto c = static_cast<unsigned char>(unfed_[lead - 1]);
    const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (end - (lead - 1) < length) end = lead - 1;
  }
  std::size_t at = 0;
  while (at < end) {
    // A piece is feed_piece_ bytes, lengthened when that would cut a character in two.
    std::size_t cut = std::min(end, at + feed_piece_);
    while (cut < end && continuation(cut)) ++cut;
    vterm_input_write(vt_, unfed_.data() + at, cut - at);
    at = cut;
    // Replies go out after each piece, and the observer then sees the screen as it stands between
    // pieces, not just after the whole read.
    SendAnswers();
    if (observer_) observer_();
  }
  unfed_.erase(0, end);
}

// A rate of 0 means no limit. Credit starts at nothing and time counts from this call, so the
// moments before it earn no bytes.
void Terminal::set_read_rate(std::size_t bytes_per_second) {
  read_rate_ = bytes_per_second;
  rate_time_ = Clock::now();
  rate_credit_ = 0;
}

// Does one read at most and returns true when it brought output. False covers silence, a closed
// terminal and a limited link with no credit yet.
bool Terminal::Pump(int timeout_ms) {
  SendAnswers();
  std::size_t room = 16384;
  if (read_rate_ > 0) {
    // What the link carries meanwhile, held up to a fiftieth of a second's worth: a link that
    // had nothing to carry for a while does not deliver faster afterwards.
    const Clock::time_point now = Clock::now();
    // At 1000 bytes a second the cap is 21, so no read takes more than that. The added 1 matters
    // on slow links: at 10 a second a fiftieth is 0.2 bytes, which alone would never reach a whole
    // byte and nothing would be read.
    const double cap = static_cast<double>(read_rate_) / 50 + 1;
    rate_credit_ =
        std::min(cap, rate_credit_ + std::chrono::duration<double>(now - rate_time_).count() *
                                         static_cast<double>(read_rate_));
    rate_time_ = now;
    room = static_cast<std::size_t>(rate_credit_);
    // Sleeps two milliseconds at most, to come back soon after credit has grown.
    if (room == 0) {
      ::poll(nullptr, 0, std::min(timeout_ms, 2));
      return false;
    }
  }
  pollfd p{master_, POLLIN, 0};
  const int ready = ::poll(&p, 1, timeout_ms);
  // Output still waiting after a hang-up is reported with POLLIN and is read; a hang-up alone is
  // not output.
  if (ready <= 0 || !(p.revents & POLLIN)) return false;
  char buffer[16384];
  const ssize_t n = ::read(master_, buffer, std::min(room, sizeof buffer));
  if (n <= 0) return false;
  if (read_rate_ > 0) rate_credit_ -= static_cast<double>(n);
  // The raw bytes are kept as well as the screen, for checks on what was sent and not just on how
  // it looks.
  output_.append(buffer, static_cast<std::size_t>(n));
  Feed(buffer, static_cast<std::size_t>(n));
  return true;
}

bool Terminal::WaitUntil(const std::function<bool()>& condition,
                         std::chrono::milliseconds patience) {
  return PumpUntil(
      child_, [this](int timeout_ms) { return Pump(timeout_ms); }, condition, patience);
}

std::optional<Ending> Terminal::WaitForEnd(std::chrono::milliseconds patience) {
  return PumpUntilEnd(
      child_, [this](int timeout_ms) { return Pump(timeout_ms); }, patience);
}

std::string Terminal::Text(int row, int column, int length) const {
  std::string text;
  for (int c = column; c < column + length; ++c) {
    VTermScreenCell cell{};
    // Empty cells and cells outside the screen read as spaces. Of a cell with combining marks only
    // the first code point is taken.
    if (!vterm_screen_get_cell(screen_, VTermPos{row - 1, c - 1}, &cell) || cell.chars[0] == 0) {
      text += ' ';
    } else {
      text::AppendUtf8(text, static_cast<char32_t>(cell.chars[0]));
    }
  }
  return text;
}

std::string Terminal::Row(int row) const {
  return Text(row, 1, columns_);
}

Rgb Terminal::CellColour(int row, int column, bool foreground) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
  // A reversed cell has its colours exchanged on screen, so asking for its foreground picks the
  // stored background and the other way round.
  VTermColor c = foreground != static_cast<bool>(cell.attrs.reverse) ? cell.fg : cell.bg;
  // The 256 colours as xterm shows them: libvterm's own cube and grey ramp differ from xterm's.
  if (VTERM_COLOR_IS_INDEXED(&c) && !VTERM_COLOR_IS_DEFAULT_FG(&c) &&
      !VTERM_COLOR_IS_DEFAULT_BG(&c) && c.indexed.idx >= 16) {
    return XtermColour(c.indexed.idx);
  }
  vterm_screen_convert_color_to_rgb(screen_, &c);
  return {c.rgb.red, c.rgb.green, c.rgb.blue};
}

Rgb Terminal::Foreground(int row, int column) const {
  return CellColour(row, column, true);
}

Rgb Terminal::Background(int row, int column) const {
  return CellColour(row, column, false);
}

std::string Terminal::Dump() const {
  std::string dump = "screen (" + std::string(props_.alternate_screen ? "alternate" : "normal") +
                     ", " + std::to_string(output_.size()) + " bytes received):\n";
  for (int row = 1; row <= rows_; ++row) {
    char number[16];
    std::snprintf(number, sizeof number, "%2d|", row);
    dump += number + Row(row) + "|\n";
  }
  return dump;
}

termios Terminal::Modes() const {
  termios t{};
  // Asks the slave, which the test holds open, so the modes can still be read after the program
  // has ended.
  if (::tcgetattr(slave_, &t) != 0) Fail("tcgetattr");
  return t;
}

namespace {

// Runs a command without a terminal, as RunWithoutTerminal and RunCommand describe.
Captured Run(const std::vector<std::string>& command, const std::string& input_path,
             const std::string& output_path, const std::vector<std::string>& environment,
             bool search_path) {
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) Fail("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child carries these actions out in the order they are added: input, output and errors are
  // put in place first, and the pipes' original descriptors are closed after that.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input_path.c_str(), O_RDONLY, 0);
  // With an output path the command writes to that file, which must exist because it is opened
  // without creating it. The output pipe then has no writer and ends at once, leaving captured.out
  // empty.
  if (output_path.empty()) {
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_path.c_str(), O_WRONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  for (int fd : {out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&actions, fd);
  std::vector<std::string> env = ChildEnvironment(environment);
  std::vector<char*> envp = Pointers(env);
  std::vector<std::string> args = command;
  std::vector<char*> argv = Pointers(args);
  pid_t pid = -1;
  // posix_spawn starts no session, so the child has no controlling terminal to fall back on.
  const int spawned =
      search_path
          ? ::posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data())
          : ::posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  if (spawned != 0) {
    // posix_spawn returns its error number and need not set errno, which Fail reads.
    errno = spawned;
    Fail("posix_spawn");
  }
  Captured captured;
  std::array<pollfd, 2> fds = {{{out[0], POLLIN, 0}, {err[0], POLLIN, 0}}};
  std::string* sinks[2] = {&captured.out, &captured.err};
  // Counts the pipes not yet at their end. Both are read together, since a command blocked on a
  // full error pipe would never finish its output.
  int open = 2;
  while (open > 0) {
    // Twenty seconds without a byte or an end on either pipe leave the loop with `open` above 0,
    // which marks the command as hung for the kill below.
    if (::poll(fds.data(), fds.size(), 20000) <= 0) break;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // A pipe whose writers are gone may report POLLHUP without POLLIN; it is read all the same,
      // because the read of 0 bytes is what closes it.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so the finished pipe stays in the array without waking
        // the loop.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (const pollfd& p : fds) {
    if (p.fd >= 0) ::close(p.fd);
  }
  int status = 0;
  if (open > 0) ::kill(pid, SIGKILL);  // it hung: end it rather than wait forever
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  captured.ending = EndingOf(status);
  return captured;
}

}  // namespace

Captured RunWithoutTerminal(const std::string& program, const std::string& input_path,
                            const std::vector<std::string>& arguments,
                            const std::string& output_path) {
  std::vector<std::string> command = {program};
  command.insert(command.end(), arguments.begin(), arguments.end());
  // The program is started by the path given, with no search through PATH; RunCommand does search
  // and always captures the output.
  return Run(command, input_path, output_path, {}, false);
}

Captured RunCommand(const std::vector<std::string>& command, const std::string& input_path,
                    const std::vector<std::string>& environment) {
  return Run(command, input_path, {}, environment, true);
}

bool SameModes(const termios& a, const termios& b) {
  // Compared field by field, because padding in the structure may differ between equal modes.
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

std::string DescribeModes(const termios& t) {
  char text[128];
  // Flags are in octal. Of the control characters only VMIN and VTIME are printed, and no speeds,
  // so two descriptions can be the same where SameModes finds a difference.
  std::snprintf(text, sizeof text, "iflag=%#o oflag=%#o cflag=%#o lflag=%#o vmin=%d vtime=%d",
                static_cast<unsigned>(t.c_iflag), static_cast<unsigned>(t.c_oflag),
                static_cast<unsigned>(t.c_cflag), static_cast<unsigned>(t.c_lflag), t.c_cc[VMIN],
                t.c_cc[VTIME]);
  return text;
}

}  // namespace e2e
