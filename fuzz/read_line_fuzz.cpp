// The console's line input fed any keys: every line it returns holds at most 126 characters and
// no control character, and its echo keeps the cursor on the screen, from wherever it starts.
//
// Input: the cursor's column and row, then the keys: a byte other than 0 is an ordinary key with
// that character code; 0 and the next byte an extended key with that scan code, 0 0 a Ctrl+Break.
// Enter follows once the keys are used up; a few lines are read in turn, so that Ctrl+D and
// Ctrl+F retype from a previous line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "pc/pc.h"
#include "screen/console.h"

namespace {

void Check(bool property) {
  if (!property) std::abort();
}

class KeysFromInput final : public pc::Host {
 public:
  KeysFromInput(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  void WaitForKey(pc::Pc& pc) override {
    if (at_ >= size_) {
      pc.keyboard.Push(pc::CharKey(13));
      return;
    }
    const uint8_t ch = data_[at_++];
    if (ch != 0) {
      pc.keyboard.Push(pc::CharKey(ch));
      return;
    }
    const uint8_t scan = at_ < size_ ? data_[at_++] : 0;
    if (scan == 0) {
      pc.break_pending = true;
    } else {
      pc.keyboard.Push(pc::ExtendedKey(scan));
    }
  }
  void Delay(pc::Pc&, uint16_t) override {}
  bool UsedUp() const { return at_ >= size_; }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  pc::Pc pc;
  pc::PowerOn(pc);
  KeysFromInput keys(data + 2, size - 2);
  pc.host = &keys;
  screen::Console con;
  screen::InitConsole(con, pc);
  screen::MoveCursor(con, data[0] % (pc::kColumns + 2), data[1] % (pc::kRows + 2));
  try {
    for (int line = 0; line < 8 && !(line > 0 && keys.UsedUp()); ++line) {
      const pc::ShortString text = screen::ReadLine(con);
      Check(text.size() <= screen::kReadLineMax);
      for (char c : text.view()) Check(static_cast<uint8_t>(c) >= 0x20);
      Check(pc.cursor_column < pc::kColumns && pc.cursor_row < pc::kRows);
    }
  } catch (const pc::Halted& halt) {
    Check(halt.exit_code == screen::kBreakExitCode);
  }
  return 0;
}
