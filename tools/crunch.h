// The optimal cruncher: turns a picture into the shortest crunched image (see
// screen/uncrunch.h) that draws exactly its cells.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace crunch {

struct Cell {
  uint8_t ch = ' ';
  uint8_t attribute = 0x07;
  friend bool operator==(const Cell&, const Cell&) = default;
};

// What an image can draw from its destination: rows[0] is the destination's row, each row's
// written cells run from the destination's column without a gap (past the end of the screen row
// into the next one), and every row gets a next-row code after it except the last, so empty
// trailing rows still count.
struct Picture {
  std::vector<std::vector<Cell>> rows;
  friend bool operator==(const Picture&, const Picture&) = default;
};

struct Options {
  bool space_runs = true;           // code 25 may be used
  bool char_runs = true;            // code 26 may be used
  bool char_runs_of_spaces = true;  // code 26 may repeat a space
};

// Every image opens with these codes (white on black), and the search starts from them.
constexpr uint8_t kOpeningForeground = 0x0F;
constexpr uint8_t kOpeningBackground = 0x10;
constexpr uint8_t kOpeningAttribute = 0x0F;

// The longest row an image at column 2 can hold: up to column 80, and into column 1 of the next
// screen row where another row follows. The last row stops at column 80, the end of the screen.
constexpr std::size_t kMaxRowCells = 80;
constexpr std::size_t kMaxLastRowCells = 79;

class CrunchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The shortest stream, among those that open with kOpeningForeground, kOpeningBackground and use
// neither the blink toggle nor the no-op codes, that draws exactly the picture's cells. Throws
// CrunchError for a picture no such stream draws: a blinking attribute, a row longer than
// kMaxRowCells (the last one kMaxLastRowCells), or a character below 32 while char runs are off.
std::vector<uint8_t> Crunch(const Picture& picture, const Options& options = {});

}  // namespace crunch
