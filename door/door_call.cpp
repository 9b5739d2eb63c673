/*
 * Turns a drop file into a call that is ready to run, or into one line saying why it is refused.
 * PrepareCall reads and parses the file, checks what it says against the descriptors this process
 * really holds, and locks the working directory last, so a refused call keeps no lock.
 * CallerRecord goes through the same reading and parsing but takes no lock.
 */
#include "door/door_call.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "text/cp437.h"

namespace door {

namespace {

// A drop file is a few hundred bytes; a longer one is read no further than this.
constexpr std::size_t kMaxDropFile = std::size_t{64} * 1024;

bool ReadDropFile(const std::string& path, std::string& content, std::string& error) {
  // O_NONBLOCK keeps the open from hanging when the path is a FIFO with no writer; the file type
  // can only be checked once the file is open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    error = "cannot open the drop file: " + std::string(std::strerror(errno));
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = "the drop file is not a regular file";
    return false;
  }
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The message is built before the close, which may change errno.
      error = "cannot read the drop file: " + std::string(std::strerror(errno));
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
    // Exactly 65536 bytes still pass; anything longer is refused, not cut short.
    if (content.size() > kMaxDropFile) {
      ::close(fd);
      error = "the drop file is too long for one";
      return false;
    }
  }
  ::close(fd);
  return true;
}

// `drop` is written only on success.
bool ParseAt(const std::string& path, DropFile& drop, std::string& error) {
  std::string content;
  if (!ReadDropFile(path, content, error)) return false;
  DropResult result = ParseDropFile(path, content);
  if (!result.file) {
    error = result.error;
    return false;
  }
  drop = *result.file;
  return true;
}

std::string Shown(std::string_view cp437) {
  std::string out;
  for (const char c : cp437) {
    // Plain char may be signed: byte 82h must index the glyph table as 130, not as a negative
    // number.
    const auto ch = static_cast<uint8_t>(c);
    if (ch < 0x20 || ch == 0x7F) {
      out += '?';
    } else {
      text::AppendUtf8(out, text::kCp437Glyphs[ch]);
    }
  }
  return out;
}

}  // namespace

PreparedCall PrepareCall(const std::string& path) {
  PreparedCall p;
  if (!ParseAt(path, p.drop, p.error)) return p;
  if (p.drop.comm == CommType::kSerial) {
    p.error =
        "the drop file names a serial connection (comm type 1), which the door does not "
        "take: run it as a local (0) or telnet (2) door";
    return p;
  }
  if (!p.drop.ansi) {
    p.error = "the caller's terminal is ASCII only; the form needs ANSI";
    return p;
  }
  if (p.drop.seconds_left <= 0) {
    p.error = "the caller has no time left";
    return p;
  }
  p.call.time_left = std::chrono::seconds(p.drop.seconds_left);
  if (p.drop.comm == CommType::kTelnet) {
    struct stat st {};
    // The handle is just a number from the file, so it has to prove to be an open socket before
    // the door uses it.
    if (::fstat(p.drop.handle, &st) != 0 || !S_ISSOCK(st.st_mode)) {
      p.error = "the telnet socket " + std::to_string(p.drop.handle) +
                " of the drop file is not an open socket of this process";
      return p;
    }
    p.call.in_fd = p.call.out_fd = p.drop.handle;
    p.call.telnet = true;
  } else {
    p.call.in_fd = STDIN_FILENO;
    p.call.out_fd = STDOUT_FILENO;
    struct stat in {
    }, out{};
    if (::fstat(STDIN_FILENO, &in) != 0 || ::fstat(STDOUT_FILENO, &out) != 0) {
      p.error = "a local call needs the caller on standard input and output";
      return p;
    }
  }
  // The answers go into the working directory: a second call there would write over them.
  p.lock_fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // LOCK_NB makes a second call fail at once instead of waiting. The lock lasts as long as the
  // descriptor, so on success lock_fd must stay open for the whole call.
  if (p.lock_fd < 0 || ::flock(p.lock_fd, LOCK_EX | LOCK_NB) != 0) {
    if (p.lock_fd >= 0) ::close(p.lock_fd);
    p.lock_fd = -1;
    p.error =
        "another call is using this directory; give each node a directory of its own "
        "(serve/apply-bbs-door makes one for every call)";
    return p;
  }
  p.ok = true;
  return p;
}

// `error` must not be null. A serial or timed-out caller still gets a record, since PrepareCall's
// checks are not made here.
std::string CallerRecord(const std::string& path, std::string* error) {
  DropFile drop;
  if (!ParseAt(path, drop, *error)) return {};
  return "node: " + std::to_string(drop.node) + "\nhandle: " + Shown(drop.alias) +
         "\nreal name: " + Shown(drop.real_name) + "\n";
}

}  // namespace door
