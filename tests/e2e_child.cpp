/*
 * Starts a child process, keeps the way it ended, and reads its output while waiting. Both waits
 * alternate the caller's pump with a Reap that does not block, so the child can neither stall on a
 * full terminal nor end unnoticed. Once an ending is stored, signals and further waits are
 * skipped, because the system may already have given that process number away.
 */
#include "e2e_child.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace e2e {

using Clock = std::chrono::steady_clock;

std::string Ending::Describe() const {
  if (exited) return "exit code " + std::to_string(code);
  return "signal " + std::to_string(signal);
}

Ending EndingOf(int status) {
  Ending e;
  // A status that is neither an exit nor a death by signal leaves the defaults: not exited, signal
  // 0.
  if (WIFEXITED(status)) {
    e.exited = true;
    e.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    e.signal = WTERMSIG(status);
  }
  return e;
}

void FailWithErrno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

void UnblockSignalsInChild() {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

ChildProcess::~ChildProcess() {
  Kill();
}

bool ChildProcess::Fork() {
  // Nothing buffered is written twice.
  std::fflush(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) FailWithErrno("fork");
  return pid_ == 0;
}

void ChildProcess::Reap(bool block) {
  if (ending_ || pid_ <= 0) return;
  int status = 0;
  pid_t r;
  // A signal caught by the test can interrupt the wait; that says nothing about the child, so it
  // is asked again.
  do {
    r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) ending_ = EndingOf(status);
}

void ChildProcess::Signal(int signal) {
  if (pid_ > 0 && !ending_) ::kill(pid_, signal);
}

void ChildProcess::Kill() {
  if (pid_ > 0 && !ending_) {
    ::kill(pid_, SIGKILL);
    Reap(true);
  }
}

bool PumpUntil(ChildProcess& child, const Pump& pump, const std::function<bool()>& condition,
               std::chrono::milliseconds patience) {
  const Clock::time_point deadline = Clock::now() + patience;
  for (;;) {
    if (condition()) return true;
    if (Clock::now() >= deadline) return false;
    const bool got = pump(20);
    child.Reap(false);
    // The child may have written just before it ended. Only when a further 100 ms bring nothing is
    // the condition tested for the last time.
    if (!got && child.ending() && !pump(100)) return condition();
  }
}

std::optional<Ending> PumpUntilEnd(ChildProcess& child, const Pump& pump,
                                   std::chrono::milliseconds patience) {
  const Clock::time_point deadline = Clock::now() + patience;
  while (!child.ending() && Clock::now() < deadline) {
    pump(20);
    child.Reap(false);
  }
  if (child.ending()) {
    while (pump(100)) {
    }
  }
  return child.ending();
}

}  // namespace e2e
