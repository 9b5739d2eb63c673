// BIN: the text screen's memory as it is, two bytes a cell, character then attribute, 160 bytes
// a row of 80 columns.
#include <string>

#include "tools/formats.h"

namespace art {
namespace {

constexpr std::size_t kRowBytes = std::size_t{2} * kColumns;

}  // namespace

Artwork ReadBin(std::string_view bytes) {
  const SaucedFile file = SplitSauce(bytes);
  std::string_view data = file.data;
  // An end-of-file byte stands after the rows when a SAUCE record follows, and in some files
  // without one.
  if (data.size() % kRowBytes == 1 && static_cast<uint8_t>(data.back()) == kEndOfFile)
    data.remove_suffix(1);

  Artwork artwork;
  if (file.sauce) {
    const SauceRecord& sauce = *file.sauce;
    if (sauce.data_type == sauce::kBinaryText && sauce.file_type != 0 &&
        sauce.file_type * 2 != kColumns)
      throw FormatError("the SAUCE record gives a width of " + std::to_string(sauce.file_type * 2) +
                        " columns; pictures are 80 columns wide");
    TakeDescription(artwork, sauce);
  }
  if (data.size() % kRowBytes != 0) {
    const std::size_t row = data.size() / kRowBytes + 1;
    throw FormatError("byte " + std::to_string(data.size()) + ": row " + std::to_string(row) +
                      " ends after " + std::to_string(data.size() % kRowBytes) +
                      " of its 160 bytes (80 columns of 2 bytes)");
  }
  if (data.size() > kRowBytes * kRows)
    throw FormatError("byte " + std::to_string(kRowBytes * kRows) + ": the picture is " +
                      std::to_string(data.size() / kRowBytes) +
                      " rows high, taller than the screen's 25");
  for (std::size_t i = 0; i < data.size() / 2; ++i)
    artwork.cells[i] =
        Cell{static_cast<uint8_t>(data[2 * i]), static_cast<uint8_t>(data[2 * i + 1])};
  return artwork;
}

std::string WriteBin(const Artwork& artwork) {
  std::string out;
  for (const Cell& cell : artwork.cells) {
    out += static_cast<char>(cell.ch);
    out += static_cast<char>(cell.attribute);
  }
  return out + SauceTrailer(RecordFor(artwork, sauce::kBinaryText, kColumns / 2, 0, 0, out.size()));
}

}  // namespace art
