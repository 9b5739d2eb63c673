/*
 * Works out the fewest bytes that could turn the last screen into the next, by comparing the looks
 * of their cells and pricing glyphs, blanks, moves, colours and palette entries separately. Next
 * and Sent take turns for each frame: Next prices the frame from the SGR state left by earlier
 * ones and remembers its screen and palette, then Sent reads the bytes really sent to bring that
 * SGR state up to date. Calling Sent first would make the frame's own colours look already set.
 */
#include "bench/frame_bound.h"

#include <algorithm>

#include "term/cp437.h"

namespace bench {

namespace {

std::size_t DigitsOf(uint32_t v) {
  return static_cast<std::size_t>(term::Digits(v));
}

// Keeps the set free of duplicates by a linear search. It does not check for room, so the array
// has to hold every distinct value the caller can add.
template <typename T, std::size_t N>
bool Add(std::array<T, N>& set, int& count, T value) {
  for (int i = 0; i < count; ++i) {
    if (set[static_cast<std::size_t>(i)] == value) return false;
  }
  set[static_cast<std::size_t>(count++)] = value;
  return true;
}

}  // namespace

FrameBound::FrameBound(term::ColourMode mode) : mode_(mode) {}

// The value that stands for a colour in this mode, in the same form that Sent reads back, so that
// the two compare directly. In 24-bit colour, red 255 alone gives 0xFF0000. In the two palette
// modes it is only the terminal's index, so a DAC change leaves it alone and is priced with the
// palette entries instead.
uint32_t FrameBound::Colour(const pc::Pc& pc, int c) const {
  const term::Rgb8 rgb = term::TextColour(pc, c);
  switch (mode_) {
    case term::ColourMode::kTrueColour:
      return uint32_t{rgb.r} << 16 | uint32_t{rgb.g} << 8 | rgb.b;
    case term::ColourMode::kIndexed256:
      return vga::Nearest256(rgb);
    case term::ColourMode::kLinuxConsole:
    case term::ColourMode::kPalette:
      return vga::AnsiIndex(static_cast<uint8_t>(c));
  }
  return 0;
}

// Length of one parameter without its separator. 38;2;255;0;0 takes 7 for the fixed characters and
// 3 + 1 + 1 digits, 12 in all.
std::size_t FrameBound::ParameterBytes(bool background, uint32_t colour) const {
  switch (mode_) {
    case term::ColourMode::kTrueColour:  // 38;2;r;g;b
      return 7 + DigitsOf(colour >> 16) + DigitsOf((colour >> 8) & 255) + DigitsOf(colour & 255);
    case term::ColourMode::kIndexed256:  // 38;5;n
      return 5 + DigitsOf(colour);
    case term::ColourMode::kLinuxConsole:  // 3n or 4n
      return 2;
    case term::ColourMode::kPalette:  // 3n, 4n, 9n or 10n
      return colour >= 8 ? 2 + (background ? 1 : 0) : 2;
  }
  return 0;
}

Bound FrameBound::Next(const pc::Pc& pc) {
  Bound b;
  std::array<uint32_t, 16> colours{};
  for (int c = 0; c < 16; ++c) colours[static_cast<std::size_t>(c)] = Colour(pc, c);
  std::array<term::Look, pc::kCells> now{};
  for (int i = 0; i < pc::kCells; ++i) {
    const uint8_t attr = pc.text[2 * i + 1];
    now[static_cast<std::size_t>(i)] =
        term::LookOf(pc.text[2 * i], colours[attr & 15], colours[(attr >> 4) & 7],
                     (attr & 0x80) != 0, term::BlockAsBlank(mode_));
  }
  if (first_) {
    // The first frame starts from a screen of blanks in colour 0, and the 4 bytes are the clear
    // that gives it.
    shown_.fill(term::LookOf(' ', colours[0], colours[0], false));
    b.bytes += 4;
    first_ = false;
  }

  std::array<uint32_t, 32> fgs{}, bgs{};
  std::array<bool, 2> blinks{};
  int fg_count = 0, bg_count = 0, blink_count = 0;
  for (int row = 0; row < pc::kRows; ++row) {
    bool in_run = false;
    for (int column = 0; column < pc::kColumns; ++column) {
      const auto i = static_cast<std::size_t>(row * pc::kColumns + column);
      const term::Look& look = now[i];
      // An unchanged cell costs nothing but ends the run, so the next changed cell starts another.
      if (look == shown_[i]) {
        in_run = false;
        continue;
      }
      if (!in_run) ++b.runs;
      in_run = true;
      ++b.changed_cells;
      // A look without a foreground needs neither that colour nor a blink setting.
      if (look.fg != term::kNoColour) {
        Add(fgs, fg_count, look.fg);
        Add(blinks, blink_count, look.blink);
      }
      if (look.bg != term::kNoColour) Add(bgs, bg_count, look.bg);
      if (look.glyph != ' ') {
        b.bytes += term::kCp437Utf8[look.glyph].size;
        continue;
      }
      // Changed blanks of one colour side by side: spaces, or one erase.
      int end = column + 1;
      while (end < pc::kColumns) {
        const auto j = static_cast<std::size_t>(row * pc::kColumns + end);
        if (now[j] == shown_[j] || now[j] != look) break;
        ++b.changed_cells;
        ++end;
      }
      const int n = end - column;
      // For 12 blanks, spaces take 12 bytes and ESC [ 12 X takes 5, so 5 counts. A count of 1 can
      // be left out of the erase, but a single space is cheaper still.
      std::size_t cost = static_cast<std::size_t>(
          std::min(n, 3 + (n == 1 ? 0 : term::Digits(static_cast<unsigned>(n)))));
      if (end == pc::kColumns) cost = std::min<std::size_t>(cost, 3);
      b.bytes += cost;
      // The loop's own increment then moves on to the first cell after the blanks.
      column = end - 1;
    }
  }
  if (b.runs > 0) b.bytes += static_cast<std::size_t>(b.runs - 1);

  std::size_t parameters = 0;
  for (int k = 0; k < fg_count; ++k) {
    const uint32_t v = fgs[static_cast<std::size_t>(k)];
    // A colour the terminal already has when the frame starts may cost nothing, if its cells are
    // drawn first.
    if (fg_known_ && fg_ == v) continue;
    parameters += ParameterBytes(false, v) + 1;
    ++b.colours;
  }
  for (int k = 0; k < bg_count; ++k) {
    const uint32_t v = bgs[static_cast<std::size_t>(k)];
    if (bg_known_ && bg_ == v) continue;
    parameters += ParameterBytes(true, v) + 1;
    ++b.colours;
  }
  for (int k = 0; k < blink_count; ++k) {
    const bool v = blinks[static_cast<std::size_t>(k)];
    if (blink_known_ && blink_ == v) continue;
    // Blink on is 5 and blink off is 25, hence one digit or two.
    parameters += (v ? 1 : 2) + 1;
  }
  // Each parameter above has one byte added, for the semicolon after it or for the final m, so
  // only ESC [ remains: ESC [ 31;44 m is 2 + 3 + 3 = 8.
  if (parameters > 0) b.bytes += parameters + 2;

  if (vga::DrawsWithPalette(mode_)) {
    std::array<bool, 16> used{};
    // Looks at the whole screen and not just the changed cells, because a new palette entry
    // recolours cells whose look stays the same.
    for (const term::Look& look : now) {
      if (look.fg != term::kNoColour) used[look.fg & 15] = true;
      if (look.bg != term::kNoColour) used[look.bg & 15] = true;
    }
    for (int c = 0; c < 16; ++c) {
      const auto pc_colour = static_cast<std::size_t>(c);
      if (!used[vga::AnsiIndex(static_cast<uint8_t>(c))]) continue;
      const term::Rgb8 rgb = term::TextColour(pc, c);
      // An entry is remembered only once it has been priced, so a colour that changes while off
      // screen is charged when it comes into use.
      if (palette_known_[pc_colour] && palette_[pc_colour] == rgb) continue;
      palette_[pc_colour] = rgb;
      palette_known_[pc_colour] = true;
      // ESC ] P and seven hex digits; ESC ] 4 ; n ; rgb:rr/gg/bb ST.
      const uint8_t entry = vga::AnsiIndex(static_cast<uint8_t>(c));
      b.bytes += mode_ == term::ColourMode::kLinuxConsole ? 10 : (entry >= 10 ? 21 : 20);
      ++b.palette_entries;
    }
  }
  // Comes last, since the comparisons above need the previous screen.
  shown_ = now;
  return b;
}

void FrameBound::Sent(std::string_view frame) {
  for (std::size_t at = 0; at < frame.size(); ++at) {
    if (frame[at] != '\x1b' || at + 1 >= frame.size()) continue;
    if (frame[at + 1] == ']') {
      if (frame.size() > at + 2 && frame[at + 2] == 'P') {
        // This form has no terminator, so its fixed length of 10 bytes is skipped; the loop adds
        // the tenth.
        at += 9;
      } else {
        // Up to the string terminator, ESC backslash.
        const std::size_t st = frame.find("\x1b\\", at + 2);
        at = st == std::string_view::npos ? frame.size() : st + 1;
      }
      continue;
    }
    if (frame[at + 1] != '[') continue;
    std::size_t end = at + 2;
    while (end < frame.size() && frame[end] >= 0x20 && frame[end] <= 0x3F) ++end;
    if (end >= frame.size()) break;
    if (frame[end] == 'm') {
      // The parameters, an empty one being 0.
      std::array<uint32_t, 32> p{};
      std::size_t count = 1;
      for (std::size_t k = at + 2; k < end && count < p.size(); ++k) {
        if (frame[k] == ';') {
          ++count;
        } else {
          p[count - 1] = p[count - 1] * 10 + static_cast<uint32_t>(frame[k] - '0');
        }
      }
      for (std::size_t k = 0; k < count; ++k) {
        const uint32_t v = p[k];
        if (v == 0) {
          // After a reset the terminal shows its default colours, which match no known value, so
          // both must be set again; blink and bold are known to be off.
          fg_known_ = bg_known_ = false;
          blink_known_ = true;
          blink_ = bold_ = false;
        } else if (v == 1 || v == 22) {
          bold_ = v == 1;
          // Bold is the brightness bit of a foreground from 30 to 37, whichever comes first: 1 and
          // 34 give 4 + 8 = 12, and a later 22 takes it back to 4.
          if (fg_known_) fg_ = (fg_ & 7) | (bold_ ? 8 : 0);
        } else if (v == 5 || v == 25) {
          blink_known_ = true;
          blink_ = v == 5;
        } else if (v >= 30 && v <= 37) {
          fg_known_ = true;
          fg_ = (v - 30) | (bold_ ? 8 : 0);
        } else if (v >= 90 && v <= 97) {
          fg_known_ = true;
          fg_ = v - 90 + 8;
        } else if (v >= 40 && v <= 47) {
          bg_known_ = true;
          bg_ = v - 40;
        } else if (v >= 100 && v <= 107) {
          bg_known_ = true;
          bg_ = v - 100 + 8;
        } else if ((v == 38 || v == 48) && k + 2 < count) {
          uint32_t colour = 0;
          if (p[k + 1] == 5) {
            colour = p[k + 2];
            k += 2;
          } else if (k + 4 < count) {
            colour = p[k + 2] << 16 | p[k + 3] << 8 | p[k + 4];
            k += 4;
          }
          (v == 38 ? fg_known_ : bg_known_) = true;
          (v == 38 ? fg_ : bg_) = colour;
        }
      }
    }
    at = end;
  }
}

}  // namespace bench
