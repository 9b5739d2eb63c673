// Writing pictures as PNG files through libpng: a still picture, or an animated PNG whose
// frames each last their own time. Pictures of few colours are written with a palette.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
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

// The file's bytes. Throws PngError.
std::string EncodePng(const Image& image);

// An animated PNG that plays in a loop, written frame by frame: each frame is encoded as it is
// added and its data kept in a spool file, so that no more than one frame is held at a time,
// however many there are. The frames are written in RGB; when all of them hold no more than 256
// colours, Finish writes them again with a palette, one at a time. Throws PngError.
class AnimationWriter {
 public:
  // spool_path: a file of the writer's own, made now and removed by the writer.
  explicit AnimationWriter(std::string spool_path);
  ~AnimationWriter();
  AnimationWriter(const AnimationWriter&) = delete;
  AnimationWriter& operator=(const AnimationWriter&) = delete;

  // Pre: the image has the size of the first; milliseconds up to 65535.
  void Add(const Image& image, unsigned milliseconds);
  std::size_t frames() const { return frames_; }
  // The whole animation into path. Pre: a frame has been added.
  void Finish(const std::string& path);

 private:
  std::string spool_path_;
  std::FILE* spool_ = nullptr;
  std::size_t frames_ = 0;
  int width_ = 0, height_ = 0;
  std::string rgb_header_;            // the first frame's IHDR chunk data
  std::map<uint32_t, Rgb8> colours_;  // up to 257: more than 256 are not counted
};

void WriteFile(const std::string& path, const std::string& bytes);

}  // namespace shot
