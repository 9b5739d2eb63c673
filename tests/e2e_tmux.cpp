/*
 * Drives a tmux server by running one tmux command per operation and waiting for it to end.
 * Captured text goes through Parse, which turns it into a grid of cells, and the reading methods
 * look only at that grid. The screen they report is therefore as old as the last successful
 * Capture, and WaitUntil takes a new one before each look at its condition. Tmux() puts the same
 * socket name in front of every command, which ties them all to this pane's server.
 */
#include "e2e_tmux.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <system_error>
#include <thread>

namespace e2e {

namespace {

constexpr Rgb kDefault{-1, -1, -1};

}  // namespace

TmuxPane::TmuxPane(const std::vector<std::string>& command, const std::string& directory,
                   const std::vector<std::string>& environment, int rows, int columns)
    : environment_(environment), rows_(rows), columns_(columns) {
  static std::atomic<int> count{0};
  // The process id keeps parallel test processes apart and the counter keeps panes within one
  // process apart, as in apply-e2e-4711-0 and apply-e2e-4711-1.
  socket_ = "apply-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(count++);
  std::vector<std::string> arguments = {
      "new-session",        "-d", "-s",     "apply", "-x", std::to_string(columns), "-y",
      std::to_string(rows), "-c", directory};
  arguments.insert(arguments.end(), command.begin(), command.end());
  try {
    const Captured run = RunCommand(Tmux(arguments), "/dev/null", environment_);
    started_ = run.ending.exited && run.ending.code == 0;
    if (!started_) {
      // The failure is recorded without leaving the constructor, so a test has to check started()
      // before it goes on.
      ADD_FAILURE() << "tmux could not start a session (" << run.ending.Describe()
                    << "): " << run.err;
    }
  } catch (const std::system_error& e) {
    ADD_FAILURE() << "tmux cannot be run (" << e.what()
                  << "); it is needed for this test, and ./test.sh installs it";
  }
  // Sized even when the start failed, so that At has blank cells to return before the first
  // capture.
  cells_.resize(static_cast<std::size_t>(rows * columns));
}

TmuxPane::~TmuxPane() {
  if (!started_) return;
  try {
    // RunCommand may throw, and an exception leaving a destructor would end the whole test
    // process.
    RunCommand(Tmux({"kill-server"}), "/dev/null", environment_);
  } catch (const std::system_error&) {
  }
}

std::vector<std::string> TmuxPane::Tmux(std::vector<std::string> arguments) const {
  // With /dev/null as its configuration the server ignores the user's own tmux settings.
  std::vector<std::string> argv = {"tmux", "-L", socket_, "-f", "/dev/null"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

void TmuxPane::SendKeys(const std::string& keys, bool literal) {
  std::vector<std::string> arguments = {"send-keys", "-t", "apply"};
  // Without -l tmux looks the text up as a key name first, so "Enter" would press the key instead
  // of typing five letters.
  if (literal) arguments.emplace_back("-l");
  arguments.push_back(keys);
  const Captured run = RunCommand(Tmux(arguments), "/dev/null", environment_);
  EXPECT_TRUE(run.ending.exited && run.ending.code == 0) << "send-keys: " << run.err;
}

bool TmuxPane::Capture() {
  if (!started_) return false;
  // -e keeps the colour sequences and -N the trailing spaces, whose backgrounds tests may compare.
  const Captured run = RunCommand(Tmux({"capture-pane", "-p", "-e", "-N", "-t", "apply"}),
                                  "/dev/null", environment_);
  if (!run.ending.exited || run.ending.code != 0) return false;
  Parse(run.out);
  return true;
}

bool TmuxPane::WaitUntil(const std::function<bool()>& condition,
                         std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    // The deadline is checked after the condition, so even zero patience gets one capture; a
    // failed capture is retried until time runs out.
    if (Capture() && condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void TmuxPane::Parse(const std::string& capture) {
  // Cells the capture leaves out read as blanks of unknown colours.
  cells_.assign(static_cast<std::size_t>(rows_ * columns_),
                Cell{" ", kUnknownColour, kUnknownColour, false});
  // The attributes run on from cell to cell and from line to line, as the capture sends only
  // their changes.
  Cell pen;
  // Zero-based here, whereas At takes 1-based positions.
  int row = 0, column = 0;
  for (std::size_t i = 0; i < capture.size();) {
    const auto b = static_cast<unsigned char>(capture[i]);
    if (b == '\n') {
      ++row;
      column = 0;
      ++i;
      continue;
    }
    if (b == 0x1B && i + 1 < capture.size() && capture[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < capture.size() && capture[end] >= 0x20 && capture[end] <= 0x3F) ++end;
      if (end < capture.size() && capture[end] == 'm') {
        std::vector<int> p;
        std::size_t start = i + 2;
        // Runs up to and including the final 'm' so that the last number is stored too; an empty
        // one counts as 0, which makes ESC[m a full reset.
        for (std::size_t k = start; k <= end; ++k) {
          if (k == end || capture[k] == ';' || capture[k] == ':') {
            p.push_back(k > start ? std::stoi(capture.substr(start, k - start)) : 0);
            start = k + 1;
          }
        }
        for (std::size_t k = 0; k < p.size(); ++k) {
          const int v = p[k];
          if (v == 0) {
            pen = Cell{};
          } else if (v == 7) {
            pen.reverse = true;
          } else if (v == 27) {
            pen.reverse = false;
          } else if (v >= 30 && v <= 37) {
            pen.fg = XtermColour(v - 30);
          } else if (v >= 90 && v <= 97) {
            pen.fg = XtermColour(v - 90 + 8);
          } else if (v >= 40 && v <= 47) {
            pen.bg = XtermColour(v - 40);
          } else if (v >= 100 && v <= 107) {
            pen.bg = XtermColour(v - 100 + 8);
          } else if (v == 39) {
            pen.fg = kDefault;
          } else if (v == 49) {
            pen.bg = kDefault;
          } else if ((v == 38 || v == 48) && k + 2 < p.size() && p[k + 1] == 5) {
            (v == 38 ? pen.fg : pen.bg) = XtermColour(p[k + 2]);
            // Steps over the arguments, or the 7 in 38;5;7 would be taken for reverse video.
            k += 2;
          } else if ((v == 38 || v == 48) && k + 4 < p.size() && p[k + 1] == 2) {
            (v == 38 ? pen.fg : pen.bg) = Rgb{p[k + 2], p[k + 3], p[k + 4]};
            k += 4;
          }
        }
      }
      // Sequences that end in another letter are skipped whole and leave the pen alone.
      i = end + 1;
      continue;
    }
    // The lead byte gives the length of the UTF-8 character: 0xE2, which begins a line-drawing
    // character, means three bytes.
    const std::size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (row < rows_ && column < columns_) {
      Cell& cell = cells_[static_cast<std::size_t>(row * columns_ + column)];
      // Copies the pen's colours and reverse flag along with its blank glyph, so the glyph has to
      // be set afterwards.
      cell = pen;
      cell.glyph = capture.substr(i, length);
    }
    ++column;
    i += length;
  }
}

// Positions outside the pane read as a blank in default colours. On 80 columns, row 2, column 3 is
// index 82.
const TmuxPane::Cell& TmuxPane::At(int row, int column) const {
  static const Cell kOutside;
  if (row < 1 || row > rows_ || column < 1 || column > columns_) return kOutside;
  return cells_[static_cast<std::size_t>((row - 1) * columns_ + column - 1)];
}

std::string TmuxPane::Text(int row, int column, int length) const {
  std::string text;
  for (int c = column; c < column + length; ++c) text += At(row, c).glyph;
  return text;
}

Rgb TmuxPane::Foreground(int row, int column) const {
  const Cell& cell = At(row, column);
  // Reverse video is resolved on reading, since the pen's colours may still change after the flag
  // is set.
  return cell.reverse ? cell.bg : cell.fg;
}

Rgb TmuxPane::Background(int row, int column) const {
  const Cell& cell = At(row, column);
  return cell.reverse ? cell.fg : cell.bg;
}

std::string TmuxPane::Dump() const {
  std::string dump = "tmux pane:\n";
  for (int row = 1; row <= rows_; ++row) {
    char number[16];
    std::snprintf(number, sizeof number, "%2d|", row);
    dump += number + Text(row, 1, columns_) + "|\n";
  }
  return dump;
}

}  // namespace e2e
