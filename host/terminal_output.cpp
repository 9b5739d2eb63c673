/*
 * Frames and control sequences both pass through WriteLoop, which takes written bytes off the
 * front of its parts and reports how it ended. Drive turns that outcome into state: unsent_ from
 * sent_ on is what the terminal has yet to take, and request_unsent_ says that a status request is
 * still in it. A request counts with the pacer only once its last byte is written, and the pacer's
 * count is passed on through SetAnswersDue at each change.
 */
#include "host/terminal_output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "host/raw_tty.h"
#include "host/signals.h"

namespace host {

namespace {

// The terminal again, in a descriptor of its own that never blocks: the one the program was
// given is shared with the shell, which must not find it changed. -1 when it cannot be opened.
int OpenFrameDescriptor(int fd) {
  // A second open is needed because O_NONBLOCK belongs to the open file description, which a dup
  // would still share with the shell.
  char name[256];
  if (::ttyname_r(fd, name, sizeof name) != 0) return -1;
  return ::open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

enum class Outcome { kDone, kFull, kStopped, kFailed };
struct Result {
  Outcome outcome;
  int error = 0;
};

// The one write loop: `parts` in order through fd, what is written taken off their fronts.
// Without `wait` it returns kFull as soon as the terminal takes no more.
Result WriteLoop(int fd, std::array<std::string_view, 2>& parts, bool wait) {
  for (;;) {
    // Checked before each write, so that after a stop and continue the rest of an old frame is not
    // written over the screen.
    if (ContinuePending()) return {Outcome::kStopped};
    std::array<iovec, 2> vectors{};
    int count = 0;
    for (std::string_view part : parts) {
      if (part.empty()) continue;
      vectors[static_cast<std::size_t>(count++)] =
          iovec{const_cast<char*>(part.data()), part.size()};
    }
    if (count == 0) return {Outcome::kDone};
    const ssize_t n = ::writev(fd, vectors.data(), count);
    if (n > 0) {
      // With parts of 100 and 4 bytes and n = 102, the first part loses 100 and the second 2,
      // leaving 2 bytes for the next pass.
      auto written = static_cast<std::size_t>(n);
      for (std::string_view& part : parts) {
        const std::size_t from_part = std::min(written, part.size());
        part.remove_prefix(from_part);
        written -= from_part;
      }
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait) return {Outcome::kFull};
      // The poll result is not needed: room, a signal or the one-second limit all lead back to the
      // stop check and another write.
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 1000);
    } else if (!(n < 0 && errno == EINTR)) {
      return {Outcome::kFailed, n < 0 ? errno : EIO};
    }
  }
}

}  // namespace

TerminalOutput::TerminalOutput(int out_fd) : out_fd_(out_fd) {
  frame_fd_ = OpenFrameDescriptor(out_fd_);
  own_frame_fd_ = frame_fd_ >= 0;
  // On this fallback a write may block even without `wait`, and the destructor must leave the
  // descriptor open because the caller owns it.
  if (!own_frame_fd_) frame_fd_ = out_fd_;
}

TerminalOutput::~TerminalOutput() {
  if (own_frame_fd_) ::close(frame_fd_);
}

int TerminalOutput::Write(std::string_view bytes) const {
  Parts parts{bytes, {}};
  const Result result = WriteLoop(out_fd_, parts, true);
  return result.outcome == Outcome::kFailed ? result.error : 0;
}

int TerminalOutput::Send(std::string_view frame, bool request, bool wait) {
  unsent_.clear();
  sent_ = 0;
  // Set before Drive, which reads it to decide whether finishing the frame also sent a request.
  request_unsent_ = request;
  return Drive(Parts{frame, request ? term::LinkPacer::kStatusRequest : std::string_view{}}, wait,
               false);
}

int TerminalOutput::Flush(bool wait) {
  if (!Unsent()) return 0;
  return Drive(Parts{std::string_view(unsent_).substr(sent_), {}}, wait, true);
}

int TerminalOutput::Drive(Parts parts, bool wait, bool from_unsent) {
  const Result result = WriteLoop(frame_fd_, parts, wait);
  switch (result.outcome) {
    case Outcome::kDone:
      unsent_.clear();
      sent_ = 0;
      if (request_unsent_) RequestSent();
      return 0;
    case Outcome::kFull:
      if (from_unsent) {
        // What is left is the end of what was kept.
        sent_ = unsent_.size() - parts[0].size();
      } else {
        std::string rest;
        rest.reserve(parts[0].size() + parts[1].size());
        rest.append(parts[0]).append(parts[1]);
        unsent_.swap(rest);
        sent_ = 0;
      }
      return 0;
    case Outcome::kStopped:
      Forget();
      return 0;
    case Outcome::kFailed:
      break;
  }
  return result.error;
}

void TerminalOutput::RequestSent() {
  request_unsent_ = false;
  pacer_.Sent(Clock::now());
  SetAnswersDue(pacer_.Unanswered());
}

bool TerminalOutput::Busy(Clock::time_point now) {
  // Unsent bytes, unanswered requests as the pacer judges them, or output held in the kernel each
  // suffice.
  return Unsent() || pacer_.Busy(now) || Queued();
}

bool TerminalOutput::Queued() const {
  int queued = 0;
  return ::ioctl(frame_fd_, TIOCOUTQ, &queued) == 0 && queued > 0;
}

void TerminalOutput::Answered(int count) {
  pacer_.Answered(count);
  SetAnswersDue(pacer_.Unanswered());
}

void TerminalOutput::Forget() {
  unsent_.clear();
  sent_ = 0;
  request_unsent_ = false;
  pacer_.Forget();
  SetAnswersDue(0);
}

bool TerminalOutput::SendRestBeforeExit() {
  if (!Unsent()) return true;
  const std::string_view rest = std::string_view(unsent_).substr(sent_);
  // The rest may end with the status request, which is counted only if everything went; otherwise
  // no answer to it would come.
  const bool all = WriteWithin(frame_fd_, rest.data(), rest.size(), kExitStallMs);
  if (all && request_unsent_) RequestSent();
  unsent_.clear();
  sent_ = 0;
  request_unsent_ = false;
  return all;
}

bool TerminalOutput::WriteBeforeExit(std::string_view bytes) const {
  return WriteWithin(frame_fd_, bytes.data(), bytes.size(), kExitStallMs);
}

}  // namespace host
