#include "e2e_expect.h"

#include <string_view>

namespace e2e {

namespace {

struct MenuEntry {
  int column;
  std::string_view text;
};
constexpr MenuEntry kMenu[] = {
    {11, "    artist    "}, {26, "     code     "}, {41, "     site     "}, {56, "     quit     "}};

int Scale6To8(int v) {
  return (v << 2) | (v >> 4);
}

}  // namespace

std::string MenuProblem(const ScreenView& s, int current, const Colours& c, Origin at) {
  const int row = at.row + kMenuRow;
  for (int entry = 1; entry <= 4; ++entry) {
    const MenuEntry& e = kMenu[entry - 1];
    const int width = static_cast<int>(e.text.size());
    const int column = at.column + e.column;
    if (s.Text(row, column, width) != e.text) {
      return "entry " + std::to_string(entry) + " reads \"" + s.Text(row, column, width) + "\"";
    }
    const Rgb fg = entry == current ? c.light_green : c.green;
    const Rgb bg = entry == current ? c.green : c.black;
    for (int i = 0; i < width; ++i) {
      const bool glyph = e.text[static_cast<std::size_t>(i)] != ' ';
      // Only a blank's colour can be beyond what the view tells.
      if (!glyph && s.Background(row, column + i) == kUnknownColour) continue;
      if (s.Background(row, column + i) != bg || (glyph && s.Foreground(row, column + i) != fg)) {
        return "entry " + std::to_string(entry) + " column " + std::to_string(column + i) + ": " +
               ToString(s.Foreground(row, column + i)) + " on " +
               ToString(s.Background(row, column + i));
      }
    }
  }
  return {};
}

int HighlightedEntry(const ScreenView& s, const Colours& c, Origin at) {
  for (int entry = 1; entry <= 4; ++entry) {
    if (MenuProblem(s, entry, c, at).empty()) return entry;
  }
  return 0;
}

std::string ArtistFormProblem(const ScreenView& s, const Colours& c, Origin at) {
  struct Text {
    int row, column;
    std::string_view text;
  };
  for (const Text& t :
       {Text{3, 2, "real name ["}, Text{5, 2, "two letter shortcut [..]"}, Text{13, 43, "[."}}) {
    const auto width = static_cast<int>(t.text.size());
    const std::string shown = s.Text(at.row + t.row, at.column + t.column, width);
    if (shown != t.text) {
      return "row " + std::to_string(t.row) + " column " + std::to_string(t.column) + " reads \"" +
             shown + "\"";
    }
  }
  // The current item, the real name, in white on light grey; the others light grey on black;
  // fields not drawn over by an item keep the image's colours: white brackets, dark grey dots.
  struct Cell {
    int row, column;
    Rgb fg, bg;
  };
  const Cell cells[] = {
      {3, 2, c.light_grey, c.black}, {3, 12, c.white, c.light_grey},
      {5, 2, c.light_grey, c.black}, {5, 22, c.light_grey, c.black},
      {13, 43, c.white, c.black},    {13, 44, c.dark_grey, c.black},
  };
  for (const Cell& e : cells) {
    const int row = at.row + e.row, column = at.column + e.column;
    if (s.Foreground(row, column) != e.fg || s.Background(row, column) != e.bg) {
      return "row " + std::to_string(e.row) + " column " + std::to_string(e.column) + ": " +
             ToString(s.Foreground(row, column)) + " on " + ToString(s.Background(row, column)) +
             ", should be " + ToString(e.fg) + " on " + ToString(e.bg);
    }
  }
  return {};
}

Rgb TitleLevelColour(int level) {
  // Light blue is 21, 21, 63 in the DAC's six bits; a level scales it by level / 63, truncated.
  const int rg = Scale6To8(21 * level / 63);
  return {rg, rg, Scale6To8(level)};
}

}  // namespace e2e
