/*
 * Turns the text form of a picture into cells and back. ParseArt works in two passes: it takes the
 * source line by line, filling in the description, the key table and the raw row strings of two
 * layers, and only after the last line decodes the layers and joins them cell by cell. WriteArt
 * goes the other way: it gives each attribute a key, finds where each row ends, then writes both
 * layers to the same widths. PlainGlyphs needs only the cells and drops colour altogether.
 */
#include "tools/art_source.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <optional>
#include <vector>

#include "text/cp437.h"
#include "tools/cp437.h"
#include "tools/printable.h"

namespace art {
namespace {

// ParseArt puts this key in its table and WriteArt gives it to 07h beforehand, so neither needs a
// key line for it. UsableKey refuses it a second meaning.
constexpr char32_t kBlankKey = U' ';
// How much of a line an error message quotes.
constexpr std::size_t kQuotedCharacters = 60;
// The words for the display flags' letter spacing (bits 1-2) and aspect ratio (bits 3-4), by
// value; 0 is said by leaving the line out.
constexpr std::array<std::string_view, 4> kSpacingNames = {"", "8", "9", "reserved"};
constexpr std::array<std::string_view, 4> kAspectNames = {"", "legacy", "square", "reserved"};

// A carriage return goes only from the end, which lets lines ending in CR LF read like plain ones.
// The result is a view into s and owns nothing.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// The first word of a line and what follows it.
std::pair<std::string_view, std::string_view> SplitWord(std::string_view line) {
  // Expects a trimmed line, as a leading blank would make the first word empty. "key 9 09" gives
  // "key" and "9 09"; splitting that rest again gives the key and its value.
  const std::size_t end = line.find_first_of(" \t");
  if (end == std::string_view::npos) return {line, {}};
  return {line.substr(0, end), Trim(line.substr(end))};
}

// Takes exactly two digits, so "9" and "009" are refused; "1F" gives 1, then 1 * 16 + 15 = 31.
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

// The code points of UTF-8 text; nullopt when it is not valid UTF-8.
std::optional<std::vector<char32_t>> CodePoints(std::string_view utf8) {
  std::vector<char32_t> out;
  // Each pass cuts off the bytes of one character. Empty text gives an empty list, not nullopt, so
  // a row written 3|| has no keys but is no error.
  while (!utf8.empty()) {
    const text::Utf8Char c = text::DecodeUtf8(utf8);
    if (c.status != text::Utf8Status::kOk) return std::nullopt;
    out.push_back(c.code_point);
    utf8.remove_prefix(c.length);
  }
  return out;
}

// The first test shuts out the space, which is kept for 07h, and the control characters below it;
// the last two shut out DEL and the controls 80h to 9Fh. The bar is refused because it frames the
// rows.
bool UsableKey(char32_t key) {
  return key > U' ' && key != U'|' && key != 0x7F && !(key >= 0x80 && key < 0xA0);
}

// Keys the writer gives attributes other than 07h: the hex digit for a colour on black, then
// letters and signs in order of first use.
std::vector<char32_t> SpareKeys() {
  // WriteArt can need a spare key for each of the 240 attributes from 10h up. The four groups give
  // 20 + 26 + 31 + 190 = 267, so the list cannot run out. It holds no digit and none of a to f,
  // which WriteArt uses for attributes below 10h.
  std::vector<char32_t> keys;
  for (char32_t c = U'g'; c <= U'z'; ++c) keys.push_back(c);
  for (char32_t c = U'A'; c <= U'Z'; ++c) keys.push_back(c);
  for (char c : std::string_view("!\"#$%&'()*+,-./:;<=>?@[\\]^_`{}~"))
    keys.push_back(static_cast<char32_t>(c));
  for (char32_t c = 0xC0; c <= 0x17F; ++c)
    if (c != 0xD7 && c != 0xF7) keys.push_back(c);
  return keys;
}

// One layer: the content of each listed row.
struct Layer {
  // A listed row without cells is an empty string, a row not listed is nullopt; ParseArt compares
  // the layers by that difference.
  std::array<std::optional<std::string>, kRows> rows;
  int last_row = 0;
};

// The lines of a source one after another, each without its line feed. A line is kept up to
// kMaxLineBytes; a longer one is marked so, which a comment line may be.
class LineReader {
 public:
  explicit LineReader(ByteSource& source) : in_(source, source.Size()) {}
  static constexpr std::size_t kMaxLineBytes = 4096;
  // Bytes past the limit are read and dropped up to the line feed, so the next call starts on a
  // new line. A last line without a line feed still counts; a final line feed adds no empty line.
  bool Next(std::string& line, bool& too_long) {
    line.clear();
    too_long = false;
    uint8_t byte = 0;
    bool any = false;
    while (in_.Next(byte)) {
      any = true;
      if (byte == '\n') return true;
      if (line.size() < kMaxLineBytes)
        line += static_cast<char>(byte);
      else
        too_long = true;
    }
    return any;
  }

