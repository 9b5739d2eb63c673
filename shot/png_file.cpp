/*
 * Turns pictures into PNG bytes through libpng, and joins separately encoded frames into one
 * animated PNG by taking libpng's output apart and writing the chunks anew. A still picture goes
 * through colour counting, choice of encoding and Encode. For an animation, Add encodes a frame in
 * RGB and spools its image data, while the colour set grows across frames. Finish then rewinds the
 * spool, reads the records back in the order they were added and, if the colours fit a palette,
 * decodes and encodes them again before writing. At least one Add must come before Finish.
 */
#include "shot/png_file.h"

#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <fstream>
#include <map>
#include <string_view>
#include <utility>

namespace shot {
namespace {

constexpr std::string_view kSignature = "\x89PNG\r\n\x1A\n";

// Packs red, green and blue into separate bytes, so different colours never share a key: {1, 2, 3}
// gives 0x010203.
uint32_t Key(Rgb8 c) {
  return static_cast<uint32_t>(c.r) << 16 | static_cast<uint32_t>(c.g) << 8 | c.b;
}

// How a set of pictures is written: with a palette when they hold no more than 256 colours, in
// RGB otherwise.
struct Encoding {
  bool indexed = false;
  int bit_depth = 8;
  std::vector<png_color> palette;
  // The inverse of palette: the key of palette[i] maps to i. With at most 256 entries the highest
  // index is 255, which fits the byte.
  std::map<uint32_t, uint8_t> index_of;
};

using Colours = std::map<uint32_t, Rgb8>;

// Adds the image's colours, until there are more than 256.
void CountColours(const Image& image, Colours& colours) {
  for (const Rgb8& pixel : image.pixels) {
    // Tested before the insertion, so the map stops at 257 entries, enough to tell that a palette
    // is ruled out. Calls for further frames then return at their first pixel.
    if (colours.size() > 256) return;
    colours.emplace(Key(pixel), pixel);
  }
}

Encoding EncodingFor(const Colours& colours) {
  Encoding encoding;
  if (colours.size() > 256) return encoding;
  encoding.indexed = true;
  // Sixteen colours have indices 0 to 15, which fit four bits; a seventeenth needs the 8-bit form.
  encoding.bit_depth = colours.size() <= 16 ? 4 : 8;
  for (const auto& [key, colour] : colours) {
    // The size before push_back is the position the colour is about to take.
    encoding.index_of[key] = static_cast<uint8_t>(encoding.palette.size());
    encoding.palette.push_back(png_color{colour.r, colour.g, colour.b});
  }
  return encoding;
}

// libpng's write callback: the io pointer is the string that Encode hands to png_set_write_fn.
void AppendBytes(png_structp png, png_bytep data, png_size_t size) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), size);
}
// A string has nothing to flush, but with a null here libpng would fall back on its own flush,
// which takes the io pointer for a FILE*.
void Flush(png_structp) {}

std::string Encode(const Image& image, const Encoding& encoding) {
  // Rejects empty pictures too. The sides are widened before they are multiplied, so the product
  // cannot overflow an int, and the row pointers below depend on the match.
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() !=
          static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height))
    throw PngError("the picture's size does not match its pixels");
  const std::size_t channels = encoding.indexed ? 1 : 3;
  std::vector<png_byte> rows(image.pixels.size() * channels);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    const Rgb8 p = image.pixels[i];
    if (encoding.indexed) {
      // The encoding must have been made from colours that include this picture's; at() throws
      // std::out_of_range for one that is missing.
      rows[i] = encoding.index_of.at(Key(p));
    } else {
      rows[3 * i] = p.r, rows[3 * i + 1] = p.g, rows[3 * i + 2] = p.b;
    }
  }
  std::vector<png_bytep> row_pointers(static_cast<std::size_t>(image.height));
  for (std::size_t y = 0; y < row_pointers.size(); ++y)
    row_pointers[y] = &rows[y * static_cast<std::size_t>(image.width) * channels];

  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // A null info stands for failure of either call; the destroy function accepts a png that is
  // itself null.
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    throw PngError("libpng: out of memory");
  }
  // libpng reports its errors by a jump back here; nothing made after this point needs to be
  // destroyed.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw PngError("libpng could not encode the picture");
  }
  png_set_write_fn(png, &out, AppendBytes, Flush);
  png_set_compression_level(png, 9);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), encoding.bit_depth,
               encoding.indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (encoding.indexed)
    png_set_PLTE(png, info, encoding.palette.data(), static_cast<int>(encoding.palette.size()));
  png_write_info(png, info);
  // The rows hold one index per byte. At depth 4 libpng packs two into one, the left pixel in the
  // high half: indices 3 and 10 become 0x3A.
  if (encoding.bit_depth < 8) png_set_packing(png);
  png_write_image(png, row_pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

struct Chunk {
  std::string type;
  // A view into the bytes given to Chunks, valid no longer than they are.
  std::string_view data;
};

// Walks the chunks by their lengths, without checking the CRCs. The 12 bytes around the data are
// length, type and CRC, so an IHDR of 13 bytes at offset 8 puts the next chunk at 33.
std::vector<Chunk> Chunks(std::string_view png) {
  std::vector<Chunk> chunks;
  for (std::size_t at = kSignature.size(); at + 12 <= png.size();) {
    const auto byte = [&](std::size_t i) {
      // Through uint8_t first, since a char above 7Fh may be negative and would spread its sign
      // over the higher bits.
      return static_cast<uint32_t>(static_cast<uint8_t>(png[at + i]));
    };
    const uint32_t length = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    chunks.push_back({std::string(png.substr(at + 4, 4)), png.substr(at + 8, length)});
    at += 12 + length;
  }
  return chunks;
}

// Most significant byte first, as PNG stores its numbers: 258 becomes 00 00 01 02.
void Put32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift & 0xFF);
}
void Put16(std::string& out, unsigned v) {
  out += static_cast<char>(v >> 8 & 0xFF);
  out += static_cast<char>(v & 0xFF);
}

