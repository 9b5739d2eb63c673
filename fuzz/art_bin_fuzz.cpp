// libFuzzer target: the BIN reader of pictures.
#include "fuzz/art_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  return art_fuzz::ReadAndRoundTrip(art::Format::kBin, data, size);
}
