#include "host/terminal_host.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

#include "host/raw_tty.h"
#include "host/signals.h"
#include "term/cp437.h"

namespace host {

namespace {

// How often a dropped frame is tried again while the kernel's output queue is not empty.
constexpr std::chrono::milliseconds kQueueRecheck{10};
// How long the giving back waits for answers to requests on their way.
constexpr std::chrono::milliseconds kAnswerWait{250};
// How long the start of what may be a status answer waits for its rest while answers are due,
// so that an answer split by the link is not taken for Escape and keys.
constexpr std::chrono::milliseconds kSplitAnswerWait{500};

std::string UnaddressableMessage() {
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') {
    return "TERM is not set, so the terminal may not be able to place the cursor; set TERM to "
           "the terminal's name (for example xterm-256color)";
  }
  return std::string("the terminal (TERM=") + term +
         ") cannot place the cursor; apply needs a full-screen terminal";
}

}  // namespace

TerminalHost::TerminalHost(int input_fd, int output_fd, const term::TerminalTraits& traits,
                           bool ask)
    : in_fd_(input_fd),
      out_fd_(output_fd),
      traits_(traits),
      mode_(traits.mode),
      output_(output_fd) {
  if (!traits.addressable) throw std::runtime_error(UnaddressableMessage());
  if (::tcgetattr(in_fd_, &saved_) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot read the terminal modes");
  }
  // CAN first: a signal may cut a frame off inside an escape sequence, and CAN ends it.
  restore_ = RestoreSequence(mode_);
  ArmTerminalSignals(in_fd_, output_.FrameDescriptor(), saved_, "\x18" + restore_);
  active_ = true;
  EnterRawMode();
  // Until the terminal has said how its modes were, every one is set, and the way back gives
  // each xterm's default.
  if (ask) {
    Ask();
  } else {
    Write(term::EnterModes({}));
  }
  renderer_.emplace(traits_, pc::kColumns, pc::kRows);
  UpdateRestore();
  QuerySize();
}

void TerminalHost::Ask() {
  questions_ = term::QuestionsFor(traits_);
  decoder_.set_control_string_sink(&answers_);
  // One write: the mode questions, the modes set, the other questions, the status request.
  if (const int error =
          output_.Send(term::QuestionBytes(questions_, term::EnterModes({})), true, true)) {
    TerminalLost("write", error);
  }
  const Clock::time_point until = Clock::now() + kAskWait;
  while (output_.Pacer().Unanswered() > 0) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) break;
    pollfd p{in_fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || !(p.revents & POLLIN)) break;
    char buffer[kReadSize];
    const ssize_t n = ::read(in_fd_, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    // Keys typed meanwhile wait in the decoder for the program, as type-ahead does.
    decoder_.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    last_input_ = Clock::now();
    output_.Answered(decoder_.TakeStatusReports());
  }
  traits_ = term::WithAnswers(traits_, questions_, answers_);
  mode_ = traits_.mode;
  modes_ = term::ModesWithAnswers(questions_, answers_);
}

std::string TerminalHost::RestoreBytes() const {
  std::string s;
  if (renderer_ && mode_ == term::ColourMode::kPalette) {
    s += term::PaletteRestore(answers_, renderer_->PaletteEntriesChanged());
  }
  const bool cursor_changed = renderer_ && renderer_->CursorStyleChanged();
  const bool cursor_shown = renderer_ && renderer_->CursorShown();
  s += RestoreSequence(mode_, cursor_changed ? traits_.cursor_style : -1, modes_, cursor_shown);
  return s;
}

TerminalHost::RestoreInputs TerminalHost::RestoreInputsNow() const {
  RestoreInputs inputs;
  if (renderer_) {
    inputs.palette_changed = renderer_->PaletteEntriesChanged();
    inputs.cursor_changed = renderer_->CursorStyleChanged();
    inputs.cursor_shown = renderer_->CursorShown();
  }
  inputs.palette_updates = answers_.PaletteUpdates();
  return inputs;
}

void TerminalHost::UpdateRestore() {
  // The rest of what RestoreBytes reads is settled once the answers are in, before the first
  // frame.
  const RestoreInputs inputs = RestoreInputsNow();
  if (restore_inputs_ == inputs) return;
  restore_inputs_ = inputs;
  std::string restore = RestoreBytes();
  if (restore == restore_) return;
  // CAN first: a signal may cut a frame off inside an escape sequence, and CAN ends it.
  UpdateTerminalRestore("\x18" + restore);
  restore_ = std::move(restore);
}

TerminalHost::~TerminalHost() {
  Restore();
}

term::TerminalTraits TerminalHost::TraitsFromEnvironment() {
  auto get = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string_view(value ? value : "");
  };
  return term::SelectTerminalTraits(get("TERM"), get("COLORTERM"), get("STY"), get("TMUX"));
}

void TerminalHost::EnterRawMode() {
  SetModes(in_fd_, RawModes(saved_));
}

