#include "term/renderer_encoder.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace term {

namespace {

constexpr int kColumns = pc::kColumns;

// A frame needing more colour combinations than this does without the nearest-segment order.
constexpr int kMaxNearestPasses = 40;

// Gaps longer than this are never written over: a move costs at most a few bytes.
constexpr int kMaxFold = 8;

// How many rows above and below the cursor the nearest-segment search looks.
constexpr int kRowsAbove = 1, kRowsBelow = 2;

bool IsBlankOf(const Look& look, uint32_t bg) {
  return look.glyph == ' ' && look.bg == bg;
}

}  // namespace

CellEncoder::CellEncoder() : work_(std::make_unique<Work>()) {}

void CellEncoder::Encode(const Look* want, Look* shown, const int16_t* changed_cells, int count,
                         const Placement& placement, FrameWriter*& best, FrameWriter*& spare) {
  want_ = want;
  placement_ = placement;
  fg_count_ = bg_count_ = 0;
  too_many_colours_ = false;
  last_fg_ = last_bg_ = kNoColour;
  last_fg_index_ = last_bg_index_ = kNone;
  auto& changed = work_->changed;
  int changed_count = 0;
  int first_key = -1;
  bool one_key = true;
  std::array<bool, kKeys> seen{};
  int keys = 0;
  auto& glyph_bytes = work_->glyph_bytes_from_row;
  glyph_bytes.fill(0);
  for (int c = 0; c < count; ++c) {
    const int i = changed_cells[c];
    if (want[i].glyph != ' ') glyph_bytes[i / kColumns] += best->GlyphBytes(want[i].glyph);
    const int key = KeyOf(want[i]);
    work_->key[i] = static_cast<uint16_t>(key);
    one_key = one_key && (first_key < 0 || key == first_key);
    first_key = key;
    if (!seen[key]) {
      seen[key] = true;
      ++keys;
    }
    work_->before[changed_count] = shown[i];
    changed[changed_count++] = static_cast<int16_t>(i);
  }
  if (changed_count == 0) return;
  changed_count_ = changed_count;
  for (int row = pc::kRows - 1; row >= 0; --row) glyph_bytes[row] += glyph_bytes[row + 1];

  // Every candidate starts from the same start of the frame and the same terminal; it changes
  // what the terminal shows only in the changed cells, which are put back after it.
  const std::size_t preamble = best->size();
  const FrameWriter::State start = best->state;
  // Passes need keys. They visit their cells nearest first, except on a screen of many colour
  // combinations, where that search would take long for what it saves and passes go row by row.
  // Both kinds of passes never ran side by side: the nearest order always came out at least as
  // short.
  const Strategy passes =
      keys > kMaxNearestPasses ? Strategy::kPassesByRow : Strategy::kPassesNearest;
  // The row-by-row pass goes last and wins a tie; it gives up once it is longer than the passes,
  // which it mostly is.
  const std::array<Strategy, 2> strategies = {passes, Strategy::kRowMajor};
  bool have_best = false;
  shown_ = shown;
  for (const Strategy strategy : strategies) {
    // With a single key, passes by row come out as the row-by-row pass.
    if (too_many_colours_ && strategy != Strategy::kRowMajor) continue;
    if (one_key && strategy == Strategy::kPassesByRow) continue;
    FrameWriter* candidate = have_best ? spare : best;
    if (have_best) candidate->CopyPrefix(*best, preamble);
    candidate->state = start;
    for (int k = 0; k < changed_count; ++k) work_->pending[changed[k]] = true;
    out_ = candidate;
    give_up_above_ = have_best ? best->size() : SIZE_MAX;
    gave_up_ = false;
    Run(strategy);
    give_up_above_ = SIZE_MAX;
    if (!candidate->overflowed() && !gave_up_ &&
        (!have_best || candidate->size() <= best->size())) {
      if (have_best) std::swap(best, spare);
      for (int k = 0; k < changed_count; ++k) work_->after[k] = shown[changed[k]];
      have_best = true;
    }
    for (int k = 0; k < changed_count; ++k) {
      shown[changed[k]] = work_->before[k];
      work_->pending[changed[k]] = false;
    }
  }
  for (int k = 0; k < changed_count; ++k) shown[changed[k]] = work_->after[k];
}