 private:
  ByteReader in_;
};

}  // namespace

Artwork ParseArt(std::string_view text) {
  MemorySource source(text);
  return ParseArt(source);
}

Artwork ParseArt(ByteSource& source) {
  Artwork artwork;
  std::map<char32_t, uint8_t> keys = {{kBlankKey, kBlankCell.attribute}};
  Layer glyphs, attributes;
  // Null while the description and keys are read. Once it points to a layer, only rows, layer
  // names, comments and empty lines are accepted, so the key table is complete before the first
  // row.
  Layer* layer = nullptr;
  int line_number = 0;
  // Builds the error and leaves the throw to the caller. line_number is captured by reference, so
  // the message has the line current at the call.
  auto fail = [&](const std::string& message) {
    return FormatError("line " + std::to_string(line_number) + ": " + message);
  };
  // The limit counts glyphs, not UTF-8 bytes: each glyph becomes one code page byte, and the
  // description keeps those bytes.
  auto description_text = [&](std::string_view value, std::size_t max, const char* what) {
    const auto characters = crunch::DecodeGlyphs(value);
    if (!characters)
      throw fail(std::string("the ") + what + " holds a glyph outside code page 437");
    if (characters->size() > max)
      throw fail(std::string("the ") + what + " is longer than " + std::to_string(max) +
                 " characters");
    return std::string(characters->begin(), characters->end());
  };

  LineReader reader(source);
  std::string raw;
  bool too_long = false;
  while (reader.Next(raw, too_long)) {
    ++line_number;
    // A view into raw, valid until the next call of Next overwrites it; whatever is kept from a
    // line is copied.
    const std::string_view line = Trim(raw);
    if (!line.empty() && line.front() == '#') continue;
    if (too_long)
      throw fail("longer than " + std::to_string(LineReader::kMaxLineBytes) +
                 " bytes: " + Printable(line, kQuotedCharacters));
    if (line.empty()) continue;

    if (std::isdigit(static_cast<unsigned char>(line.front()))) {
      if (layer == nullptr) throw fail("a row before the glyphs or attributes line");
      // The first bar opens the cells and the last character must be another bar. "3||" is a row
      // without cells; "3|" fails because its one bar cannot be both.
      const std::size_t open = line.find('|');
      if (open == std::string_view::npos || open + 1 >= line.size() || line.back() != '|')
        throw fail("a row is written NN|cells|");
      int row = 0;
      for (char c : line.substr(0, open)) {
        // Testing row before each further digit prevents overflow: it is at most 25 when
        // multiplied, so at most 259 after. "26" gets as far as the range test below, "999" stops
        // at its third digit.
        if (!std::isdigit(static_cast<unsigned char>(c)) || row > kRows)
          throw fail("bad row number");
        row = row * 10 + (c - '0');
      }
      if (row < 1 || row > kRows)
        throw fail("row " + std::to_string(row) + " is outside rows 1 to 25");
      // Rows must rise strictly, so one given twice in a layer fails too. A layer's name may come
      // again; its rows then go on from last_row.
      if (row <= layer->last_row) throw fail("row " + std::to_string(row) + " out of order");
      layer->last_row = row;
      // Leaves out both bars: "3|ab|" is 5 bytes with the first bar at 1, so 5 - 1 - 2 = 2 bytes
      // are taken from offset 2.
      layer->rows[static_cast<std::size_t>(row - 1)] =
          std::string(line.substr(open + 1, line.size() - open - 2));
      continue;
    }

    const auto [word, rest] = SplitWord(line);
    if (word == "glyphs" && rest.empty()) {
      layer = &glyphs;
    } else if (word == "attributes" && rest.empty()) {
      layer = &attributes;
    } else if (layer != nullptr) {
      throw fail("only rows follow the glyphs and attributes lines");
    } else if (word == "title") {
      artwork.about.title = description_text(rest, Description::kTitleLength, "title");
    } else if (word == "author") {
      artwork.about.author = description_text(rest, Description::kAuthorLength, "author");
    } else if (word == "group") {
      artwork.about.group = description_text(rest, Description::kGroupLength, "group");
    } else if (word == "date") {
      artwork.about.date = description_text(rest, 8, "date");
    } else if (word == "comment") {
      if (artwork.about.comments.size() == Description::kMaxComments)
        throw fail("more than " + std::to_string(Description::kMaxComments) + " comment lines");
      artwork.about.comments.push_back(
          description_text(rest, Description::kCommentLength, "comment"));
    } else if (word == "ice" && rest.empty()) {
      artwork.about.ice_colours = true;
    } else if (word == "spacing" || word == "aspect") {
      const bool spacing = word == "spacing";
      const auto& names = spacing ? kSpacingNames : kAspectNames;
      // The search starts after the empty name for 0, so "spacing" with nothing behind it is an
      // error.
      const auto* const found = std::find(names.begin() + 1, names.end(), rest);
      if (found == names.end())
        throw fail(spacing ? "spacing is 8, 9 or reserved"
                           : "aspect is legacy, square or reserved");
      const int value = static_cast<int>(found - names.begin());
      // The mask keeps the other setting's bits and clears this one's, so a repeated line replaces
      // the earlier value. "spacing 9" has index 2 and gives 2 << 1 = 4, "aspect square" gives 2
      // << 3 = 16, both together 20.
      artwork.about.display_flags = static_cast<uint8_t>(
          (artwork.about.display_flags & (spacing ? 0x18 : 0x06)) | value << (spacing ? 1 : 3));
    } else if (word == "lines") {
      // Anything but a digit sets the count to 25, and a count of 25 or more falls back to 25 at
      // the next character. Bad text such as "2x" (2, then 25) so ends at the range test, and long
      // numbers cannot overflow.
      int lines = 0;
      for (char c : rest)
        lines = std::isdigit(static_cast<unsigned char>(c)) && lines < kRows
                    ? lines * 10 + (c - '0')
                    : kRows;
      if (rest.empty() || lines < 1 || lines >= kRows)
        throw fail("lines gives 1 to 24 lines, fewer than the screen's 25");
      artwork.about.sauce_lines = static_cast<uint16_t>(lines);
    } else if (word == "spaces" && (rest == "literal" || rest == "runs")) {
      const bool runs = rest == "runs";
      artwork.crunch.space_runs = runs;
      artwork.crunch.char_runs_of_spaces = runs;
    } else if (word == "key") {
      const auto [key_text, value] = SplitWord(rest);
      const auto key = CodePoints(key_text);
      const auto attribute = ParseHexByte(value);
      // One code point is asked for, so a letter followed by a separate combining accent is
      // refused.
      if (!key || key->size() != 1 || !attribute ||
          value.find_first_of(" \t") != std::string_view::npos)
        throw fail("a key is one character and two hex digits");
      if (!UsableKey((*key)[0]))
        throw fail("a key cannot be a space, a bar or a control character");
      // emplace leaves an earlier entry alone and reports false. Two different keys may stand for
      // the same attribute.
      if (!keys.emplace((*key)[0], *attribute).second)
        throw fail("key " + Printable(key_text) + " defined twice");
    } else {
      throw fail("unknown line: " + Printable(line, kQuotedCharacters));
    }
  }

  // The layers are joined only now because either may come first. Errors from here on name the
  // row, as line_number already stands at the end of the source.
  for (std::size_t r = 0; r < kRows; ++r) {
    const int row = static_cast<int>(r) + 1;
    const std::string row_name = "row " + std::to_string(row);
    if (glyphs.rows[r].has_value() != attributes.rows[r].has_value())
      throw FormatError(row_name + " is listed in one layer only");
    if (!glyphs.rows[r]) continue;
    const auto characters = crunch::DecodeGlyphs(*glyphs.rows[r]);
    if (!characters) throw FormatError(row_name + " holds a glyph outside code page 437");
    const auto key_row = CodePoints(*attributes.rows[r]);
    if (!key_row) throw FormatError(row_name + " of the attributes is not UTF-8");
    // Both sides count characters, so a glyph of three UTF-8 bytes matches a key of one.
    if (characters->size() != key_row->size())
      throw FormatError(row_name + " has " + std::to_string(characters->size()) + " glyphs but " +
                        std::to_string(key_row->size()) + " attribute keys");
    // Must come before any cell of the row is stored, as At does no range check.
    if (key_row->size() > static_cast<std::size_t>(kColumns))
      throw FormatError(row_name + " reaches past column 80");
    for (std::size_t c = 0; c < key_row->size(); ++c) {
      const auto key = keys.find((*key_row)[c]);
      if (key == keys.end())
        throw FormatError(row_name + " uses an undefined attribute key in column " +
                          std::to_string(c + 1));
      artwork.At(static_cast<int>(c) + 1, row) = Cell{(*characters)[c], key->second};
    }
  }
  return artwork;
}

std::string WriteArt(const Artwork& artwork) {
  std::string out;
  // An empty comment still writes its word alone, which keeps its place among the comments.
  auto text_line = [&](const char* word, const std::string& value) {
    out += word;
    if (!value.empty())
      out += " " + crunch::EncodeGlyphs(std::vector<uint8_t>(value.begin(), value.end()));
    out += "\n";
  };
  const Description& about = artwork.about;
  if (!about.title.empty()) text_line("title", about.title);
  if (!about.author.empty()) text_line("author", about.author);
  if (!about.group.empty()) text_line("group", about.group);
  if (!about.date.empty()) text_line("date", about.date);
  for (const std::string& comment : about.comments) text_line("comment", comment);
  if (about.ice_colours) out += "ice\n";
  // Undoes the shifts of ParseArt: for flags of 20, 20 >> 1 & 3 = 2 gives "9" and 20 >> 3 & 3 = 2
  // gives "square".
  if (const int spacing = about.display_flags >> 1 & 3; spacing != 0)
    out += "spacing " + std::string(kSpacingNames[static_cast<std::size_t>(spacing)]) + "\n";
  if (const int aspect = about.display_flags >> 3 & 3; aspect != 0)
    out += "aspect " + std::string(kAspectNames[static_cast<std::size_t>(aspect)]) + "\n";
  if (about.sauce_lines != 0) out += "lines " + std::to_string(about.sauce_lines) + "\n";
  if (!artwork.crunch.space_runs) out += "spaces literal\n";

  // Keys in order of first use.
  std::array<std::optional<char32_t>, 256> key_of{};
  key_of[kBlankCell.attribute] = kBlankKey;
  const std::vector<char32_t> spare = SpareKeys();
  std::size_t next_spare = 0;
  std::string key_lines;
  for (const Cell& cell : artwork.cells) {
    if (key_of[cell.attribute]) continue;
    // 0Ch gets "c"; the first attribute from 10h up gets "g", the next "h".
    const char32_t key = cell.attribute < 16
                             ? static_cast<char32_t>("0123456789abcdef"[cell.attribute])
                             : spare[next_spare++];
    key_of[cell.attribute] = key;
    static constexpr char kHex[] = "0123456789ABCDEF";
    key_lines += "key ";
    text::AppendUtf8(key_lines, key);
    key_lines += std::string(" ") + kHex[cell.attribute >> 4] + kHex[cell.attribute & 15] + "\n";
  }
  out += key_lines;

  // Holds each row's last column that differs from the blank cell, 0 for a row to leave out. Whole
  // cells are compared, so a space on a coloured background counts as content.
  std::array<int, kRows> last{};
  for (int row = 1; row <= kRows; ++row)
    for (int column = kColumns; column > 0 && last[static_cast<std::size_t>(row - 1)] == 0;
         --column)
      if (!(artwork.At(column, row) == kBlankCell))
        last[static_cast<std::size_t>(row - 1)] = column;
  // Both calls take their widths from last, which gives the equal glyph and key counts that
  // ParseArt demands.
  auto layer = [&](const char* name, bool glyph_layer) {
    out += std::string("\n") + name + "\n";
    for (int row = 1; row <= kRows; ++row) {
      const int n = last[static_cast<std::size_t>(row - 1)];
      if (n == 0) continue;
      out += (row < 10 ? " " : "") + std::to_string(row) + "|";
      std::vector<uint8_t> characters;
      for (int column = 1; column <= n; ++column) {
        const Cell& cell = artwork.At(column, row);
        if (glyph_layer)
          characters.push_back(cell.ch);
        else
          text::AppendUtf8(out, *key_of[cell.attribute]);
      }
      if (glyph_layer) out += crunch::EncodeGlyphs(characters);
      out += "|\n";
    }
  };
  layer("glyphs", true);
  layer("attributes", false);
  return out;
}

std::string PlainGlyphs(const Artwork& artwork) {
  std::vector<std::string> lines;
  for (int row = 1; row <= kRows; ++row) {
    std::vector<uint8_t> characters;
    for (int column = 1; column <= kColumns; ++column) {
      const Cell& cell = artwork.At(column, row);
      // The attribute is passed as 0 so that the glyph alone decides: 00h and FFh become spaces
      // and can be cut from the row's end, and a space on a coloured background counts as nothing.
      characters.push_back(LooksBlank(Cell{cell.ch, 0}) ? ' ' : cell.ch);
    }
    while (!characters.empty() && characters.back() == ' ') characters.pop_back();
    lines.push_back(crunch::EncodeGlyphs(characters));
  }
  // The range from first up to end keeps empty lines inside the picture. For a blank picture first
  // climbs to 25, equal to end, and the result is empty.
  std::size_t first = 0, end = lines.size();
  while (first < end && lines[first].empty()) ++first;
  while (end > first && lines[end - 1].empty()) --end;
  std::string out;
  for (std::size_t i = first; i < end; ++i) out += lines[i] + "\n";
  return out;
}

}  // namespace art
