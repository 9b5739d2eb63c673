/*
 * Gives the emulated machine its behaviour by changing the plain state in Pc: ports move palette
 * entries in and out of the DAC, and the BIOS calls set the screen and cursor. Waiting for keys
 * and for time is left to pc.host, which must be set before WaitKey has to wait or Delay is
 * called.
 */
#include "pc/pc.h"

namespace pc {

void PowerOn(Pc& pc) {
  BiosSetMode(pc, 3);
}

void OutPort(Pc& pc, uint16_t port, uint8_t value) {
  switch (port) {
    case kDacReadIndexPort:
      pc.dac_read_index = value;
      pc.dac_read_component = 0;
      break;
    case kDacWriteIndexPort:
      // Selecting an entry also restarts at red, so a half-written triple cannot shift the
      // components of the next one.
      pc.dac_write_index = value;
      pc.dac_write_component = 0;
      break;
    case kDacDataPort: {
      Rgb& entry = pc.dac[pc.dac_write_index];
      const uint8_t six_bits = value & 63;
      if (pc.dac_write_component == 0) entry.r = six_bits;
      if (pc.dac_write_component == 1) entry.g = six_bits;
      if (pc.dac_write_component == 2) entry.b = six_bits;
      // After the third component the DAC moves on to the next entry by itself.
      if (++pc.dac_write_component == 3) {
        pc.dac_write_component = 0;
        // The index is eight bits wide, so entry 255 is followed by entry 0.
        ++pc.dac_write_index;
      }
      break;
    }
    default:
      break;
  }
}

uint8_t InPort(Pc& pc, uint16_t port) {
  if (port != kDacDataPort) return 0xFF;
  // Reads keep their own index and component, so they do not disturb a write sequence in progress.
  const Rgb& entry = pc.dac[pc.dac_read_index];
  const uint8_t value = pc.dac_read_component == 0   ? entry.r
                        : pc.dac_read_component == 1 ? entry.g
                                                     : entry.b;
  if (++pc.dac_read_component == 3) {
    pc.dac_read_component = 0;
    ++pc.dac_read_index;
  }
  return value;
}

void BiosSetMode(Pc& pc, uint8_t mode) {
  // Only colour text mode 03h exists on this PC; any request sets it.
  (void)mode;
  pc.video_mode = 3;
  for (int i = 0; i < kTextBytes; i += 2) {
    pc.text[i] = ' ';
    pc.text[i + 1] = kBlankAttribute;
  }
  for (int i = 0; i < 256; ++i) pc.dac[i] = StandardDacEntry(i);
  pc.cursor_start = kStandardCursorStart;
  pc.cursor_end = kStandardCursorEnd;
  pc.cursor_column = 0;
  pc.cursor_row = 0;
  pc.closing_text.clear();
}

void BiosSetCursorShape(Pc& pc, uint8_t start, uint8_t end) {
  pc.cursor_start = start;
  pc.cursor_end = end;
}

void BiosReadCursor(const Pc& pc, uint8_t& start, uint8_t& end, uint8_t& column, uint8_t& row) {
  start = pc.cursor_start;
  end = pc.cursor_end;
  column = pc.cursor_column;
  row = pc.cursor_row;
}

void BiosSetCursorPosition(Pc& pc, uint8_t column, uint8_t row) {
  // Positions count from 0, so 79, 24 is the last cell; anything beyond leaves the cursor where it
  // was.
  if (column >= kColumns || row >= kRows) return;
  pc.cursor_column = column;
  pc.cursor_row = row;
}

bool WaitKey(Pc& pc, Key& key) {
  while (pc.keyboard.Empty() && !pc.break_pending) pc.host->WaitForKey(pc);
  // A break wins over queued keys, which stay queued, and the flag stays set for the caller to act
  // on.
  if (pc.break_pending) return false;
  key = pc.keyboard.Pop();
  return true;
}

void Delay(Pc& pc, uint16_t ms) {
  pc.host->Delay(pc, ms);
}

void Halt(int exit_code) {
  // An exception unwinds the stack, so destructors run on the way to the handler.
  throw Halted{exit_code};
}

}  // namespace pc
