// Code page 437, the character set of the PC's text mode, and UTF-8, the form its glyphs take
// outside the PC. Free of dependencies, so that the build-time tools can use it too.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace text {

// The glyph the video card draws for each character code, as Unicode. The codes below 20h and
// 7Fh are pictures, not controls. 00h draws an empty cell and has no glyph (U+0000); FFh, empty
// too, is the no-break space, its standard mapping.
inline constexpr std::array<char32_t, 256> kCp437Glyphs = {
    // clang-format off
    U'\0', U'☺', U'☻', U'♥', U'♦', U'♣', U'♠', U'•',      // 00h
    U'◘', U'○', U'◙', U'♂', U'♀', U'♪', U'♫', U'☼',
    U'►', U'◄', U'↕', U'‼', U'¶', U'§', U'▬', U'↨',       // 10h
    U'↑', U'↓', U'→', U'←', U'∟', U'↔', U'▲', U'▼',
    U' ', U'!', U'"', U'#', U'$', U'%', U'&', U'\'',      // 20h
    U'(', U')', U'*', U'+', U',', U'-', U'.', U'/',
    U'0', U'1', U'2', U'3', U'4', U'5', U'6', U'7',       // 30h
    U'8', U'9', U':', U';', U'<', U'=', U'>', U'?',
    U'@', U'A', U'B', U'C', U'D', U'E', U'F', U'G',       // 40h
    U'H', U'I', U'J', U'K', U'L', U'M', U'N', U'O',
    U'P', U'Q', U'R', U'S', U'T', U'U', U'V', U'W',       // 50h
    U'X', U'Y', U'Z', U'[', U'\\', U']', U'^', U'_',
    U'`', U'a', U'b', U'c', U'd', U'e', U'f', U'g',       // 60h
    U'h', U'i', U'j', U'k', U'l', U'm', U'n', U'o',
    U'p', U'q', U'r', U's', U't', U'u', U'v', U'w',       // 70h
    U'x', U'y', U'z', U'{', U'|', U'}', U'~', U'⌂',
    U'Ç', U'ü', U'é', U'â', U'ä', U'à', U'å', U'ç',       // 80h
    U'ê', U'ë', U'è', U'ï', U'î', U'ì', U'Ä', U'Å',
    U'É', U'æ', U'Æ', U'ô', U'ö', U'ò', U'û', U'ù',       // 90h
    U'ÿ', U'Ö', U'Ü', U'¢', U'£', U'¥', U'₧', U'ƒ',
    U'á', U'í', U'ó', U'ú', U'ñ', U'Ñ', U'ª', U'º',       // A0h
    U'¿', U'⌐', U'¬', U'½', U'¼', U'¡', U'«', U'»',
    U'░', U'▒', U'▓', U'│', U'┤', U'╡', U'╢', U'╖',       // B0h
    U'╕', U'╣', U'║', U'╗', U'╝', U'╜', U'╛', U'┐',
    U'└', U'┴', U'┬', U'├', U'─', U'┼', U'╞', U'╟',       // C0h
    U'╚', U'╔', U'╩', U'╦', U'╠', U'═', U'╬', U'╧',
    U'╨', U'╤', U'╥', U'╙', U'╘', U'╒', U'╓', U'╫',       // D0h
    U'╪', U'┘', U'┌', U'█', U'▄', U'▌', U'▐', U'▀',
    U'α', U'ß', U'Γ', U'π', U'Σ', U'σ', U'µ', U'τ',       // E0h
    U'Φ', U'Θ', U'Ω', U'δ', U'∞', U'φ', U'ε', U'∩',
    U'≡', U'±', U'≥', U'≤', U'⌠', U'⌡', U'÷', U'≈',       // F0h
    U'°', U'∙', U'·', U'√', U'ⁿ', U'²', U'■', U'\u00A0',
    // clang-format on
};

// The code that draws this glyph, if the code page has it. Besides the table's glyphs it takes a
// few look-alikes that keyboards produce: Greek beta and mu, and the ohm sign.
std::optional<uint8_t> Cp437FromUnicode(char32_t code_point);

// The bytes a Unicode scalar value takes in UTF-8.
constexpr std::size_t Utf8Length(char32_t code_point) {
  return code_point < 0x80 ? 1 : code_point < 0x800 ? 2 : code_point < 0x10000 ? 3 : 4;
}

// Pre: cp is a Unicode scalar value.
void AppendUtf8(std::string& out, char32_t cp);

enum class Utf8Status : uint8_t { kOk, kIncomplete, kInvalid };

struct Utf8Char {
  Utf8Status status;
  char32_t code_point;  // when kOk
  // kOk: the character's bytes. kIncomplete: all the bytes. kInvalid: the bytes to skip before
  // trying again, at least 1; the byte at fault may begin a character of its own.
  std::size_t length;

  bool operator==(const Utf8Char&) const = default;
};

// The character at the start of bytes. Overlong forms, surrogates and values past U+10FFFF are
// invalid as soon as a byte shows it; kIncomplete means more bytes could still complete it.
Utf8Char DecodeUtf8(std::string_view bytes);

// UTF-8 text as code page 437 characters, for texts given in UTF-8 that the PC shows. A
// character the code page lacks, or bytes that are not UTF-8, become one "?" each.
std::string Cp437FromUtf8(std::string_view utf8);

}  // namespace text
