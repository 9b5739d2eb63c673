// Turns the bytes a terminal sends for key presses into the keystrokes a PC keyboard makes:
// characters become CP437 character codes, cursor and function keys become extended keys with
// the PC's scan codes. Input may arrive in pieces of any size, down to one byte per read.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pc/pc.h"
#include "term/status_answer.h"

namespace term {

// Takes the terminal's answers to questions the host asked: control strings, OSC (ESC ]) and
// DCS (ESC P), with their introducer's final byte and the body between it and the terminator
// (ST or, for OSC, BEL); and reports of DEC private modes (DECRPM, CSI ? Pd ; Ps $ y).
class ControlStringSink {
 public:
  ControlStringSink() = default;
  ControlStringSink(const ControlStringSink&) = default;
  ControlStringSink& operator=(const ControlStringSink&) = default;
  ControlStringSink(ControlStringSink&&) = default;
  ControlStringSink& operator=(ControlStringSink&&) = default;
  virtual ~ControlStringSink() = default;
  virtual void ControlString(char introducer, std::string_view body) = 0;
  // Mode `mode` is in state `state` (0-4, as DECRPM's Ps).
  virtual void ModeReport(int /*mode*/, int /*state*/) {}
};

class KeyDecoder {
 public:
  // What the terminal's characters are: UTF-8, or the PC's own code page as a BBS terminal
  // sends it (80h-FFh letters and signs, 7Fh the Delete key, and SyncTERM's CSI K, CSI @,
  // CSI V and CSI U for End, Insert, Page Up and Page Down).
  enum class Charset : uint8_t { kUtf8, kCp437 };

  explicit KeyDecoder(Charset charset = Charset::kUtf8) : charset_(charset) {}

  // How long the start of a sequence waits for the rest before it is taken as it stands: a lone
  // ESC as the Escape key, ESC O as Escape and O. Long enough for a sequence split over a network
  // link, short enough that Escape still feels immediate.
  static constexpr std::chrono::milliseconds kEscapeTimeout{50};

  // Keys decoded and not yet taken. Like a PC's keyboard buffer it keeps a fixed number, in the
  // order typed, and drops the keys that come while it is full, so that no amount of input makes
  // it grow; enough for a paste of a whole form.
  static constexpr std::size_t kCapacity = 4096;

  void Feed(std::string_view bytes);
  void Feed(uint8_t byte);

  // True while the decoder holds the start of a sequence that more bytes may complete; the
  // caller calls Flush once kEscapeTimeout has passed with no further input. Never true inside
  // a paste, which only its end marker closes.
  bool Pending() const;
  // Whether what is pending could still become a status report or a mode report: an Escape,
  // CSI with digits, CSI with the private parameters that no key sends (CSI ?).
  bool MayBeStatusReport() const;
  void Flush();

  bool HasKey() const { return !keys_.Empty(); }
  std::size_t KeyCount() const { return keys_.Size(); }
  pc::Key PopKey() { return keys_.Pop(); }  // Pre: HasKey()
  // Keys dropped so far because the buffer was full.
  std::size_t DroppedKeys() const { return dropped_; }

  // Whether Ctrl+C was pressed since the last call. It stands for Ctrl+Break, which the PC
  // reports at once rather than in the keyboard queue.
  bool TakeBreak();

  bool InPaste() const { return in_paste_; }

  // How many device status reports (CSI 0 n, the answer to CSI 5 n) came since the last call.
  // They are the terminal's, not keys.
  int TakeStatusReports();

  // Control strings (ESC ], ESC P, ESC _, ESC ^ up to ST) are the terminal's too, never keys.
  // Those of up to kMaxControlString bytes go to the sink, when one is set; longer ones are
  // dropped. Escape followed by ] or P with nothing after it before the escape timeout was typed:
  // the two keys.
  static constexpr std::size_t kMaxControlString = 256;
  void set_control_string_sink(ControlStringSink* sink) { sink_ = sink; }

  // The numbers of the last answer to CTerm's device attributes request (CSI < 0 c), one bit
  // each for 0 to 31, since the last call; nullopt when none came. SyncTERM's holds 3 when it
  // can change its palette.
  std::optional<uint32_t> TakeCtermAttributes();

 private:
  enum class State : uint8_t {
    kGround,
    kEscape,
    kCsi,
    kSs3,
    kLinuxFunction,
    kString,        // inside a control string
    kStringEscape,  // an ESC inside one: ST if a backslash follows
  };

  void Ground(uint8_t b);
  void Escape(uint8_t b);
  void Csi(uint8_t b);
  void Ss3(uint8_t b);
  void LinuxFunction(uint8_t b);
  void String(uint8_t b);
  void EndString();
  void Paste(uint8_t b);
  void PasteText(uint8_t b);  // a byte of a paste outside any candidate sequence
  void ReleasePasteHeld();    // what was held back turned out to be text
  void DispatchCsi(uint8_t final_byte);
  void DispatchModeReport();       // CSI ? Pd ; Ps $ y
  void PushEscapeThen(uint8_t b);  // the Escape key, then the key of the ASCII byte b
  // An ordinary byte of text: ASCII as it is, UTF-8 assembled and mapped to CP437.
  void Text(uint8_t b);
  void Push(pc::Key key) {
    if (!keys_.Push(key)) ++dropped_;
  }

  Charset charset_;
  State state_ = State::kGround;
  std::string params_;  // parameter bytes of the CSI or SS3 sequence being read
  bool params_overflow_ = false;
  bool intermediates_ = false;  // the sequence has intermediate bytes: nothing a key sends
  uint8_t intermediate_ = 0;    // the one intermediate byte, 0 where there are more

  std::string utf8_;  // the start of a UTF-8 character, waiting for the rest

  // Status answers are recognised beside the sequences, in a paste too.
  StatusAnswerScanner answer_;

  ControlStringSink* sink_ = nullptr;
  char string_introducer_ = 0;
  std::array<char, kMaxControlString> string_{};
  std::size_t string_size_ = 0;
  bool string_overflow_ = false;

  bool in_paste_ = false;
  // In a paste, the bytes after an ESC that may still become the end marker or a status
  // answer, held back until they turn out to be text.
  bool paste_escape_ = false;
  bool paste_end_possible_ = false;
  std::array<char, StatusAnswerScanner::kMaxDigits + 2> paste_held_{};
  std::size_t paste_held_size_ = 0;

  bool break_ = false;
  int status_reports_ = 0;
  std::optional<uint32_t> cterm_attributes_;
  pc::BoundedKeyQueue<kCapacity> keys_;
  std::size_t dropped_ = 0;
};

}  // namespace term