void CellEncoder::Run(Strategy strategy) {
  switch (strategy) {
    case Strategy::kRowMajor:
      return RowMajor();
    case Strategy::kPassesByRow:
      return Passes(false);
    case Strategy::kPassesNearest:
      return Passes(true);
  }
}

int CellEncoder::KeyOf(const Look& look) {
  auto index = [this](std::array<uint32_t, kColours>& values, int& count, uint32_t v) {
    if (v == kNoColour) return kNone;
    for (int i = 0; i < count; ++i) {
      if (values[i] == v) return i;
    }
    if (count == kColours) {
      too_many_colours_ = true;
      return kNone;
    }
    values[count] = v;
    return count++;
  };
  // Neighbouring cells mostly share their colours.
  if (look.fg != last_fg_) {
    last_fg_ = look.fg;
    last_fg_index_ = index(fg_values_, fg_count_, look.fg);
  }
  if (look.bg != last_bg_) {
    last_bg_ = look.bg;
    last_bg_index_ = index(bg_values_, bg_count_, look.bg);
  }
  return (last_fg_index_ * (kColours + 1) + last_bg_index_) * 2 + (look.blink ? 1 : 0);
}

Look CellEncoder::KeyNeeds(int key) const {
  const int fg = key / 2 / (kColours + 1);
  const int bg = key / 2 % (kColours + 1);
  return Look{' ', (key & 1) != 0, fg == kNone ? kNoColour : fg_values_[fg],
              bg == kNone ? kNoColour : bg_values_[bg]};
}

void CellEncoder::RowMajor() {
  const auto& pending = work_->pending;
  for (int row = 0; row < pc::kRows; ++row) {
    // The glyphs still to come cost their bytes whatever else the rows take.
    if (out_->size() + static_cast<std::size_t>(work_->glyph_bytes_from_row[row]) >
        give_up_above_) {
      gave_up_ = true;
      return;
    }
    for (int column = 0; column < kColumns; ++column) {
      const int i = row * kColumns + column;
      if (!pending[i]) continue;
      if (out_->size() > give_up_above_) {
        gave_up_ = true;
        return;
      }
      Reach(row, column);
      out_->SetSgr(want_[i]);
      int end = column + 1;
      while (end < kColumns && pending[row * kColumns + end] &&
             out_->Satisfies(want_[row * kColumns + end])) {
        ++end;
      }
      WriteRun(row, column, end);
      column = end - 1;
    }
  }
}

void CellEncoder::OrderPasses() {
  // The keys of this frame's cells, and which of them need a pass of their own: every key with
  // both colours, and a key with one colour when no key with both provides it.
  std::array<int, kKeys> count{};
  for (int i = 0; i < pc::kCells; ++i) {
    if (work_->pending[i]) ++count[work_->key[i]];
  }
  std::array<uint16_t, kKeys> active{};
  int active_count = 0;
  for (int key = 0; key < kKeys; ++key) {
    if (count[key] > 0) active[active_count++] = static_cast<uint16_t>(key);
  }
  std::array<bool, kKeys> candidate{};
  for (int a = 0; a < active_count; ++a) {
    const Look needs = KeyNeeds(active[a]);
    bool own = needs.fg != kNoColour && needs.bg != kNoColour;
    if (!own) {
      own = true;
      for (int b = 0; b < active_count && own; ++b) {
        const Look other = KeyNeeds(active[b]);
        if (other.fg == kNoColour || other.bg == kNoColour) continue;
        FrameWriter::State s;
        FrameWriter::Apply(s, other);
        own = !FrameWriter::Satisfies(s, needs);
      }
    }
    candidate[active[a]] = own;
  }

  // Greedy order: next the pass whose colours cost least to set from the last one's, the one
  // with more cells first among equals. With many keys the cost is reckoned field by field from
  // each colour's parameter, which is quicker than writing out each sequence.
  const bool reckon = active_count > kMaxNearestPasses;
  std::array<int, kColours> fg_bytes{}, bg_bytes{};
  if (reckon) {
    for (int c = 0; c < fg_count_; ++c) {
      fg_bytes[c] = out_->SgrCost(FrameWriter::State{}, Look{'x', false, fg_values_[c], kNoColour});
    }
    for (int c = 0; c < bg_count_; ++c) {
      bg_bytes[c] = out_->SgrCost(FrameWriter::State{}, Look{' ', false, kNoColour, bg_values_[c]});
    }
  }
  auto switch_cost = [&](const FrameWriter::State& from, int key) {
    const Look needs = KeyNeeds(key);
    if (!reckon) return out_->SgrCost(from, needs);
    const int fg = key / 2 / (kColours + 1), bg = key / 2 % (kColours + 1);
    int cost = 0;
    if (fg != kNone && !(from.fg_known && from.fg == needs.fg && from.blink == needs.blink)) {
      cost += fg_bytes[fg];
    }
    if (bg != kNone && !(from.bg_known && from.bg == needs.bg)) cost += bg_bytes[bg];
    return cost;
  };
  pass_count_ = 0;
  FrameWriter::State s = out_->state;
  for (;;) {
    int best = -1, best_cost = INT_MAX;
    for (int a = 0; a < active_count; ++a) {
      const int key = active[a];
      if (!candidate[key]) continue;
      const int cost = switch_cost(s, key);
      if (cost < best_cost || (cost == best_cost && count[key] > count[best])) {
        best = key;
        best_cost = cost;
      }
    }
    if (best < 0) break;
    candidate[best] = false;
    FrameWriter::Apply(s, KeyNeeds(best));
    passes_[pass_count_++] = static_cast<uint16_t>(best);
  }

  active_count_ = active_count;
  active_keys_ = active;
  PlanFrom(0, out_->state);
}

