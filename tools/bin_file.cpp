// BIN: the text screen's memory as it is, two bytes a cell, character then attribute, 160 bytes
// a row of 80 columns.
#include <string>

#include "tools/formats.h"

namespace art {
namespace {

constexpr std::size_t kRowBytes = std::size_t{2} * kColumns;

}  // namespace

Artwork ReadBin(ByteSource& bytes) {
  const SauceSplit file = SplitSauce(bytes);
  std::size_t size = file.data_size;
  // An end-of-file byte stands after the rows when a SAUCE record follows, and in some files
  // without one.
  if (size % kRowBytes == 1 && static_cast<uint8_t>(ReadBytes(bytes, size - 1, 1)[0]) == kEndOfFile)
    --size;

  Artwork artwork;
  if (file.sauce) {
    const SauceRecord& sauce = *file.sauce;
    if (sauce.data_type == sauce::kBinaryText && sauce.file_type != 0 &&
        sauce.file_type * 2 != kColumns)
      throw FormatError("the SAUCE record gives a width of " + std::to_string(sauce.file_type * 2) +
                        " columns; pictures are 80 columns wide");
    TakeDescription(artwork, sauce);
    artwork.about.sauce_lines = 0;  // the kind has no lines in its record
  }
  if (size % kRowBytes != 0) {
    const std::size_t row = size / kRowBytes + 1;
    throw FormatError("byte " + std::to_string(size) + ": row " + std::to_string(row) +
                      " ends after " + std::to_string(size % kRowBytes) +
                      " of its 160 bytes (80 columns of 2 bytes)");
  }
  if (size > kRowBytes * kRows)
    throw FormatError("byte " + std::to_string(kRowBytes * kRows) + ": the picture is " +
                      std::to_string(size / kRowBytes) + " rows high, taller than the screen's 25");
  const std::string data = ReadBytes(bytes, 0, size);
  for (std::size_t i = 0; i < size / 2; ++i)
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
