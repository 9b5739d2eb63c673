#include "door/call_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <system_error>

namespace door {

namespace {

constexpr std::array<int, 4> kEnding = {SIGHUP, SIGTERM, SIGINT, SIGQUIT};

std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);
int g_wake_read = -1, g_wake_write = -1;
std::array<struct sigaction, kEnding.size()> g_previous{};

void OnEnding(int signal) {
  const int saved_errno = errno;
  g_signal.store(signal);
  const char byte = 0;
  [[maybe_unused]] const ssize_t n = ::write(g_wake_write, &byte, 1);
  errno = saved_errno;
}

}  // namespace

void ArmCallSignals() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot make the wake pipe");
  }
  g_wake_read = fds[0];
  g_wake_write = fds[1];
  g_signal.store(0);
  struct sigaction action {};
  action.sa_handler = OnEnding;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait cut short by the signal comes back at once.
  for (std::size_t i = 0; i < kEnding.size(); ++i) {
    ::sigaction(kEnding[i], &action, &g_previous[i]);
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

void DisarmCallSignals() {
  if (g_wake_read < 0) return;
  for (std::size_t i = 0; i < kEnding.size(); ++i) ::sigaction(kEnding[i], &g_previous[i], nullptr);
  // SIGPIPE stays ignored: the call's connection may be gone, and the process, which ends after
  // the call, is to report that rather than die of it.
  ::close(g_wake_read);
  ::close(g_wake_write);
  g_wake_read = g_wake_write = -1;
}

int CallWakeDescriptor() {
  return g_wake_read;
}

void DrainCallWake() {
  char buffer[64];
  while (::read(g_wake_read, buffer, sizeof buffer) > 0) {
  }
}

int EndingSignal() {
  return g_signal.load();
}

}  // namespace door
