#include "host/terminal_host.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "host/cp437.h"
#include "host/raw_tty.h"
#include "host/signals.h"

namespace host {

TerminalHost::TerminalHost(int input_fd, int output_fd, ColourMode mode)
    : in_fd_(input_fd), out_fd_(output_fd), mode_(mode), renderer_(mode) {
  if (::tcgetattr(in_fd_, &saved_) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot read the terminal modes");
  }
  // CAN first: a signal may cut a frame off inside an escape sequence, and CAN ends it.
  ArmTerminalSignals(in_fd_, out_fd_, saved_, "\x18" + RestoreSequence(mode_));
  active_ = true;
  EnterRawMode();
  Write(kEnterSequence);
  QuerySize();
}

TerminalHost::~TerminalHost() {
  Restore();
}

ColourMode TerminalHost::ColourModeFromEnvironment() {
  const char* term = std::getenv("TERM");
  const char* colorterm = std::getenv("COLORTERM");
  return SelectColourMode(term ? term : "", colorterm ? colorterm : "");
}

void TerminalHost::EnterRawMode() {
  SetModes(in_fd_, RawModes(saved_));
}

void TerminalHost::QuerySize() {
  winsize size{};
  if ((::ioctl(out_fd_, TIOCGWINSZ, &size) == 0 || ::ioctl(in_fd_, TIOCGWINSZ, &size) == 0) &&
      size.ws_col > 0 && size.ws_row > 0) {
    renderer_.Resize(size.ws_col, size.ws_row);
  }
  // A terminal that reports no size (0x0) is taken to be large enough.
}

void TerminalHost::Show(const pc::Pc& pc) {
  if (TakeContinue()) {
    EnterRawMode();
    Write(kEnterSequence);
    renderer_.Invalidate();
    last_deadline_.reset();
    RequestResize();
  }
  if (TakeResize()) QuerySize();
  const std::string_view frame = renderer_.Frame(pc);
  if (!frame.empty()) Write(frame);
}

void TerminalHost::TransferKeys(pc::Pc& pc) {
  if (decoder_.TakeBreak()) pc.break_pending = true;
  // Keys beyond what the queue holds wait in the decoder until the program takes some.
  while (decoder_.HasKey() && !pc.keyboard.Full()) pc.keyboard.Push(decoder_.PopKey());
}

bool TerminalHost::ReadOnce() {
  char buffer[kReadSize];
  const ssize_t n = ::read(in_fd_, buffer, sizeof buffer);
  if (n > 0) {
    decoder_.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    last_input_ = Clock::now();
    return static_cast<std::size_t>(n) == sizeof buffer;
  }
  if (n == 0) TerminalLost("read", 0);
  if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) TerminalLost("read", errno);
  return false;
}

void TerminalHost::ReadAvailable() {
  // Everything the terminal has sent is read, however much it is, so that a Ctrl+C behind a
  // flood of keys is seen; the decoder keeps what fits. A pass is bounded so that a sender that
  // never stops cannot keep the screen from being drawn.
  for (int reads = 0; reads < kReadsPerPass; ++reads) {
    pollfd p{in_fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) break;
    if (p.revents & POLLNVAL) TerminalLost("poll", EBADF);
    if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) break;
    if (!ReadOnce()) break;
  }
}

