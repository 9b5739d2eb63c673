#include "term/cp437.h"

namespace term {
namespace {

// Closing text as a terminal takes it: every line ends with CR LF (a lone LF gets its CR, a lone
// CR stays), every other byte goes out as put_glyph has it.
template <typename PutGlyph>
std::string WithLineEnds(std::string_view text, std::size_t reserve, PutGlyph put_glyph) {
  std::string out;
  out.reserve(reserve);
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
      put_glyph(out, ch);
    }
  }
  return out;
}

}  // namespace

std::string Cp437TextToUtf8(std::string_view text) {
  return WithLineEnds(text, text.size() + text.size() / 2, [](std::string& out, uint8_t ch) {
    text::AppendUtf8(out, kCp437Glyphs[ch]);
  });
}

std::string Cp437TextToBbs(std::string_view text) {
  return WithLineEnds(text, text.size() + 8, [](std::string& out, uint8_t ch) {
    out += static_cast<char>(kBbsBytes[ch]);
  });
}

}  // namespace term
