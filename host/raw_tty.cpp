/*
 * Builds the modes and sequences for taking a terminal raw and giving it back, and applies or
 * sends them without hanging on stopped output. RestoreSequence and RawModes only compute values;
 * SetModes, WriteWithin and SetModesWithin act on the descriptor. The two bounded functions time
 * their waits with MonotonicMs and pause with Rest. Nothing is remembered between calls, so the
 * caller must keep the saved modes.
 */
#include "host/raw_tty.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace host {

namespace {

// The monotonic clock does not jump when the wall clock is set, so a wait is neither cut short nor
// stretched.
long MonotonicMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void Rest() {
  const timespec rest{0, 5'000'000};
  ::nanosleep(&rest, nullptr);
}

}  // namespace

std::string RestoreSequence(term::ColourMode mode, int cursor_style, const term::ModeReports& modes,
                            bool cursor_shown) {
  std::string s = "\x1b[0m";
  if (mode == term::ColourMode::kLinuxConsole) {
    // The console has no alternate screen to leave, so the program's screen is cleared instead.
    s += "\x1b]R\x1b[2J\x1b[H";
  } else if (cursor_style >= 0) {
    s += "\x1b[" + std::to_string(cursor_style) + " q";
  }
  s += term::LeaveModes(modes, cursor_shown);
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
  // With VTIME 0, a blocking read waits without a timer until one byte is there.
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

bool WriteWithin(int fd, const char* data, std::size_t size, long stall_ms) {
  const int flags = ::fcntl(fd, F_GETFL);
  // If F_GETFL fails, flags is -1 and blocking is false, so the flags are neither changed here nor
  // put back at the end.
  const bool blocking = flags >= 0 && (flags & O_NONBLOCK) == 0;
  if (blocking) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  long last_progress = MonotonicMs();
  bool all = true;
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      // Progress restarts the wait: with stall_ms 2000, a terminal that takes a few bytes every
      // 1500 ms is not given up on.
      last_progress = MonotonicMs();
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const long left = stall_ms - (MonotonicMs() - last_progress);
      if (left <= 0) {
        all = false;
        break;
      }
      pollfd p{fd, POLLOUT, 0};
      // A device that reports room it then refuses gets a short rest instead of a spin.
      if (::poll(&p, 1, static_cast<int>(left)) > 0) Rest();
    } else {
      all = false;
      break;
    }
  }
  if (blocking) ::fcntl(fd, F_SETFL, flags);
  return all;
}

int SetModesWithin(int fd, const termios& modes, long stall_ms) {
  const long until = MonotonicMs() + stall_ms;
  for (;;) {
    int queued = 0;
    // Where the queue length cannot be read, SetModes is used at once, and its drain has no time
    // limit.
    if (::ioctl(fd, TIOCOUTQ, &queued) != 0 || queued == 0) return SetModes(fd, modes);
    if (MonotonicMs() >= until) break;
    Rest();
  }
  int r = 0;
  do {
    // TCSANOW applies the modes without waiting for the output still queued.
    r = ::tcsetattr(fd, TCSANOW, &modes);
  } while (r != 0 && errno == EINTR);
  return r;
}

}  // namespace host
