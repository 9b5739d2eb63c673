/*
 * Reads and writes the descriptive record at the end of an art file. Reading works backwards from
 * the end: the fixed-size record gives the number of comment lines, that number gives the start of
 * the comment block, and what lies before is the data, whose size is then checked against the
 * record. Writing runs forwards and appends the same fields in the order of the offsets below, so
 * a field added or resized on one side must change on the other. Numbers of two and four bytes are
 * stored low byte first.
 */
#include "tools/sauce.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace art {
namespace {

constexpr std::string_view kRecordId = "SAUCE";
constexpr std::string_view kVersion = "00";
constexpr std::string_view kCommentId = "COMNT";

// Field offsets within the record.
constexpr std::size_t kTitleAt = 7, kAuthorAt = 42, kGroupAt = 62, kDateAt = 82, kFileSizeAt = 90;
constexpr std::size_t kDataTypeAt = 94, kFileTypeAt = 95, kInfoAt = 96, kCommentsAt = 104;
constexpr std::size_t kFlagsAt = 105, kFontNameAt = 106;
constexpr std::size_t kFontNameSize = 22;

uint8_t Byte(std::string_view s, std::size_t at) {
  return static_cast<uint8_t>(s[at]);
}

uint16_t Word(std::string_view s, std::size_t at) {
  return static_cast<uint16_t>(Byte(s, at) | Byte(s, at + 1) << 8);
}

// Character fields are padded with spaces, by some writers with NULs.
std::string Text(std::string_view field) {
  // Only the end is trimmed, so leading spaces stay; a field of nothing but padding gives an empty
  // string.
  std::size_t end = field.size();
  while (end > 0 && (field[end - 1] == ' ' || field[end - 1] == '\0')) --end;
  return std::string(field.substr(0, end));
}

// Appends exactly size bytes, cutting longer text and padding shorter, so that the fields after it
// keep their offsets.
void PutText(std::string& out, std::string_view text, std::size_t size) {
  std::string field(text.substr(0, std::min(text.size(), size)));
  field.resize(size, ' ');
  out += field;
}

void PutWord(std::string& out, uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}

}  // namespace

SauceSplit SplitSauce(ByteSource& file) {
  const std::size_t size = file.Size();
  // A file without a record is not an error: all of it counts as data.
  if (size < sauce::kRecordSize) return {size, std::nullopt};
  const std::size_t at = size - sauce::kRecordSize;
  const std::string record = ReadBytes(file, at, sauce::kRecordSize);
  if (std::string_view(record).substr(0, kRecordId.size()) != kRecordId)
    return {size, std::nullopt};

  SauceRecord sauce;
  const std::string_view fields(record);
  sauce.about.title = Text(fields.substr(kTitleAt, Description::kTitleLength));
  sauce.about.author = Text(fields.substr(kAuthorAt, Description::kAuthorLength));
  sauce.about.group = Text(fields.substr(kGroupAt, Description::kGroupLength));
  sauce.about.date = Text(fields.substr(kDateAt, 8));
  sauce.file_size =
      static_cast<uint32_t>(Word(fields, kFileSizeAt) | Word(fields, kFileSizeAt + 2) << 16);
  sauce.data_type = Byte(fields, kDataTypeAt);
  sauce.file_type = Byte(fields, kFileTypeAt);
  for (std::size_t i = 0; i < 4; ++i) sauce.info[i] = Word(fields, kInfoAt + 2 * i);
  sauce.flags = Byte(fields, kFlagsAt);
  sauce.about.ice_colours = (sauce.flags & sauce::kIceColoursFlag) != 0;
  sauce.about.display_flags = static_cast<uint8_t>(sauce.flags & sauce::kDisplayFlags);
  // Character data gives the picture's lines there; other kinds give something else.
  if (sauce.data_type == sauce::kCharacter && sauce.info[1] < kRows)
    sauce.about.sauce_lines = sauce.info[1];
  sauce.font_name = Text(fields.substr(kFontNameAt, kFontNameSize));

  std::size_t data_end = at;
  const std::size_t lines = Byte(fields, kCommentsAt);
  if (lines > 0) {
    // With 2 comment lines, block is 5 + 2 * 64 = 133 bytes, ending where the record begins.
    const std::size_t block = kCommentId.size() + lines * sauce::kCommentLineSize;
    // When block exceeds at, at - block would wrap around, so nothing is read and the test below
    // throws.
    const std::string comments = block > at ? std::string() : ReadBytes(file, at - block, block);
    if (block > at || std::string_view(comments).substr(0, kCommentId.size()) != kCommentId)
      throw FormatError("byte " + std::to_string(at) + ": the SAUCE record announces " +
                        std::to_string(lines) +
                        " comment lines, but no comment block of that size precedes it");
    data_end = at - block;
    for (std::size_t i = 0; i < lines; ++i)
      sauce.about.comments.push_back(Text(std::string_view(comments).substr(
          kCommentId.size() + i * sauce::kCommentLineSize, sauce::kCommentLineSize)));
  }

  // The end-of-file byte stays part of the data. With data_end 500 and 1Ah as the last byte, a
  // recorded size of 500 or 499 passes; 0 counts as not given.
  const bool ends_with_eof =
      data_end > 0 && static_cast<uint8_t>(ReadBytes(file, data_end - 1, 1)[0]) == kEndOfFile;
  if (sauce.file_size != 0 && sauce.file_size != data_end &&
      !(ends_with_eof && sauce.file_size == data_end - 1))
    throw FormatError("byte " + std::to_string(at) +
                      ": the SAUCE record gives the file's size as " +
                      std::to_string(sauce.file_size) + " bytes, but " + std::to_string(data_end) +
                      " bytes precede it");
  return {data_end, sauce};
}

// The returned data is a view into bytes, which must outlive it.
SaucedFile SplitSauce(std::string_view bytes) {
  MemorySource source(bytes);
  SauceSplit split = SplitSauce(source);
  return {bytes.substr(0, split.data_size), std::move(split.sauce)};
}

// The file size is written as the caller set it, not computed here.
std::string SauceTrailer(const SauceRecord& record) {
  const SauceRecord& sauce = record;
  std::string out(1, static_cast<char>(kEndOfFile));
  // Comments beyond the maximum are dropped, and the clamped count is also the one stored in the
  // record, so that a reader finds the start of the block.
  const std::size_t lines = std::min(sauce.about.comments.size(), Description::kMaxComments);
  if (lines > 0) {
    out += kCommentId;
    for (std::size_t i = 0; i < lines; ++i)
      PutText(out, sauce.about.comments[i], sauce::kCommentLineSize);
  }
  out += kRecordId;
  out += kVersion;
  PutText(out, sauce.about.title, Description::kTitleLength);
  PutText(out, sauce.about.author, Description::kAuthorLength);
  PutText(out, sauce.about.group, Description::kGroupLength);
  PutText(out, sauce.about.date, 8);
  PutWord(out, static_cast<uint16_t>(sauce.file_size & 0xFFFF));
  PutWord(out, static_cast<uint16_t>(sauce.file_size >> 16));
  out += static_cast<char>(sauce.data_type);
  out += static_cast<char>(sauce.file_type);
  for (uint16_t info : sauce.info) PutWord(out, info);
  out += static_cast<char>(lines);
  out += static_cast<char>(sauce.flags);
  // Unlike the other text fields, this one is padded with NULs; Text trims both.
  std::string font = sauce.font_name.substr(0, std::min(sauce.font_name.size(), kFontNameSize));
  font.resize(kFontNameSize, '\0');
  out += font;
  return out;
}

}  // namespace art
