#include "host/command_line.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "settings/build_settings.h"

namespace host {
namespace {

constexpr std::string_view kUsage =
    "usage: apply [--help | --version | --contact | --show [--json] FILE |\n"
    "              --door DROPFILE | --door-caller DROPFILE]\n";

constexpr std::string_view kHelp =
    "The application form of the group: a full-screen colour form on a terminal of at least\n"
    "80 x 25. Run it without arguments in the directory where the answers are to go; they are\n"
    "written to a file named from the two-letter shortcut (for example ab-art.app), for mailing\n"
    "to the group.\n"
    "\n"
    "  --help                  show this help and exit\n"
    "  --version               show the version and exit\n"
    "  --contact               show the address that the closing notice names, and exit\n"
    "  --show FILE             print a received application file as UTF-8, each answer beside\n"
    "                          its item's label, one per line\n"
    "  --show --json FILE      the same as JSON\n"
    "  --door DROPFILE         run as a BBS door for the caller of the drop file (DOOR32.SYS,\n"
    "                          DOOR.SYS or DORINFO1.DEF): code page 437 and ANSI colour\n"
    "  --door-caller DROPFILE  print the node, handle and real name of the drop file's caller\n"
    "\n"
    "The keys, the file and the exit codes: man 6 apply\n";

// Writes `parts` to `stream` and flushes it; false when it did not take all of them.
bool Print(std::FILE* stream, std::initializer_list<std::string_view> parts) {
  for (const std::string_view part : parts) {
    if (std::fwrite(part.data(), 1, part.size(), stream) != part.size()) return false;
  }
  return std::fflush(stream) == 0;
}

// An application file is a few kilobytes; anything much larger is not one, and is not read
// into memory whole.
constexpr std::size_t kMostRead = std::size_t{64} * 1024;

int Answer(std::initializer_list<std::string_view> parts) {
  if (Print(stdout, parts)) return 0;
  std::fputs("apply: cannot write to standard output\n", stderr);
  return 1;
}

// The name as it may be shown on a terminal: control characters, which could make it an escape
// sequence, become "?".
std::string Printable(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return out;
}

int Refuse(std::string_view name, std::string_view why) {
  Print(stderr, {"apply: ", Printable(name), ": ", why, "\n"});
  return 1;
}

// Reads the file at `path` whole into `bytes`; the error text otherwise. Only a regular file is
// read, and it is opened without waiting, so that a FIFO or a device named by mistake cannot
// hold the command.
std::string ReadFile(const char* path, std::string& bytes) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::string("cannot read it: ") + std::strerror(errno);
  std::string why;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    why = std::string("cannot read it: ") + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    why = "not a regular file";
  } else {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        why = std::string("cannot read it: ") + std::strerror(errno);
        break;
      }
      if (n == 0) break;
      bytes.append(buffer, static_cast<std::size_t>(n));
      if (bytes.size() > kMostRead) {
        why = "too large for an application file";
        break;
      }
    }
  }
  ::close(fd);
  return why;
}

int Show(const char* path, bool json, ApplicationReader read_application) {
  std::string bytes;
  const std::string unread = ReadFile(path, bytes);
  if (!unread.empty()) return Refuse(path, unread);
  std::string out;
  if (!read_application(path, bytes, json, out)) return Refuse(path, out);
  return Answer({out});
}

}  // namespace

int AnswerCommandLine(int argc, const char* const* argv, ApplicationReader read_application) {
  if (argc == 2) {
    const std::string_view argument = argv[1];
    if (argument == "--version") return Answer({"apply ", APPLY_VERSION, "\n"});
    if (argument == "--help") return Answer({kUsage, "\n", kHelp});
    if (argument == "--contact") return Answer({settings::kContactAddress, "\n"});
  }
  // --show FILE, with --json before or after --show. The file is the last argument; the two
  // options are never taken for it, so a forgotten name is a usage error.
  const std::string_view last = argv[argc - 1];
  if (last != "--show" && last != "--json") {
    const std::string_view first = argv[1];
    const std::string_view second = argc == 4 ? argv[2] : "";
    if (argc == 3 && first == "--show") return Show(argv[2], false, read_application);
    if (argc == 4 &&
        ((first == "--show" && second == "--json") || (first == "--json" && second == "--show"))) {
      return Show(argv[3], true, read_application);
    }
  }
  // The argument is not echoed: it could hold escape sequences meant for the terminal.
  Print(stderr, {kUsage});
  return 2;
}

}  // namespace host
