#include "host/terminal_host.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "host/cp437.h"
#include "pc/posix_files.h"

namespace host {

namespace {

// What the signal handlers need, set up before they are installed. Handlers only read it,
// besides the flags, which are lock-free atomics and so safe to touch from a handler.
struct SignalShared {
  std::atomic<bool> active{false};  // the terminal is ours and needs giving back
  int in_fd = -1, out_fd = -1;
  termios saved{};
  std::array<char, 128> restore{};
  std::size_t restore_size = 0;
  int wake_read = -1, wake_write = -1;  // self-pipe that wakes the poll loop
  std::atomic<bool> resized{false}, continued{false};
};
static_assert(std::atomic<bool>::is_always_lock_free);

SignalShared g_shared;

// Signals whose default action ends the process: each gives the terminal back first.
constexpr std::array<int, 17> kEndingSignals = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,  SIGFPE, SIGSEGV,
    SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGSYS,
};

struct Installed {
  int signal = 0;
  struct sigaction previous {};
};
std::array<Installed, kEndingSignals.size() + 3> g_installed{};
std::size_t g_installed_count = 0;

// write() until done or failed for good; safe in a signal handler.
bool WriteFully(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 1000);
    } else {
      return false;
    }
  }
  return true;
}

int SetModes(int fd, const termios& modes) {
  int r;
  do {
    r = ::tcsetattr(fd, TCSADRAIN, &modes);
  } while (r != 0 && errno == EINTR);
  return r;
}

void Wake() {
  const int saved_errno = errno;
  const char byte = 0;
  [[maybe_unused]] const ssize_t n = ::write(g_shared.wake_write, &byte, 1);
  errno = saved_errno;
}

// Gives the terminal back from a signal handler: only async-signal-safe calls.
void RestoreFromSignal() {
  if (!g_shared.active.load()) return;
  WriteFully(g_shared.out_fd, g_shared.restore.data(), g_shared.restore_size);
  ::tcsetattr(g_shared.in_fd, TCSANOW, &g_shared.saved);
}

void SetDefaultAndRaise(int sig) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(sig, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
}

void OnEndingSignal(int sig) {
  RestoreFromSignal();
  g_shared.active.store(false);
  pc::RemovePendingTemporaryFile();
  SetDefaultAndRaise(sig);
  _exit(128 + sig);  // only if the default action somehow did not end the process
}

void OnStopSignal(int sig);

struct sigaction StopAction() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a frame being written when the stop came must not go on to the normal screen.
  return action;
}

// Ctrl+Z reaches the program as a character, so a stop comes from outside: give the terminal
// back, stop for real, and on waking have the main loop take the terminal again.
void OnStopSignal(int sig) {
  const int saved_errno = errno;
  RestoreFromSignal();
  SetDefaultAndRaise(sig);  // stops here until SIGCONT
  const struct sigaction action = StopAction();
  ::sigaction(sig, &action, nullptr);
  g_shared.continued.store(true);
  Wake();
  errno = saved_errno;
}

void OnContinueSignal(int) {
  g_shared.continued.store(true);
  Wake();
}

void OnResizeSignal(int) {
  g_shared.resized.store(true);
  Wake();
}

void Install(int sig, const struct sigaction& action, bool keep_ignored) {
  struct sigaction previous {};
  if (::sigaction(sig, nullptr, &previous) != 0) return;
  // A signal ignored by whoever started us (nohup, a shell without job control) stays ignored.
  if (keep_ignored && !(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) return;
  if (::sigaction(sig, &action, nullptr) != 0) return;
  g_installed[g_installed_count++] = Installed{sig, previous};
}

void InstallHandlers() {
  struct sigaction ending {};
  ending.sa_handler = OnEndingSignal;
  sigfillset(&ending.sa_mask);  // nothing else runs while the terminal is given back
  for (int sig : kEndingSignals) Install(sig, ending, true);

  Install(SIGTSTP, StopAction(), true);

  struct sigaction wake {};
  sigemptyset(&wake.sa_mask);
  wake.sa_handler = OnContinueSignal;
  Install(SIGCONT, wake, false);
  wake.sa_flags = SA_RESTART;
  wake.sa_handler = OnResizeSignal;
  Install(SIGWINCH, wake, false);
}

void UninstallHandlers() {
  while (g_installed_count > 0) {
    const Installed& entry = g_installed[--g_installed_count];
    ::sigaction(entry.signal, &entry.previous, nullptr);
  }
}

// A program that calls exit() on its own still leaves the terminal usable.
void RestoreAtExit() {
  RestoreFromSignal();
  g_shared.active.store(false);
}

void CloseWakePipe() {
  if (g_shared.wake_read >= 0) ::close(g_shared.wake_read);
  if (g_shared.wake_write >= 0) ::close(g_shared.wake_write);
  g_shared.wake_read = g_shared.wake_write = -1;
}

}  // namespace