void TerminalHost::WaitForInput(pc::Pc& pc, std::optional<Clock::time_point> deadline) {
  std::optional<Clock::time_point> limit = deadline;
  if (decoder_.Pending()) {
    const Clock::time_point flush_at = last_input_ + KeyDecoder::kEscapeTimeout;
    if (!limit || flush_at < *limit) limit = flush_at;
  }
  int timeout_ms = -1;
  if (limit) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*limit - Clock::now());
    timeout_ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
  }
  if (ResizePending() || ContinuePending()) timeout_ms = 0;

  std::array<pollfd, 2> fds = {{{in_fd_, POLLIN, 0}, {WakeDescriptor(), POLLIN, 0}}};
  const int ready = ::poll(fds.data(), fds.size(), timeout_ms);
  if (ready < 0 && errno != EINTR && errno != EAGAIN) TerminalLost("poll", errno);
  if (ready > 0 && (fds[1].revents & POLLIN)) DrainWake();
  if (ready > 0 && (fds[0].revents & POLLNVAL)) TerminalLost("poll", EBADF);
  if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && ReadOnce()) {
    ReadAvailable();
  }
  if (decoder_.Pending() && Clock::now() - last_input_ >= KeyDecoder::kEscapeTimeout) {
    decoder_.Flush();
  }
  TransferKeys(pc);
}

void TerminalHost::WaitForKey(pc::Pc& pc) {
  last_deadline_.reset();
  ReadAvailable();
  for (;;) {
    TransferKeys(pc);
    Show(pc);
    if (pc.break_pending) return;
    // While the notice asks for a larger terminal the program stays paused here.
    if (!renderer_.TooSmall() && !pc.keyboard.Empty()) return;
    WaitForInput(pc, std::nullopt);
  }
}

std::chrono::steady_clock::time_point DelayDeadline(
    std::optional<std::chrono::steady_clock::time_point> previous_deadline,
    std::chrono::steady_clock::time_point now, std::chrono::milliseconds ms) {
  if (previous_deadline && now >= *previous_deadline &&
      now - *previous_deadline <= TerminalHost::kCatchUpLimit) {
    return *previous_deadline + ms;
  }
  return now + ms;
}

void TerminalHost::Delay(pc::Pc& pc, uint16_t ms) {
  Clock::time_point deadline =
      DelayDeadline(last_deadline_, Clock::now(), std::chrono::milliseconds(ms));
  ReadAvailable();
  for (;;) {
    TransferKeys(pc);
    Show(pc);
    // A pause is never cut short, not even by Ctrl+Break: the program acts on that at its next
    // key read or text output. Only the notice that asks for a larger terminal stops the clock,
    // and a pending Ctrl+Break starts it again, so that the program still comes to its end.
    if (renderer_.TooSmall() && !pc.break_pending) {
      const Clock::time_point paused = Clock::now();
      WaitForInput(pc, std::nullopt);
      deadline += Clock::now() - paused;
      continue;
    }
    if (Clock::now() >= deadline) break;
    WaitForInput(pc, deadline);
  }
  last_deadline_ = deadline;
}

void TerminalHost::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    // After a stop the terminal shows the normal screen; the rest of this frame would land
    // there. The redraw that follows the stop sends everything again anyway.
    if (ContinuePending()) return;
    const ssize_t n = ::write(out_fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{out_fd_, POLLOUT, 0};
      ::poll(&p, 1, 1000);
    } else if (!(n < 0 && errno == EINTR)) {
      TerminalLost("write", n < 0 ? errno : EIO);
    }
  }
}

void TerminalHost::Restore() {
  if (!active_) return;
  active_ = false;
  const std::string restore = RestoreSequence(mode_);
  WriteFully(out_fd_, restore.data(), restore.size());
  SetModes(in_fd_, saved_);
  DisarmTerminalSignals();
}

void TerminalHost::TerminalLost(const char* what, int error) {
  Restore();
  RunCleanupHook();
  std::fprintf(stderr, "apply: lost the terminal (%s: %s)\n", what,
               error == 0 ? "end of input" : std::strerror(error));
  pc::Halt(kExitTerminalLost);
}

void TerminalHost::Finish(const pc::Pc& pc, int exit_code) {
  if (!active_) return;
  Restore();
  std::string text = Cp437TextToUtf8(exit_code == 0 ? pc.closing_text : pc.exit_message);
  // The shell's prompt belongs on a line of its own.
  if (!text.empty() && text.back() != '\n') text += "\r\n";
  WriteFully(out_fd_, text.data(), text.size());
}

}  // namespace host
