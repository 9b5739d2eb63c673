/*
 * Runs the whole program from power-on to exit on a simulated PC and checks the screen, the
 * palette, the files and the closing text. Each test queues keys on a Machine's scripted host, and
 * Run returns the exit code once the program has ended. What must be seen midway is checked in the
 * on_wait callback, which the host calls at the start of each key wait and each delay. Some tests
 * let the script run out on purpose: the next key wait then ends the run with kScriptEnded, which
 * shows that the program was still asking for keys.
 */
#include "shell/program.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "forms/item_list.h"
#include "scripted/scripted_host.h"

namespace {

using testing_host::FormSession;
using testing_host::kDown;
using testing_host::kEnter;
using testing_host::kLeft;
using testing_host::kRight;
using testing_host::kUp;
using testing_host::Machine;
using testing_host::WaitKind;

constexpr int kTitleDelays = 64 + 1;  // the fade-in steps and the pause
constexpr int kFormDelays = 64 + 64;  // fade-out and fade-in

TEST(ProgramFlow, StartUpShowsTheTitleThenTheMenu) {
  Machine m;
  // One red level of palette entry 63 for each delay, taken as the delay begins.
  std::vector<uint8_t> white_levels;
  bool checked_menu = false;
  m.host.on_wait = [&](const pc::Pc& pc, WaitKind kind) {
    if (kind == WaitKind::kDelay) {
      white_levels.push_back(pc.dac[63].r);
      // Bit 5 of the cursor start value hides the text cursor on this display hardware.
      EXPECT_NE(pc.cursor_start & 0x20, 0) << "cursor shown during the title";
      // 0x70 masks the background bits. The highlighted first entry, 0x2A, would leave 0x20 here.
      EXPECT_EQ(pc.Attr(11, 23) & 0x70, 0) << "menu drawn before the pause ended";
      return;
    }
    // Only the first key wait is checked: the queued Left then moves the highlight, and the
    // colours below would no longer hold.
    if (checked_menu) return;
    checked_menu = true;
    const std::string row = m.Row(23, 11, 69);
    // Four entries of 14 cells with 3 blank columns between them fill columns 11 to 69, which is
    // 59 cells.
    EXPECT_EQ(row, "    artist          code           site           quit     ");
    EXPECT_EQ(m.Attr(11, 23), 0x2A);  // current entry: light green on green
    EXPECT_EQ(m.Attr(24, 23), 0x2A);
    EXPECT_EQ(m.Attr(26, 23), 0x02);  // the others: green on black
    EXPECT_EQ(m.Attr(69, 23), 0x02);
    EXPECT_EQ(m.Attr(25, 23), 0x07);  // the blank column between entries is not drawn
    EXPECT_NE(pc.cursor_start & 0x20, 0);
    // Counts the cells that are not blank among 16 rows of 78 columns, 1248 in all. The low bound
    // proves that a picture is there without fixing its shape.
    int logo_cells = 0;
    for (int row_number = 5; row_number <= 20; ++row_number) {
      for (int column = 2; column <= 79; ++column)
        logo_cells += m.Row(row_number, column, column) != " ";
    }
    EXPECT_GT(logo_cells, 300);
  };
  // Left on the first entry wraps to quit, so the run ends without opening a form.
  m.host.Press(kLeft).Press(kEnter);
  EXPECT_EQ(m.Run(), 0);
  // The exact count also shows that quitting adds no delay of its own. It is an ASSERT because the
  // lines below index into the delays and levels.
  ASSERT_EQ(m.host.delays.size(), static_cast<std::size_t>(kTitleDelays));
  EXPECT_EQ(std::vector<uint16_t>(m.host.delays.begin(), m.host.delays.begin() + 64),
            std::vector<uint16_t>(64, 20));
  EXPECT_EQ(m.host.delays.back(), 1000);
  EXPECT_EQ(white_levels.front(), 0);
  // Sample i is taken before delay i: 0 at the first step, 32 at step 32, and 63 at sample 64,
  // which belongs to the pause.
  EXPECT_EQ(white_levels[32], 32);
  EXPECT_EQ(white_levels.back(), 63);
  EXPECT_TRUE(checked_menu);
}

TEST(ProgramFlow, QuitShowsTheBannerLineAlone) {
  Machine m;
  m.host.Press(kUp).Press(kEnter);  // Up on the first entry wraps to quit
  EXPECT_EQ(m.Run(), 0);
  EXPECT_EQ(m.pc.closing_text, std::string(shell::kBannerLine) + "\r\n");
  EXPECT_EQ(m.Row(1, 1, static_cast<int>(shell::kBannerLine.size())), shell::kBannerLine);
  EXPECT_EQ(m.Attr(1, 1), 0x07);
  // The row below the banner is blank from edge to edge, so nothing of the menu screen is left
  // there.
  EXPECT_EQ(m.Row(2), std::string(80, ' '));
  // Cursor rows count from 0: 1 is the second row, where the line end after the banner leaves the
  // cursor.
  EXPECT_EQ(m.pc.cursor_row, 1);
  EXPECT_EQ(m.pc.cursor_column, 0);
  EXPECT_EQ(m.pc.cursor_start, pc::kStandardCursorStart);                   // visible again
  EXPECT_EQ(m.host.delays.size(), static_cast<std::size_t>(kTitleDelays));  // no fade
  EXPECT_TRUE(m.dir.Names().empty());
}

TEST(ProgramFlow, MenuArrowsWrapAround) {
  struct Case {
    std::vector<pc::Key> keys;
    int entry;  // 1 artist .. 4 quit
  };
  // Starting at entry 1, Left and Down go to 4 and back to 1, and five Downs pass 2, 3, 4 and 1 to
  // end at 2. Escape moves nothing, so the Right after it gives 2.
  const Case cases[] = {
      {{kLeft}, 4},
      {{kUp}, 4},
      {{kLeft, kRight}, 1},
      {{kLeft, kDown}, 1},
      {{kRight, kRight}, 3},
      {{kDown, kDown, kDown, kDown, kDown}, 2},
      {{testing_host::kEscape, kRight}, 2},
  };
  for (const Case& c : cases) {
    Machine m;
    for (pc::Key key : c.keys) m.host.Press(key);
    int highlighted = 0;
    m.host.on_wait = [&](const pc::Pc&, WaitKind kind) {
      // Acts once, at the first key wait with no keys left, when every queued key has been
      // handled. Without the test of highlighted, a form would be given another Enter at each
      // later wait and the run would not end as expected.
      if (kind != WaitKind::kKey || !m.host.script.empty() || highlighted != 0) return;
      for (int entry = 1; entry <= 4; ++entry) {
        // 0x2A is the colour of the current entry, and the entries begin 15 columns apart from
        // column 11.
        if (m.Attr(11 + 15 * (entry - 1), 23) == 0x2A) highlighted = entry;
      }
      // The host looks for an empty script only after this callback, so a key added here is still
      // taken by the same wait.
      m.host.Press(kEnter);  // once the keys are used up, choose
    };
    const int code = m.Run();
    EXPECT_EQ(highlighted, c.entry);
    if (c.entry == 4) {
      EXPECT_EQ(code, 0);
    } else {
      EXPECT_EQ(code, testing_host::kScriptEnded);  // a form is waiting for keys
      // 65 delays of the title and 128 of the change to the form, 193 in all, so the form had
      // fully faded in.
      EXPECT_EQ(m.host.delays.size(), static_cast<std::size_t>(kTitleDelays + kFormDelays));
    }
  }
}

TEST(ProgramFlow, KeysTypedDuringTheTitleStayQueued) {
  Machine m;
  // The keys fall due at 100 ms, after five steps of 20 ms, and go into the keyboard queue
  // together. Three Rights then lead from entry 1 to entry 4, quit.
  m.host.At(100).Press(kRight, 3).Press(kEnter);  // typed during the fade-in
  EXPECT_EQ(m.Run(), 0);
  EXPECT_EQ(m.host.key_waits, 0u);  // nothing had to be waited for
  EXPECT_EQ(m.pc.closing_text, std::string(shell::kBannerLine) + "\r\n");
}

TEST(ProgramFlow, EnterAtOnceStartsTheArtistForm) {
  Machine m;
  m.host.Press(kEnter);
  bool saw_black = false;
  m.host.on_wait = [&](const pc::Pc& pc, WaitKind kind) {
    // The callback runs before the delay is recorded, so a size of 65 + 63 means that the 64th and
    // last fade-out step is just beginning.
    if (kind == WaitKind::kDelay && m.host.delays.size() == kTitleDelays + 63) {
      saw_black = pc.dac[63] == pc::Rgb{};  // the last fade-out step
    }
    // The first key wait is the menu's and takes the only Enter. The second is the form's first,
    // with the form fully drawn. The script is empty then, so the run ends right after these
    // checks.
    if (kind != WaitKind::kKey || m.host.key_waits != 2) return;
    EXPECT_EQ(m.Row(3, 2, 11), "real name ");
    EXPECT_EQ(m.Row(3, 12, 48), "[...................................]");
    EXPECT_EQ(m.Attr(12, 3), 0x7F);  // the current item
    EXPECT_EQ(m.Attr(9, 4), 0x07);
    EXPECT_EQ(m.Row(10, 19, 41), "[.....................]");  // drawn over "(+...)"
    EXPECT_EQ(m.Row(17, 18, 20), "[.]");                      // item 14 is reachable
    EXPECT_EQ(m.Row(13, 43, 43), "[");                        // the note lines are not drawn yet:
    EXPECT_EQ(m.Attr(43, 13), 0x0F);                          // the image's white bracket
    EXPECT_EQ(m.Row(23), std::string(80, ' '));               // nor the finished item
    EXPECT_NE(pc.cursor_start & 0x20, 0);
    // The palette is back at full white, so the fade-in was complete before the form asked for a
    // key.
    EXPECT_EQ(pc.dac[63], (pc::Rgb{63, 63, 63}));
  };
  EXPECT_EQ(m.Run(), testing_host::kScriptEnded);
  EXPECT_TRUE(saw_black);
  EXPECT_EQ(m.host.key_waits, 2u);
  const std::vector<uint16_t> form_delays(m.host.delays.begin() + kTitleDelays,
                                          m.host.delays.end());
  // Fading out takes 64 steps of 10 ms, and fading in takes 64 steps of 20 ms.
  std::vector<uint16_t> expected(64, 10);
  expected.insert(expected.end(), 64, 20);
  EXPECT_EQ(form_delays, expected);
}

TEST(ProgramFlow, AWholeArtistApplication) {
  Machine m;
  // Entry 1 of the menu is the artist form. Item 3 is the shortcut, so its text "ab" names the
  // file ab-art.app, and item 15 is the finished item.
  FormSession(m.host, 1)
      .Edit(1, "Ann Example")
      .Edit(3, "ab")
      .Edit(10, "x")
      .Edit(14, "yes")  // "other": the note lines appear
      .Edit(17, "pixels, mostly")
      .Choose(15);
  // The closing screen replaces the form, so the finished item has to be noticed while the program
  // still waits for keys.
  bool finished_drawn = false;
  m.host.on_wait = [&](const pc::Pc& pc, WaitKind kind) {
    if (kind != WaitKind::kKey) return;
    EXPECT_NE(pc.cursor_start & 0x20, 0) << "cursor shown in the form";
    if (m.Row(23, 35, 48) == "  !finished!  ") finished_drawn = true;
  };
  EXPECT_EQ(m.Run(), 0);
  EXPECT_TRUE(finished_drawn);
  EXPECT_EQ(m.dir.Names(), std::vector<std::string>{"ab-art.app"});
  const std::string dots35 = "[...................................]";
  const std::string note = "[....................................]";
  // 19 lines for 20 items, since the finished item is not written. Items left alone keep their
  // dots, and every line ends with CR LF, the last one too.
  const std::string expected =
      "[Ann Example]\r\n" + dots35 + "\r\n[ab]\r\n" + dots35 + "\r\n" + dots35 + "\r\n" + dots35 +
      "\r\n" + dots35 +
      "\r\n[.....................]\r\n[...]\r\n[x]\r\n[.]\r\n[.]\r\n[.]\r\n"
      "[yes]\r\n" +
      note + "\r\n[pixels, mostly]\r\n" + note + "\r\n" + note + "\r\n" + note + "\r\n";
  EXPECT_EQ(m.dir.Read("ab-art.app"), expected);
  EXPECT_EQ(m.pc.closing_text, testing_host::ClosingNotice("ab-art.app"));
  // The third row counted from 0: the closing text takes two lines, the banner and the one after
  // it.
  EXPECT_EQ(m.pc.cursor_row, 2);
  EXPECT_EQ(m.pc.cursor_start, pc::kStandardCursorStart);
}

TEST(ProgramFlow, CoderAndSiteApplications) {
  struct Case {
    int menu_entry;
    std::vector<std::pair<int, std::string>> edits;
    int finished;
    std::string name;
    std::vector<std::pair<int, std::string>> lines;  // line number and text; others initial
    std::vector<std::string> initial;                // the file of the untouched form
  };
  const std::string field(37, '.'), site(35, '.'), affils(46, '.'), note(38, '.');
  // The brackets replace the outer dots instead of adding to them, so 37 dots become "[", 35 dots
  // and "]".
  auto framed = [](std::string dots) {
    dots.front() = '[';
    dots.back() = ']';
    return dots;
  };
  const std::string f = framed(field), s = framed(site), a = framed(affils), n = framed(note);
  const std::vector<std::string> coder_lines = {
      f,     f,     "[..]", f, f, f, f, "[.....................]", "[...]", "[.]", "[.]",
      "[.]", "[.]", n,      n, n, n, n};
  const std::vector<std::string> site_lines = {
      s,       s,     s,
      "[..]",  s,     "[..]",
      "[...]", a,     a,
      a,       a,     a,
      a,       a,     "[.]",
      "[.]",   "[.]", "[.......................................................]"};
  const Case cases[] = {
      {2,
       {{2, "coda"}, {3, "cd"}, {12, "c"}},
       14,
       "cd-code.app",
       {{2, "[coda]"}, {3, "[cd]"}, {12, "[c]"}},
       coder_lines},
      {3,
       {{1, "The Board"}, {4, "ef"}, {15, "x"}, {18, "sysop@board.example"}},
       19,
       "ef-site.app",
       {{1, "[The Board]"}, {4, "[ef]"}, {15, "[x]"}, {18, "[sysop@board.example]"}},
       site_lines},
  };
  for (const Case& c : cases) {
    Machine m;
    FormSession form(m.host, c.menu_entry);
    for (const auto& [item, text] : c.edits) form.Edit(item, text);
    form.Choose(c.finished);
    ASSERT_EQ(m.Run(), 0) << c.name;
    // Line n holds item n before the finished item and item n + 1 after it.
    std::vector<std::string> lines = c.initial;
    // Both forms have 19 items, one of them the finished item. The check comes before the indexing
    // below, which relies on the size.
    ASSERT_EQ(lines.size(), 18u);
    // The edited items all come before their form's finished item, so line and item numbers agree
    // here; the vector counts from 0.
    for (const auto& [line, text] : c.lines) lines[line - 1] = text;
    std::string expected;
    for (const std::string& line : lines) expected += line + "\r\n";
    EXPECT_EQ(m.dir.Read(c.name), expected) << c.name;
    EXPECT_EQ(m.pc.closing_text, testing_host::ClosingNotice(c.name));
  }
}

// Ticking "other" makes the finished item reachable before any shortcut is given. Chosen then, it
// does not end the form, which has kept nothing yet: the highlight moves to the shortcut item, and
// once that names the file every answer is in it.
TEST(ProgramFlow, TheFinishedItemBeforeAnyFileMovesToTheShortcut) {
  struct Case {
    int menu_entry;
    forms::FormKind kind;
    int other, shortcut, finished;
    std::string name;
  };
  const Case cases[] = {{1, forms::FormKind::kArtist, 14, 3, 15, "ab-art.app"},
                        {2, forms::FormKind::kCoder, 13, 3, 14, "ab-code.app"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    // The finished item is chosen while the shortcut is still unanswered, and with that the queued
    // keys end.
    FormSession(m.host, c.menu_entry).Edit(c.other, "x").Choose(c.finished);
    int16_t shortcut_column = 0, shortcut_row = 0, finished_column = 0, finished_row = 0;
    // The places are asked from ItemPosition, so the checks below follow the layout of either
    // form.
    forms::ItemPosition(static_cast<int16_t>(c.shortcut), shortcut_column, shortcut_row, c.kind);
    forms::ItemPosition(static_cast<int16_t>(c.finished), finished_column, finished_row, c.kind);
    bool checked = false;
    m.host.on_wait = [&](const pc::Pc&, WaitKind kind) {
      // The first key wait with an empty script comes right after the finished item was chosen.
      // The flag keeps the keys below from being queued a second time.
      if (kind != WaitKind::kKey || !m.host.script.empty() || checked) return;
      checked = true;
      EXPECT_EQ(m.Row(shortcut_row, shortcut_column, shortcut_column + 3), "[..]");
      EXPECT_EQ(m.Attr(shortcut_column, shortcut_row), 0x7F);  // highlighted
      EXPECT_EQ(m.Row(finished_row, finished_column, finished_column + 13), "  !finished!  ");
      // The text starts with two spaces, so column + 2 is its first "!".
      EXPECT_EQ(m.Attr(finished_column + 2, finished_row), 0x07);  // still drawn, not highlighted
      EXPECT_TRUE(m.dir.Names().empty());
      // From the shortcut on: name the file, then finish.
      m.host.Press(kEnter).Type("ab").Press(kEnter);
      // The highlight is on the shortcut, and each Down moves one item on: 15 - 3 = 12 presses for
      // the artist form, 14 - 3 = 11 for the coder form.
      m.host.Press(kDown, c.finished - c.shortcut).Press(kEnter);
    };
    EXPECT_EQ(m.Run(), 0);
    EXPECT_TRUE(checked);
    EXPECT_EQ(m.dir.Names(), std::vector<std::string>{c.name});
    const std::string content = m.dir.Read(c.name);
    EXPECT_NE(content.find("\r\n[ab]\r\n"), std::string::npos) << content;
    EXPECT_NE(content.find("\r\n[x]\r\n"), std::string::npos) << content;  // "other" kept
    EXPECT_EQ(m.pc.closing_text, testing_host::ClosingNotice(c.name));
  }
}

// A host that files the application itself gives its own closing words: they stand where the
// send line would, in code page 437, and only after a finished form.
TEST(ProgramFlow, AHostsClosingNoticeStandsForTheSendLine) {
  // The notice is UTF-8 with a bare line feed. The expected screen text has the two bytes of the
  // accented letter as the single byte 0x82, and each line ends with CR LF.
  const std::string notice = "Received: caf\xc3\xa9 7f3a9c01.\nSamples to a@b.example.";
  const std::string first = "Received: caf\x82 7f3a9c01.", second = "Samples to a@b.example.";
  const std::string banner = std::string(shell::kBannerLine) + "\r\n";
  struct Case {
    const char* name;
    std::function<void(Machine&)> keys;
    std::string closing;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"a finished artist form",
       [](Machine& m) { FormSession(m.host, 1).Edit(1, "Ann").Edit(3, "ab").Choose(15); },
       banner + first + "\r\n" + second + "\r\n",
       {"ab-art.app"}},
      {"quit at the menu", [](Machine& m) { m.host.Press(kUp).Press(kEnter); }, banner, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    m.closing_notice = notice;
    c.keys(m);
    EXPECT_EQ(m.Run(), 0);
    EXPECT_EQ(m.pc.closing_text, c.closing);
    EXPECT_EQ(m.dir.Names(), c.files);
    // The banner has row 1, so the notice belongs in rows 2 and 3. After quitting, the same cells
    // must be blank.
    for (const auto& [row, line] : {std::pair{2, first}, std::pair{3, second}}) {
      EXPECT_EQ(m.Row(row, 1, static_cast<int>(line.size())),
                c.files.empty() ? std::string(line.size(), ' ') : line);
    }
  }
}

TEST(ProgramFlow, CtrlBreakEndsTheRunWith255) {
  struct Case {
    const char* name;
    std::vector<pc::Key> before;  // keys before the break
  };
  // In the second case the first Enter opens the artist form, the second starts the edit of its
  // first item, and the break comes after one typed letter.
  const Case cases[] = {{"at the menu", {kRight}},
                        {"while typing an answer", {kEnter, kEnter, pc::CharKey('a')}}};
  for (const Case& c : cases) {
    Machine m;
    for (pc::Key key : c.before) m.host.Press(key);
    // The Enter after the break would choose an entry or accept the answer. Exit code 255 and the
    // empty directory show that it had no effect.
    m.host.Break().Press(kEnter);
    EXPECT_EQ(m.Run(), 255) << c.name;
    EXPECT_EQ(m.pc.exit_message, "^C\r\n") << c.name;
    EXPECT_TRUE(m.dir.Names().empty()) << c.name;
  }
}

// Ctrl+Break while the title fades in or during the pause after it cuts neither short: the
// whole fade and the whole pause run, and the program stops at the menu, its first key read or
// text output.
TEST(ProgramFlow, CtrlBreakDuringTheTitleIsActedOnAtTheMenu) {
  // The fade lasts 64 * 20 = 1280 ms and the pause runs on to 2280 ms. So 1 and 700 fall within
  // the fade, and 1500 falls within the pause.
  for (uint64_t at_ms : {uint64_t{1}, uint64_t{700}, uint64_t{1500}}) {
    SCOPED_TRACE(at_ms);
    Machine m;
    m.host.At(at_ms).Break();
    EXPECT_EQ(m.Run(), 255);
    std::vector<uint16_t> expected(64, 20);
    expected.push_back(1000);
    EXPECT_EQ(m.host.delays, expected);
    // The pending break is acted on before the program has to wait for a key, so the host is never
    // asked for one.
    EXPECT_EQ(m.host.key_waits, 0u);
    // The palette is back at its standard colours when the program stops, although the break came
    // during the title.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(m.pc.dac[i], pc::StandardDacEntry(i)) << i;
    EXPECT_EQ(m.pc.exit_message, "^C\r\n");
  }
}

}  // namespace
