// What the program needs to know of the terminal it runs on, and the colours it shows the PC's
// text colours in: the DAC's 6-bit components scaled to 8 bits, then sent as they are,
// approximated in the xterm 256-colour palette, or loaded into the terminal's own 16-entry
// palette (the Linux console's, or that of a terminal that reported its palette when asked).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pc/pc.h"
#include "vga/colour.h"

namespace term {

using vga::ColourMode;
using vga::Rgb8;

// How the terminal's 16 palette entries are redefined, so that the cells already showing one
// change with it at once.
enum class PaletteForm : uint8_t {
  kNone,   // they are not
  kLinux,  // ESC ] P n rrggbb, the Linux console's form
  kOsc4,   // ESC ] 4 ; n ; rgb:rr/gg/bb ST, xterm's form, which its kin and SyncTERM take too
};

// The palette form of a colour mode that draws with the palette and says nothing else: the
// console's own for the console, OSC 4 otherwise.
constexpr PaletteForm DefaultPaletteForm(ColourMode mode) {
  if (mode == ColourMode::kLinuxConsole) return PaletteForm::kLinux;
  return vga::DrawsWithPalette(mode) ? PaletteForm::kOsc4 : PaletteForm::kNone;
}

// How the terminal is spoken to.
enum class Dialect : uint8_t {
  // A terminal of today: UTF-8 glyphs and the sequences of xterm and its kin.
  kModern,
  // A BBS caller's terminal (SyncTERM, NetRunner, fTelnet): code page 437 bytes, SGR 0, 1, 5,
  // 30-37 and 40-47 (bright foregrounds as bold), the cursor moved by CUP, CUU, CUD, CUF and CUB
  // alone, ED and EL for erases, DECTCEM for the cursor's visibility. It wraps at the last
  // column, and may do so at once.
  kAnsiBbs,
};

struct TerminalTraits {
  ColourMode mode = ColourMode::kIndexed256;
  // Erases fill with the current background colour: xterm and its kin, tmux and the Linux
  // console do; GNU screen, by default, fills with the terminal's own colours.
  bool erase_in_colour = true;
  // The terminal can place the cursor anywhere; a dumb one only prints line after line.
  bool addressable = true;
  // How palette entries are loaded where the mode draws with the palette; kNone there means the
  // mode's default form.
  PaletteForm palette = PaletteForm::kNone;
  // Inside tmux or GNU screen, which keep palette changes to themselves.
  bool multiplexer = false;
  // The cursor style (a DECSCUSR parameter, 0-6) the terminal reported when asked, -1 if it did
  // not. Only a style that is known can be put back, so only then is the cursor's shape changed.
  int cursor_style = -1;
  // How the terminal is spoken to.
  Dialect dialect = Dialect::kModern;
};

// The traits from the environment's TERM, COLORTERM, STY (set inside GNU screen) and TMUX
// (set inside tmux), empty when unset. Inside GNU screen COLORTERM is the outer terminal's,
// inherited: screen itself drops 24-bit colour, so only TERM counts there.
TerminalTraits SelectTerminalTraits(std::string_view term, std::string_view colorterm,
                                    std::string_view sty, std::string_view tmux);

// The DAC entry that shows text colour c (0-15) on this PC.
constexpr Rgb8 TextColour(const pc::Pc& pc, int c) {
  return vga::ToRgb8(pc.dac[vga::kAttributePalette[static_cast<std::size_t>(c)]]);
}

}  // namespace term
