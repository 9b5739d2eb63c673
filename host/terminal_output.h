// What the terminal host sends the terminal: the sequences that take it over, the frames, the
// status request after a fade frame and the pacing it drives, all through one write loop. Frames
// go through a descriptor of their own that never blocks, when the terminal can be opened again;
// the shell's own stays as it was.
#pragma once

#include <array>
#include <chrono>
#include <string>
#include <string_view>

#include "term/link_pacer.h"

namespace host {

class TerminalOutput {
 public:
  using Clock = std::chrono::steady_clock;

  explicit TerminalOutput(int out_fd);
  ~TerminalOutput();
  TerminalOutput(const TerminalOutput&) = delete;
  TerminalOutput& operator=(const TerminalOutput&) = delete;

  // Where frames go; the signal handlers give the terminal back through it too.
  int FrameDescriptor() const { return frame_fd_; }

  // The results below are 0 or the error that lost the terminal (EIO for a write that took
  // nothing). After a stop, what is left is dropped: the terminal shows the normal screen, and
  // the redraw that follows sends everything again anyway.

  // Writes `bytes` in full, however long the terminal takes.
  int Write(std::string_view bytes) const;
  // Sends a frame, followed by the status request when `request`: in full when `wait`, else what
  // the terminal takes now, the rest kept for Flush. The rest is a copy, so that the frame's own
  // buffer may change meanwhile. Pre: nothing is unsent.
  int Send(std::string_view frame, bool request, bool wait);
  // Writes what is left of the frame being sent: all of it when `wait`, else what the terminal
  // takes now.
  int Flush(bool wait);
  bool Unsent() const { return sent_ < unsent_.size(); }
  // Whether the terminal is still busy with what it was sent.
  bool Busy(Clock::time_point now);
  // Whether the kernel still holds output: a serial line reports it, a pseudo-terminal never.
  bool Queued() const;

  // The terminal answered `count` status requests.
  void Answered(int count);
  // Drops the rest of a frame and forgets the requests on their way, as after a stop.
  void Forget();
  const term::LinkPacer& Pacer() const { return pacer_; }

  // On the way out, each given up after kExitStallMs without progress: the rest of the frame,
  // whether all of it went.
  bool SendRestBeforeExit();
  // `bytes` in full, whether all of it went.
  bool WriteBeforeExit(std::string_view bytes) const;

 private:
  using Parts = std::array<std::string_view, 2>;
  // Writes parts through the write loop; from_unsent: they are the rest of unsent_ itself.
  int Drive(Parts parts, bool wait, bool from_unsent);
  void RequestSent();

  int out_fd_;
  int frame_fd_ = -1;
  bool own_frame_fd_ = false;
  term::LinkPacer pacer_;
  // The part of the frame and of its status request not written yet, from sent_ on.
  std::string unsent_;
  std::size_t sent_ = 0;
  bool request_unsent_ = false;  // the status request is part of it
};

}  // namespace host
