// The readers and writers of each format, behind art::Read and art::Write.
#pragma once

#include <string>
#include <string_view>

#include "tools/artwork.h"
#include "tools/byte_source.h"
#include "tools/sauce.h"

namespace art {

Artwork ReadBin(ByteSource& bytes);
std::string WriteBin(const Artwork& artwork);

Artwork ReadXBin(ByteSource& bytes);
std::string WriteXBin(const Artwork& artwork);

Artwork ReadAnsi(ByteSource& bytes);
std::string WriteAnsi(const Artwork& artwork);

// The record a writer appends after data_size bytes: the picture's description and the kind of
// data, with the width and height in the first two info fields where the kind has them there.
SauceRecord RecordFor(const Artwork& artwork, uint8_t data_type, uint8_t file_type, uint16_t width,
                      uint16_t height, std::size_t data_size);

// Takes the description from a record that a reader found.
void TakeDescription(Artwork& artwork, const SauceRecord& sauce);

}  // namespace art
