// Pictures kept as text in art/: a glyph layer (code page 437 as UTF-8) and a parallel layer of
// attribute keys, one key per written cell.
//
//   # comment
//   image TitleImage         the array the picture is crunched into
//   spaces literal           optional: spaces only as characters, never in a run
//   key 9 09                 attribute key 9 stands for attribute 09h
//   glyphs
//    3|real name [...]|      row 3: the written cells from column 2, between the bars
//   attributes
//    3|7777777911f888f|      one key per cell of the same row
//
// Rows 2 to 25 may be listed, in order; a row not listed writes nothing. The bars make written
// spaces at a row's end visible; a row's cells past its last bar stay unwritten.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "tools/crunch.h"

namespace crunch {

constexpr int kFirstImageRow = 2;
constexpr int kLastImageRow = 25;

struct ArtImage {
  std::string name;
  Options options;
  Picture picture;  // rows 2 to 25, all 24 of them
};

class ArtError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws ArtError naming the line at fault.
ArtImage ParseArt(std::string_view text);

// The glyph layer as plain UTF-8 lines, from the first to the last written row, each from
// column 2 with its trailing spaces dropped.
std::string RenderGlyphs(const Picture& picture);

}  // namespace crunch
