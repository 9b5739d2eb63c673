// The key decoder fed any bytes in pieces of any size, the escape wait running out anywhere:
// every key it gives is either an ordinary key with its character code or an extended key with
// its scan code, never both and never neither, and it never holds more keys than it may. The
// control strings it passes on are within their bound, and what the answers to the host's
// questions make of them is well-formed: a cursor style of 0 to 6 or none, palette entries as
// rgb: and at most four hex digits a component, mode reports of DECRPM's five states, and the
// bytes that give the modes back made of DECSET and DECRST alone.
//
// Input: pieces, each a control byte then up to 63 bytes for the decoder. The control byte's
// low six bits give the piece's length; bit 6 lets the escape wait run out after it; bit 7 takes
// the keys waiting.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "term/key_decoder.h"
#include "term/terminal_modes.h"
#include "term/terminal_query.h"

namespace {

void Check(bool property) {
  if (!property) std::abort();
}

// Hands every control string on to the answers, checking both.
struct CheckedAnswers final : term::ControlStringSink {
  void ControlString(char introducer, std::string_view body) override {
    Check(body.size() <= term::KeyDecoder::kMaxControlString);
    Check(introducer == ']' || introducer == 'P' || introducer == '_' || introducer == '^');
    answers.ControlString(introducer, body);
    Check(answers.CursorStyle() >= -1 && answers.CursorStyle() <= 6);
    for (int n = 0; n < 16; ++n) {
      const auto& entry = answers.PaletteEntry(n);
      Check(!entry || (entry->starts_with("rgb:") && entry->size() <= 18));
    }
  }
  void ModeReport(int mode, int state) override {
    Check(mode >= 0 && state >= 0);
    answers.ModeReport(mode, state);
    for (term::ModeReport report : answers.Modes().report) {
      Check(static_cast<int>(report) <= static_cast<int>(term::ModeReport::kPermanentlyReset));
    }
    const std::string leave = term::LeaveModes(answers.Modes(), true);
    Check(leave.size() <= term::kHostModes.size() * 8);
    std::string_view rest = leave;
    while (!rest.empty()) {
      Check(rest.starts_with("\x1b[?"));
      rest.remove_prefix(3);
      std::size_t digits = 0;
      while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
      Check(digits > 0 && digits < rest.size() && (rest[digits] == 'h' || rest[digits] == 'l'));
      rest.remove_prefix(digits + 1);
    }
  }
  term::TerminalAnswers answers;
};

void TakeKeys(term::KeyDecoder& decoder) {
  while (decoder.HasKey()) {
    const pc::Key key = decoder.PopKey();
    Check((key.ch != 0) != (key.scan != 0));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  term::KeyDecoder decoder;
  CheckedAnswers answers;
  decoder.set_control_string_sink(&answers);
  std::size_t at = 0;
  while (at < size) {
    const uint8_t control = data[at++];
    const std::size_t length = std::min<std::size_t>(control & 0x3F, size - at);
    decoder.Feed(std::string_view(reinterpret_cast<const char*>(data + at), length));
    at += length;
    Check(decoder.KeyCount() <= term::KeyDecoder::kCapacity);
    if (control & 0x40) {
      decoder.Flush();
      Check(!decoder.Pending());
    }
    if (control & 0x80) TakeKeys(decoder);
    decoder.TakeBreak();
  }
  decoder.Flush();
  Check(!decoder.Pending());
  TakeKeys(decoder);
  return 0;
}
