#include "pixels/screen_pixels.h"

#include "pixels/screen_font.h"

namespace pixels {
namespace {

// The scan lines of a 16-line cell that a cursor shape names. The shape is given in the lines of
// an 8-line cell, as the BIOS keeps it for mode 03h, and the VGA doubles it: the standard shape,
// lines 6 and 7, underlines the cell in lines 13 and 14.
struct CursorLines {
  int first, last;
};
CursorLines CursorScanLines(uint8_t start, uint8_t end) {
  return {2 * (start & 0x1F) + 1, 2 * (end & 0x1F)};
}

}  // namespace

Rgb8 TextColour(const pc::Pc& pc, int c) {
  return vga::ToRgb8(pc.dac[vga::kAttributePalette[static_cast<std::size_t>(c & 0x0F)]]);
}

Image Render(const pc::Pc& pc) {
  Image image;
  image.pixels.resize(std::size_t{kWidth} * kHeight);
  const bool cursor_shown = (pc.cursor_start & pc::kCursorHiddenBit) == 0;
  const CursorLines cursor = CursorScanLines(pc.cursor_start, pc.cursor_end);
  for (int row = 1; row <= pc::kRows; ++row)
    for (int column = 1; column <= pc::kColumns; ++column) {
      const uint8_t ch = pc.Char(column, row), attribute = pc.Attr(column, row);
      const Rgb8 fg = TextColour(pc, attribute & 0x0F), bg = TextColour(pc, attribute >> 4 & 0x07);
      const bool has_cursor =
          cursor_shown && pc.cursor_column == column - 1 && pc.cursor_row == row - 1;
      for (int y = 0; y < kGlyphHeight; ++y) {
        uint8_t bits = kScreenFont[ch][y];
        if (has_cursor && y >= cursor.first && y <= cursor.last) bits = 0xFF;
        const auto top =
            static_cast<std::size_t>(row - 1) * kGlyphHeight + static_cast<std::size_t>(y);
        Rgb8* line =
            &image.pixels[top * kWidth + static_cast<std::size_t>((column - 1) * kGlyphWidth)];
        for (int x = 0; x < kGlyphWidth; ++x) line[x] = (bits & (0x80 >> x)) ? fg : bg;
      }
    }
  return image;
}

}  // namespace pixels
