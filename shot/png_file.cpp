#include "shot/png_file.h"

#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <fstream>
#include <map>
#include <string_view>

namespace shot {
namespace {

constexpr std::string_view kSignature = "\x89PNG\r\n\x1A\n";

uint32_t Key(Rgb8 c) {
  return static_cast<uint32_t>(c.r) << 16 | static_cast<uint32_t>(c.g) << 8 | c.b;
}

// How a set of pictures is written: with a palette when they hold no more than 256 colours, in
// RGB otherwise.
struct Encoding {
  bool indexed = false;
  int bit_depth = 8;
  std::vector<png_color> palette;
  std::map<uint32_t, uint8_t> index_of;
};

Encoding ChooseEncoding(const std::vector<const Image*>& images) {
  Encoding encoding;
  std::map<uint32_t, Rgb8> colours;
  for (const Image* image : images)
    for (const Rgb8& pixel : image->pixels) {
      colours.emplace(Key(pixel), pixel);
      if (colours.size() > 256) return encoding;
    }
  encoding.indexed = true;
  encoding.bit_depth = colours.size() <= 16 ? 4 : 8;
  for (const auto& [key, colour] : colours) {
    encoding.index_of[key] = static_cast<uint8_t>(encoding.palette.size());
    encoding.palette.push_back(png_color{colour.r, colour.g, colour.b});
  }
  return encoding;
}

void AppendBytes(png_structp png, png_bytep data, png_size_t size) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), size);
}
void Flush(png_structp) {}

std::string Encode(const Image& image, const Encoding& encoding) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() !=
          static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height))
    throw PngError("the picture's size does not match its pixels");
  const std::size_t channels = encoding.indexed ? 1 : 3;
  std::vector<png_byte> rows(image.pixels.size() * channels);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    const Rgb8 p = image.pixels[i];
    if (encoding.indexed) {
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
  if (encoding.bit_depth < 8) png_set_packing(png);
  png_write_image(png, row_pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

struct Chunk {
  std::string type;
  std::string_view data;
};

std::vector<Chunk> Chunks(std::string_view png) {
  std::vector<Chunk> chunks;
  for (std::size_t at = kSignature.size(); at + 12 <= png.size();) {
    const auto byte = [&](std::size_t i) {
      return static_cast<uint32_t>(static_cast<uint8_t>(png[at + i]));
    };
    const uint32_t length = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    chunks.push_back({std::string(png.substr(at + 4, 4)), png.substr(at + 8, length)});
    at += 12 + length;
  }
  return chunks;
}

void Put32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift & 0xFF);
}
void Put16(std::string& out, unsigned v) {
  out += static_cast<char>(v >> 8 & 0xFF);
  out += static_cast<char>(v & 0xFF);
}

void PutChunk(std::string& out, std::string_view type, std::string_view data) {
  Put32(out, static_cast<uint32_t>(data.size()));
  std::string body(type);
  body += data;
  out += body;
  Put32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                         static_cast<uInt>(body.size()))));
}

}  // namespace

std::string EncodePng(const Image& image) {
  return Encode(image, ChooseEncoding({&image}));
}

std::string EncodeAnimatedPng(const std::vector<Frame>& frames) {
  if (frames.empty()) throw PngError("an animation of no frames");
  std::vector<const Image*> images;
  images.reserve(frames.size());
  for (const Frame& frame : frames) images.push_back(&frame.image);
  const Encoding encoding = ChooseEncoding(images);

  // Each frame encoded on its own by libpng; the animation takes their image data. The header
  // and palette are the first frame's, which all frames share.
  std::string out(kSignature);
  uint32_t sequence = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const Frame& frame = frames[i];
    if (frame.image.width != frames[0].image.width || frame.image.height != frames[0].image.height)
      throw PngError("the frames of an animation differ in size");
    if (frame.milliseconds > 0xFFFF) throw PngError("a frame longer than 65535 ms");
    const std::string png = Encode(frame.image, encoding);
    const std::vector<Chunk> chunks = Chunks(png);
    if (i == 0) {
      for (const Chunk& chunk : chunks) {
        if (chunk.type != "IHDR") continue;
        PutChunk(out, "IHDR", chunk.data);
        std::string control;
        Put32(control, static_cast<uint32_t>(frames.size()));
        Put32(control, 0);  // plays forever
        PutChunk(out, "acTL", control);
      }
      for (const Chunk& chunk : chunks)
        if (chunk.type == "PLTE") PutChunk(out, "PLTE", chunk.data);
    }
    std::string control;
    Put32(control, sequence++);
    Put32(control, static_cast<uint32_t>(frame.image.width));
    Put32(control, static_cast<uint32_t>(frame.image.height));
    Put32(control, 0);  // x offset
    Put32(control, 0);  // y offset
    Put16(control, frame.milliseconds);
    Put16(control, 1000);
    control += '\0';  // dispose: none
    control += '\0';  // blend: source
    PutChunk(out, "fcTL", control);
    for (const Chunk& chunk : chunks) {
      if (chunk.type != "IDAT") continue;
      if (i == 0) {
        PutChunk(out, "IDAT", chunk.data);
      } else {
        std::string data;
        Put32(data, sequence++);
        data += chunk.data;
        PutChunk(out, "fdAT", data);
      }
    }
  }
  PutChunk(out, "IEND", "");
  return out;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) throw PngError(path + ": cannot be written: " + std::strerror(errno));
  file << bytes;
  if (!file.flush()) throw PngError(path + ": cannot be written");
}

}  // namespace shot
