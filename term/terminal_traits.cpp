#include "term/terminal_traits.h"

#include <array>

namespace term {

TerminalTraits SelectTerminalTraits(std::string_view term, std::string_view colorterm,
                                    std::string_view sty, std::string_view tmux) {
  // tmux inside GNU screen inherits STY, but then tmux is the terminal the program talks to.
  const bool screen_term = term.starts_with("screen") && tmux.empty();
  const bool in_gnu_screen = screen_term && !sty.empty();
  TerminalTraits traits;
  traits.mode = vga::SelectColourMode(term, in_gnu_screen ? std::string_view{} : colorterm);
  // TERM=screen without STY is GNU screen seen through SSH as often as tmux: erase as both can.
  traits.erase_in_colour = !screen_term;
  traits.multiplexer = screen_term || !tmux.empty() || term.starts_with("tmux");
  static constexpr std::array<std::string_view, 8> kUnaddressable = {
      "", "dumb", "unknown", "dialup", "network", "lpr", "printer", "glasstty",
  };
  for (std::string_view t : kUnaddressable) {
    if (term == t) traits.addressable = false;
  }
  if (term.starts_with("dumb")) traits.addressable = false;
  traits.palette = DefaultPaletteForm(traits.mode);
  return traits;
}

}  // namespace term
