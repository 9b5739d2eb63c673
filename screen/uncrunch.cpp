/*
 * A single pass over the codes keeps a current attribute and a write position, and each cell takes
 * the attribute as it stands when drawn. Input that stops inside a run, or a cell beyond screen
 * memory, ends the drawing quietly, with the cells written so far left in place.
 */
#include "screen/uncrunch.h"

#include <cstddef>

#include "screen/images.h"

namespace screen {

void Uncrunch(pc::Pc& pc, const uint8_t* source, uint16_t destination, uint16_t length) {
  uint8_t attribute = 0x00;
  std::size_t row_start = destination;
  std::size_t position = destination;
  std::size_t next = 0;  // index of the next source byte; never reaches past length

  // Writes count cells of ch; false once a cell no longer fits in screen memory.
  auto put = [&](uint8_t ch, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      if (position + 1 >= pc.text.size()) return false;
      pc.text[position] = ch;
      pc.text[position + 1] = attribute;
      position += 2;
    }
    return true;
  };

  while (next < length) {
    const uint8_t byte = source[next++];
    if (byte < code::kBackground) {
      attribute = static_cast<uint8_t>((attribute & 0xF0) | byte);
    } else if (byte < code::kNextRow) {
      // Mask 8Fh keeps blink and foreground: code 17 turns 0Fh into 1Fh.
      attribute = static_cast<uint8_t>((attribute & 0x8F) | ((byte - code::kBackground) << 4));
    } else if (byte == code::kNextRow) {
      // Counted from the row's start, not from the write position, so rows begin in the same
      // column: after offset 162 comes 322.
      row_start += std::size_t{2} * pc::kColumns;
      position = row_start;
    } else if (byte == code::kSpaceRun) {
      // next never passes length, so the subtraction cannot wrap.
      if (length - next < 1) return;
      const std::size_t count = std::size_t{source[next++]} + 1;
      if (!put(' ', count)) return;
    } else if (byte == code::kCharRun) {
      if (length - next < 2) return;
      const std::size_t count = std::size_t{source[next++]} + 1;
      const uint8_t ch = source[next++];
      if (!put(ch, count)) return;
    } else if (byte == code::kBlinkToggle) {
      attribute ^= 0x80;
    } else if (byte >= code::kFirstCharacter) {
      if (!put(byte, 1)) return;
    }
  }
}

void DrawTitle(pc::Pc& pc) {
  Uncrunch(pc, TitleImage, kImageOffset, TitleImageLength);
}

}  // namespace screen
