// What the program's screens look like to a person, for the end-to-end tests on every terminal:
// the menu with its highlight, the artist form, and the title's fade levels.
#pragma once

#include <string>
#include <vector>

#include "e2e_terminal.h"

namespace e2e {

// The colours a terminal shows for the standard palette: exact in 24-bit colour, the nearest of
// the xterm 256 colours otherwise.
struct Colours {
  Rgb black, green, light_grey, dark_grey, light_green, white;
};
inline constexpr Colours kTrueColours{{0, 0, 0},    {0, 170, 0},   {170, 170, 170},
                                      {85, 85, 85}, {85, 255, 85}, {255, 255, 255}};
// Indices 16, 34, 248, 240, 83 and 231 of the xterm palette.
inline constexpr Colours k256Colours{{0, 0, 0},    {0, 175, 0},   {168, 168, 168},
                                     {88, 88, 88}, {95, 255, 95}, {255, 255, 255}};

// Where the screen's top-left cell sits on the terminal.
struct Origin {
  int row = 0, column = 0;
};

inline constexpr int kMenuRow = 23;

// What is wrong with the menu row for `current` (1 to 4) being the highlighted entry; empty when
// nothing is. Spaces carry no foreground to check.
std::string MenuProblem(const ScreenView& s, int current, const Colours& c = kTrueColours,
                        Origin at = {});
// The menu entry highlighted, 0 when the menu row shows none.
int HighlightedEntry(const ScreenView& s, const Colours& c = kTrueColours, Origin at = {});

// What is wrong with the artist form at full brightness with its first item highlighted.
std::string ArtistFormProblem(const ScreenView& s, const Colours& c = kTrueColours, Origin at = {});

// The title's first cell (row 5, column 2) is a full block in light blue: the colour it shows at
// each fade level in 24-bit colour, 0 to 63.
Rgb TitleLevelColour(int level);
inline constexpr int kTitleRow = 5, kTitleColumn = 2;

}  // namespace e2e
