#include "door/door_host.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "door/call_signals.h"
#include "host/raw_tty.h"
#include "host/terminal_host.h"
#include "term/cp437.h"
#include "vga/colour.h"

namespace door {

namespace {

// CTerm's device attributes request; SyncTERM answers CSI < 0 ; ... c, with 3 when it can
// change its palette.
constexpr std::string_view kAttributesRequest = "\x1b[<0c";
constexpr int kPaletteAttribute = 3;

// Whether the DAC's text colours are somewhere between black and the standard palette: a fade
// is under way.
bool InFade(const pc::Pc& pc) {
  bool standard = true, black = true;
  for (int c = 0; c < 16; ++c) {
    const vga::Rgb8 rgb = term::TextColour(pc, c);
    standard = standard && rgb == vga::StandardTextColour(c);
    black = black && rgb == vga::Rgb8{};
  }
  return !standard && !black;
}

int Milliseconds(std::chrono::steady_clock::duration d) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  if (ms <= 0) return 0;
  return ms > 60000 ? 60000 : static_cast<int>(ms);
}

}  // namespace

DoorHost::DoorHost(const Call& call) : call_(call), renderer_(term::BbsTerminal{}) {
  ArmCallSignals();
  active_ = true;
  if (::isatty(call_.in_fd) && ::tcgetattr(call_.in_fd, &saved_) == 0) {
    tty_ = true;
    host::SetModes(call_.in_fd, host::RawModes(saved_));
  }
  saved_flags_ = ::fcntl(call_.out_fd, F_GETFL);
  if (saved_flags_ >= 0) ::fcntl(call_.out_fd, F_SETFL, saved_flags_ | O_NONBLOCK);
  end_of_time_ = Clock::now() + call_.time_left;
  last_input_ = Clock::now();
  if (call_.telnet) QueueRaw(telnet_.Greeting());
  AskPalette();
}

DoorHost::~DoorHost() {
  Restore({}, true);
}

void DoorHost::AskPalette() {
  Queue(kAttributesRequest);
  Flush(true);
  const Clock::time_point until = Clock::now() + kAttributesWait;
  std::optional<uint32_t> answer;
  while (!answer && Clock::now() < until) {
    WaitForInput(nullptr, until);
    answer = decoder_.TakeCtermAttributes();
  }
  renderer_.SetBbsPalette(answer && (*answer & (uint32_t{1} << kPaletteAttribute)) != 0);
}

void DoorHost::Queue(std::string_view bytes) {
  if (call_.telnet) {
    term::TelnetServer::Send(bytes, out_);
  } else {
    out_ += bytes;
  }
}

void DoorHost::QueueRaw(std::string_view bytes) {
  out_ += bytes;
}

void DoorHost::Flush(bool wait) {
  while (out_at_ < out_.size()) {
    const ssize_t n = ::write(call_.out_fd, out_.data() + out_at_, out_.size() - out_at_);
    if (n > 0) {
      out_at_ += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      CheckCall();
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait) return;
      CheckCall();
      std::array<pollfd, 2> fds = {{{call_.out_fd, POLLOUT, 0}, {CallWakeDescriptor(), POLLIN, 0}}};
      ::poll(fds.data(), fds.size(), Milliseconds(end_of_time_ - Clock::now()));
      if (fds[1].revents & POLLIN) DrainCallWake();
      CheckCall();
      continue;
    }
    EndCall(std::string("the call was lost (write: ") + std::strerror(n < 0 ? errno : EIO) + ")",
            {}, false);
  }
  out_.clear();
  out_at_ = 0;
}

void DoorHost::Show(const pc::Pc& pc, bool droppable) {
  if (droppable) {
    // A frame of a delay waits for the connection to take the one before it, and without
    // palette changes none shows a fade half done: each screen appears in its final colours.
    Flush(false);
    if (out_at_ < out_.size()) return;
    if (!renderer_.palette() && InFade(pc)) return;
  }
  const std::string_view frame = renderer_.Frame(pc);
  if (!frame.empty()) Queue(frame);
  Flush(!droppable);
}

void DoorHost::TransferKeys(pc::Pc& pc) {
  if (decoder_.TakeBreak()) pc.break_pending = true;
  while (decoder_.HasKey() && !pc.keyboard.Full()) pc.keyboard.Push(decoder_.PopKey());
}

bool DoorHost::ReadOnce() {
  char buffer[kReadSize];
  const ssize_t n = ::read(call_.in_fd, buffer, sizeof buffer);
  if (n > 0) {
    const std::string_view bytes(buffer, static_cast<std::size_t>(n));
    if (call_.telnet) {
      data_.clear();
      replies_.clear();
      telnet_.Receive(bytes, data_, replies_);
      if (!replies_.empty()) QueueRaw(replies_);
      decoder_.Feed(data_);
    } else {
      decoder_.Feed(bytes);
    }
    last_input_ = Clock::now();
    return static_cast<std::size_t>(n) == sizeof buffer;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return false;
  EndCall(n == 0 ? std::string("the call was lost (end of input)")
                 : std::string("the call was lost (read: ") + std::strerror(errno) + ")",
          {}, false);
}

void DoorHost::ReadAvailable() {
  // A pass is bounded so that a sender that never stops cannot keep the screen from being drawn.
  for (int reads = 0; reads < 256; ++reads) {
    pollfd p{call_.in_fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) break;
    if (p.revents & POLLNVAL) EndCall("the call was lost (not an open connection)", {}, false);
    if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) break;
    if (!ReadOnce()) break;
  }
}