void TerminalHost::QuerySize() {
  winsize size{};
  if ((::ioctl(out_fd_, TIOCGWINSZ, &size) == 0 || ::ioctl(in_fd_, TIOCGWINSZ, &size) == 0) &&
      size.ws_col > 0 && size.ws_row > 0) {
    renderer_->Resize(size.ws_col, size.ws_row);
  }
  // A terminal that reports no size (0x0) is taken to be large enough.
}

void TerminalHost::Show(const pc::Pc& pc, bool droppable) {
  if (TakeContinue()) {
    EnterRawMode();
    // What was on its way belongs to the screen given back for the stop; everything is drawn
    // again anyway.
    output_.Forget();
    Write(term::EnterModes(modes_));
    // The way back put back what the frames had changed.
    renderer_->GivenBack();
    last_deadline_.reset();
    RequestResize();
  }
  if (TakeResize()) QuerySize();
  Flush(!droppable);
  if (droppable && output_.Busy(Clock::now())) {
    owed_ = true;
    return;
  }
  const std::string_view frame = renderer_->Frame(pc);
  owed_ = false;
  if (frame.empty()) return;
  UpdateRestore();
  const bool request = droppable && output_.Pacer().Requesting();
  if (const int error = output_.Send(frame, request, !droppable)) TerminalLost("write", error);
}

void TerminalHost::Flush(bool wait) {
  if (const int error = output_.Flush(wait)) TerminalLost("write", error);
}

void TerminalHost::Write(std::string_view bytes) {
  if (const int error = output_.Write(bytes)) TerminalLost("write", error);
}

void TerminalHost::TransferKeys(pc::Pc& pc) {
  if (decoder_.TakeBreak()) pc.break_pending = true;
  output_.Answered(decoder_.TakeStatusReports());
  // Keys beyond what the queue holds wait in the decoder until the program takes some.
  while (decoder_.HasKey() && !pc.keyboard.Full()) pc.keyboard.Push(decoder_.PopKey());
}

bool TerminalHost::ReadOnce(pc::Pc& pc) {
  char buffer[kReadSize];
  const ssize_t n = ::read(in_fd_, buffer, sizeof buffer);
  if (n > 0) {
    // The keyboard queue and the decoder's keys are one line of type-ahead: the queue takes its
    // share before each slice, so that a key is dropped only when both are full, and the keys
    // kept are the first ones typed. A slice gives at most one key a byte, and one more for an
    // Escape left pending by the slice before, so half the decoder's room always takes it.
    const std::string_view read(buffer, static_cast<std::size_t>(n));
    constexpr std::size_t kSlice = term::KeyDecoder::kCapacity / 2;
    for (std::size_t at = 0; at < read.size(); at += kSlice) {
      TransferKeys(pc);
      decoder_.Feed(read.substr(at, kSlice));
    }
    last_input_ = Clock::now();
    return static_cast<std::size_t>(n) == sizeof buffer;
  }
  if (n == 0) TerminalLost("read", 0);
  if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) TerminalLost("read", errno);
  return false;
}

void TerminalHost::ReadAvailable(pc::Pc& pc) {
  // Everything the terminal has sent is read, however much it is, so that a Ctrl+C behind a
  // flood of keys is seen; the decoder keeps what fits. A pass is bounded so that a sender that
  // never stops cannot keep the screen from being drawn.
  for (int reads = 0; reads < kReadsPerPass; ++reads) {
    pollfd p{in_fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) break;
    if (p.revents & POLLNVAL) TerminalLost("poll", EBADF);
    if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) break;
    if (!ReadOnce(pc)) break;
  }
}

TerminalHost::Clock::duration TerminalHost::EscapeWait() const {
  if (output_.Pacer().Unanswered() > 0 && decoder_.MayBeStatusReport()) return kSplitAnswerWait;
  return term::KeyDecoder::kEscapeTimeout;
}

void TerminalHost::WaitForInput(pc::Pc& pc, std::optional<Clock::time_point> deadline) {
  std::optional<Clock::time_point> limit = deadline;
  if (decoder_.Pending()) {
    const Clock::time_point flush_at = last_input_ + EscapeWait();
    if (!limit || flush_at < *limit) limit = flush_at;
  }
  if (owed_) {
    // A dropped frame goes out once the terminal is free: at an answer, at room in the kernel,
    // or at one of these times.
    std::optional<Clock::time_point> retry = output_.Pacer().NextTimeout();
    if (output_.Queued()) {
      const Clock::time_point soon = Clock::now() + kQueueRecheck;
      if (!retry || soon < *retry) retry = soon;
    }
    if (retry && (!limit || *retry < *limit)) limit = retry;
  }
  int timeout_ms = -1;
  if (limit) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*limit - Clock::now());
    timeout_ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
  }
  if (ResizePending() || ContinuePending()) timeout_ms = 0;

  const bool watch_input =
      !deadline || owed_ || decoder_.Pending() || *deadline - Clock::now() > kUnwatchedWait;
  std::array<pollfd, 3> fds = {{{watch_input ? in_fd_ : -1, POLLIN, 0},
                                {WakeDescriptor(), POLLIN, 0},
                                {output_.Unsent() ? output_.FrameDescriptor() : -1, POLLOUT, 0}}};
  const int ready = ::poll(fds.data(), fds.size(), timeout_ms);
  if (ready < 0 && errno != EINTR && errno != EAGAIN) TerminalLost("poll", errno);
  if (ready > 0 && (fds[1].revents & POLLIN)) DrainWake();
  if (ready > 0 && (fds[0].revents & POLLNVAL)) TerminalLost("poll", EBADF);
  if (ready > 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) Flush(false);
  if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && ReadOnce(pc)) {
    ReadAvailable(pc);
  }
  if (decoder_.Pending() && Clock::now() - last_input_ >= EscapeWait()) {
    decoder_.Flush();
  }
  TransferKeys(pc);
}

