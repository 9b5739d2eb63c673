// Writing pictures as PNG files through libpng: a still picture, or an animated PNG whose
// frames each last their own time. Pictures of few colours are written with a palette.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "pixels/screen_pixels.h"

namespace shot {

using pixels::Image;
using pixels::Rgb8;

class PngError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Frame {
  Image image;
  unsigned milliseconds;  // how long it is shown, up to 65535
};

// The file's bytes. Throw PngError.
std::string EncodePng(const Image& image);
// Pre: at least one frame, all of one size. Plays in a loop.
std::string EncodeAnimatedPng(const std::vector<Frame>& frames);

void WriteFile(const std::string& path, const std::string& bytes);

}  // namespace shot
