// A program a test has started in a child process, and the waits that read its output until
// something holds or the program has ended: the part the pseudo-terminal harnesses share.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

// How a child process ended.
struct Ending {
  bool exited = false;
  int code = -1;   // exit code when exited
  int signal = 0;  // terminating signal otherwise
  std::string Describe() const;
};

// The ending a wait status gives.
Ending EndingOf(int status);

constexpr std::chrono::seconds kPatience{20};

// Throws std::system_error for errno, naming what failed.
[[noreturn]] void FailWithErrno(const char* what);

// The NULL-ended pointers execve wants, into `strings`, which must outlive them.
std::vector<char*> Pointers(std::vector<std::string>& strings);

// Between fork and exec: the child starts with no signal blocked, whatever the test blocked.
// Async-signal-safe.
void UnblockSignalsInChild();

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();  // kills the program if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Forks; true in the child, which goes on to exec. Throws when there is no child.
  bool Fork();
  pid_t pid() const { return pid_; }
  const std::optional<Ending>& ending() const { return ending_; }
  // Takes the ending once it has come; with `block`, waits for it.
  void Reap(bool block);
  void Signal(int signal);  // while it runs
  void Kill();              // SIGKILL while it runs, and its ending

 private:
  pid_t pid_ = -1;
  std::optional<Ending> ending_;
};

// Reads the program's output: true when some came within `timeout_ms`.
using Pump = std::function<bool(int timeout_ms)>;

// Reads output until `condition` holds or `patience` runs out; false then. Once the program
// has ended and its output is read, nothing more can change, and the wait ends.
bool PumpUntil(ChildProcess& child, const Pump& pump, const std::function<bool()>& condition,
               std::chrono::milliseconds patience);
// Reads output until the program has ended and everything it wrote is read, or `patience` runs
// out (no ending then).
std::optional<Ending> PumpUntilEnd(ChildProcess& child, const Pump& pump,
                                   std::chrono::milliseconds patience);

}  // namespace e2e