void TerminalHost::WaitForKey(pc::Pc& pc) {
  last_deadline_.reset();
  ReadAvailable(pc);
  for (;;) {
    TransferKeys(pc);
    // Written in full before the program goes on: a key is acted on only once the screen it was
    // typed at has been shown.
    Show(pc, false);
    if (pc.break_pending) return;
    // While the notice asks for a larger terminal the program stays paused here.
    if (!renderer_->TooSmall() && !pc.keyboard.Empty()) return;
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
  ReadAvailable(pc);
  bool shown = false;
  for (;;) {
    TransferKeys(pc);
    // The program is held here, so its screen stays as it was: after the first frame only a
    // dropped frame, one not all written, a resize or a continue give another.
    if (!shown || owed_ || output_.Unsent() || ResizePending() || ContinuePending()) {
      Show(pc, true);
      shown = true;
    }
    // A pause is never cut short, not even by Ctrl+Break: the program acts on that at its next
    // key read or text output. Only the notice that asks for a larger terminal stops the clock,
    // and a pending Ctrl+Break starts it again, so that the program still comes to its end.
    if (renderer_->TooSmall() && !pc.break_pending) {
      const Clock::time_point paused = Clock::now();
      WaitForInput(pc, std::nullopt);
      deadline += Clock::now() - paused;
      shown = false;
      continue;
    }
    if (Clock::now() >= deadline) break;
    WaitForInput(pc, deadline);
  }
  // What came while the input was not watched (kUnwatchedWait) reaches the program now.
  ReadAvailable(pc);
  TransferKeys(pc);
  last_deadline_ = deadline;
}

void TerminalHost::Restore(std::string_view after) {
  if (!active_) return;
  active_ = false;
  // The rest of a frame first, so that the giving back does not land inside a sequence; cut
  // off, the sequence it ends in is cancelled. Every write on the way out gives up when the
  // terminal takes nothing for a while, so that a stopped terminal cannot keep the program.
  std::string restore = output_.SendRestBeforeExit() ? "" : "\x18";
  AwaitAnswers();
  restore += RestoreBytes();
  restore += after;
  output_.WriteBeforeExit(restore);
  // Answers that did not come in time are discarded with what else was typed, before and after
  // the modes come back, so that the shell does not get them as input.
  const bool answers_due = output_.Pacer().Unanswered() > 0;
  if (answers_due) ::tcflush(in_fd_, TCIFLUSH);
  // Only now do line ends turn into CR LF again: what the program leaves behind went out as
  // written.
  SetModesWithin(in_fd_, saved_, kExitStallMs);
  if (answers_due) ::tcflush(in_fd_, TCIFLUSH);
  DisarmTerminalSignals();
}

void TerminalHost::AwaitAnswers() {
  // A terminal that has answered before gets as long as it takes to notice silence; one that
  // never has gets a short wait.
  const Clock::time_point until =
      Clock::now() + (output_.Pacer().Answering() ? term::LinkPacer::kSilence : kAnswerWait);
  while (output_.Pacer().Unanswered() > 0) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return;
    pollfd p{in_fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0 || !(p.revents & POLLIN)) return;
    char buffer[256];
    const ssize_t n = ::read(in_fd_, buffer, sizeof buffer);
    if (n <= 0) return;
    // Keys typed now come too late for the program, which has ended.
    decoder_.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    output_.Answered(decoder_.TakeStatusReports());
  }
}

void TerminalHost::TerminalLost(const char* what, int error) {
  output_.Forget();
  Restore();
  RunCleanupHook();
  std::fprintf(stderr, "apply: lost the terminal (%s: %s)\n", what,
               error == 0 ? "end of input" : std::strerror(error));
  pc::Halt(kExitTerminalLost);
}

void TerminalHost::Finish(const pc::Pc& pc, int exit_code) {
  if (!active_) return;
  std::string text = term::Cp437TextToUtf8(exit_code == 0 ? pc.closing_text : pc.exit_message);
  // The shell's prompt belongs on a line of its own.
  if (!text.empty() && text.back() != '\n') text += "\r\n";
  Restore(text);
}

}  // namespace host
