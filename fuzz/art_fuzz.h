// What every picture reader must do with any bytes: read them or refuse them with a
// FormatError, never crash; and what it reads must come back the same through its own writer and
// through an .art source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tools/art_source.h"
#include "tools/artwork.h"

namespace art_fuzz {

inline void CheckSame(const art::Artwork& a, const art::Artwork& b) {
  if (a.cells != b.cells || a.about.ice_colours != b.about.ice_colours) std::abort();
}

inline int ReadAndRoundTrip(art::Format format, const uint8_t* data, std::size_t size) {
  art::Artwork artwork;
  try {
    artwork = art::Read(format, std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const art::FormatError&) {
    return 0;
  }
  // A writer refuses no picture that its own reader gave: an ANSI file never reads the
  // characters it cannot write, which it takes for controls.
  try {
    CheckSame(art::Read(format, art::Write(format, artwork)), artwork);
  } catch (const art::FormatError&) {
    std::abort();
  }
  CheckSame(art::ParseArt(art::WriteArt(artwork)), artwork);
  return 0;
}

}  // namespace art_fuzz
