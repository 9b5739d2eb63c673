#include "host/raw_tty.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace host {

std::string RestoreSequence(term::ColourMode mode) {
  std::string s = "\x1b[0m";
  if (mode == term::ColourMode::kLinuxConsole) {
    // The console has no alternate screen to leave, so the program's screen is cleared instead.
    s += "\x1b]R\x1b[2J\x1b[H";
  } else {
    s += "\x1b[0 q";
  }
  s += "\x1b[?2004l\x1b[?7h\x1b[?25h\x1b[?1049l";
  return s;
}

termios RawModes(const termios& saved) {
  termios raw = saved;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

int SetModes(int fd, const termios& modes) {
  int r = 0;
  do {
    r = ::tcsetattr(fd, TCSADRAIN, &modes);
  } while (r != 0 && errno == EINTR);
  return r;
}

bool WriteFully(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 1000);
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace host
