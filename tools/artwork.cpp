/*
 * Ties the picture formats together: a path's extension selects the format, Read and Write hand
 * over to that format's own reader or writer, and Load and Save add the file access and put the
 * path into error messages. The remaining functions are shared helpers: one words a list of cells
 * for a message, the other two carry the description to and from a SAUCE record.
 */
#include "tools/artwork.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "tools/art_source.h"
#include "tools/formats.h"

namespace art {

std::optional<Format> FormatOfPath(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  const std::size_t slash = path.rfind('/');
  // A dot before the last slash belongs to a directory, so "a.art/b" has no format.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return std::nullopt;
  std::string extension(path.substr(dot + 1));
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == "art") return Format::kArt;
  if (extension == "bin") return Format::kBin;
  if (extension == "xb") return Format::kXBin;
  if (extension == "ans") return Format::kAnsi;
  return std::nullopt;
}

Artwork Read(Format format, ByteSource& bytes) {
  switch (format) {
    case Format::kArt:
      return ParseArt(bytes);
    case Format::kBin:
      return ReadBin(bytes);
    case Format::kXBin:
      return ReadXBin(bytes);
    case Format::kAnsi:
      return ReadAnsi(bytes);
  }
  // Reached only with a value that is none of the enumerators.
  throw FormatError("unknown format");
}

Artwork Read(Format format, std::string_view bytes) {
  MemorySource source(bytes);
  return Read(format, source);
}

std::string Write(Format format, const Artwork& artwork) {
  switch (format) {
    case Format::kArt:
      return WriteArt(artwork);
    case Format::kBin:
      return WriteBin(artwork);
    case Format::kXBin:
      return WriteXBin(artwork);
    case Format::kAnsi:
      return WriteAnsi(artwork);
  }
  throw FormatError("unknown format");
}

namespace {

Format FormatOrThrow(const std::string& path) {
  const auto format = FormatOfPath(path);
  if (!format) throw FormatError(path + ": the name does not end in .art, .bin, .xb or .ans");
  return *format;
}

}  // namespace

Artwork Load(const std::string& path) {
  // Stays outside the try block, as its message already has the path and would get it twice.
  // Opening the file is inside, since FileSource reports errors without the path.
  const Format format = FormatOrThrow(path);
  try {
    FileSource file(path);
    return Read(format, file);
  } catch (const FormatError& e) {
    throw FormatError(path + ": " + e.what());
  }
}

void Save(const std::string& path, const Artwork& artwork) {
  const Format format = FormatOrThrow(path);
  std::string bytes;
  try {
    // The whole output is made before the file is opened, because opening empties it: a picture
    // that the format refuses leaves an existing file as it was.
    bytes = Write(format, artwork);
  } catch (const FormatError& e) {
    throw FormatError(path + ": " + e.what());
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw FormatError(path + ": cannot be written: " + std::strerror(errno));
  out << bytes;
  // Buffered bytes may fail only when flushed; an insertion that failed earlier also leaves the
  // stream false here.
  if (!out.flush()) throw FormatError(path + ": cannot be written");
}

std::string DescribeCells(const std::vector<CellPlace>& cells) {
  std::string out;
  for (std::size_t i = 0; i < cells.size();) {
    std::size_t j = i;
    // Grows the run while the next cell is the right-hand neighbour in the same row: columns 5, 6
    // and 9 of row 23 give "columns 5-6 of row 23, column 9 of row 23".
    while (j + 1 < cells.size() && cells[j + 1].row == cells[i].row &&
           cells[j + 1].column == cells[j].column + 1)
      ++j;
    if (!out.empty()) out += ", ";
    out += i == j ? "column " + std::to_string(cells[i].column)
                  : "columns " + std::to_string(cells[i].column) + "-" +
                        std::to_string(cells[j].column);
    out += " of row " + std::to_string(cells[i].row);
    i = j + 1;
  }
  return out;
}

SauceRecord RecordFor(const Artwork& artwork, uint8_t data_type, uint8_t file_type, uint16_t width,
                      uint16_t height, std::size_t data_size) {
  SauceRecord record;
  record.about = artwork.about;
  record.data_type = data_type;
  record.file_type = file_type;
  record.info[0] = width;
  record.info[1] = height;
  record.file_size = static_cast<uint32_t>(data_size);
  record.flags = static_cast<uint8_t>((artwork.about.ice_colours ? sauce::kIceColoursFlag : 0) |
                                      (artwork.about.display_flags & sauce::kDisplayFlags));
  record.font_name = "IBM VGA";
  return record;
}

void TakeDescription(Artwork& artwork, const SauceRecord& sauce) {
  // Saved first because the next line replaces the whole description. Ice colours stay on when
  // either the picture or the record has them.
  const bool ice = artwork.about.ice_colours;
  artwork.about = sauce.about;
  artwork.about.ice_colours = ice || sauce.about.ice_colours;
}

}  // namespace art
