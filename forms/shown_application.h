// An application file read back for the group's reviewers: which form it is, and each item's
// label beside its answer, as UTF-8 text or as JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace forms {

enum class ShowFormat : uint8_t { kText, kJson };

struct ShownApplication {
  bool ok = false;
  // When ok, what to print; otherwise why the bytes are not an application file, one line
  // without its end.
  std::string text;
};

// `name` is the file's name or path: its ending (-art.app, -code.app, -site.app, as the program
// names the file and the door keeps it) tells the form; without one, a line count only one form
// has does. The bytes are code page 437, one item per line, each line ended by CR LF.
ShownApplication ShowApplication(std::string_view name, std::string_view bytes, ShowFormat format);

}  // namespace forms
