// apply-art: the group's pictures in and out.
//
//   apply-art convert IN OUT     between .art, .bin, .xb and .ans, by the files' extensions
//   apply-art show [--plain] IN  the picture on the terminal as UTF-8, in colour unless --plain
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "text/cp437.h"
#include "tools/art_source.h"
#include "tools/artwork.h"

namespace {

// The 16 text colours as mode 03h loads them into the palette, in 8-bit components.
struct Rgb8 {
  int r, g, b;
};
constexpr Rgb8 kStandardColours[16] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

// ANSI colour numbers name red as bit 0 and blue as bit 2; PC colours the other way round.
int AnsiColour(int pc_colour) {
  return (pc_colour & 2) | (pc_colour & 1) << 2 | (pc_colour >> 2 & 1);
}

bool TrueColourTerminal() {
  const char* colorterm = std::getenv("COLORTERM");
  const std::string_view value = colorterm ? colorterm : "";
  return value == "truecolor" || value == "24bit";
}

// The SGR parameters that show an attribute: bit 7 brightens the background with iCE colours
// and blinks otherwise.
std::string Colours(uint8_t attribute, bool ice, bool true_colour) {
  const int fg = attribute & 0x0F;
  int bg = attribute >> 4 & 7;
  const bool bit7 = (attribute & 0x80) != 0;
  if (bit7 && ice) bg += 8;
  std::string sgr = "0";
  if (bit7 && !ice) sgr += ";5";
  if (true_colour) {
    const Rgb8 f = kStandardColours[fg], b = kStandardColours[bg];
    sgr += ";38;2;" + std::to_string(f.r) + ";" + std::to_string(f.g) + ";" + std::to_string(f.b);
    sgr += ";48;2;" + std::to_string(b.r) + ";" + std::to_string(b.g) + ";" + std::to_string(b.b);
  } else {
    sgr += ";" + std::to_string((fg & 8 ? 90 : 30) + AnsiColour(fg & 7));
    sgr += ";" + std::to_string((bg & 8 ? 100 : 40) + AnsiColour(bg & 7));
  }
  return "\x1B[" + sgr + "m";
}

std::string InColour(const art::Artwork& artwork) {
  const bool true_colour = TrueColourTerminal();
  std::string out;
  int last_row = art::kRows;
  auto row_is_blank = [&](int row) {
    for (int column = 1; column <= art::kColumns; ++column)
      if (!art::LooksBlank(artwork.At(column, row))) return false;
    return true;
  };
  while (last_row > 0 && row_is_blank(last_row)) --last_row;
  for (int row = 1; row <= last_row; ++row) {
    int last = art::kColumns;
    while (last > 0 && art::LooksBlank(artwork.At(last, row))) --last;
    int shown = -1;
    for (int column = 1; column <= last; ++column) {
      const art::Cell& cell = artwork.At(column, row);
      if (cell.attribute != shown)
        out += Colours(cell.attribute, artwork.about.ice_colours, true_colour);
      shown = cell.attribute;
      text::AppendUtf8(out,
                       art::LooksBlank(art::Cell{cell.ch, 0}) ? U' ' : text::kCp437Glyphs[cell.ch]);
    }
    out += shown >= 0 ? "\x1B[0m\n" : "\n";
  }
  return out;
}

int Usage() {
  std::cerr << "usage: apply-art convert IN OUT\n"
               "       apply-art show [--plain] IN\n"
               "  IN, OUT: pictures of 80 x 25 cells in .art, .bin, .xb or .ans files\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 3 && args[0] == "convert") {
      const art::Artwork artwork = art::Load(args[1]);
      for (const std::string& dropped : artwork.dropped)
        std::cerr << "apply-art: " << args[1] << ": " << dropped << " is not kept\n";
      art::Save(args[2], artwork);
      return 0;
    }
    const bool plain = args.size() == 3 && args[0] == "show" && args[1] == "--plain";
    if ((args.size() == 2 && args[0] == "show") || plain) {
      const art::Artwork artwork = art::Load(args.back());
      std::cout << (plain ? art::PlainGlyphs(artwork) : InColour(artwork)) << std::flush;
      return std::cout ? 0 : 1;
    }
  } catch (const art::FormatError& e) {
    std::cerr << "apply-art: " << e.what() << "\n";
    return 1;
  }
  return Usage();
}
