#include "tools/art_source.h"

#include <array>
#include <cctype>
#include <optional>
#include <vector>

#include "tools/cp437.h"

namespace crunch {
namespace {

constexpr int kImageRows = kLastImageRow - kFirstImageRow + 1;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> words;
  while (true) {
    s = Trim(s);
    if (s.empty()) return words;
    std::size_t end = s.find_first_of(" \t");
    if (end == std::string_view::npos) end = s.size();
    words.push_back(s.substr(0, end));
    s.remove_prefix(end);
  }
}

bool IsIdentifier(std::string_view s) {
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

std::optional<uint8_t> ParseHexByte(std::string_view s) {
  if (s.size() != 2) return std::nullopt;
  int value = 0;
  for (char c : s) {
    const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                      : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                      : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                                  : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + digit;
  }
  return static_cast<uint8_t>(value);
}

// One layer: the content of each listed row, by row index from row 2.
struct Layer {
  std::array<std::optional<std::string>, kImageRows> rows;
  int last_row = 0;
};

}  // namespace

ArtImage ParseArt(std::string_view text) {
  ArtImage image;
  std::array<std::optional<uint8_t>, 128> keys{};
  Layer glyphs, attributes;
  Layer* layer = nullptr;
  int line_number = 0;
  auto fail = [&](const std::string& message) {
    return ArtError("line " + std::to_string(line_number) + ": " + message);
  };

  while (!text.empty()) {
    std::size_t end = text.find('\n');
    if (end == std::string_view::npos) end = text.size();
    const std::string_view raw = text.substr(0, end);
    text.remove_prefix(end < text.size() ? end + 1 : end);
    ++line_number;
    const std::string_view line = Trim(raw);
    if (line.empty() || line.front() == '#') continue;

    if (std::isdigit(static_cast<unsigned char>(line.front()))) {
      if (layer == nullptr) throw fail("a row before the glyphs or attributes line");
      const std::size_t open = line.find('|');
      if (open == std::string_view::npos || open + 1 >= line.size() || line.back() != '|')
        throw fail("a row is written NN|cells|");
      int row = 0;
      for (char c : line.substr(0, open)) {
        if (!std::isdigit(static_cast<unsigned char>(c)) || row > kLastImageRow)
          throw fail("bad row number");
        row = row * 10 + (c - '0');
      }
      if (row < kFirstImageRow || row > kLastImageRow)
        throw fail("row " + std::to_string(row) + " is outside rows 2 to 25");
      if (row <= layer->last_row) throw fail("row " + std::to_string(row) + " out of order");
      layer->last_row = row;
      layer->rows[static_cast<std::size_t>(row - kFirstImageRow)] =
          std::string(line.substr(open + 1, line.size() - open - 2));
      continue;
    }

    const std::vector<std::string_view> words = Words(line);
    if (words[0] == "glyphs" && words.size() == 1) {
      layer = &glyphs;
    } else if (words[0] == "attributes" && words.size() == 1) {
      layer = &attributes;
    } else if (layer != nullptr) {
      throw fail("only rows follow the glyphs and attributes lines");
    } else if (words[0] == "image" && words.size() == 2 && IsIdentifier(words[1])) {
      image.name = std::string(words[1]);
    } else if (words[0] == "spaces" && words.size() == 2 &&
               (words[1] == "literal" || words[1] == "runs")) {
      const bool runs = words[1] == "runs";
      image.options.space_runs = runs;
      image.options.char_runs_of_spaces = runs;
    } else if (words[0] == "key" && words.size() == 3 && words[1].size() == 1) {
      const auto attribute = ParseHexByte(words[2]);
      const auto k = static_cast<unsigned char>(words[1][0]);
      if (!attribute || k > 0x7E || k == '|')
        throw fail("a key is one character and two hex digits");
      if (keys[k]) throw fail(std::string("key ") + words[1][0] + " defined twice");
      keys[k] = attribute;
    } else {
      throw fail("unknown line: " + std::string(line));
    }
  }

  line_number = 0;  // what follows concerns the picture as a whole
  if (image.name.empty()) throw ArtError("no image line names the picture");
  image.picture.rows.resize(kImageRows);
  for (std::size_t r = 0; r < kImageRows; ++r) {
    const std::string row_name = "row " + std::to_string(r + kFirstImageRow);
    if (glyphs.rows[r].has_value() != attributes.rows[r].has_value())
      throw ArtError(row_name + " is listed in one layer only");
    if (!glyphs.rows[r]) continue;
    const auto characters = DecodeGlyphs(*glyphs.rows[r]);
    if (!characters) throw ArtError(row_name + " holds a glyph outside code page 437");
    const std::string& key_row = *attributes.rows[r];
    if (characters->size() != key_row.size())
      throw ArtError(row_name + " has " + std::to_string(characters->size()) + " glyphs but " +
                     std::to_string(key_row.size()) + " attribute keys");
    if (key_row.size() > kMaxRowCells) throw ArtError(row_name + " reaches past column 80");
    for (std::size_t c = 0; c < key_row.size(); ++c) {
      const auto k = static_cast<unsigned char>(key_row[c]);
      if (k > 0x7F || !keys[k]) throw ArtError(row_name + " uses an undefined attribute key");
      image.picture.rows[r].push_back(Cell{(*characters)[c], *keys[k]});
    }
  }
  return image;
}

std::string RenderGlyphs(const Picture& picture) {
  std::size_t first = picture.rows.size(), last = 0;
  for (std::size_t r = 0; r < picture.rows.size(); ++r) {
    if (picture.rows[r].empty()) continue;
    if (first == picture.rows.size()) first = r;
    last = r;
  }
  std::string out;
  for (std::size_t r = first; r <= last && r < picture.rows.size(); ++r) {
    std::vector<uint8_t> characters;
    for (const Cell& cell : picture.rows[r]) characters.push_back(cell.ch);
    while (!characters.empty() && characters.back() == ' ') characters.pop_back();
    out += EncodeGlyphs(characters) + "\n";
  }
  return out;
}

}  // namespace crunch