void CellEncoder::PlanFrom(int first, FrameWriter::State s) {
  // The colours of each pass from `first` on, and the last of them that shows each key: a key's
  // cells go out there at the latest.
  for (int p = first; p < pass_count_; ++p) {
    FrameWriter::Apply(s, KeyNeeds(passes_[p]));
    work_->pass_state[p] = s;
  }
  for (int a = 0; a < active_count_; ++a) key_last_pass_[active_keys_[a]] = -1;
  for (int p = first; p < pass_count_; ++p) {
    for (int a = 0; a < active_count_; ++a) {
      if (FrameWriter::Satisfies(work_->pass_state[p], KeyNeeds(active_keys_[a]))) {
        key_last_pass_[active_keys_[a]] = static_cast<int16_t>(p);
      }
    }
  }
}

void CellEncoder::Passes(bool nearest) {
  auto& pending = work_->pending;
  auto& segments = work_->segments;
  auto& done = work_->segment_done;
  auto& row_begin = work_->row_begin;
  auto& todo = work_->todo;
  int todo_count = changed_count_;
  std::copy(work_->changed.begin(), work_->changed.begin() + changed_count_, todo.begin());
  OrderPasses();
  for (int pass = 0; pass < pass_count_; ++pass) {
    const FrameWriter::State& colours = work_->pass_state[pass];
    std::array<bool, kKeys>& shows = work_->key_shows;
    for (int a = 0; a < active_count_; ++a) {
      shows[active_keys_[a]] = FrameWriter::Satisfies(colours, KeyNeeds(active_keys_[a]));
    }
    auto takes = [&](int i) { return pending[i] && shows[work_->key[i]]; };
    // The cells still pending, in row order: earlier passes took the others.
    int left = 0;
    for (int k = 0; k < todo_count; ++k) {
      if (pending[todo[k]]) todo[left++] = todo[k];
    }
    todo_count = left;
    // The runs of cells these colours can write, where at least one cell has no later chance.
    int count = 0;
    int next_row = 0;  // the first row whose first segment is not known yet
    for (int k = 0; k < todo_count;) {
      const int first = todo[k];
      if (!takes(first)) {
        ++k;
        continue;
      }
      const int row = first / kColumns;
      const int row_end = (row + 1) * kColumns;
      bool last_chance = false;
      int i = first;
      for (; k < todo_count && todo[k] == i && i < row_end && takes(i); ++k, ++i) {
        last_chance = last_chance || key_last_pass_[work_->key[i]] == pass;
      }
      if (last_chance) {
        while (next_row <= row) row_begin[next_row++] = count;
        segments[count] =
            Segment{static_cast<int16_t>(row), static_cast<int16_t>(first - row * kColumns),
                    static_cast<int16_t>(i - row * kColumns)};
        done[count] = false;
        ++count;
      }
    }
    while (next_row <= pc::kRows) row_begin[next_row++] = count;
    if (count == 0) {
      // Earlier passes took all of its cells: the colours stay as they are, and the passes
      // after it start from them.
      PlanFrom(pass + 1, out_->state);
      continue;
    }
    out_->SetSgr(KeyNeeds(passes_[pass]));

    // Trims a segment to its cells still pending; false when none is left.
    auto trim = [&](int s) {
      Segment& seg = segments[s];
      const int base = seg.row * kColumns;
      while (seg.start < seg.end && !pending[base + seg.start]) ++seg.start;
      while (seg.end > seg.start && !pending[base + seg.end - 1]) --seg.end;
      if (seg.start == seg.end) done[s] = true;
      return !done[s];
    };
    // Rows where a visit wrote since their segments were last trimmed: a visit writes in its
    // own row only.
    std::array<bool, pc::kRows> written{};
    auto visit = [&](int s) {
      const Segment& seg = segments[s];
      Reach(seg.row, seg.start);
      WriteRun(seg.row, seg.start, seg.end);
      done[s] = true;
      written[seg.row] = true;
    };
    auto trim_row = [&](int r) {
      if (!written[r]) return;
      for (int s = row_begin[r]; s < row_begin[r + 1]; ++s) {
        if (!done[s]) trim(s);
      }
      written[r] = false;
    };

    if (!nearest) {
      for (int s = 0; s < count; ++s) {
        if (trim(s)) visit(s);
      }
      continue;
    }
    int in_order = 0;
    for (;;) {
      // The segment that costs least to reach, the first in row order among equals.
      int best = -1, best_cost = INT_MAX;
      auto weigh = [&](int s) {
        const int cost = ReachCost(segments[s].row, segments[s].start);
        if (cost < best_cost || (cost == best_cost && s < best)) {
          best = s;
          best_cost = cost;
        }
      };
      const FrameWriter::State& at = out_->state;
      const int row = at.row - placement_.row_offset;
      if (at.row >= 0 && row >= 0 && row < pc::kRows) {
        // The cursor's own row first, where the cheapest are mostly found; the other rows'
        // segments are weighed in full only where the least a move there can cost does not
        // already lose.
        trim_row(row);
        for (int s = row_begin[row]; s < row_begin[row + 1]; ++s) {
          if (!done[s]) weigh(s);
        }
        const int first = std::max(0, row - kRowsAbove);
        const int last = std::min(pc::kRows - 1, row + kRowsBelow);
        for (int r = first; r <= last; ++r) {
          if (r == row || row_begin[r] == row_begin[r + 1]) continue;
          trim_row(r);
          const int vertical = VerticalFloor(at.row, TermRow(r));
          for (int s = row_begin[r]; s < row_begin[r + 1]; ++s) {
            if (done[s]) continue;
            const int column = TermColumn(segments[s].start);
            const int floor = std::min(vertical + HorizontalFloor(at.column, column),
                                       CupCost(TermRow(r), column));
            if (floor > best_cost || (floor == best_cost && s > best)) continue;
            weigh(s);
          }
        }
      }
      if (best < 0) {
        while (in_order < count && (done[in_order] || !trim(in_order))) ++in_order;
        if (in_order == count) break;
        best = in_order;
      }
      visit(best);
    }
  }
  // Every cell has had its last chance; anything left over would be a fault in the plan, and
  // still goes out.
  RowMajor();
}

