/*
 * Fades save the first 64 DAC entries once and rewrite them from that copy at each level, so
 * rounding does not build up. FadeIn and FadeOut block in pc::Delay for 64 steps each. FadeOut
 * leaves the palette black, and a FadeIn straight after it would save that black, so the palette
 * has to be set anew between them.
 */
#include "screen/fade.h"

namespace screen {
namespace {

// Both fades start alike: the cursor goes (its lines are not kept) and the palette is saved.
void BeginFade(pc::Pc& pc, FadeState& fade) {
  pc::BiosSetCursorShape(pc, pc::kCursorHiddenBit, 0x00);
  for (int i = 0; i < kFadeEntries; ++i) {
    pc::Rgb& entry = fade.SavedPalette[i];
    ReadDacEntry(pc, static_cast<uint8_t>(i), entry.r, entry.g, entry.b);
  }
}

void SetCursorVisible(pc::Pc& pc, bool visible) {
  uint8_t start = 0, end = 0, column = 0, row = 0;
  pc::BiosReadCursor(pc, start, end, column, row);
  // Just the hidden bit changes; the other bits of the shape go back as read.
  start = visible ? static_cast<uint8_t>(start & ~pc::kCursorHiddenBit)
                  : static_cast<uint8_t>(start | pc::kCursorHiddenBit);
  pc::BiosSetCursorShape(pc, start, end);
}

}  // namespace

void ReadDacEntry(pc::Pc& pc, uint8_t index, uint8_t& red, uint8_t& green, uint8_t& blue) {
  pc::OutPort(pc, pc::kDacReadIndexPort, index);
  // The DAC steps from red to green to blue by itself on each data access, so the reads must keep
  // this order.
  red = pc::InPort(pc, pc::kDacDataPort);
  green = pc::InPort(pc, pc::kDacDataPort);
  blue = pc::InPort(pc, pc::kDacDataPort);
}

void WriteDacEntry(pc::Pc& pc, uint8_t index, uint8_t red, uint8_t green, uint8_t blue) {
  pc::OutPort(pc, pc::kDacWriteIndexPort, index);
  pc::OutPort(pc, pc::kDacDataPort, red);
  pc::OutPort(pc, pc::kDacDataPort, green);
  pc::OutPort(pc, pc::kDacDataPort, blue);
}

void SetFadeLevel(pc::Pc& pc, const FadeState& fade, uint8_t level) {
  auto scale = [level](uint8_t component) {
    // The product is an int, so it cannot overflow before the division: 42 at level 31 is 1302 /
    // 63 = 20, and level 63 gives the saved value back.
    return static_cast<uint8_t>(component * level / kFadeTop);
  };
  for (int i = 0; i < kFadeEntries; ++i) {
    const pc::Rgb& saved = fade.SavedPalette[i];
    WriteDacEntry(pc, static_cast<uint8_t>(i), scale(saved.r), scale(saved.g), scale(saved.b));
  }
}

void FadeIn(pc::Pc& pc, FadeState& fade, uint16_t delay) {
  BeginFade(pc, fade);
  for (int level = 0; level <= kFadeTop; ++level) {
    SetFadeLevel(pc, fade, static_cast<uint8_t>(level));
    pc::Delay(pc, delay);
  }
}

void FadeOut(pc::Pc& pc, FadeState& fade, uint16_t delay) {
  BeginFade(pc, fade);
  for (int level = kFadeTop; level >= 0; --level) {
    SetFadeLevel(pc, fade, static_cast<uint8_t>(level));
    pc::Delay(pc, delay);
  }
}

void HideCursor(pc::Pc& pc) {
  SetCursorVisible(pc, false);
}
void ShowCursor(pc::Pc& pc) {
  SetCursorVisible(pc, true);
}
void SetTextMode(pc::Pc& pc) {
  pc::BiosSetMode(pc, 3);
}

}  // namespace screen
