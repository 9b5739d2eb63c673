// Palette fades over DAC entries 0 to 63, the text mode reset, and the cursor's visibility.
#pragma once

#include <array>
#include <cstdint>

#include "pc/pc.h"

namespace screen {

constexpr int kFadeEntries = 64;
constexpr uint8_t kFadeTop = 63;

struct FadeState {
  std::array<pc::Rgb, kFadeEntries> SavedPalette{};
};

void ReadDacEntry(pc::Pc& pc, uint8_t index, uint8_t& red, uint8_t& green, uint8_t& blue);
void WriteDacEntry(pc::Pc& pc, uint8_t index, uint8_t red, uint8_t green, uint8_t blue);
// Programs entries 0 to 63 as the saved palette scaled by level / 63, truncating.
void SetFadeLevel(pc::Pc& pc, const FadeState& fade, uint8_t level);
void FadeIn(pc::Pc& pc, FadeState& fade, uint16_t delay);
void FadeOut(pc::Pc& pc, FadeState& fade, uint16_t delay);
void HideCursor(pc::Pc& pc);
void ShowCursor(pc::Pc& pc);
void SetTextMode(pc::Pc& pc);

}  // namespace screen
