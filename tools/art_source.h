// Pictures kept as text: a glyph layer (code page 437 as UTF-8) and a parallel layer of
// attribute keys, one key per cell, for any 80 x 25 picture.
//
//   # comment
//   title ZOBRA              the description a SAUCE record carries: title, author, group,
//   group ZOBRA              date (CCYYMMDD) and comment lines, each optional
//   comment drawn for the application form
//   ice                      optional: bit 7 of an attribute is background intensity
//   spacing 9                optional: how viewers show it, as a SAUCE record says: letters 8
//   aspect square            or 9 pixels wide, pixels stretched (legacy) or square, and the
//   lines 22                 picture's lines when fewer than 25
//   spaces literal           optional: stored, the picture draws spaces only as characters
//   key 9 09                 attribute key 9 stands for attribute 09h; a space always for 07h
//   glyphs
//    3| real name [...]|     row 3: its cells from column 1, between the bars
//   attributes
//    3| 7777777911f888f|     one key per cell of the same row
//
// Rows 1 to 25 may be listed, in order. Every cell that the layers leave out, a row not listed
// or the cells past a row's last bar, is a space in light grey on black (07h), what a cleared
// screen holds. The bars make spaces at a row's end visible.
#pragma once

#include <string>
#include <string_view>

#include "tools/artwork.h"

namespace art {

// Throws FormatError naming the line at fault.
Artwork ParseArt(std::string_view text);
Artwork ParseArt(ByteSource& source);

// Lists the rows up to the last one that is not blank, each up to its last cell that is not a
// blank cell, and one key for every attribute in use.
std::string WriteArt(const Artwork& artwork);

// The glyph layer alone, as plain UTF-8 lines from the first to the last row that shows
// anything, each without its trailing blanks.
std::string PlainGlyphs(const Artwork& artwork);

}  // namespace art
