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

#include "e2e_child.h"
#include "scripted/temp_dir.h"

namespace e2e {

struct Rgb {
  int r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
  friend auto operator<=>(const Rgb&, const Rgb&) = default;
};
std::string ToString(Rgb c);
// A colour of the xterm 256-colour palette.
Rgb XtermColour(int index);
// The colour of a cell a view cannot tell: tmux's capture leaves out the cells at the end of a
// row that hold no character, whatever colour they were cleared in.
inline constexpr Rgb kUnknownColour{-2, -2, -2};
inline void PrintTo(const Rgb& c, std::ostream* os) {
  *os << ToString(c);
}

using ScratchDir = testing_host::TempDir;

// What the emulator was told through its mode settings.
struct TerminalProps {
  bool cursor_visible = true;
  bool alternate_screen = false;
};

// Runs in the child between fork and exec, for limits or signal dispositions the program is to
// start with. Pre: async-signal-safe.
using ChildSetup = void (*)();

// What a person sees on a screen, 1-based: text (UTF-8, an empty cell reads as a space) and the
// colours of each cell. A libvterm terminal and a tmux pane capture both show one.
class ScreenView {
 public:
  virtual ~ScreenView() = default;
  virtual std::string Text(int row, int column, int length) const = 0;
  virtual Rgb Foreground(int row, int column) const = 0;
  virtual Rgb Background(int row, int column) const = 0;
  virtual std::string Dump() const = 0;  // every row, for failure messages
  // The colour that shows in a cell: its background where it has no glyph.
  Rgb Visible(int row, int column) const {
    return Text(row, column, 1) == " " ? Background(row, column) : Foreground(row, column);
  }
};

// How to start a program on the terminal.
struct Launch {
  std::vector<std::string> argv;  // the program and its arguments
  // NAME=value entries set for the program over the defaults (TERM=xterm-256color and
  // COLORTERM=truecolor); a bare NAME unsets it.
  std::vector<std::string> environment;
  int rows = 25, columns = 80;
  // The terminal's own background, where nothing set a colour: black unless a test needs to
  // tell that apart from the screen's black.
  Rgb default_background{0, 0, 0};
  ChildSetup setup = nullptr;
};

class Terminal final : public ScreenView {
 public:
  // Starts `program` in `directory` on a new pseudo-terminal of the given size, with TERM and
  // COLORTERM set for a true-colour xterm. Like a terminal, it answers the program's requests
  // (a device status report, for one).
  Terminal(const std::string& program, const std::string& directory, int rows = 25,
           int columns = 80, ChildSetup setup = nullptr);
  Terminal(const Launch& launch, const std::string& directory);
  ~Terminal();  // kills the program if it still runs
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Types the bytes, reading the program's output meanwhile as a terminal does, so that neither
  // side waits for the other however much is sent.
  void Send(std::string_view bytes);
  // The window changes size: the emulator's screen and the pseudo-terminal's, which signals the
  // program.
  void Resize(int rows, int columns);

  // The terminal stops taking the program's output, as after an XOFF: the program's writes wait
  // (or, not blocking, fail with EAGAIN) until the output is resumed.
  void StopOutput();
  void ResumeOutput();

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
  // The most bytes fed to the emulator between two calls of the observer (64 to begin with):
  // small enough that it sees every frame even when many arrive in one read. A character's
  // bytes always go together.
  void set_feed_piece(std::size_t bytes) { feed_piece_ = bytes > 0 ? bytes : 1; }

  // Reads the program's output at no more than this many bytes a second, as a slow link does
  // (0: as fast as it comes).
  void set_read_rate(std::size_t bytes_per_second);

  // The screen, 1-based. Text is UTF-8; an empty cell reads as a space.
  std::string Text(int row, int column, int length) const override;
  std::string Row(int row) const;
  Rgb Foreground(int row, int column) const override;
  Rgb Background(int row, int column) const override;
  std::string Dump() const override;

  // What the emulator's state says, from the program's own sequences.
  bool cursor_visible() const { return props_.cursor_visible; }
  bool alternate_screen() const { return props_.alternate_screen; }

  const std::string& output() const { return output_; }  // every byte the program wrote
  termios Modes() const;  // the terminal modes of the pseudo-terminal, as the program sees them
  const termios& initial_modes() const { return initial_modes_; }  // before the program started
  pid_t pid() const { return child_.pid(); }
  int rows() const { return rows_; }
  int columns() const { return columns_; }

 private:
  // The colour a cell shows for its glyph (foreground) or around it, reverse video included.
  Rgb CellColour(int row, int column, bool foreground) const;
  bool Pump(int timeout_ms);  // false when nothing came
  void Feed(const char* data, std::size_t size);
  // Writes what it can of the emulator's answers, the rest at the next chance.
  void SendAnswers();

  int rows_, columns_;
  int master_ = -1, slave_ = -1;
  ChildProcess child_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  std::string output_;
  std::string unfed_;  // the start of a character whose other bytes have not come yet
  std::function<void()> observer_;
  std::size_t feed_piece_ = 64;
  termios initial_modes_{};
  TerminalProps props_;
  // The emulator's answers to the program's requests, sent back as a terminal does.
  std::string answers_;
  std::size_t read_rate_ = 0;
  std::chrono::steady_clock::time_point rate_time_{};
  double rate_credit_ = 0;  // bytes the link may deliver now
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
// Runs a command found on PATH, standard input from `input_path`, with the environment given as
// for ChildEnvironment. Throws std::system_error when it cannot be started.
Captured RunCommand(const std::vector<std::string>& command,
                    const std::string& input_path = "/dev/null",
                    const std::vector<std::string>& environment = {});

// The environment of this process with the terminal's own variables (TERM, COLORTERM, the
// size, and STY and TMUX of a multiplexer the tests may run in) replaced by TERM and COLORTERM of
// a true-colour xterm, then the given NAME=value entries; a bare NAME unsets it.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& overrides = {});

// Two sets of terminal modes agree in everything a program can change.
bool SameModes(const termios& a, const termios& b);
std::string DescribeModes(const termios& t);

}  // namespace e2e