void PutChunk(std::string& out, std::string_view type, std::string_view data) {
  Put32(out, static_cast<uint32_t>(data.size()));
  // The CRC covers the type and the data but not the length, so these two are joined apart from
  // it.
  std::string body(type);
  body += data;
  out += body;
  Put32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                         static_cast<uInt>(body.size()))));
}

// The spool holds each frame as its time, the number of its image data chunks, and each of
// them, length first.
void Spool(std::FILE* spool, const std::string& bytes) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), spool) != bytes.size())
    throw PngError(std::string("the frames cannot be kept: ") + std::strerror(errno));
}

std::string Unspool(std::FILE* spool, std::size_t n) {
  std::string bytes(n, '\0');
  if (std::fread(bytes.data(), 1, n, spool) != n) throw PngError("the kept frames cannot be read");
  return bytes;
}

uint32_t Unspool32(std::FILE* spool) {
  const std::string bytes = Unspool(spool, 4);
  uint32_t v = 0;
  for (char c : bytes) v = v << 8 | static_cast<uint8_t>(c);
  return v;
}

struct SpooledFrame {
  unsigned milliseconds = 0;
  std::vector<std::string> data;  // the image data chunks
};

// Must read the fields exactly as Add wrote them: records carry no marker, so one misread count
// would shift all that follows.
SpooledFrame UnspoolFrame(std::FILE* spool) {
  SpooledFrame frame;
  frame.milliseconds = Unspool32(spool);
  const uint32_t chunks = Unspool32(spool);
  for (uint32_t i = 0; i < chunks; ++i) frame.data.push_back(Unspool(spool, Unspool32(spool)));
  return frame;
}

// A frame written in RGB as its pixels again.
Image DecodeRgb(const std::string& header, const std::vector<std::string>& data) {
  std::string png(kSignature);
  PutChunk(png, "IHDR", header);
  for (const std::string& chunk : data) PutChunk(png, "IDAT", chunk);
  PutChunk(png, "IEND", "");
  png_image decoded{};
  decoded.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&decoded, png.data(), png.size()))
    throw PngError("libpng could not read a kept frame");
  // Set before the buffer is sized, because PNG_IMAGE_SIZE depends on the format.
  decoded.format = PNG_FORMAT_RGB;
  std::vector<png_byte> rgb(PNG_IMAGE_SIZE(decoded));
  // A row stride of 0 means rows without gaps, which the division by 3 and the copying loop below
  // rely on.
  if (!png_image_finish_read(&decoded, nullptr, rgb.data(), 0, nullptr)) {
    png_image_free(&decoded);
    throw PngError("libpng could not read a kept frame");
  }
  Image image;
  image.width = static_cast<int>(decoded.width);
  image.height = static_cast<int>(decoded.height);
  image.pixels.resize(rgb.size() / 3);
  for (std::size_t i = 0; i < image.pixels.size(); ++i)
    image.pixels[i] = {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]};
  return image;
}

}  // namespace

std::string EncodePng(const Image& image) {
  Colours colours;
  CountColours(image, colours);
  return Encode(image, EncodingFor(colours));
}

AnimationWriter::AnimationWriter(std::string spool_path) : spool_path_(std::move(spool_path)) {
  // The x makes the call fail if the file exists, so another's file is neither emptied here nor
  // removed by the destructor; w+ allows reading back what was written.
  spool_ = std::fopen(spool_path_.c_str(), "w+xb");
  if (spool_ == nullptr) throw PngError(spool_path_ + ": cannot be made: " + std::strerror(errno));
}

