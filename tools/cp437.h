// Code page 437, the PC's character set, as Unicode glyphs, so pictures can be kept as UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace crunch {

// The glyph of each of the 256 characters. 00h, which has none, is written as U+2400.
char32_t Cp437ToUnicode(uint8_t ch);
std::optional<uint8_t> UnicodeToCp437(char32_t glyph);

// Decodes UTF-8 text into code page 437 characters; nullopt when it is not valid UTF-8 or holds
// a glyph outside the code page.
std::optional<std::vector<uint8_t>> DecodeGlyphs(std::string_view utf8);
std::string EncodeGlyphs(const std::vector<uint8_t>& characters);

}  // namespace crunch
