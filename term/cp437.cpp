#include "term/cp437.h"

namespace term {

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
      text::AppendUtf8(out, kCp437Glyphs[ch]);
    }
  }
  return out;
}

std::string Cp437TextToBbs(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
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
      out += static_cast<char>(kBbsBytes[ch]);
    }
  }
  return out;
}

}  // namespace term
