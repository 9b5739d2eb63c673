// The image decoder fed any stream, drawn from any place: it changes nothing of the PC but its
// screen memory, and reads nothing past the stream (the sanitizer sees the stream's end).
//
// Input: the screen memory offset to draw from, low byte first, then the stream.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pc/pc.h"
#include "screen/uncrunch.h"

namespace {

void Check(bool property) {
  if (!property) std::abort();
}

constexpr uint8_t kGuardByte = 0xA5;

// A PC between two guards, so that a write just outside its screen memory shows.
struct GuardedPc {
  std::array<uint8_t, 64> before;
  pc::Pc pc;
  std::array<uint8_t, 64> after;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 2 || size - 2 > 0xFFFF) return 0;
  static GuardedPc guarded;  // large: kept out of the stack
  guarded.before.fill(kGuardByte);
  guarded.after.fill(kGuardByte);
  pc::Pc& pc = guarded.pc;
  pc::PowerOn(pc);
  const pc::Pc initial = pc;
  const auto destination = static_cast<uint16_t>(data[0] | data[1] << 8);
  const std::vector<uint8_t> stream(data + 2, data + size);
  screen::Uncrunch(pc, stream.data(), destination, static_cast<uint16_t>(stream.size()));
  for (uint8_t b : guarded.before) Check(b == kGuardByte);
  for (uint8_t b : guarded.after) Check(b == kGuardByte);
  Check(pc.dac == initial.dac);
  Check(pc.dac_read_index == initial.dac_read_index &&
        pc.dac_read_component == initial.dac_read_component &&
        pc.dac_write_index == initial.dac_write_index &&
        pc.dac_write_component == initial.dac_write_component);
  Check(pc.video_mode == initial.video_mode && pc.cursor_start == initial.cursor_start &&
        pc.cursor_end == initial.cursor_end && pc.cursor_column == initial.cursor_column &&
        pc.cursor_row == initial.cursor_row);
  Check(pc.keyboard.Size() == initial.keyboard.Size() &&
        pc.break_pending == initial.break_pending && pc.bells == initial.bells);
  Check(pc.closing_text == initial.closing_text && pc.exit_message == initial.exit_message);
  Check(pc.host == initial.host && pc.files == initial.files);
  return 0;
}
