#include "host/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <system_error>

#include "host/raw_tty.h"
#include "term/status_answer.h"

namespace host {

namespace {

// What the signal handlers need, set up before they are installed. Handlers only read it,
// besides the flags, which are lock-free atomics and so safe to touch from a handler.
struct SignalShared {
  std::atomic<bool> active{false};  // the terminal is ours and needs giving back
  int in_fd = -1, out_fd = -1;
  termios saved{};
  // Two copies of what gives the terminal back: a new one is written into the copy not in use,
  // then made the one in use, so that a handler always finds a whole one.
  std::array<std::array<char, kMaxRestore>, 2> restore{};
  std::array<std::size_t, 2> restore_size{};
  std::atomic<int> restore_in_use{0};
  int wake_read = -1, wake_write = -1;  // self-pipe that wakes the poll loop
  std::atomic<bool> resized{false}, continued{false};
  std::atomic<CleanupHook> cleanup{nullptr};
  std::atomic<int> answers_due{0};
};
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<CleanupHook>::is_always_lock_free);

SignalShared g_shared;

// Signals whose default action ends the process: each gives the terminal back first. Not
// SIGXFSZ: the file services ignore it, so that a write past the file-size limit fails with an
// error that the program reports.
constexpr std::array<int, 16> kEndingSignals = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,  SIGFPE,
    SIGSEGV, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2, SIGXCPU, SIGSYS,
};

struct Installed {
  int signal = 0;
  struct sigaction previous {};
};
std::array<Installed, kEndingSignals.size() + 3> g_installed{};
std::size_t g_installed_count = 0;

void Wake() {
  const int saved_errno = errno;
  const char byte = 0;
  [[maybe_unused]] const ssize_t n = ::write(g_shared.wake_write, &byte, 1);
  errno = saved_errno;
}

// Waits up to a second, still in raw mode so that nothing is echoed, for the answers to status
// requests on their way, then discards them with whatever else came, so that the
// shell does not get them as typed input. Only async-signal-safe calls.
void DiscardAnswersFromSignal() {
  int due = g_shared.answers_due.load();
  if (due <= 0) return;
  constexpr long kWaitMs = 1000;
  timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  term::StatusAnswerScanner answers;
  while (due > 0) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const long elapsed =
        (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (elapsed >= kWaitMs) break;
    pollfd p{g_shared.in_fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(kWaitMs - elapsed));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || !(p.revents & POLLIN)) break;
    std::array<char, 256> bytes{};
    const ssize_t n = ::read(g_shared.in_fd, bytes.data(), bytes.size());
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      const auto b = static_cast<uint8_t>(bytes[static_cast<std::size_t>(i)]);
      if (answers.Feed(b) == term::StatusAnswerScanner::Step::kAnswer) --due;
    }
  }
  ::tcflush(g_shared.in_fd, TCIFLUSH);
  g_shared.answers_due.store(0);
}

// Gives the terminal back from a signal handler: only async-signal-safe calls.
void RestoreFromSignal() {
  if (!g_shared.active.load()) return;
  const auto in_use = static_cast<std::size_t>(g_shared.restore_in_use.load());
  WriteWithin(g_shared.out_fd, g_shared.restore[in_use].data(), g_shared.restore_size[in_use],
              kExitStallMs);
  DiscardAnswersFromSignal();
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
  RunCleanupHook();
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

void SetAnswersDue(int count) {
  g_shared.answers_due.store(count);
}

void SetCleanupHook(CleanupHook hook) {
  g_shared.cleanup.store(hook);
}

void RunCleanupHook() {
  if (const CleanupHook hook = g_shared.cleanup.load()) hook();
}

void ArmTerminalSignals(int in_fd, int out_fd, const termios& saved, std::string_view restore) {
  if (g_shared.active.load()) throw std::logic_error("the terminal already has a host");
  if (restore.size() > kMaxRestore) throw std::logic_error("the restore sequence is too long");
  int wake[2];
  if (::pipe(wake) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot make a pipe");
  for (int fd : wake) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  g_shared.in_fd = in_fd;
  g_shared.out_fd = out_fd;
  g_shared.saved = saved;
  g_shared.wake_read = wake[0];
  g_shared.wake_write = wake[1];
  std::memcpy(g_shared.restore[0].data(), restore.data(), restore.size());
  g_shared.restore_size[0] = restore.size();
  g_shared.restore_in_use.store(0);
  g_shared.resized.store(false);
  g_shared.answers_due.store(0);
  g_shared.continued.store(false);
  g_shared.active.store(true);
  static const bool kAtExitRegistered = std::atexit(RestoreAtExit) == 0;
  (void)kAtExitRegistered;
  InstallHandlers();
}

void UpdateTerminalRestore(std::string_view restore) {
  if (restore.size() > kMaxRestore) throw std::logic_error("the restore sequence is too long");
  const int spare = 1 - g_shared.restore_in_use.load();
  const auto at = static_cast<std::size_t>(spare);
  std::memcpy(g_shared.restore[at].data(), restore.data(), restore.size());
  g_shared.restore_size[at] = restore.size();
  g_shared.restore_in_use.store(spare);
}

void DisarmTerminalSignals() {
  g_shared.active.store(false);
  UninstallHandlers();
  CloseWakePipe();
}

bool ResizePending() {
  return g_shared.resized.load();
}
bool TakeResize() {
  return g_shared.resized.exchange(false);
}
void RequestResize() {
  g_shared.resized.store(true);
}
bool ContinuePending() {
  return g_shared.continued.load();
}
bool TakeContinue() {
  return g_shared.continued.exchange(false);
}

int WakeDescriptor() {
  return g_shared.wake_read;
}

void DrainWake() {
  char drain[64];
  while (::read(g_shared.wake_read, drain, sizeof drain) > 0) {
  }
}

}  // namespace host
