// The emulated PC for a BBS caller: keys in code page 437 from the caller's connection
// (standard input, or the inherited telnet socket) through the key decoder into the keyboard
// queue, frames in the BBS dialect out, delays on the wall clock. The call ends when the
// caller's time runs out or the call drops (end of input, a hang-up, the socket closed); the
// answers are on disk by then, as after every edit.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pc/pc.h"
#include "term/key_decoder.h"
#include "term/renderer.h"
#include "term/telnet.h"

namespace door {

// Where the caller is and how long they may stay.
struct Call {
  int in_fd = 0, out_fd = 1;
  bool telnet = false;  // the connection speaks telnet (the socket of comm type 2)
  std::chrono::seconds time_left{0};
};

class DoorHost final : public pc::Host {
 public:
  // The run halts with this code when the call ends before the program does: dropped, ended by
  // a signal, or out of time.
  static constexpr int kExitCallEnded = 1;
  // How long the start waits for the answer to CTerm's device attributes request, which says
  // whether the terminal can change its palette.
  static constexpr std::chrono::milliseconds kAttributesWait{500};
  // How long the end waits for the last bytes to leave before it gives up on the caller.
  static constexpr std::chrono::seconds kFarewellWait{5};
  static constexpr std::size_t kReadSize = 4096;

  // Takes over the connection: raw modes when it is a terminal, output that never blocks,
  // the signals that end a call, telnet's options, the palette question.
  explicit DoorHost(const Call& call);
  ~DoorHost() override;  // gives the connection back if Finish did not
  DoorHost(const DoorHost&) = delete;
  DoorHost& operator=(const DoorHost&) = delete;

  void WaitForKey(pc::Pc& pc) override;
  void Delay(pc::Pc& pc, uint16_t ms) override;

  // The program has ended: the caller's terminal gets its colours (and palette) back and reads
  // what the program leaves behind.
  void Finish(const pc::Pc& pc, int exit_code);

  bool palette() const { return renderer_.palette(); }

 private:
  using Clock = std::chrono::steady_clock;

  void AskPalette();
  void Show(const pc::Pc& pc, bool droppable);
  // Queues bytes for the caller (FFh doubled on telnet) or the protocol's own (as they are).
  void Queue(std::string_view bytes);
  void QueueRaw(std::string_view bytes);
  // Writes what is queued: all of it when `wait`, else what the connection takes now.
  void Flush(bool wait);
  void WaitForInput(pc::Pc* pc, std::optional<Clock::time_point> until);
  void ReadAvailable();
  bool ReadOnce();  // true when the read filled the buffer
  void TransferKeys(pc::Pc& pc);
  // Ends the run when a signal came or the time is up.
  void CheckCall();
  [[noreturn]] void EndCall(const std::string& why, std::string_view farewell, bool reachable);
  // Gives the connection back, `after` shown last; waits up to kFarewellWait when `wait`.
  void Restore(std::string_view after, bool wait);

  Call call_;
  bool tty_ = false;
  termios saved_{};
  int saved_flags_ = -1;
  term::Renderer renderer_;
  term::KeyDecoder decoder_{term::KeyDecoder::Charset::kCp437};
  term::TelnetServer telnet_;
  std::string out_;  // bytes queued for the connection, not written yet
  std::size_t out_at_ = 0;
  std::string data_, replies_;  // telnet's work space
  Clock::time_point end_of_time_;
  Clock::time_point last_input_{};
  std::optional<Clock::time_point> last_deadline_;
  bool active_ = false;
};

}  // namespace door
