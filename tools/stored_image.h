// How a picture of the whole screen becomes a stored image: every stored image is drawn from
// row 2, column 2 (offset 00A2h) over a cleared screen.
#pragma once

#include "tools/artwork.h"
#include "tools/crunch.h"

namespace art {

constexpr int kImageRow = 2, kImageColumn = 2;
// The row on which the main menu is drawn below the title.
constexpr int kMenuRow = 23;

// The rows that the decoder draws, one for each screen row from row 2 on. A row's cells run from
// column 2 to column 80 and on into column 1 of the row below, where the decoder goes on past the
// row's end; the cells at the end of each that the cleared screen holds already are left out.
// Throws FormatError naming the cells that no image drawn from row 2, column 2 can show: row 1
// and column 1 of row 2 must look blank, as the cleared screen leaves them; blinking cells
// cannot be stored.
crunch::Picture DrawnRows(const Artwork& artwork);

// Throws FormatError naming the cells of the menu row that are not blank.
void CheckMenuRowBlank(const Artwork& artwork);

}  // namespace art
