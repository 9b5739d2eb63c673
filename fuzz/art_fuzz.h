// What every picture reader must do with any bytes: read them or refuse them with a
// FormatError, never crash; take no more memory than a picture needs, however long the input;
// read the same when its bytes come in pieces of any size; and what it reads must come back the
// same through its own writer and through an .art source.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/art_source.h"
#include "tools/artwork.h"
#include "tools/byte_source.h"

namespace art_fuzz {

// From art_fuzz_memory.cpp: the bytes live on the heap now, from which the peak is counted
// again; and the most live since.
std::size_t StartWatchingHeap();
std::size_t PeakHeap();

// What a reader may hold at once, whatever it reads: a piece of its input, the picture, the
// description with 255 comment lines, and their copies.
constexpr std::size_t kReaderHeap = 512 * 1024;

inline void CheckSame(const art::Artwork& a, const art::Artwork& b) {
  if (a.cells != b.cells || a.about.ice_colours != b.about.ice_colours) std::abort();
}

// Hands out its bytes a few at a time.
class DribbleSource final : public art::ByteSource {
 public:
  DribbleSource(std::string_view bytes, std::size_t piece) : bytes_(bytes), piece_(piece) {}
  std::size_t Size() const override { return bytes_.size(); }
  std::size_t ReadSome(std::size_t offset, std::size_t max, std::string& out) override {
    const std::string_view piece = bytes_.substr(offset, std::min(max, piece_));
    out.append(piece);
    return piece.size();
  }

 private:
  std::string_view bytes_;
  std::size_t piece_;
};

inline int ReadAndRoundTrip(art::Format format, const uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  art::Artwork artwork;
  std::string refusal;
  const std::size_t before = StartWatchingHeap();
  try {
    artwork = art::Read(format, bytes);
  } catch (const art::FormatError& e) {
    refusal = e.what();
  }
  if (PeakHeap() - before > kReaderHeap) std::abort();
  // In pieces of 1 to 8 bytes, as the first byte chooses: the same picture or the same refusal.
  DribbleSource pieces(bytes, size == 0 ? 1 : data[0] % 8 + 1);
  try {
    const art::Artwork again = art::Read(format, pieces);
    if (!refusal.empty() || !(again.about == artwork.about)) std::abort();
    CheckSame(again, artwork);
  } catch (const art::FormatError& e) {
    if (refusal != e.what()) std::abort();
  }
  if (!refusal.empty()) return 0;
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
