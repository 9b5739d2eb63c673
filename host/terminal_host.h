// The emulated PC on a real terminal: raw input through the key decoder into the keyboard
// queue, frames from the renderer, delays on the wall clock, and a terminal left as it was found
// on every way out, signals included. Frames of a fade that the terminal cannot take in time are
// dropped rather than queued, so that a fade over a slow link still ends on time.
#pragma once

#include <termios.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/raw_tty.h"
#include "host/terminal_output.h"
#include "pc/pc.h"
#include "term/key_decoder.h"
#include "term/renderer.h"
#include "term/terminal_query.h"
#include "term/terminal_traits.h"

namespace host {

// When a delay of `ms` asked for at `now` ends. A delay that follows the previous one within
// TerminalHost::kCatchUpLimit is counted from that one's deadline, so the time spent drawing
// between the steps of a fade does not add up; otherwise it is counted from now.
std::chrono::steady_clock::time_point DelayDeadline(
    std::optional<std::chrono::steady_clock::time_point> previous_deadline,
    std::chrono::steady_clock::time_point now, std::chrono::milliseconds ms);

class TerminalHost final : public pc::Host {
 public:
  // The run halts with this code, after a line on standard error, when the terminal goes away
  // under the program: input at its end, or reads or writes failing for good (a hang-up).
  static constexpr int kExitTerminalLost = 1;

  // How far behind the previous delay's deadline a new delay may start and still be scheduled
  // from that deadline, keeping a run of short delays (a fade) on the clock.
  static constexpr std::chrono::milliseconds kCatchUpLimit{50};

  // Input is read in pieces of kReadSize bytes, at most kReadsPerPass pieces between two frames:
  // a megabyte, a few milliseconds of decoding.
  static constexpr std::size_t kReadSize = 4096;
  static constexpr int kReadsPerPass = 256;

  // A delay's wait this short, with no frame owed and no sequence pending, does not watch the
  // input: what comes meanwhile (mostly the status answer to the frame just sent) is read as
  // the wait ends, before the program goes on. A fade's step waits 20 ms, and waking for its
  // answer too would double its wake-ups, each of which costs more than a small frame.
  static constexpr std::chrono::milliseconds kUnwatchedWait{50};

  // How long the start waits for the answers to the questions asked (term/terminal_query.h).
  static constexpr std::chrono::milliseconds kAskWait{500};

  // Takes over the terminal: raw mode on input_fd, the alternate screen and bracketed paste on
  // output_fd, the signal handlers that give the terminal back. With `ask`, the terminal is
  // also asked what the traits from its environment cannot tell (its palette, 24-bit colour, its
  // cursor style, how its modes were), and the answers, in by kAskWait, decide the colours and
  // what the way out puts back. Only one may exist at a time. Throws std::system_error when
  // input_fd is not a terminal, and std::runtime_error, having sent nothing, when the terminal
  // cannot place the cursor.
  TerminalHost(int input_fd, int output_fd, const term::TerminalTraits& traits, bool ask = false);
  TerminalHost(int input_fd, int output_fd, term::ColourMode mode)
      : TerminalHost(input_fd, output_fd, term::TerminalTraits{mode, true, true}) {}
  ~TerminalHost() override;  // gives the terminal back if Finish did not
  TerminalHost(const TerminalHost&) = delete;
  TerminalHost& operator=(const TerminalHost&) = delete;

  // What TERM, COLORTERM, STY and TMUX of this process say of the terminal.
  static term::TerminalTraits TraitsFromEnvironment();

  void WaitForKey(pc::Pc& pc) override;
  void Delay(pc::Pc& pc, uint16_t ms) override;

  // The program has ended: gives the terminal back as it was and writes on the normal screen
  // what the program leaves behind, the closing text after exit code 0, else its exit message.
  void Finish(const pc::Pc& pc, int exit_code);

 private:
  using Clock = std::chrono::steady_clock;

  void EnterRawMode();
  // Sends the questions and the status request after them, and reads the answers until that
  // one's has come or kAskWait has passed. Keys typed meanwhile stay in the decoder.
  void Ask();
  // What gives the terminal back as the frames have left it: the palette entries and the cursor
  // style they changed, the modes the host changed (to what the terminal reported of them).
  std::string RestoreBytes() const;
  // Hands the signal handlers the new way back once the frames have changed more. Cheap when
  // nothing it depends on changed, as after almost every frame.
  void UpdateRestore();
  void QuerySize();
  // Handles resizes and continues after a stop, then sends the frame for pc. A droppable frame
  // (one of a delay) is left owed while the terminal is still taking earlier ones; any other
  // is written in full before Show returns.
  void Show(const pc::Pc& pc, bool droppable);
  // How long a pending sequence waits for more bytes before it is taken as the keys typed.
  Clock::duration EscapeWait() const;
  // Blocks until input, a signal, room for an unfinished frame or the deadline (none: no
  // limit), feeding what is read to the decoder and the decoder's keys to pc's queue.
  void WaitForInput(pc::Pc& pc, std::optional<Clock::time_point> deadline);
  // Feeds the decoder what the terminal has sent, without waiting.
  void ReadAvailable(pc::Pc& pc);
  // One read into the decoder; true when it filled the buffer, so that more may be waiting.
  bool ReadOnce(pc::Pc& pc);
  void TransferKeys(pc::Pc& pc);
  // Output that failed for good loses the terminal.
  void Write(std::string_view bytes);
  void Flush(bool wait);
  [[noreturn]] void TerminalLost(const char* what, int error);
  // Gives the terminal back, with `after` written on the normal screen before the modes are.
  void Restore(std::string_view after = {});
  // Before the terminal is given back: lets the answers to requests on their way arrive, so
  // that they do not reach the shell as typed input.
  void AwaitAnswers();

  int in_fd_, out_fd_;
  termios saved_{};  // the modes found, given back on every way out
  term::TerminalTraits traits_;
  term::ColourMode mode_;
  term::Questions questions_;
  term::TerminalAnswers answers_;
  term::ModeReports modes_;  // how the modes the host sets were, as far as the terminal said
  // Made once the answers are in, which may change the colour mode; never moved after.
  std::optional<term::Renderer> renderer_;
  std::string restore_;  // the way back the signal handlers have
  // What restore_ was made from, of what changes while the program runs.
  struct RestoreInputs {
    std::array<bool, 16> palette_changed{};
    bool cursor_changed = false, cursor_shown = false;
    unsigned palette_updates = 0;
    bool operator==(const RestoreInputs&) const = default;
  };
  RestoreInputs RestoreInputsNow() const;
  std::optional<RestoreInputs> restore_inputs_;
  term::KeyDecoder decoder_;
  TerminalOutput output_;
  bool owed_ = false;  // a delay's frame was dropped and the screen has not been shown since
  Clock::time_point last_input_{};
  std::optional<Clock::time_point> last_deadline_;
  bool active_ = false;
};

}  // namespace host