int CellEncoder::FoldCost(int row, int column, int limit) const {
  const FrameWriter::State& s = out_->state;
  if (s.row != TermRow(row) || s.column < 0) return -1;
  const int from = s.column - placement_.column_offset;
  // Every cell written over takes a byte at least.
  if (from < 0 || from >= column || column - from > kMaxFold || column - from >= limit) return -1;
  int cost = 0;
  for (int c = from; c < column; ++c) {
    if (cost >= limit) return -1;
    const int i = row * kColumns + c;
    // Only what the cell is to show: anything else, even for a moment, would flicker.
    if (work_->pending[i] && out_->Satisfies(want_[i])) {
      cost += out_->GlyphBytes(want_[i].glyph);
    } else if (!work_->pending[i] && out_->LookUnder(shown_[i].glyph) == shown_[i]) {
      cost += out_->GlyphBytes(shown_[i].glyph);
    } else {
      return -1;
    }
  }
  return cost;
}

int CellEncoder::VerticalFloor(int from, int to) {
  // LF or CUD down, RI or CUU up, or VPA: the least the modern dialect needs, and no more than
  // CUD or CUU alone, which is all a BBS terminal has.
  const int down = to - from;
  const int relative =
      down > 0 ? std::min(down, CountCost(down)) : std::min(-2 * down, CountCost(-down));
  return std::min(relative, AbsoluteCost(to));
}

