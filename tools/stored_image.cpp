/*
 * Turns a full-screen picture into the rows that the cruncher takes, and rejects pictures with
 * cells that a stored image cannot show or the menu bar would cover.
 */
#include "tools/stored_image.h"

#include <vector>

namespace art {

crunch::Picture DrawnRows(const Artwork& artwork) {
  // Offending cells are collected over the whole screen first, so that one error covers them all.
  std::vector<CellPlace> undrawable, blinking;
  for (int row = 1; row <= kRows; ++row)
    for (int column = 1; column <= kColumns; ++column) {
      const Cell& cell = artwork.At(column, row);
      const bool before_image = row < kImageRow || (row == kImageRow && column < kImageColumn);
      if (before_image && !LooksBlank(cell)) undrawable.push_back({column, row});
      if (!before_image && (cell.attribute & 0x80)) blinking.push_back({column, row});
    }
  if (!undrawable.empty())
    throw FormatError(
        "the images are drawn from row 2, column 2, so row 1 and column 1 of row 2 must be blank, "
        "but these cells are not: " +
        DescribeCells(undrawable));
  if (!blinking.empty())
    throw FormatError("a stored image cannot blink (attribute bit 7), but these cells do: " +
                      DescribeCells(blinking));

  crunch::Picture picture;
  for (int row = kImageRow; row <= kRows; ++row) {
    std::vector<Cell> cells;
    for (int column = kImageColumn; column <= kColumns; ++column)
      cells.push_back(artwork.At(column, row));
    // A row holds columns 2 to 80 plus this cell, 80 in all; the last row has no row below and
    // holds 79, which matches the cruncher's limits.
    if (row < kRows) cells.push_back(artwork.At(1, row + 1));
    while (!cells.empty() && cells.back() == kBlankCell) cells.pop_back();
    // Rows trimmed to nothing are still added, since a row's index gives its screen row: index 0
    // is row 2.
    picture.rows.push_back(std::move(cells));
  }
  return picture;
}

void CheckMenuRowBlank(const Artwork& artwork) {
  std::vector<CellPlace> colliding;
  for (int column = 1; column <= kColumns; ++column)
    if (!LooksBlank(artwork.At(column, kMenuRow))) colliding.push_back({column, kMenuRow});
  if (!colliding.empty())
    throw FormatError(
        "row 23, where the menu bar is drawn, must stay blank, but these cells are not: " +
        DescribeCells(colliding));
}

}  // namespace art
