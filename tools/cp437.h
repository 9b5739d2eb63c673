// How art sources write the PC's characters: each as its glyph in UTF-8, FFh as the no-break
// space, and 00h, which has no glyph, as U+2400 (the symbol for NUL), so that every code has a
// character of its own and reads back as itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace crunch {

char32_t Cp437ToUnicode(uint8_t ch);
std::optional<uint8_t> UnicodeToCp437(char32_t glyph);

// Decodes UTF-8 text into code page 437 characters; nullopt when it is not valid UTF-8 or holds
// a glyph outside the code page.
std::optional<std::vector<uint8_t>> DecodeGlyphs(std::string_view utf8);
std::string EncodeGlyphs(const std::vector<uint8_t>& characters);

}  // namespace crunch
