// Sends a frame's changed cells in the order that costs the fewest bytes. A colour change costs
// far more than a cursor move, so cells are mostly sent in passes, one per colour they need,
// each pass visiting its cells nearest first; a plain row-by-row pass competes, and the shorter
// result goes out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "pc/pc.h"
#include "term/renderer_writer.h"

namespace term {

class CellEncoder {
 public:
  // Where the PC's screen sits on the terminal and what the terminal's erases can do.
  struct Placement {
    int row_offset = 0, column_offset = 0;
    // An erase (ECH) fills with the current background.
    bool erase = true;
    // ECH may be used, not only EL.
    bool erase_characters = true;
    // Where an erase to the end of the row (EL) may be used: in any colour when nothing lies
    // right of the screen, else only in the colour of what does.
    bool erase_to_end_any = true;
    uint32_t right_colour = kNoColour;
  };

  CellEncoder();

  // Brings the cells from `shown` to `want`, appending to *best (which holds the start of the
  // frame already) and leaving `shown` as the terminal then shows it. *best and *spare may swap.
  // `changed`: the `count` cells where want and shown differ, in row order.
  // Pre: both writers have the same room and state; every look in want is a real look.
  void Encode(const Look* want, Look* shown, const int16_t* changed, int count,
              const Placement& placement, FrameWriter*& best, FrameWriter*& spare);

 private:
  enum class Strategy : uint8_t { kRowMajor, kPassesByRow, kPassesNearest };
  struct Segment {
    int16_t row, start, end;
  };

  void Run(Strategy strategy);
  void RowMajor();
  void Passes(bool nearest);

  // The key of a cell's needs: which foreground, background and blink it must be written in.
  int KeyOf(const Look& look);
  void OrderPasses();
  void PlanFrom(int first, FrameWriter::State s);

  int TermRow(int row) const { return placement_.row_offset + row; }
  int TermColumn(int column) const { return placement_.column_offset + column; }

  // The bytes it takes to get from the cursor to row, column: a move, or, along the row, writing
  // the cells in between as they are to look (they take no other look, not even for a moment).
  // -1 where writing them is not possible, and where it would take limit bytes or more.
  int FoldCost(int row, int column, int limit) const;
  int ReachCost(int row, int column) const;
  // No more than the bytes of any move between two terminal rows, and between two terminal
  // columns (from -1: not known); a move costs at least their sum, or a CUP.
  static int VerticalFloor(int from, int to);
  static int HorizontalFloor(int from, int to);
  void Reach(int row, int column);
  // Writes the pending cells of [start, end) in row, all of which the current colours satisfy.
  void WriteRun(int row, int start, int end);
  void WriteCell(int index);

  // A candidate that grows beyond this many bytes cannot win: it stops, and gave_up_ is set.
  std::size_t give_up_above_ = SIZE_MAX;
  bool gave_up_ = false;

  const Look* want_ = nullptr;
  Look* shown_ = nullptr;
  FrameWriter* out_ = nullptr;
  Placement placement_;

  // Colours seen this frame, for keys: up to 16 foregrounds and 16 backgrounds.
  static constexpr int kColours = 16;
  static constexpr int kNone = kColours;
  static constexpr int kKeys = (kColours + 1) * (kColours + 1) * 2;

  struct Work {
    std::array<int16_t, pc::kCells> changed;     // the cells to send, in row order
    std::array<int16_t, pc::kCells> todo;        // those a pass may still send
    std::array<Look, pc::kCells> before, after;  // what they showed, and show after the best
    std::array<bool, pc::kCells> pending;
    std::array<uint16_t, pc::kCells> key;
    std::array<Segment, pc::kCells> segments;
    std::array<bool, pc::kCells> segment_done;
    std::array<int, pc::kRows + 1> row_begin;
    // The bytes of the glyphs (all but blanks, which an erase may give) of the cells to send
    // from each row on.
    std::array<int, pc::kRows + 1> glyph_bytes_from_row;
    std::array<FrameWriter::State, kKeys> pass_state;
    std::array<bool, kKeys> key_shows;  // the keys the current pass's colours show
  };
  std::unique_ptr<Work> work_;

  std::array<uint32_t, kColours> fg_values_{}, bg_values_{};
  int fg_count_ = 0, bg_count_ = 0;
  bool too_many_colours_ = false;
  // The colours KeyOf was last given, and their indexes.
  uint32_t last_fg_ = kNoColour, last_bg_ = kNoColour;
  int last_fg_index_ = kNone, last_bg_index_ = kNone;
  std::array<int16_t, kKeys> key_last_pass_{};
  std::array<uint16_t, kKeys> passes_{};
  std::array<uint16_t, kKeys> active_keys_{};
  int active_count_ = 0;
  int changed_count_ = 0;
  int pass_count_ = 0;

  Look KeyNeeds(int key) const;
};

}  // namespace term