std::string RestoreSequence(ColourMode mode) {
  std::string s = "\x1b[0m";
  if (mode == ColourMode::kLinuxConsole) {
    // The console has no alternate screen to leave, so the program's screen is cleared instead.
    s += "\x1b]R\x1b[2J\x1b[H";
  } else {
    s += "\x1b[0 q";
  }
  s += "\x1b[?2004l\x1b[?7h\x1b[?25h\x1b[?1049l";
  return s;
}

TerminalHost::TerminalHost(int input_fd, int output_fd, ColourMode mode)
    : in_fd_(input_fd), out_fd_(output_fd), mode_(mode), renderer_(mode) {
  if (g_shared.active.load()) throw std::logic_error("the terminal already has a host");
  termios saved{};
  if (::tcgetattr(in_fd_, &saved) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot read the terminal modes");
  }
  int wake[2];
  if (::pipe(wake) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot make a pipe");
  for (int fd : wake) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }

  g_shared.in_fd = in_fd_;
  g_shared.out_fd = out_fd_;
  g_shared.saved = saved;
  g_shared.wake_read = wake[0];
  g_shared.wake_write = wake[1];
  // CAN first: a signal may cut a frame off inside an escape sequence, and CAN ends it.
  const std::string restore = "\x18" + RestoreSequence(mode_);
  std::memcpy(g_shared.restore.data(), restore.data(), restore.size());
  g_shared.restore_size = restore.size();
  g_shared.resized.store(false);
  g_shared.continued.store(false);
  g_shared.active.store(true);
  active_ = true;
  static const bool at_exit_registered = std::atexit(RestoreAtExit) == 0;
  (void)at_exit_registered;
  InstallHandlers();

  EnterRawMode();
  Write(kEnterSequence);
  QuerySize();
}

TerminalHost::~TerminalHost() {
  Restore();
}

ColourMode TerminalHost::ColourModeFromEnvironment() {
  const char* term = std::getenv("TERM");
  const char* colorterm = std::getenv("COLORTERM");
  return SelectColourMode(term ? term : "", colorterm ? colorterm : "");
}

void TerminalHost::EnterRawMode() {
  termios raw = g_shared.saved;
  // Every key as it is pressed, unechoed and untranslated: Ctrl+C, Ctrl+Z, Ctrl+S and Ctrl+Q
  // become characters, and CR stays CR. Output processing stays as it was.
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  SetModes(in_fd_, raw);
}

void TerminalHost::QuerySize() {
  winsize size{};
  if ((::ioctl(out_fd_, TIOCGWINSZ, &size) == 0 || ::ioctl(in_fd_, TIOCGWINSZ, &size) == 0) &&
      size.ws_col > 0 && size.ws_row > 0) {
    renderer_.Resize(size.ws_col, size.ws_row);
  }
  // A terminal that reports no size (0x0) is taken to be large enough.
}

void TerminalHost::Show(const pc::Pc& pc) {
  if (g_shared.continued.exchange(false)) {
    EnterRawMode();
    Write(kEnterSequence);
    renderer_.Invalidate();
    last_deadline_.reset();
    g_shared.resized.store(true);
  }
  if (g_shared.resized.exchange(false)) QuerySize();
  const std::string_view frame = renderer_.Frame(pc);
  if (!frame.empty()) Write(frame);
}

void TerminalHost::TransferKeys(pc::Pc& pc) {
  if (decoder_.TakeBreak()) pc.break_pending = true;
  // Keys beyond what the queue holds wait in the decoder until the program takes some.
  while (decoder_.HasKey() && !pc.keyboard.Full()) pc.keyboard.Push(decoder_.PopKey());
}

