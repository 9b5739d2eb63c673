// A program run in a tmux pane for end-to-end tests: keys go in through send-keys, the screen
// comes back through capture-pane with its colours. Each pane has a tmux server of its own.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "e2e_terminal.h"

namespace e2e {

class TmuxPane final : public ScreenView {
 public:
  // Starts `command` in `directory` in a new detached session of the given size; `environment`
  // as for ChildEnvironment, for the server and so for the program. Fails the test, loudly,
  // when tmux cannot be run.
  TmuxPane(const std::vector<std::string>& command, const std::string& directory,
           const std::vector<std::string>& environment, int rows = 25, int columns = 80);
  ~TmuxPane() override;  // ends the server and whatever still runs in it
  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  bool started() const { return started_; }
  // Keys by tmux's names ("Enter", "Right") or, with literal, as text.
  void SendKeys(const std::string& keys, bool literal = false);
  // Reads the pane again; false when tmux could not (the pane has gone).
  bool Capture();
  // Captures until `condition` holds or `patience` runs out; false then.
  bool WaitUntil(const std::function<bool()>& condition,
                 std::chrono::milliseconds patience = kPatience);

  // The last capture, 1-based. A colour left to the terminal's default reads as (-1,-1,-1).
  std::string Text(int row, int column, int length) const override;
  Rgb Foreground(int row, int column) const override;
  Rgb Background(int row, int column) const override;
  std::string Dump() const override;

 private:
  struct Cell {
    std::string glyph = " ";
    Rgb fg{-1, -1, -1}, bg{-1, -1, -1};
    bool reverse = false;
  };
  std::vector<std::string> Tmux(std::vector<std::string> arguments) const;
  void Parse(const std::string& capture);
  const Cell& At(int row, int column) const;

  std::string socket_;
  std::vector<std::string> environment_;
  int rows_, columns_;
  bool started_ = false;
  std::vector<Cell> cells_;
};

}  // namespace e2e
