/*
 * Tests the exchange in which a terminal is asked what it can do and its answers change how it is
 * driven. Traits picked from environment values decide the questions, and QuestionBytes turns
 * these into one string around the bytes that set the modes. Answers come back mixed with typed
 * input, so the tests feed them through a KeyDecoder whose control string sink is a
 * TerminalAnswers. The collected answers then count only for questions that were asked, and settle
 * colour mode, palette form, cursor style and mode reports.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "occurrences.h"
#include "term/key_decoder.h"
#include "term/link_pacer.h"
#include "term/terminal_modes.h"
#include "term/terminal_query.h"
#include "term/terminal_traits.h"

namespace term {
namespace {

using testing_text::Count;

// The four strings stand for environment values. A terminal whose colorterm or name already tells
// of 24-bit colour isn't asked about it, and under screen or tmux only the cursor style and the
// modes are asked.
TEST(TerminalQueryTest, WhatIsAskedFollowsTheTerminal) {
  struct Case {
    const char* term;
    const char* colorterm;
    const char* sty;
    const char* tmux;
    bool palette, true_colour, cursor_style;  // the modes are asked with the cursor style
  };
  const Case cases[] = {
      {"xterm-256color", "", "", "", true, true, true},
      {"xterm-256color", "truecolor", "", "", true, false, true},
      {"xterm-kitty", "", "", "", true, false, true},
      {"linux", "", "", "", false, false, false},
      {"screen-256color", "", "", "/tmp/tmux-0/default,1,0", false, false, true},
      {"tmux-256color", "", "", "", false, false, true},
      {"screen", "", "1234.pts-0", "", false, false, true},
      {"dumb", "", "", "", false, false, false},
  };
  for (const Case& c : cases) {
    const Questions q = QuestionsFor(SelectTerminalTraits(c.term, c.colorterm, c.sty, c.tmux));
    EXPECT_EQ(q.palette, c.palette) << c.term << " " << c.colorterm;
    EXPECT_EQ(q.true_colour, c.true_colour) << c.term << " " << c.colorterm;
    EXPECT_EQ(q.cursor_style, c.cursor_style) << c.term << " " << c.colorterm;
    // The modes have no column of their own: in these rows they are asked exactly where the cursor
    // style is.
    EXPECT_EQ(q.modes, c.cursor_style) << c.term << " " << c.colorterm;
  }
  // A BBS caller's terminal is asked nothing.
  TerminalTraits bbs = SelectTerminalTraits("ansi-bbs", "", "", "");
  // The dialect is set by hand, so this checks that QuestionsFor heeds it whatever the terminal's
  // name led to.
  bbs.dialect = Dialect::kAnsiBbs;
  const Questions none = QuestionsFor(bbs);
  EXPECT_FALSE(none.palette || none.true_colour || none.cursor_style || none.modes);
  // With nothing to ask, the bytes that enter the modes must still go out, unchanged.
  EXPECT_EQ(QuestionBytes(none, "enter"), "enter");
}

// The mode questions go before the modes are set, so that the answers tell the modes as they
// were; the other questions after them.
TEST(TerminalQueryTest, TheModeQuestionsComeBeforeTheModesAreSet) {
  // Empty reports give the full set of mode changes, so enter is not an empty string, whose
  // position would tell nothing.
  const std::string enter = EnterModes({});
  const std::string all = QuestionBytes(Questions{true, true, true, true}, enter);
  // This is an ASSERT because the comparisons below need a single, certain position of enter.
  ASSERT_EQ(Count(all, enter), 1u);
  const std::size_t entered = all.find(enter);
  for (const char* q : {"\x1b[?1049$p", "\x1b[?2004$p", "\x1b[?7$p", "\x1b[?25$p"}) {
    // Adding 1 skips the ESC, which keeps the failure message printable.
    EXPECT_EQ(Count(all, q), 1u) << q + 1;
    EXPECT_LT(all.find(q), entered) << q + 1;
  }
  // The total proves that no mode beyond the host's own is asked for.
  EXPECT_EQ(Count(all, "$p"), kHostModes.size());
  for (const char* q : {"\x1b]4;0;?", "\x1bP+q", "\x1bP$q q", "\x1b[48;2;1;2;3m"}) {
    EXPECT_GT(all.find(q), entered) << q + 1;
  }
  // Each kind of question alone shows its side: the cursor style follows enter, the modes precede
  // it.
  EXPECT_EQ(QuestionBytes(Questions{false, false, true, false}, enter), enter + "\x1bP$q q\x1b\\");
  EXPECT_EQ(QuestionBytes(Questions{false, false, false, true}, enter),
            ModeQuestionBytes() + enter);
}

// What the terminal reports of the modes the host sets, through the key decoder: each
// well-formed report of one of them counts, the last one of a mode wins; anything else is
// ignored.
TEST(TerminalQueryTest, ModeReportsAreRead) {
  using R = ModeReport;
  // The reports stand in the fixed order of the array, whatever order they arrive in: the second
  // row of real reports sends 25 first and 1049 last.
  struct Case {
    const char* what;
    std::string input;
    std::array<ModeReport, 4> reports;  // 1049, 2004, 7, 25
  };
  const Case cases[] = {
      {"nothing", "", {R::kUnknown, R::kUnknown, R::kUnknown, R::kUnknown}},
      {"xterm's defaults",
       "\x1b[?1049;2$y\x1b[?2004;2$y\x1b[?7;1$y\x1b[?25;1$y",
       {R::kReset, R::kReset, R::kSet, R::kSet}},
      {"the cursor hidden, autowrap off, bracketed paste on, in the alternate screen",
       "\x1b[?25;2$y\x1b[?7;2$y\x1b[?2004;1$y\x1b[?1049;1$y",
       {R::kSet, R::kSet, R::kReset, R::kReset}},
      {"not recognised, permanently set and reset",
       "\x1b[?1049;0$y\x1b[?2004;3$y\x1b[?7;4$y",
       {R::kUnknown, R::kPermanentlySet, R::kPermanentlyReset, R::kUnknown}},
      {"a later report wins",
       "\x1b[?25;2$y\x1b[?25;1$y",
       {R::kUnknown, R::kUnknown, R::kUnknown, R::kSet}},
      {"states past 4, modes the host does not set, ANSI modes",
       "\x1b[?25;5$y\x1b[?7;12$y\x1b[?1;2$y\x1b[?47;1$y\x1b[25;2$y\x1b[7;2$y",
       {R::kUnknown, R::kUnknown, R::kUnknown, R::kUnknown}},
      {"garbage and cut-off reports",
       "\x1b[?25$y\x1b[?25;2;1$y\x1b[?7;2y\x1b[?1049;1\x1b[?2004;1 $y\x1b[?25;2$",
       {R::kUnknown, R::kUnknown, R::kUnknown, R::kUnknown}},
  };
  for (const Case& c : cases) {
    KeyDecoder decoder;
    TerminalAnswers answers;
    decoder.set_control_string_sink(&answers);
    decoder.Feed(c.input);
    // The last row ends in the middle of a sequence, and Flush makes the decoder settle what it
    // still holds before the checks.
    decoder.Flush();
    // A report must not come out as a keystroke either, not even a malformed one, or the program
    // would act on keys nobody pressed.
    EXPECT_FALSE(decoder.HasKey()) << c.what;
    EXPECT_EQ(answers.Modes().report, c.reports) << c.what;
    // With the mode question asked, the reports pass through unchanged. The same answers with only
    // that question left out must give the empty reports.
    EXPECT_EQ(ModesWithAnswers(Questions{true, true, true, true}, answers).report, c.reports)
        << c.what;
    // Reports to questions not asked count for nothing.
    EXPECT_EQ(ModesWithAnswers(Questions{true, true, true, false}, answers).report,
              ModeReports{}.report)
        << c.what;
  }
}

TEST(TerminalQueryTest, TheQuestions) {
  // The fourth member, modes, is left at its default, which asks nothing, as the empty Questions
  // below shows.
  const std::string all = QuestionBytes(Questions{true, true, true});
  EXPECT_EQ(Count(all, LinkPacer::kStatusRequest), 0u) << "it follows them";
  for (int n = 0; n < 16; ++n) {
    // The semicolon after the number keeps the search for entry 1 from matching entries 10 to 15.
    EXPECT_EQ(Count(all, "\x1b]4;" + std::to_string(n) + ";?\x1b\\"), 1u) << n;
  }
  for (const char* q :
       {"\x1bP+q524742\x1b\\", "\x1bP+q5463\x1b\\", "\x1bP$qm\x1b\\", "\x1bP$q q\x1b\\"}) {
    EXPECT_EQ(Count(all, q), 1u) << q + 1;
  }
  // The colour set for the question is taken back before anything is drawn.
  EXPECT_GT(all.rfind("\x1b[0m"), all.find("\x1b[48;2;1;2;3m"));
  EXPECT_EQ(QuestionBytes(Questions{}), "");
  EXPECT_EQ(QuestionBytes(Questions{false, false, true}), "\x1bP$q q\x1b\\");
}

// The answers as the key decoder passes them on: every well-formed one counts, anything else is
// ignored, whatever a terminal (or someone typing) sends.
TEST(TerminalQueryTest, AnswersAreReadAndAnythingElseIgnored) {
  // A cursor style of -1 means that none was reported; 0 to 15 are the palette entries that can
  // appear in entries.
  struct Case {
    const char* what;
    std::string input;
    std::vector<int> entries;  // palette entries reported
    bool true_colour;
    int cursor_style;
  };
  std::string whole;
  for (int n = 0; n < 16; ++n) whole += "\x1b]4;" + std::to_string(n) + ";rgb:0000/aaaa/ffff\x1b\\";
  // In the malformed row each answer breaks one thing: entry 16, five hex digits, two components,
  // another notation, a stray escape, an empty number, leading zeros, or a different OSC number.
  // For true colour the exact 1, 2, 3 of the question must come back: 1;2;4 or an index into the
  // 256 colours shows that the terminal changed it.
  const Case cases[] = {
      {"xterm's palette, 16-bit components",
       whole,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
       false,
       -1},
      {"BEL-ended, 8-bit and 4-bit components",
       "\x1b]4;3;rgb:ff/00/80\x07\x1b]4;12;rgb:f/0/8\x07",
       {3, 12},
       false,
       -1},
      {"an entry out of range, malformed specs",
       "\x1b]4;16;rgb:ff/ff/ff\x1b\\\x1b]4;1;rgb:fffff/0/0\x1b\\\x1b]4;2;rgb:ff/ff\x1b\\"
       "\x1b]4;4;#ffffff\x1b\\\x1b]4;5;rgb:ff/ff/ff\x1b]\x1b\\\x1b]4;;rgb:1/1/1\x1b\\"
       "\x1b]4;007;rgb:1/1/1\x1b\\\x1b]11;rgb:0/0/0\x1b\\",
       {},
       false,
       -1},
      {"XTGETTCAP knows RGB", "\x1bP1+r524742=38\x1b\\", {}, true, -1},
      {"XTGETTCAP knows Tc, in lower-case hex", "\x1bP1+r5463\x1b\\", {}, true, -1},
      {"XTGETTCAP knows neither", "\x1bP0+r524742\x1b\\\x1bP0+r\x1b\\", {}, false, -1},
      {"XTGETTCAP of another name", "\x1bP1+r636f6c6f7273=323536\x1b\\", {}, false, -1},
      {"the SGR read back in colons", "\x1bP1$r0;48:2::1:2:3m\x1b\\", {}, true, -1},
      {"the SGR read back in semicolons", "\x1bP1$r0;48;2;1;2;3m\x1b\\", {}, true, -1},
      {"the SGR read back without a colour space", "\x1bP1$r48:2:1:2:3m\x1b\\", {}, true, -1},
      {"the SGR read back as the nearest of 256", "\x1bP1$r0;48;5;16m\x1b\\", {}, false, -1},
      {"the SGR read back as another colour", "\x1bP1$r0;48;2;1;2;4m\x1b\\", {}, false, -1},
      {"the SGR question refused", "\x1bP0$r\x1b\\", {}, false, -1},
      {"a steady block cursor", "\x1bP1$r2 q\x1b\\", {}, false, 2},
      {"a blinking bar cursor, from an old xterm", "\x1bP0$r5 q\x1b\\", {}, false, 5},
      {"cursor styles out of range",
       "\x1bP1$r7 q\x1b\\\x1bP1$r12 q\x1b\\\x1bP1$r q\x1b\\",
       {},
       false,
       -1},
      {"typed text and keys", "\x1b]4;1;rgb:1/2/3 q\x1b[A abc", {}, false, -1},
  };
  for (const Case& c : cases) {
    // A fresh decoder and fresh answers for each row keep one row's reports from counting in the
    // next.
    KeyDecoder decoder;
    TerminalAnswers answers;
    // The sink has to be in place before Feed, since that is when the decoder passes the strings
    // on.
    decoder.set_control_string_sink(&answers);
    decoder.Feed(c.input);
    decoder.Flush();
    std::vector<int> entries;
    for (int n = 0; n < 16; ++n) {
      // An entry tests true only if it was reported, so entries ends up in ascending order like
      // the expected lists.
      if (answers.PaletteEntry(n)) entries.push_back(n);
    }
    EXPECT_EQ(entries, c.entries) << c.what;
    // One missing entry is enough to make the palette not whole.
    EXPECT_EQ(answers.WholePalette(), c.entries.size() == 16) << c.what;
    EXPECT_EQ(answers.TrueColour(), c.true_colour) << c.what;
    EXPECT_EQ(answers.CursorStyle(), c.cursor_style) << c.what;
  }
}

TEST(TerminalQueryTest, TheAnswersChooseTheMode) {
  std::string whole;
  for (int n = 0; n < 16; ++n) whole += "\x1b]4;" + std::to_string(n) + ";rgb:0/0/0\x1b\\";
  std::string fifteen;
  // Stops at entry 14, leaving 15 unanswered.
  for (int n = 0; n < 15; ++n) fifteen += "\x1b]4;" + std::to_string(n) + ";rgb:0/0/0\x1b\\";
  const std::string true_colour = "\x1bP1+r524742=38\x1b\\";
  struct Case {
    const char* what;
    Questions asked;
    std::string answers;
    ColourMode mode;
    PaletteForm palette;
    int cursor_style;
  };
  // A whole palette beats 24-bit colour when both are answered. With 15 of 16 entries the palette
  // is no use and 24-bit colour is taken, and with neither the mode stays at 256 colours. Answers
  // to questions not asked change nothing, even when complete.
  const Case cases[] = {
      {"nothing answered", {true, true, true}, "", ColourMode::kIndexed256, PaletteForm::kNone, -1},
      {"the whole palette",
       {true, true, true},
       whole + true_colour,
       ColourMode::kPalette,
       PaletteForm::kOsc4,
       -1},
      {"all but one entry",
       {true, true, true},
       fifteen + true_colour,
       ColourMode::kTrueColour,
       PaletteForm::kNone,
       -1},
      {"24-bit colour",
       {true, true, true},
       true_colour,
       ColourMode::kTrueColour,
       PaletteForm::kNone,
       -1},
      {"answers to questions not asked",
       {false, false, false},
       whole + true_colour + "\x1bP1$r2 q\x1b\\",
       ColourMode::kIndexed256,
       PaletteForm::kNone,
       -1},
      {"the cursor style",
       {false, false, true},
       "\x1bP1$r4 q\x1b\\",
       ColourMode::kIndexed256,
       PaletteForm::kNone,
       4},
  };
  for (const Case& c : cases) {
    KeyDecoder decoder;
    TerminalAnswers answers;
    decoder.set_control_string_sink(&answers);
    decoder.Feed(c.answers);
    // An empty colorterm leaves 24-bit colour undecided, so that a change of mode can only come
    // from the answers.
    const TerminalTraits before = SelectTerminalTraits("xterm-256color", "", "", "");
    const TerminalTraits after = WithAnswers(before, c.asked, answers);
    EXPECT_EQ(after.mode, c.mode) << c.what;
    EXPECT_EQ(after.palette, c.palette) << c.what;
    EXPECT_EQ(after.cursor_style, c.cursor_style) << c.what;
    // A trait that no question covers must come through as it was.
    EXPECT_EQ(after.erase_in_colour, before.erase_in_colour) << c.what;
  }
}

TEST(TerminalQueryTest, ThePaletteRestoreGivesBackOnlyTheChangedEntries) {
  KeyDecoder decoder;
  TerminalAnswers answers;
  decoder.set_control_string_sink(&answers);
  // The two components widths differ on purpose, as the restore must repeat each colour in the
  // form it was reported.
  decoder.Feed("\x1b]4;0;rgb:0000/0000/0000\x1b\\\x1b]4;9;rgb:ff/55/55\x1b\\");
  std::array<bool, 16> changed{};
  // Two entries are known, but none was changed, so nothing may be sent.
  EXPECT_EQ(PaletteRestore(answers, changed), "");
  // Entries 0 and 9 were reported and go back by value; 15 was not, so the terminal is told to
  // reset it with OSC 104.
  changed[0] = changed[9] = changed[15] = true;
  EXPECT_EQ(PaletteRestore(answers, changed),
            "\x1b]4;0;rgb:0000/0000/0000\x1b\\\x1b]4;9;rgb:ff/55/55\x1b\\\x1b]104;15\x1b\\");
}

}  // namespace
}  // namespace term
