// A program run in a pseudo-terminal whose output a real terminal emulator (libvterm) shows, for
// end-to-end tests: keys go in as a terminal sends them, the screen is read back cell by cell.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;

#include "scripted/temp_dir.h"

namespace e2e {

struct Rgb {
  int r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
  friend auto operator<=>(const Rgb&, const Rgb&) = default;
};
std::string ToString(Rgb c);
inline void PrintTo(const Rgb& c, std::ostream* os) {
  *os << ToString(c);
}

using ScratchDir = testing_host::TempDir;

// How a child process ended.
struct Ending {
  bool exited = false;
  int code = -1;   // exit code when exited
  int signal = 0;  // terminating signal otherwise
  std::string Describe() const;
};

constexpr std::chrono::seconds kPatience{20};

// What the emulator was told through its mode settings.
struct TerminalProps {
  bool cursor_visible = true;
  bool alternate_screen = false;
};

// Runs in the child between fork and exec, for limits or signal dispositions the program is to
// start with. Pre: async-signal-safe.
using ChildSetup = void (*)();

class Terminal {
 public:
  // Starts `program` in `directory` on a new pseudo-terminal of the given size, with TERM and
  // COLORTERM set for a true-colour xterm.
  Terminal(const std::string& program, const std::string& directory, int rows = 25,
           int columns = 80, ChildSetup setup = nullptr);
  ~Terminal();  // kills the program if it still runs
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Types the bytes, reading the program's output meanwhile as a terminal does, so that neither
  // side waits for the other however much is sent.
  void Send(std::string_view bytes);

  // The terminal goes away: the master side is closed, which hangs the program's terminal up.
  // Only WaitForEnd makes sense afterwards.
  void HangUp();

  // Reads output until `condition` holds or `patience` runs out; false then.
  bool WaitUntil(const std::function<bool()>& condition,
                 std::chrono::milliseconds patience = kPatience);
  // Reads output until the program has ended and everything it wrote is shown.
  std::optional<Ending> WaitForEnd(std::chrono::milliseconds patience = kPatience);

  // Called after every small piece of output fed to the emulator, so that short-lived states
  // are seen however the output arrives.
  void set_observer(std::function<void()> observer) { observer_ = std::move(observer); }

  // The screen, 1-based. Text is UTF-8; an empty cell reads as a space.
  std::string Text(int row, int column, int length) const;
  std::string Row(int row) const;
  Rgb Foreground(int row, int column) const;
  Rgb Background(int row, int column) const;
  std::string Dump() const;  // every row, for failure messages

  // What the emulator's state says, from the program's own sequences.
  bool cursor_visible() const { return props_.cursor_visible; }
  bool alternate_screen() const { return props_.alternate_screen; }

  const std::string& output() const { return output_; }  // every byte the program wrote
  termios Modes() const;  // the terminal modes of the pseudo-terminal, as the program sees them
  const termios& initial_modes() const { return initial_modes_; }  // before the program started
  pid_t pid() const { return pid_; }
  int rows() const { return rows_; }
  int columns() const { return columns_; }

 private:
  // The colour a cell shows for its glyph (foreground) or around it, reverse video included.
  Rgb CellColour(int row, int column, bool foreground) const;
  bool Pump(int timeout_ms);  // false when nothing came
  void Feed(const char* data, std::size_t size);
  void Reap(bool block);

  int rows_, columns_;
  int master_ = -1, slave_ = -1;
  pid_t pid_ = -1;
  std::optional<Ending> ending_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  std::string output_;
  std::string unfed_;  // the start of a character whose other bytes have not come yet
  std::function<void()> observer_;
  termios initial_modes_{};
  TerminalProps props_;
};

// Runs `program` with `arguments` and without a terminal: standard input from `input_path`,
// standard output and error captured through pipes, or standard output to `output_path` when
// one is given.
struct Captured {
  Ending ending;
  std::string out, err;
};
Captured RunWithoutTerminal(const std::string& program, const std::string& input_path,
                            const std::vector<std::string>& arguments = {},
                            const std::string& output_path = {});

// Two sets of terminal modes agree in everything a program can change.
bool SameModes(const termios& a, const termios& b);
std::string DescribeModes(const termios& t);

}  // namespace e2e
