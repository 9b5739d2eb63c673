#include "host/command_line.h"

#include <cstdio>
#include <initializer_list>
#include <string_view>

namespace host {
namespace {

constexpr std::string_view kUsage = "usage: apply [--help | --version]\n";

constexpr std::string_view kHelp =
    "The application form of the group: a full-screen colour form on a terminal of at least\n"
    "80 x 25. Run it without arguments in the directory where the answers are to go; they are\n"
    "written to a file named from the two-letter shortcut (for example ab-art.app), for mailing\n"
    "to the group.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "The keys, the file and the exit codes: man 6 apply\n";

// Writes `parts` to `stream` and flushes it; false when it did not take all of them.
bool Print(std::FILE* stream, std::initializer_list<std::string_view> parts) {
  for (const std::string_view part : parts) {
    if (std::fwrite(part.data(), 1, part.size(), stream) != part.size()) return false;
  }
  return std::fflush(stream) == 0;
}

int Answer(std::initializer_list<std::string_view> parts) {
  if (Print(stdout, parts)) return 0;
  std::fputs("apply: cannot write to standard output\n", stderr);
  return 1;
}

}  // namespace

int AnswerCommandLine(int argc, const char* const* argv) {
  if (argc == 2) {
    const std::string_view argument = argv[1];
    if (argument == "--version") return Answer({"apply ", APPLY_VERSION, "\n"});
    if (argument == "--help") return Answer({kUsage, "\n", kHelp});
  }
  // The argument is not echoed: it could hold escape sequences meant for the terminal.
  Print(stderr, {kUsage});
  return 2;
}

}  // namespace host