AnimationWriter::~AnimationWriter() {
  std::fclose(spool_);
  std::remove(spool_path_.c_str());
}

void AnimationWriter::Add(const Image& image, unsigned milliseconds) {
  // The frame control chunk has 16 bits for the time, and Put16 would silently drop the higher
  // ones.
  if (milliseconds > 0xFFFF) throw PngError("a frame longer than 65535 ms");
  if (frames_ == 0) {
    width_ = image.width, height_ = image.height;
  } else if (image.width != width_ || image.height != height_) {
    throw PngError("the frames of an animation differ in size");
  }
  CountColours(image, colours_);
  // RGB for now, since whether a palette suffices is known only after the last frame.
  const std::string png = Encode(image, Encoding{});
  std::string record;
  Put32(record, milliseconds);
  uint32_t data_chunks = 0;
  std::string chunks;
  for (const Chunk& chunk : Chunks(png)) {
    // One header serves for all frames: they share their size and this encoding.
    if (chunk.type == "IHDR" && frames_ == 0) rgb_header_ = std::string(chunk.data);
    if (chunk.type != "IDAT") continue;
    ++data_chunks;
    Put32(chunks, static_cast<uint32_t>(chunk.data.size()));
    chunks += chunk.data;
  }
  Put32(record, data_chunks);
  // The count precedes the chunks, hence the two strings. A frame with one chunk of 50 bytes takes
  // 4 + 4 + 4 + 50 = 62 bytes.
  Spool(spool_, record + chunks);
  ++frames_;
}

void AnimationWriter::Finish(const std::string& path) {
  if (frames_ == 0) throw PngError("an animation of no frames");
  // A stream that was written to must be flushed or repositioned before it is read; the flush also
  // brings out write errors still pending.
  if (std::fflush(spool_) != 0 || std::fseek(spool_, 0, SEEK_SET) != 0)
    throw PngError(std::string("the frames cannot be kept: ") + std::strerror(errno));
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) throw PngError(path + ": cannot be written: " + std::strerror(errno));
  const Encoding encoding = EncodingFor(colours_);

  // Each frame as libpng encoded it, its image data taken into the animation. The header and
  // the palette are the first frame's, which all frames share.
  uint32_t sequence = 0;
  for (std::size_t i = 0; i < frames_; ++i) {
    SpooledFrame frame = UnspoolFrame(spool_);
    std::string header = rgb_header_, palette;
    if (encoding.indexed) {
      // The chunks point into the encoded frame, which lives as long as they do.
      const std::string png = Encode(DecodeRgb(rgb_header_, frame.data), encoding);
      const std::vector<Chunk> chunks = Chunks(png);
      frame.data.clear();
      for (const Chunk& chunk : chunks) {
        // Replaces the RGB header, whose colour type would not suit indexed data.
        if (chunk.type == "IHDR") header = std::string(chunk.data);
        if (chunk.type == "PLTE") palette = std::string(chunk.data);
        if (chunk.type == "IDAT") frame.data.emplace_back(chunk.data);
      }
    }
    std::string out;
    if (i == 0) {
      out += kSignature;
      PutChunk(out, "IHDR", header);
      std::string control;
      Put32(control, static_cast<uint32_t>(frames_));
      Put32(control, 0);  // plays forever
      // acTL and the palette have to stand before the first IDAT.
      PutChunk(out, "acTL", control);
      if (!palette.empty()) PutChunk(out, "PLTE", palette);
    }
    std::string control;
    Put32(control, sequence++);
    Put32(control, static_cast<uint32_t>(width_));
    Put32(control, static_cast<uint32_t>(height_));
    Put32(control, 0);  // x offset
    Put32(control, 0);  // y offset
    // The delay is a fraction of a second, here over 1000: 250 means 250/1000 s.
    Put16(control, frame.milliseconds);
    Put16(control, 1000);
    control += '\0';  // dispose: none
    control += '\0';  // blend: source
    PutChunk(out, "fcTL", control);
    for (const std::string& data : frame.data) {
      // The first frame stays in plain IDAT chunks, so a viewer that knows no animation shows it
      // as a still picture.
      if (i == 0) {
        PutChunk(out, "IDAT", data);
      } else {
        std::string numbered;
        Put32(numbered, sequence++);
        numbered += data;
        PutChunk(out, "fdAT", numbered);
      }
    }
    if (i + 1 == frames_) PutChunk(out, "IEND", "");
    file << out;
  }
  // A failed write leaves the stream in error, so this one test covers the writes of all frames as
  // well as the flush.
  if (!file.flush()) throw PngError(path + ": cannot be written");
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) throw PngError(path + ": cannot be written: " + std::strerror(errno));
  file << bytes;
  if (!file.flush()) throw PngError(path + ": cannot be written");
}

}  // namespace shot
