#include "text/cp437.h"

#include <algorithm>
#include <utility>

namespace text {

namespace {

using Entry = std::pair<char32_t, uint8_t>;

// Characters outside the table that mean the same letter or sign to a reader.
constexpr std::array<Entry, 3> kLookAlikes = {{
    {U'\u03B2', 0xE1},  // the code page's sharp s doubles as beta
    {U'\u03BC', 0xE6},  // Greek mu beside the micro sign
    {U'\u2126', 0xEA},  // ohm sign beside the Greek capital omega
}};

// Every glyph but 00h's, plus the look-alikes, sorted by code point for a binary search.
constexpr auto kReverse = [] {
  std::array<Entry, 255 + kLookAlikes.size()> entries{};
  std::size_t n = 0;
  for (int ch = 1; ch < 256; ++ch) entries[n++] = {kCp437Glyphs[ch], static_cast<uint8_t>(ch)};
  for (const Entry& e : kLookAlikes) entries[n++] = e;
  std::sort(entries.begin(), entries.end());
  return entries;
}();

}  // namespace

std::optional<uint8_t> Cp437FromUnicode(char32_t code_point) {
  if (code_point >= 0x20 && code_point < 0x7F) return static_cast<uint8_t>(code_point);
  const auto* const it = std::lower_bound(kReverse.begin(), kReverse.end(), Entry{code_point, 0});
  if (it == kReverse.end() || it->first != code_point) return std::nullopt;
  return it->second;
}

void AppendUtf8(std::string& out, char32_t cp) {
  switch (Utf8Length(cp)) {
    case 1:
      out += static_cast<char>(cp);
      break;
    case 2:
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
      break;
    case 3:
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
      break;
    default:
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
      break;
  }
}

Utf8Char DecodeUtf8(std::string_view bytes) {
  if (bytes.empty()) return {Utf8Status::kIncomplete, 0, 0};
  const auto lead = static_cast<uint8_t>(bytes[0]);
  if (lead < 0x80) return {Utf8Status::kOk, lead, 1};
  // The second byte's range is narrower after some lead bytes, which shuts out overlong forms,
  // surrogates and values past U+10FFFF. C0h, C1h, F5h-FFh and continuation bytes never lead.
  std::size_t length = 0;
  uint8_t low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {Utf8Status::kInvalid, 0, 1};
  }
  char32_t cp = lead & (0x7Fu >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if (i == bytes.size()) return {Utf8Status::kIncomplete, 0, i};
    const auto b = static_cast<uint8_t>(bytes[i]);
    if (b < low || b > high) return {Utf8Status::kInvalid, 0, i};
    cp = cp << 6 | (b & 0x3Fu);
    low = 0x80;
    high = 0xBF;
  }
  return {Utf8Status::kOk, cp, length};
}

std::string Cp437FromUtf8(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    const Utf8Char c = DecodeUtf8(utf8);
    const std::optional<uint8_t> ch =
        c.status == Utf8Status::kOk ? Cp437FromUnicode(c.code_point) : std::nullopt;
    out += ch ? static_cast<char>(*ch) : '?';
    utf8.remove_prefix(c.length);
  }
  return out;
}

}  // namespace text
