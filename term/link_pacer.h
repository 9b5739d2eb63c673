// Whether the terminal keeps up with the frames of a fade. A pseudo-terminal or a network link
// buffers many kilobytes where the program cannot see them, so a write that succeeds says
// nothing about when the frame is shown. Instead every fade frame ends with a device status
// request (CSI 5 n), which the terminal answers (CSI 0 n) once it has read everything before
// it: a request still unanswered means its frame is still on the way. Pacing starts with the
// terminal's first answer: until then no frame is held back, so that a terminal that never
// answers loses no frames to the wait for one; the host's non-blocking writes still bound what
// a slow link is given.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string_view>

namespace term {

class LinkPacer {
 public:
  using Clock = std::chrono::steady_clock;

  // What follows a fade frame.
  static constexpr std::string_view kStatusRequest = "\x1b[5n";
  // Frames that may be on their way at once: the second goes only while the first is young.
  static constexpr int kInFlight = 2;
  // A frame unanswered for this long means the link is behind: no second frame joins it.
  static constexpr std::chrono::milliseconds kBehind{100};
  // A terminal that has never answered within this time is taken not to answer at all.
  static constexpr std::chrono::milliseconds kSilence{1000};
  // An answer that has not come within this time is taken as lost.
  static constexpr std::chrono::milliseconds kLost{5000};

  // Whether fade frames carry requests: not once the terminal has shown it never answers.
  bool Requesting() const { return !silent_; }
  bool Answering() const { return answered_; }
  int InFlight() const { return in_flight_; }
  // Requests sent and not answered, those taken as lost included: answers that may still come.
  int Unanswered() const { return unanswered_; }

  // A request went out, all of it, at `now`.
  void Sent(Clock::time_point now);
  // The terminal answered `count` requests.
  void Answered(int count);
  // Whether a frame sent now would only queue up behind frames not yet shown: never before the
  // first answer.
  bool Busy(Clock::time_point now);
  // When Busy may turn false without an answer coming: none while nothing waits.
  std::optional<Clock::time_point> NextTimeout() const;
  // Forgets the requests on their way, as after the terminal was given back for a stop.
  void Forget() { in_flight_ = unanswered_ = 0; }

 private:
  std::array<Clock::time_point, kInFlight> sent_{};  // oldest first
  int in_flight_ = 0;
  int unanswered_ = 0;
  bool answered_ = false, silent_ = false;
};

}  // namespace term