int CellEncoder::HorizontalFloor(int from, int to) {
  if (to == from) return 0;
  // CR; else a backspace a cell to the left; else CUF, CUB or CHA, all three bytes at least.
  if (to == 0) return 1;
  if (from < 0 || to > from) return 3;
  return std::min(from - to, 3);
}

int CellEncoder::ReachCost(int row, int column) const {
  const int move = out_->MoveCost(TermRow(row), TermColumn(column));
  if (out_->state.row != TermRow(row)) return move;
  const int fold = FoldCost(row, column, move);
  return fold >= 0 && fold < move ? fold : move;
}

void CellEncoder::Reach(int row, int column) {
  const int move = out_->MoveCost(TermRow(row), TermColumn(column));
  const int fold = FoldCost(row, column, move);
  if (fold < 0 || fold >= move) {
    out_->MoveTo(TermRow(row), TermColumn(column));
    return;
  }
  for (int c = out_->state.column - placement_.column_offset; c < column; ++c) {
    const int i = row * kColumns + c;
    if (work_->pending[i]) {
      WriteCell(i);
    } else {
      out_->Glyph(shown_[i].glyph);
    }
  }
}

void CellEncoder::WriteCell(int index) {
  out_->Glyph(want_[index].glyph);
  shown_[index] = want_[index];
  work_->pending[index] = false;
}

void CellEncoder::WriteRun(int row, int start, int end) {
  const int base = row * kColumns;
  for (int column = start; column < end;) {
    const int i = base + column;
    if (!work_->pending[i]) {
      // Written over already in this pass, in these colours: writing it again costs less than
      // a move.
      out_->Glyph(shown_[i].glyph);
      ++column;
      continue;
    }
    const Look& look = want_[i];
    if (look.glyph == ' ' && placement_.erase && out_->CanErase() && out_->state.bg == look.bg) {
      // Blanks of the current background may go out as one erase.
      int run_end = column;
      while (run_end < kColumns && IsBlankOf(want_[base + run_end], look.bg) &&
             (work_->pending[base + run_end] || shown_[base + run_end] == want_[base + run_end])) {
        ++run_end;
      }
      const int stop = std::min(run_end, end);
      const int spaces = stop - column;
      const bool rest_of_run = stop == end;
      const bool to_row_end = run_end == kColumns &&
                              (placement_.erase_to_end_any || placement_.right_colour == look.bg);
      int erase_cost = FrameWriter::EraseCost(spaces);
      if (rest_of_run && to_row_end) erase_cost = std::min(erase_cost, 3);
      // In the middle of a run the cursor still has to get past the erased cells.
      if (!rest_of_run) erase_cost += out_->MoveCost(out_->state.row, TermColumn(stop));
      // Without ECH only the erase to the end of the row is there.
      const bool can = placement_.erase_characters || (rest_of_run && to_row_end);
      if (can && erase_cost < spaces) {
        int erased = stop;
        if (rest_of_run && to_row_end && erase_cost == 3) {
          out_->EraseToEnd();
          erased = kColumns;
        } else {
          out_->Erase(spaces);
        }
        for (int c = column; c < erased; ++c) {
          shown_[base + c] = want_[base + c];
          work_->pending[base + c] = false;
        }
        if (!rest_of_run) out_->MoveTo(out_->state.row, TermColumn(stop));
        column = stop;
        continue;
      }
    }
    WriteCell(i);
    ++column;
  }
}

}  // namespace term
