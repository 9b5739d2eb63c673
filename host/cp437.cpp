#include "host/cp437.h"

#include <algorithm>
#include <utility>

namespace host {

namespace {

using Entry = std::pair<char32_t, uint8_t>;

// Characters outside the table that mean the same letter or sign to a reader.
constexpr std::array<Entry, 4> kLookAlikes = {{
    {U'\u00A0', 0xFF},  // no-break space, the blank at FFh
    {U'\u03B2', 0xE1},  // the code page's sharp s doubles as beta
    {U'\u03BC', 0xE6},  // Greek mu beside the micro sign
    {U'\u2126', 0xEA},  // ohm sign beside the Greek capital omega (U+2126)
}};

// Every glyph but the blanks, plus the look-alikes, sorted by code point for a binary search.
constexpr auto kReverse = [] {
  std::array<Entry, 253 + kLookAlikes.size()> entries{};
  std::size_t n = 0;
  for (int ch = 1; ch < 256; ++ch) {
    if (ch == 0x20 || ch == 0xFF) continue;
    entries[n++] = {kCp437Glyphs[ch], static_cast<uint8_t>(ch)};
  }
  for (const Entry& e : kLookAlikes) entries[n++] = e;
  std::sort(entries.begin(), entries.end());
  return entries;
}();

}  // namespace

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::optional<uint8_t> Cp437FromUnicode(char32_t cp) {
  if (cp == U' ') return uint8_t{0x20};
  if (cp > 0x20 && cp < 0x7F) return static_cast<uint8_t>(cp);
  const auto it = std::lower_bound(kReverse.begin(), kReverse.end(), Entry{cp, 0});
  if (it == kReverse.end() || it->first != cp) return std::nullopt;
  return it->second;
}

std::string Cp437TextToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto ch = static_cast<uint8_t>(text[i]);
    if (ch == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += "\r\n";
      ++i;
    } else if (ch == '\n') {
      out += "\r\n";
    } else if (ch == '\r') {
      out += '\r';
    } else {
      AppendUtf8(out, kCp437Glyphs[ch]);
    }
  }
  return out;
}

}  // namespace host
