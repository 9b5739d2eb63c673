// Text from a file made safe to show on a terminal in a message: a file's bytes must never reach
// the terminal as controls (an escape sequence can set a window's title or the clipboard).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace art {

// The text with printable UTF-8 as it is and every other byte (the C0 and C1 controls, DEL,
// bytes that are not UTF-8) as \xNN. With a limit, at most that many characters are shown and
// "..." marks a cut.
std::string Printable(std::string_view text, std::size_t limit = 0);

}  // namespace art
