// The built apply as a BBS door, reached as BBSes reach doors: through a pseudo-terminal with
// TERM=pc3 (as Synchronet starts them), through plain pipes, and through a telnet socket on
// 127.0.0.1 handed over as an inherited descriptor. What the caller sees is read back through
// libvterm as a code page 437 terminal and compared with the PC's screen, cell by cell.
#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <string>
#include <vector>

#include "door_client.h"
#include "pc/pc.h"
#include "scripted/scripted_host.h"
#include "term/cp437.h"
#include "term/renderer_writer.h"
#include "text/cp437.h"
#include "vga/colour.h"

namespace door_e2e {
namespace {

using Text = std::array<uint8_t, pc::kTextBytes>;

// Ends each line with CR LF, the last one included, so a list of n strings gives exactly n
// terminated lines and an empty list gives an empty file.
std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

std::string Door32(const std::string& comm, const std::string& handle, const std::string& minutes,
                   const std::string& emulation = "1") {
  return Lines({comm, handle, "38400", "Synchronet 3.19", "17", "Ann Example", "Annie", "50",
                minutes, emulation, "3"});
}

std::string DoorSys(const std::string& seconds) {
  std::vector<std::string> lines(52, "0");
  lines[0] = "COM0:";
  lines[3] = "4";
  lines[9] = "Ann Example";
  lines[17] = seconds;
  lines[18] = "1";
  lines[19] = "GR";
  lines[20] = "25";
  lines[35] = "Annie";
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

// The PC's screen at the menu and at the artist form, from the program on the scripted host.
struct PcScreens {
  Text menu{}, form{};
};

// The program runs on the scripted host once, at the first call, and the static keeps both screens
// for the tests that follow. The single Enter takes it from the menu to the artist form, so the
// first wait for a key finds the menu drawn and the second finds the form.
const PcScreens& Expected() {
  static const PcScreens screens = [] {
    PcScreens s;
    testing_host::Machine m;
    int waits = 0;
    m.host.on_wait = [&](const pc::Pc& pc, testing_host::WaitKind kind) {
      // Waits of other kinds are not counted: a screen is copied when the program asks for a key,
      // not in the middle of a delay.
      if (kind != testing_host::WaitKind::kKey) return;
      if (++waits == 1) s.menu = pc.text;
      if (waits == 2) s.form = pc.text;
    };
    m.host.Press(testing_host::kEnter);
    m.Run();
    return s;
  }();
  return screens;
}

// Where the caller's screen differs from the PC's: "" when every glyph and every colour that
// shows agree (the last cell, which a BBS terminal would scroll at, as a blank of its colour).
std::string Difference(const BbsScreen& s, const Text& text) {
  // Goes through the cells in reading order and stops at the first that differs. Each cell is two
  // bytes, character then attribute: with 80 columns, cell 85 is row 1, column 5, held in bytes
  // 170 and 171. Those positions count from 0, while the message adds 1 to both.
  for (int i = 0; i < pc::kCells; ++i) {
    const int row = i / pc::kColumns, column = i % pc::kColumns;
    const uint8_t ch = text[2 * i], attr = text[2 * i + 1];
    // The low four bits are the foreground and bits 4 to 6 the background; bit 7 is blinking and
    // is masked off. Attribute 0x9F therefore gives foreground 15 and background (9 & 7) = 1, the
    // same colours as 0x1F.
    const vga::Rgb8 fg8 = vga::StandardTextColour(attr & 15);
    const vga::Rgb8 bg8 = vga::StandardTextColour((attr >> 4) & 7);
    const e2e::Rgb fg{fg8.r, fg8.g, fg8.b}, bg{bg8.r, bg8.g, bg8.b};
    const bool full = ch == term::kFullBlock;
    // A steady full block shows its foreground only; a blinking one its background too.
    const bool steady_block = full && (attr & 0x80) == 0;
    // Text in its own background colour shows nothing, so it counts as a blank and the terminal
    // may hold any way of drawing one, as long as it reads as a space. A steady full block is left
    // out of that case because its foreground fills the cell.
    const bool blank = term::IsBlankGlyph(ch) || (fg == bg && !steady_block) || i == pc::kCells - 1;
    // The byte goes through the door's own substitution table first, so a code that cannot be sent
    // to a BBS terminal is expected as the glyph sent in its place.
    const char32_t glyph = blank ? U' ' : text::kCp437Glyphs[term::kBbsBytes[ch]];
    // A blank is judged by its background. For a full block treated as a blank, as in the last
    // cell, that background has to be the block's foreground, the colour the PC shows there.
    const e2e::Rgb colour = blank && full ? fg : blank ? bg : fg;
    const std::string where =
        "row " + std::to_string(row + 1) + " column " + std::to_string(column + 1) + ": ";
    if (s.Glyph(row, column) != glyph) return where + "another glyph";
    if (blank ? s.Background(row, column) != colour : s.Foreground(row, column) != colour) {
      const e2e::Rgb got = blank ? s.Background(row, column) : s.Foreground(row, column);
      return where + "another colour (code " + std::to_string(ch) + " attribute " +
             std::to_string(attr) + ": " + e2e::ToString(got) + " for " + e2e::ToString(colour) +
             ")";
    }
    // A blank's background was compared above and a steady block hides its own, so this is left
    // for cells where both colours can be seen.
    if (!blank && !steady_block && s.Background(row, column) != bg) {
      return where + "another background";
    }
  }
  return "";
}

::testing::AssertionResult Shows(DoorCall& call, const Text& text, const char* what) {
  // The condition stores each comparison's result here, so after a failed wait it still holds the
  // last difference found and the message can name the cell.
  std::string problem;
  if (call.WaitUntil([&] { return (problem = Difference(call.screen(), text)).empty(); })) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << what << " is not shown: " << problem << "\n"
                                       << call.screen().Dump() << call.error_output();
}

// A file that cannot be opened reads as "", so a missing application shows up as a failed
// comparison with the expected text.
std::string ReadFile(const std::string& path) {
  std::string out;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    std::fclose(f);
  }
  return out;
}

const std::string kDots = "[...................................]\r\n";
const std::string kNote = "[....................................]\r\n";
// Builds the whole expected file with the name and shortcut filled in and the other fields as they
// stand untouched. A typed name is written at its own length, "[Ann Example]" without padding
// dots, so a caller that expects an unanswered name has to pass the dots itself.
std::string ArtFile(const std::string& name, const std::string& shortcut) {
  return "[" + name + "]\r\n" + kDots + "[" + shortcut + "]\r\n" + kDots + kDots + kDots + kDots +
         "[.....................]\r\n[...]\r\n" + "[.]\r\n[.]\r\n[.]\r\n[.]\r\n[.]\r\n" + kNote +
         kNote + kNote + kNote + kNote;
}

// From the menu: the artist form, the real name, the shortcut, the finished item.
void FillInTheArtistForm(DoorCall& call) {
  call.Send("\r");
  // Keys are sent once the form is complete on the caller's screen. A failed ASSERT here leaves
  // just this helper, and the test that called it goes on.
  ASSERT_TRUE(Shows(call, Expected().form, "the artist form"));
  call.Send("\r");
  call.Send("Ann Example\r");
  // Two cursor-downs lead from the real name to the shortcut. The Enter that closed the name did
  // not move the selection: the dropped call below sends the same two without typing a name.
  call.Send("\x1b[B\x1b[B\r");
  call.Send("ab\r");
  // Rows and columns count from 0 on this screen. The finished item is waited for because it shows
  // that the shortcut has been taken in.
  ASSERT_TRUE(call.WaitUntil([&] { return call.screen().Text(22, 34, 14) == "  !finished!  "; }))
      << call.screen().Dump();
  // Two of the three cursor-ups return to the real name; the third goes past the top of the form
  // and comes to the finished item, which Enter then chooses.
  call.Send("\x1b[A\x1b[A\x1b[A\r");
}

struct Way {
  const char* what;
  CallSetup setup;
};

TEST(Door, AWholeApplicationByEveryWayABbsStartsADoor) {
  // Each way allows thirty minutes, given as 30 minutes or 1800 seconds, and comes with its own
  // drop file or connection type. The socket's caller is the one that takes palette changes, so
  // both forms of the fade are covered.
  const std::vector<Way> ways = {
      {"a pseudo-terminal with TERM=pc3",
       {Via::kPty, "DOOR32.SYS", Door32("0", "0", "30"), false, {"TERM=pc3"}}},
      {"plain pipes", {Via::kPipes, "door.sys", DoorSys("1800"), false, {}}},
      {"a telnet socket handed over",
       {Via::kTelnetSocket,
        "DOOR32.SYS",
        Door32("2", std::to_string(kSocketHandle), "30"),
        true,
        {}}},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    // A new directory for each way, so the ab-art.app read at the end can come from this call
    // alone.
    e2e::ScratchDir dir;
    DoorCall call(way.setup, dir.path());
    ASSERT_TRUE(Shows(call, Expected().menu, "the menu"));
    // With palette changes the menu's fade ends on the PC's colours in the entries on screen.
    std::string menu_palette;
    if (way.setup.palette_client) {
      // The result of this wait is dropped on purpose. When it runs out, menu_palette still lists
      // the wrong entries, and the check after the call has ended reports them.
      call.WaitUntil([&] {
        // Begins as a problem while no palette change has arrived; otherwise a terminal whose
        // starting palette already matched would pass at once.
        menu_palette = call.model().palette_sets == 0 ? "none set" : "";
        std::array<bool, 16> shown{};
        for (int i = 0; i < pc::kCells; ++i) {
          const auto& cell = call.model().At(i / pc::kColumns, i % pc::kColumns);
          // A background counts for each cell, a foreground where there is something other than a
          // space. Entries that colour nothing on screen may hold whatever the fade left in them.
          shown[static_cast<std::size_t>(cell.bg)] = true;
          if (cell.byte != ' ') shown[static_cast<std::size_t>(cell.fg)] = true;
        }
        for (int c = 0; c < 16; ++c) {
          // The PC and ANSI number the colours differently, blue being 1 on the PC and 4 in ANSI,
          // so the entry is translated before it is looked up while `c` stays the PC's number.
          const auto entry = vga::AnsiIndex(static_cast<uint8_t>(c));
          if (shown[entry] && (!call.model().palette_set[entry] ||
                               call.model().palette[entry] != vga::StandardTextColour(c))) {
            menu_palette += " entry " + std::to_string(entry);
          }
        }
        return menu_palette.empty();
      });
    }
    FillInTheArtistForm(call);
    const auto ending = call.WaitForEnd();
    ASSERT_TRUE(ending && ending->exited) << call.error_output();
    EXPECT_EQ(ending->code, 0) << call.error_output();
    EXPECT_EQ(ReadFile(dir.path() + "/ab-art.app"), ArtFile("Ann Example", "ab"));
    EXPECT_TRUE(call.WaitUntil([&] {
      return call.screen().Text(1, 0, 24) == "send the file ab-art.app";
    })) << call.screen().Dump();
    // Only what a BBS terminal knows, and never the screen's last cell.
    EXPECT_EQ(call.model().errors, std::vector<std::string>{});
    EXPECT_EQ(call.model().attribute_requests, 1);
    EXPECT_TRUE(call.model().cursor_visible);
    if (way.setup.palette_client) {
      // The fades went out as palette changes, and the palette was given back; at the menu the
      // entries on screen held the PC's colours.
      EXPECT_EQ(menu_palette, "") << "at the menu";
      // That is more than 256 changes. Fade levels run from 0 to 63, so a door that jumped
      // straight to the final colours would fall far short.
      EXPECT_GT(call.model().palette_sets, 64 * 4);
      EXPECT_EQ(call.model().palette_resets, 1);
      // The first and last places of the reset sequence are the same, so it went out once. Were it
      // absent both searches would give npos and agree too, which the count of resets above rules
      // out.
      EXPECT_EQ(call.output().rfind("\x1b]104\x1b\\"), call.output().find("\x1b]104\x1b\\"));
    } else {
      EXPECT_EQ(call.output().find("\x1b]"), std::string::npos) << "no palette sequence at all";
    }
    // A pseudo-terminal keeps its modes after the door has gone, so whatever the door changed must
    // have been put back before it ended.
    if (way.setup.via == Via::kPty) {
      EXPECT_TRUE(e2e::SameModes(call.initial_modes(), call.Modes()))
          << e2e::DescribeModes(call.Modes());
    }
    if (way.setup.via == Via::kTelnetSocket) {
      // WILL ECHO, WILL SGA, WILL BINARY, DO BINARY, DO SGA, and nothing to refuse from us.
      const char kNegotiation[] = "\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x00\xff\xfd\x03";
      // The length is given because BINARY is option 0 and the string holds zero bytes, at which a
      // plain C string would end. Five commands of three bytes make 15, without the array's
      // closing zero.
      EXPECT_EQ(call.telnet_commands(), std::string(kNegotiation, sizeof kNegotiation - 1));
    }
  }
}

TEST(Door, WithoutPaletteChangesEachScreenShowsInItsFinalColoursOnly) {
  // A fade is never a run of repaints: every cell is drawn at most in black and in its colour,
  // for the title and for the menu.
  e2e::ScratchDir dir;
  // The false here says that the caller takes no palette changes, so the door has to do without
  // fading.
  DoorCall call({Via::kPipes, "DOOR32.SYS", Door32("0", "0", "30"), false, {}}, dir.path());
  ASSERT_TRUE(Shows(call, Expected().menu, "the menu"));
  int most = 0;
  for (int row = 0; row < 25; ++row) {
    for (int column = 0; column < 80; ++column)
      most = std::max(most, call.model().At(row, column).writes);
  }
  // Two screens, the title and the menu, at two writes each, one in black and one in colour.
  EXPECT_LE(most, 4);
  EXPECT_EQ(call.output().find("\x1b]"), std::string::npos);
}

// `signal` holds "SIGHUP" or "SIGTERM" for a signal sent to the door; other text means that the
// caller's end is closed.
struct Drop {
  const char* what;
  Via via;
  std::string drop_name, drop_content;
  std::string signal;  // what hangs up the call
};

// Each case answers just the shortcut before the call goes, then expects exit code 1, a message on
// standard error, and the file written under that shortcut with the other fields still dots.
TEST(Door, ADroppedCallEndsAtOnceKeepingTheAnswers) {
  const std::string telnet = Door32("2", std::to_string(kSocketHandle), "30");
  const std::vector<Drop> drops = {
      {"the pseudo-terminal hung up", Via::kPty, "DOOR32.SYS", Door32("0", "0", "30"), "hangup"},
      {"the end of the input pipe", Via::kPipes, "DOOR32.SYS", Door32("0", "0", "30"), "hangup"},
      {"the socket closed", Via::kTelnetSocket, "DOOR32.SYS", telnet, "hangup"},
      {"SIGHUP from the BBS", Via::kPipes, "DORINFO1.DEF",
       Lines({"BBS", "Sys", "Op", "COM0", "38400 BAUD,N,8,1", "0", "Ann", "Example", "Here", "1",
              "50", "30", "-1"}),
       "SIGHUP"},
      {"SIGTERM", Via::kTelnetSocket, "DOOR32.SYS", telnet, "SIGTERM"},
  };
  for (const Drop& drop : drops) {
    SCOPED_TRACE(drop.what);
    e2e::ScratchDir dir;
    DoorCall call({drop.via, drop.drop_name, drop.drop_content, false, {}}, dir.path());
    ASSERT_TRUE(Shows(call, Expected().menu, "the menu"));
    call.Send("\r");
    ASSERT_TRUE(Shows(call, Expected().form, "the artist form"));
    call.Send("\x1b[B\x1b[B\rcd\r");
    // The call is dropped only after the answer shows between its brackets. Without this wait the
    // end could overtake the typed keys and there would be no answer to keep.
    ASSERT_TRUE(call.WaitUntil([&] { return call.screen().Text(4, 21, 4) == "[cd]"; }))
        << call.screen().Dump() << call.error_output();
    if (drop.signal == "SIGHUP") {
      call.Signal(SIGHUP);
    } else if (drop.signal == "SIGTERM") {
      call.Signal(SIGTERM);
    } else {
      call.HangUp();
    }
    const auto ending = call.WaitForEnd();
    // A door killed by the signal's default action would have `exited` false, so the signal cases
    // pass only if the door catches the signal and leaves by itself.
    ASSERT_TRUE(ending && ending->exited) << (ending ? ending->Describe() : "still running");
    EXPECT_EQ(ending->code, 1);
    EXPECT_NE(call.error_output().find("apply: the call"), std::string::npos)
        << call.error_output();
    EXPECT_EQ(ReadFile(dir.path() + "/cd-art.app"),
              ArtFile("...................................", "cd"));
  }
}

TEST(Door, TheCallersTimeEndsTheDoorKeepingTheAnswers) {
  e2e::ScratchDir dir;
  // Eight seconds have to cover the menu's appearance and the typing below, and then run out while
  // the test waits for the end.
  DoorCall call({Via::kPipes, "DOOR.SYS", DoorSys("8"), false, {}}, dir.path());
  ASSERT_TRUE(Shows(call, Expected().menu, "the menu"));
  // Enter, two cursor-downs, Enter, "ef", Enter, sent in one piece without waiting for the form:
  // "\ref" is a carriage return followed by "ef".
  call.Send("\r\x1b[B\x1b[B\ref\r");
  ASSERT_TRUE(call.WaitUntil([&] { return call.screen().Text(4, 21, 4) == "[ef]"; }));
  const auto ending = call.WaitForEnd();
  ASSERT_TRUE(ending && ending->exited);
  EXPECT_EQ(ending->code, 1);
  EXPECT_NE(call.error_output().find("apply: the caller's time is up"), std::string::npos);
  EXPECT_TRUE(call.WaitUntil([&] { return call.screen().Text(1, 0, 18) == "Your time is up. Y"; }))
      << call.screen().Dump();
  EXPECT_EQ(ReadFile(dir.path() + "/ef-art.app"),
            ArtFile("...................................", "ef"));
  EXPECT_EQ(call.model().errors, std::vector<std::string>{});
}

// `message` is a part of the error text that tells this refusal from the others.
struct Refusal {
  const char* what;
  Via via;
  std::string drop_name, drop_content, message;
};

TEST(Door, ACallTheDoorCannotTakeLeavesTheTerminalUntouched) {
  const std::vector<Refusal> refusals = {
      {"a serial connection", Via::kPipes, "DOOR32.SYS", Door32("1", "1", "30"), "serial"},
      {"an ASCII terminal", Via::kPty, "DOOR32.SYS", Door32("0", "0", "30", "0"), "ANSI"},
      {"no time left", Via::kPipes, "door32.sys", Door32("0", "0", "0"), "no time left"},
      {"a malformed file", Via::kPty, "DOOR32.SYS", "2\r\n5\r\n", "has no line 3"},
      {"a socket that is not there", Via::kPipes, "DOOR32.SYS", Door32("2", "77", "30"),
       "not an open socket"},
      {"no drop file", Via::kPipes, "", "", "cannot open the drop file"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    e2e::ScratchDir dir;
    // With no name the door is given one that is not there.
    CallSetup setup{
        r.via, r.drop_name.empty() ? "missing/DOOR32.SYS" : r.drop_name, r.drop_content, false, {}};
    if (r.drop_name.empty()) setup.drop_name = "DOOR32.SYS.missing";
    DoorCall call(setup, dir.path());
    if (r.drop_name.empty()) std::remove((dir.path() + "/DOOR32.SYS.missing").c_str());
    const auto ending = call.WaitForEnd();
    ASSERT_TRUE(ending && ending->exited);
    EXPECT_EQ(ending->code, 1);
    const std::string errors = call.error_output();
    // Searching backwards from position 0 can match at the very start alone, so this checks that
    // the errors begin with the program's name.
    EXPECT_EQ(errors.rfind("apply: ", 0), 0u) << errors;
    EXPECT_NE(errors.find(r.message), std::string::npos) << errors;
    EXPECT_EQ(call.output(), "") << "nothing reaches the caller";
    if (r.via == Via::kPty) {
      EXPECT_TRUE(e2e::SameModes(call.initial_modes(), call.Modes()));
    }
  }
}

TEST(Door, TwoCallsNeverShareADirectory) {
  e2e::ScratchDir dir;
  DoorCall first({Via::kPipes, "DOOR32.SYS", Door32("0", "0", "30"), false, {}}, dir.path());
  ASSERT_TRUE(Shows(first, Expected().menu, "the first call's menu"));
  // The lower-case name keeps this drop file apart from the first call's in the same directory.
  // The first door is still at its menu, as `first` lives to the end of the test.
  DoorCall second({Via::kPipes, "door32.sys", Door32("0", "0", "30"), false, {}}, dir.path());
  const auto ending = second.WaitForEnd();
  ASSERT_TRUE(ending && ending->exited);
  EXPECT_EQ(ending->code, 1);
  EXPECT_NE(second.error_output().find("another call is using this directory"), std::string::npos);
  EXPECT_EQ(second.output(), "");
}

}  // namespace
}  // namespace door_e2e
