// apply-art: the group's pictures in and out.
//
//   apply-art convert IN OUT     between .art, .bin, .xb and .ans, by the files' extensions
//   apply-art show [--plain] IN  the picture on the terminal as UTF-8, in colour unless --plain
#include <cstdlib>
#include <iostream>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "text/cp437.h"
#include "tools/art_source.h"
#include "tools/artwork.h"
#include "tools/printable.h"
#include "vga/colour.h"

namespace {

// The terminal's colour mode, chosen as the program chooses it.
vga::ColourMode TerminalColourMode() {
  const char* term = std::getenv("TERM");
  const char* colorterm = std::getenv("COLORTERM");
  return vga::SelectColourMode(term ? term : "", colorterm ? colorterm : "");
}

void AppendColour(std::string& sgr, bool background, const vga::Rgb8& c) {
  sgr += background ? ";48;2;" : ";38;2;";
  sgr += std::to_string(c.r) + ";" + std::to_string(c.g) + ";" + std::to_string(c.b);
}

// The SGR parameters that show an attribute in the standard palette: bit 7 brightens the
// background with iCE colours and blinks otherwise.
std::string Colours(uint8_t attribute, bool ice, vga::ColourMode mode) {
  const int fg = attribute & 0x0F;
  int bg = attribute >> 4 & 7;
  const bool bit7 = (attribute & 0x80) != 0;
  if (bit7 && ice) bg += 8;
  std::string sgr = "0";
  if (bit7 && !ice) sgr += ";5";
  switch (mode) {
    case vga::ColourMode::kTrueColour:
      AppendColour(sgr, false, vga::StandardTextColour(fg));
      AppendColour(sgr, true, vga::StandardTextColour(bg));
      break;
    case vga::ColourMode::kIndexed256:
      sgr += ";38;5;" + std::to_string(vga::Nearest256(vga::StandardTextColour(fg)));
      sgr += ";48;5;" + std::to_string(vga::Nearest256(vga::StandardTextColour(bg)));
      break;
    case vga::ColourMode::kLinuxConsole:
    case vga::ColourMode::kPalette:
      sgr +=
          ";" + std::to_string((fg & 8 ? 90 : 30) + vga::AnsiIndex(static_cast<uint8_t>(fg & 7)));
      sgr +=
          ";" + std::to_string((bg & 8 ? 100 : 40) + vga::AnsiIndex(static_cast<uint8_t>(bg & 7)));
      break;
  }
  return "\x1B[" + sgr + "m";
}

std::string InColour(const art::Artwork& artwork) {
  const vga::ColourMode mode = TerminalColourMode();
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
      if (cell.attribute != shown) out += Colours(cell.attribute, artwork.about.ice_colours, mode);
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

// Every message goes out with the file's bytes made harmless: a message quotes names and lines
// that a file chose.
void Say(const std::string& message) {
  std::cerr << "apply-art: " << art::Printable(message) << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // The file that a failure is about, for the messages that do not name it.
  std::string file;
  try {
    if (args.size() == 3 && args[0] == "convert") {
      file = args[1];
      const art::Artwork artwork = art::Load(args[1]);
      for (const std::string& dropped : artwork.dropped)
        Say(args[1] + ": " + dropped + " is not kept");
      file = args[2];
      art::Save(args[2], artwork);
      return 0;
    }
    const bool plain = args.size() == 3 && args[0] == "show" && args[1] == "--plain";
    if ((args.size() == 2 && args[0] == "show") || plain) {
      file = args.back();
      const art::Artwork artwork = art::Load(args.back());
      std::cout << (plain ? art::PlainGlyphs(artwork) : InColour(artwork)) << std::flush;
      return std::cout ? 0 : 1;
    }
  } catch (const art::FormatError& e) {
    Say(e.what());
    return 1;
  } catch (const std::bad_alloc&) {
    Say(file + ": out of memory");
    return 1;
  } catch (const std::exception& e) {
    Say(file + ": " + e.what());
    return 1;
  }
  return Usage();
}