void DoorHost::WaitForInput(pc::Pc* pc, std::optional<Clock::time_point> until) {
  CheckCall();
  Clock::time_point limit = end_of_time_;
  if (until && *until < limit) limit = *until;
  if (decoder_.Pending()) {
    const Clock::time_point flush_at = last_input_ + term::KeyDecoder::kEscapeTimeout;
    if (flush_at < limit) limit = flush_at;
  }
  const bool unsent = out_at_ < out_.size();
  std::array<pollfd, 3> fds = {{{call_.in_fd, POLLIN, 0},
                                {CallWakeDescriptor(), POLLIN, 0},
                                {unsent ? call_.out_fd : -1, POLLOUT, 0}}};
  const int ready = ::poll(fds.data(), fds.size(), Milliseconds(limit - Clock::now()));
  if (ready > 0 && (fds[1].revents & POLLIN)) DrainCallWake();
  CheckCall();
  if (ready > 0 && (fds[0].revents & POLLNVAL)) {
    EndCall("the call was lost (not an open connection)", {}, false);
  }
  if (ready > 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) Flush(false);
  if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && ReadOnce()) ReadAvailable();
  if (decoder_.Pending() && Clock::now() - last_input_ >= term::KeyDecoder::kEscapeTimeout) {
    decoder_.Flush();
  }
  // Telnet's answers go out as they come, whatever the program is doing.
  if (out_at_ < out_.size()) Flush(false);
  if (pc != nullptr) TransferKeys(*pc);
}

void DoorHost::WaitForKey(pc::Pc& pc) {
  last_deadline_.reset();
  ReadAvailable();
  for (;;) {
    TransferKeys(pc);
    // A key is acted on only once the screen it was typed at has gone out.
    Show(pc, false);
    if (pc.break_pending || !pc.keyboard.Empty()) return;
    WaitForInput(&pc, std::nullopt);
  }
}

void DoorHost::Delay(pc::Pc& pc, uint16_t ms) {
  const Clock::time_point deadline =
      host::DelayDeadline(last_deadline_, Clock::now(), std::chrono::milliseconds(ms));
  ReadAvailable();
  for (;;) {
    TransferKeys(pc);
    Show(pc, true);
    if (Clock::now() >= deadline) break;
    WaitForInput(&pc, deadline);
  }
  last_deadline_ = deadline;
}

void DoorHost::CheckCall() {
  if (const int signal = EndingSignal(); signal != 0) {
    // A hang-up leaves nobody to read a farewell; another signal may.
    EndCall(signal == SIGHUP ? "the call was hung up" : "the call was ended by a signal", {},
            signal != SIGHUP);
  }
  if (Clock::now() >= end_of_time_) {
    EndCall("the caller's time is up", "\r\nYour time is up. Your answers so far are kept.\r\n",
            true);
  }
}

void DoorHost::EndCall(const std::string& why, std::string_view farewell, bool reachable) {
  if (!reachable) {
    // What is still queued may never leave; the connection is given back as it stands.
    out_.clear();
    out_at_ = 0;
  }
  Restore(farewell, reachable);
  std::fprintf(stderr, "apply: %s\n", why.c_str());
  pc::Halt(kExitCallEnded);
}

void DoorHost::Restore(std::string_view after, bool wait) {
  if (!active_) return;
  active_ = false;
  // The rest of a frame goes first, so that the giving back does not land inside a sequence.
  std::string restore = "\x1b[0m";
  if (renderer_.palette()) restore += "\x1b]104\x1b\\";
  restore += "\x1b[?25h\x1b[2J\x1b[H";
  restore += after;
  Queue(restore);
  const Clock::time_point until = Clock::now() + kFarewellWait;
  while (out_at_ < out_.size()) {
    const ssize_t n = ::write(call_.out_fd, out_.data() + out_at_, out_.size() - out_at_);
    if (n > 0) {
      out_at_ += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (wait && n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && Clock::now() < until) {
      pollfd p{call_.out_fd, POLLOUT, 0};
      ::poll(&p, 1, Milliseconds(until - Clock::now()));
    } else {
      break;
    }
  }
  out_.clear();
  out_at_ = 0;
  if (saved_flags_ >= 0) ::fcntl(call_.out_fd, F_SETFL, saved_flags_);
  // Not after a drain: a BBS that no longer reads would keep it waiting.
  if (tty_) ::tcsetattr(call_.in_fd, TCSANOW, &saved_);
  DisarmCallSignals();
}

void DoorHost::Finish(const pc::Pc& pc, int exit_code) {
  if (!active_) return;
  std::string text = term::Cp437TextToBbs(exit_code == 0 ? pc.closing_text : pc.exit_message);
  if (!text.empty() && text.back() != '\n') text += "\r\n";
  Restore(text, true);
}

}  // namespace door
