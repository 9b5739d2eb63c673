/*
 * Copies text character by character, replacing unprintable ones with hex escapes of their bytes.
 */
#include "tools/printable.h"

#include "text/cp437.h"

namespace art {

std::string Printable(std::string_view text, std::size_t limit) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  std::size_t shown = 0;
  while (!text.empty()) {
    // Tested only while text remains, so with limit 3 "abc" stays whole and "abcd" becomes
    // "abc...".
    if (limit != 0 && shown == limit) return out + "...";
    const text::Utf8Char c = text::DecodeUtf8(text);
    const bool printable = c.status == text::Utf8Status::kOk && c.code_point >= 0x20 &&
                           c.code_point != 0x7F && !(c.code_point >= 0x80 && c.code_point < 0xA0);
    // After a malformed sequence only one byte is consumed, so decoding resumes at the very next
    // byte.
    const std::size_t length = c.status == text::Utf8Status::kOk ? c.length : 1;
    if (printable) {
      out += text.substr(0, length);
    } else {
      for (std::size_t i = 0; i < length; ++i) {
        const auto byte = static_cast<uint8_t>(text[i]);
        out += "\\x";
        out += kHex[byte >> 4];
        out += kHex[byte & 15];
      }
    }
    text.remove_prefix(length);
    ++shown;
  }
  return out;
}

}  // namespace art
