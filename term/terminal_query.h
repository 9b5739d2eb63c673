// What the host asks the terminal when it takes it over, and what the answers tell: the
// terminal's 16 palette entries (OSC 4 queries), whether it takes 24-bit colour (XTGETTCAP of RGB
// and Tc, and DECRQSS of an SGR that sets one), its cursor style (DECRQSS of DECSCUSR) and the
// state of each mode the host sets (DECRQM). The questions go out in one write that a status
// request ends; a terminal answers in order, so every answer it gives is in once the status
// request's is. A terminal that does not know a question ignores it, as ECMA-48 has it skip any
// control string and any control sequence it does not implement.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "term/key_decoder.h"
#include "term/terminal_modes.h"
#include "term/terminal_traits.h"

namespace term {

struct Questions {
  bool palette = false;       // the 16 entries, to load the DAC's colours into and put back
  bool true_colour = false;   // whether 24-bit colour works where the environment did not say
  bool cursor_style = false;  // the style to put back if the PC's cursor shape changes it
  bool modes = false;         // the modes the host sets (kHostModes), to put back as they were
};

// What to ask a terminal of these traits, worked out from its environment. The Linux console is
// asked nothing (it would print control strings' bytes), nor is a BBS caller's terminal; tmux
// and GNU screen are not asked for their palette, which they keep to themselves, nor for 24-bit
// colour, which the environment tells there.
Questions QuestionsFor(const TerminalTraits& traits);

// The bytes of the questions, with `enter` (what takes the terminal over) among them: after the
// mode questions, so that their answers tell the modes as the host found them, and before the
// others, so that the colour the SGR question sets is not the one the alternate screen saves
// and whatever a terminal may show of a question lands on the screen the first frame clears.
// The status request (LinkPacer::kStatusRequest) is to follow them.
std::string QuestionBytes(const Questions& questions, std::string_view enter = {});

// Collects the answers from the key decoder's control strings. Anything that is not a
// well-formed answer is ignored.
class TerminalAnswers final : public ControlStringSink {
 public:
  void ControlString(char introducer, std::string_view body) override;
  void ModeReport(int mode, int state) override { modes_.Take(mode, state); }

  // Entry n (0-15) as the terminal reported it: "rgb:" and 1 to 4 hex digits a component.
  const std::optional<std::string>& PaletteEntry(int n) const {
    return palette_[static_cast<std::size_t>(n & 15)];
  }
  bool WholePalette() const;
  // Counts the palette entries taken, so that a user of them can tell cheaply that one came.
  unsigned PaletteUpdates() const { return palette_updates_; }
  // XTGETTCAP knew RGB or Tc, or the SGR read back held the 24-bit colour set.
  bool TrueColour() const { return true_colour_; }
  // The DECSCUSR parameter the terminal reported, -1 if none.
  int CursorStyle() const { return cursor_style_; }
  // What the terminal reported of the modes the host sets.
  const ModeReports& Modes() const { return modes_; }

 private:
  std::array<std::optional<std::string>, 16> palette_{};
  unsigned palette_updates_ = 0;
  bool true_colour_ = false;
  int cursor_style_ = -1;
  ModeReports modes_;
};

// The traits once the answers are in: the palette mode where the whole palette was reported,
// else 24-bit colour where it was found, else as before; the cursor style reported.
TerminalTraits WithAnswers(const TerminalTraits& traits, const Questions& asked,
                           const TerminalAnswers& answers);

// The modes as reported where they were asked; none reported where they were not.
ModeReports ModesWithAnswers(const Questions& asked, const TerminalAnswers& answers);

// The bytes that give each changed entry (by ANSI index) the value the terminal reported, and
// reset one it did not report to the terminal's default (OSC 104).
std::string PaletteRestore(const TerminalAnswers& answers, const std::array<bool, 16>& changed);

}  // namespace term
