// The SAUCE record that ANSI-art files carry at their end: 128 bytes that describe the file
// (title, author, group, date, the kind of data and its size, flags), optionally after a block
// of 64-character comment lines, all after an end-of-file byte 1Ah.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tools/artwork.h"
#include "tools/byte_source.h"

namespace art {

constexpr uint8_t kEndOfFile = 0x1A;

// Kinds of data that the record names.
namespace sauce {
constexpr uint8_t kCharacter = 1;   // with file type kAnsi: an ANSI file
constexpr uint8_t kBinaryText = 5;  // a BIN file; its file type is half its width
constexpr uint8_t kXBin = 6;
constexpr uint8_t kAnsi = 1;
constexpr uint8_t kIceColoursFlag = 0x01;
// Bits 1-2, the letter spacing (8 or 9 pixels), and bits 3-4, the aspect ratio (stretched as on
// a CRT or square pixels), that viewers show the picture with.
constexpr uint8_t kDisplayFlags = 0x1E;
constexpr std::size_t kRecordSize = 128;
constexpr std::size_t kCommentLineSize = 64;
}  // namespace sauce

struct SauceRecord {
  Description about;  // ice_colours from the flags
  uint32_t file_size = 0;
  uint8_t data_type = 0, file_type = 0;
  uint16_t info[4] = {0, 0, 0, 0};  // TInfo1-4: for character data, width and lines
  uint8_t flags = 0;
  std::string font_name;  // TInfoS: the font the picture was drawn for
};

struct SaucedFile {
  std::string_view data;  // what precedes the comment block and the record
  std::optional<SauceRecord> sauce;
};

struct SauceSplit {
  std::size_t data_size;  // the bytes that precede the comment block and the record
  std::optional<SauceRecord> sauce;
};

// Splits off the record and its comments when the file ends with one, reading no more than them
// and the byte before. Throws FormatError when the record contradicts the file: more comment
// lines than it holds, or a file size that is neither that of the data nor that of the data
// without its end-of-file byte.
SauceSplit SplitSauce(ByteSource& file);
SaucedFile SplitSauce(std::string_view bytes);

// The end-of-file byte, the comment block when there are comments, and the record.
std::string SauceTrailer(const SauceRecord& record);

}  // namespace art