void TerminalHost::WaitForInput(pc::Pc& pc, std::optional<Clock::time_point> deadline) {
  std::optional<Clock::time_point> limit = deadline;
  if (decoder_.Pending()) {
    const Clock::time_point flush_at = last_input_ + KeyDecoder::kEscapeTimeout;
    if (!limit || flush_at < *limit) limit = flush_at;
  }
  int timeout_ms = -1;
  if (limit) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*limit - Clock::now());
    timeout_ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
  }
  if (g_shared.resized.load() || g_shared.continued.load()) timeout_ms = 0;

  std::array<pollfd, 2> fds = {{{in_fd_, POLLIN, 0}, {g_shared.wake_read, POLLIN, 0}}};
  const int ready = ::poll(fds.data(), fds.size(), timeout_ms);
  if (ready < 0 && errno != EINTR && errno != EAGAIN) TerminalLost("poll", errno);
  if (ready > 0 && (fds[1].revents & POLLIN)) {
    char drain[64];
    while (::read(g_shared.wake_read, drain, sizeof drain) > 0) {
    }
  }
  if (ready > 0 && (fds[0].revents & POLLNVAL)) TerminalLost("poll", EBADF);
  if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
    char buffer[4096];
    const ssize_t n = ::read(in_fd_, buffer, sizeof buffer);
    if (n > 0) {
      decoder_.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
      last_input_ = Clock::now();
    } else if (n == 0) {
      TerminalLost("read", 0);
    } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      TerminalLost("read", errno);
    }
  }
  if (decoder_.Pending() && Clock::now() - last_input_ >= KeyDecoder::kEscapeTimeout) {
    decoder_.Flush();
  }
  TransferKeys(pc);
}

void TerminalHost::WaitForKey(pc::Pc& pc) {
  last_deadline_.reset();
  for (;;) {
    TransferKeys(pc);
    Show(pc);
    if (pc.break_pending) return;
    // While the notice asks for a larger terminal the program stays paused here.
    if (!renderer_.TooSmall() && !pc.keyboard.Empty()) return;
    WaitForInput(pc, std::nullopt);
  }
}

std::chrono::steady_clock::time_point DelayDeadline(
    std::optional<std::chrono::steady_clock::time_point> previous_deadline,
    std::chrono::steady_clock::time_point now, std::chrono::milliseconds ms) {
  if (previous_deadline && now >= *previous_deadline &&
      now - *previous_deadline <= TerminalHost::kCatchUpLimit) {
    return *previous_deadline + ms;
  }
  return now + ms;
}

void TerminalHost::Delay(pc::Pc& pc, uint16_t ms) {
  Clock::time_point deadline =
      DelayDeadline(last_deadline_, Clock::now(), std::chrono::milliseconds(ms));
  for (;;) {
    TransferKeys(pc);
    Show(pc);
    if (pc.break_pending) {
      last_deadline_.reset();
      return;
    }
    if (renderer_.TooSmall()) {
      // The pause does not count: the delay goes on with the time it had left.
      const Clock::time_point paused = Clock::now();
      WaitForInput(pc, std::nullopt);
      deadline += Clock::now() - paused;
      continue;
    }
    if (Clock::now() >= deadline) break;
    WaitForInput(pc, deadline);
  }
  last_deadline_ = deadline;
}

void TerminalHost::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    // After a stop the terminal shows the normal screen; the rest of this frame would land
    // there. The redraw that follows the stop sends everything again anyway.
    if (g_shared.continued.load()) return;
    const ssize_t n = ::write(out_fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{out_fd_, POLLOUT, 0};
      ::poll(&p, 1, 1000);
    } else if (!(n < 0 && errno == EINTR)) {
      TerminalLost("write", n < 0 ? errno : EIO);
    }
  }
}

void TerminalHost::Restore() {
  if (!active_) return;
  active_ = false;
  const std::string restore = RestoreSequence(mode_);
  WriteFully(out_fd_, restore.data(), restore.size());
  SetModes(in_fd_, g_shared.saved);
  g_shared.active.store(false);
  UninstallHandlers();
  CloseWakePipe();
}

void TerminalHost::TerminalLost(const char* what, int error) {
  Restore();
  pc::RemovePendingTemporaryFile();
  std::fprintf(stderr, "apply: lost the terminal (%s: %s)\n", what,
               error == 0 ? "end of input" : std::strerror(error));
  std::exit(kExitTerminalLost);
}

void TerminalHost::Finish(const pc::Pc& pc, int exit_code) {
  if (!active_) return;
  Restore();
  std::string text = Cp437TextToUtf8(exit_code == 0 ? pc.closing_text : pc.exit_message);
  // The shell's prompt belongs on a line of its own.
  if (!text.empty() && text.back() != '\n') text += "\r\n";
  WriteFully(out_fd_, text.data(), text.size());
}

}  // namespace host
