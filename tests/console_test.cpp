/*
 * Runs the text console on an emulated PC and judges it by what is left in screen memory, the
 * cursor, the keyboard queue and the exit state. A fixture powers the machine on, attaches a host
 * that plays scripted keys and starts the console, so a test only has to set up its special case
 * and look at the cells. Stops of the program arrive as a thrown pc::Halted carrying the exit
 * code, which the tests catch before they read the screen and the exit message. Columns and rows
 * count from 1 here, as in the console's calls.
 */
#include "screen/console.h"

#include <gtest/gtest.h>

#include <string>

#include "scripted/scripted_host.h"

namespace {

using testing_host::ScriptedHost;

// The machine is powered on before InitConsole because starting the console reads the attribute
// under the cursor. con works on pc after that call, so pc is declared first and outlives it.
struct ConsoleFixture : ::testing::Test {
  ConsoleFixture() {
    pc::PowerOn(pc);
    pc.host = &host;
    screen::InitConsole(con, pc);
  }
  uint8_t Char(int column, int row) { return pc.Char(column, row); }
  uint8_t Attr(int column, int row) { return pc.Attr(column, row); }
  // The machine counts the cursor from 0 and the tests from 1: cursor_column 9 is column 10.
  int Column() const { return pc.cursor_column + 1; }
  int Row() const { return pc.cursor_row + 1; }

  pc::Pc pc;
  ScriptedHost host;
  screen::Console con;
};

// One write and its result. The end position is where the next character would go: "abc" from
// column 79 fills 79, 80 and column 1 of the next row, so the cursor ends in column 2.
struct WriteCase {
  const char* name;
  int column, row;  // cursor before the write
  std::string text;
  int end_column, end_row;
  // Cells that must hold a character afterwards: column, row, character.
  std::vector<std::tuple<int, int, char>> cells;
};

TEST_F(ConsoleFixture, WriteTextFollowsTheCursorRules) {
  const WriteCase cases[] = {
      {"wraps from column 80", 79, 1, "abc", 2, 2, {{79, 1, 'a'}, {80, 1, 'b'}, {1, 2, 'c'}}},
      {"carriage return", 10, 3, "ab\rc", 2, 3, {{10, 3, 'a'}, {11, 3, 'b'}, {1, 3, 'c'}}},
      {"line feed keeps the column", 10, 3, "a\nb", 12, 4, {{10, 3, 'a'}, {11, 4, 'b'}}},
      {"backspace stops at column 1", 1, 5, "\b\bx", 2, 5, {{1, 5, 'x'}}},
      {"backspace moves without erasing", 3, 5, "ab\b\bc", 4, 5, {{3, 5, 'c'}, {4, 5, 'b'}}},
      {"bell writes nothing", 7, 7, "\a", 7, 7, {{7, 7, ' '}}},
      {"other control bytes are glyphs", 1, 9, "\x01\x1b", 3, 9, {{1, 9, '\x01'}, {2, 9, '\x1b'}}},
  };
  // Each case starts again from power-on, so its expected cells depend on its own text alone. The
  // console is started again too, since its attribute is taken from the machine.
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    pc::PowerOn(pc);
    screen::InitConsole(con, pc);
    screen::MoveCursor(con, c.column, c.row);
    screen::WriteText(con, c.text);
    EXPECT_EQ(Column(), c.end_column);
    EXPECT_EQ(Row(), c.end_row);
    for (auto [column, row, ch] : c.cells) {
      EXPECT_EQ(Char(column, row), static_cast<uint8_t>(ch)) << column << "," << row;
    }
  }
}

// Two scrolls in different colours. Foreground 14 on background 1 is attribute 0x1E, and each
// scroll must fill row 25 with the attribute in force at that moment, not with that of the row
// above.
TEST_F(ConsoleFixture, GoingDownFromRow25ScrollsWithABlankRowInTheCurrentAttribute) {
  pc.Char(5, 2) = 'k';  // moves up to row 1
  pc.Char(5, 1) = 'g';  // scrolls away
  screen::SetForeground(con, 14);
  screen::SetBackground(con, 1);
  screen::MoveCursor(con, 80, 25);
  screen::WriteText(con, "z");  // the last cell: the cursor's advance scrolls
  EXPECT_EQ(Char(5, 1), 'k');
  EXPECT_EQ(Char(80, 24), 'z');
  EXPECT_EQ(Attr(80, 24), 0x1E);
  // ASSERT ends the test at the first wrong cell instead of reporting up to 80 of them.
  for (int column = 1; column <= 80; ++column) {
    ASSERT_EQ(Char(column, 25), ' ');
    ASSERT_EQ(Attr(column, 25), 0x1E);
  }
  EXPECT_EQ(Column(), 1);
  EXPECT_EQ(Row(), 25);

  // Only the background changes, 0x1E to 0x4E. The line feed on row 25 scrolls once more, taking
  // the 'z' from row 24 to 23 while the cursor stays on row 25.
  screen::SetBackground(con, 4);
  screen::WriteText(con, "\n");
  EXPECT_EQ(Char(80, 23), 'z');
  EXPECT_EQ(Attr(1, 25), 0x4E);
  EXPECT_EQ(Row(), 25);
}

// Setting the foreground replaces the low four bits and the blink bit and keeps the background:
// 0x9E with colour 3 gives 0x13. Any colour above 15 turns blink on, even 0x8A, whose bit 4 is
// clear: 0x17 becomes 0x9A. Setting the background replaces bits 4 to 6 only, so 0x9E with colour
// 2 gives 0xAE, blink kept.
TEST_F(ConsoleFixture, ColourServicesChangeOnlyTheirBits) {
  struct Case {
    uint8_t start;
    bool foreground;  // else background
    uint8_t color;
    uint8_t expected;
  };
  const Case cases[] = {
      {0x07, true, 15, 0x0F}, {0x1E, true, 2, 0x12},  {0x9E, true, 3, 0x13},  // blink cleared
      {0x07, true, 16, 0x80}, {0x17, true, 31, 0x9F}, {0x17, true, 0x8A, 0x9A},
      {0x07, false, 7, 0x77}, {0x9E, false, 2, 0xAE}, {0x1E, false, 9, 0x1E},  // low 3 bits
      {0x3F, false, 0, 0x0F},
  };
  for (const Case& c : cases) {
    con.text_attribute = c.start;
    if (c.foreground) {
      screen::SetForeground(con, c.color);
    } else {
      screen::SetBackground(con, c.color);
    }
    EXPECT_EQ(con.text_attribute, c.expected) << std::hex << int{c.start} << " " << int{c.color};
  }
}

TEST_F(ConsoleFixture, ClearScreenAndMoveCursor) {
  con.text_attribute = 0x2A;
  screen::MoveCursor(con, 40, 12);
  screen::ClearScreen(con);
  // Screen memory holds two bytes per cell, the character first and then its attribute.
  for (int i = 0; i < pc::kTextBytes; i += 2) {
    ASSERT_EQ(pc.text[i], ' ');
    ASSERT_EQ(pc.text[i + 1], 0x2A);
  }
  EXPECT_EQ(Column(), 1);
  EXPECT_EQ(Row(), 1);

  // Starting in the far corner tells an ignored move from a clamped one: clamping {81, 5} would
  // keep column 80 but go to row 5.
  screen::MoveCursor(con, 80, 25);
  const std::pair<int, int> off_screen[] = {{0, 5}, {81, 5}, {5, 0}, {5, 26}, {-1, -1}};
  for (auto [column, row] : off_screen) {
    screen::MoveCursor(con, column, row);
    EXPECT_EQ(Column(), 80) << column << "," << row;
    EXPECT_EQ(Row(), 25) << column << "," << row;
  }
}

// The cursor fields 9 and 4 point at the cell in column 10, row 5. Its 0x9E loses bit 7 and
// becomes 0x1E.
TEST_F(ConsoleFixture, StartUpTakesTheAttributeUnderTheCursorWithoutBlink) {
  pc.cursor_column = 9;
  pc.cursor_row = 4;
  pc.Attr(10, 5) = 0x9E;
  screen::InitConsole(con, pc);
  EXPECT_EQ(con.text_attribute, 0x1E);
}

struct LineCase {
  const char* name;
  std::vector<pc::Key> keys;  // ends with Enter
  std::string expected;
};

// Makes one key per byte. The cast keeps code page bytes such as 0x82 from turning negative where
// char is signed.
std::vector<pc::Key> Keys(std::string_view text) {
  std::vector<pc::Key> keys;
  for (char c : text) keys.push_back(pc::CharKey(static_cast<uint8_t>(c)));
  return keys;
}

std::vector<pc::Key> operator+(std::vector<pc::Key> a, const std::vector<pc::Key>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(ConsoleFixture, ReadLineEditingKeys) {
  const std::vector<pc::Key> left{testing_host::kLeft};
  // Some literals are split because a hex escape takes every hex digit that follows: "\x1bd" would
  // be one escape, not Escape and then 'd'. In the case of 130 characters the surplus ones are
  // dropped, yet Enter still ends the line.
  const LineCase cases[] = {
      {"plain", Keys("abc\r"), "abc"},
      {"empty line", Keys("\r"), ""},
      {"backspace erases one", Keys("abc\b\r"), "ab"},
      {"ctrl+s erases one", Keys("abc\x13\x13\r"), "a"},
      {"backspace on nothing", Keys("\b\bq\r"), "q"},
      {"escape erases all",
       Keys("abc\x1b"
            "d\r"),
       "d"},
      {"ctrl+a erases all",
       Keys("abc\x01"
            "d\r"),
       "d"},
      {"other control keys and ctrl+z are ignored",
       Keys("a\t\x1a\x02\x0a"
            "b\r"),
       "ab"},
      {"extended keys are ignored", Keys("a") + left + Keys("b\r"), "ab"},
      {"the 127th character is ignored", Keys(std::string(130, 'x') + "\r"), std::string(126, 'x')},
      {"high code page characters are typed", Keys("\x82\xdb\xff\r"), "\x82\xdb\xff"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Keys left over from a failed case would otherwise be read as the start of the next line.
    host.script.clear();
    for (pc::Key key : c.keys) host.Press(key);
    screen::MoveCursor(con, 1, 10);
    EXPECT_EQ(screen::ReadLine(con).str(), c.expected);
  }
}

// The echo fills columns 5 to 8, and the two backspaces then blank 8 and 7 from the right.
TEST_F(ConsoleFixture, ReadLineEchoesAndErasesOnScreen) {
  host.Type("abcd\b\b\r");
  screen::MoveCursor(con, 5, 3);
  con.text_attribute = 0x7F;
  EXPECT_EQ(screen::ReadLine(con).str(), "ab");
  EXPECT_EQ(Char(5, 3), 'a');
  EXPECT_EQ(Char(6, 3), 'b');
  EXPECT_EQ(Char(7, 3), ' ');  // erased
  EXPECT_EQ(Char(8, 3), ' ');
  EXPECT_EQ(Attr(7, 3), 0x7F);
  EXPECT_EQ(Column(), 1);  // Enter echoed a line end
  EXPECT_EQ(Row(), 4);
}

// The cases are one session and must stay in this order, because every line read becomes the
// previous line for the next. After "he", typing x and Ctrl+F gives "xe": the typed character
// stands for the first one, and retyping goes on from the second. The empty line near the end
// replaces the previous line as well, which leaves the last case nothing to retype.
TEST_F(ConsoleFixture, CtrlDAndCtrlFRetypeThePreviousLine) {
  struct Case {
    std::string keys;
    std::string expected;
  };
  const Case cases[] = {
      {"hello\r", "hello"},
      {"\x04\x04\r", "he"},      // one character at a time
      {"\x06\r", "he"},          // the previous line is now "he"
      {"x\x06\r", "xe"},         // the rest from the same position
      {"xyz\x04\x06\r", "xyz"},  // nothing left to retype
      {"\r", ""},
      {"\x04\x06\r", ""},
  };
  for (const Case& c : cases) {
    host.Type(c.keys);
    EXPECT_EQ(screen::ReadLine(con).str(), c.expected) << c.keys;
  }
}

// One key press takes two reads. The third read proves that the scan code is handed out once and
// ordinary keys follow.
TEST_F(ConsoleFixture, ExtendedKeysReadAsZeroThenTheScanCode) {
  host.Press(pc::ExtendedKey(59)).Type("a");
  EXPECT_EQ(screen::ReadKey(con), 0);
  EXPECT_EQ(screen::ReadKey(con), 59);
  EXPECT_EQ(screen::ReadKey(con), 'a');
}

TEST_F(ConsoleFixture, CtrlBreakEndsAtTheNextKeyReadOrTextOutput) {
  for (bool at_key_read : {true, false}) {
    SCOPED_TRACE(at_key_read ? "key read" : "text output");
    pc::PowerOn(pc);
    screen::InitConsole(con, pc);
    screen::MoveCursor(con, 3, 4);
    // A key is already waiting, so the key read could succeed; the pending break must win over it.
    pc.keyboard.Push(pc::CharKey('a'));
    pc.break_pending = true;
    try {
      if (at_key_read) {
        screen::ReadKey(con);
      } else {
        screen::WriteText(con, "zz");
      }
      ADD_FAILURE() << "no stop";
    } catch (const pc::Halted& exit) {
      EXPECT_EQ(exit.exit_code, 255);
    }
    EXPECT_EQ(Char(3, 4), '^');
    EXPECT_EQ(Char(4, 4), 'C');
    EXPECT_EQ(Char(5, 4), ' ');  // nothing of the text was written
    EXPECT_EQ(Row(), 5);
    EXPECT_EQ(Column(), 1);
    EXPECT_EQ(pc.exit_message, "^C\r\n");
  }
}

// The break arrives while the wait is running, and the wait must still return normally. The flag
// stays set until the next output acts on it.
TEST_F(ConsoleFixture, CtrlBreakWaitsThroughADelay) {
  host.At(5).Break();
  screen::Wait(con, 10);  // seen, not acted on
  EXPECT_TRUE(pc.break_pending);
  EXPECT_THROW(screen::WriteText(con, "x"), pc::Halted);
}

TEST(RuntimeErrorText, NamesTheErrorUnitAndLine) {
  // The line is taken from here.line when the expected text is built, so moving this test does not
  // break it. It is printed as four hex digits, the error number as three decimal ones.
  const screen::SourcePlace here{APPLY_UNIT, __LINE__};
  char expected[64];
  std::snprintf(expected, sizeof expected, "Runtime error 005 at 0007:%04X.", here.line);
  EXPECT_EQ(screen::RuntimeErrorText(5, here), expected);  // unit 7: the tests
  EXPECT_EQ(screen::RuntimeErrorText(101, here).substr(0, 21), "Runtime error 101 at ");
}

TEST_F(ConsoleFixture, FailedCheckStopsWithTheErrorNumber) {
  // Zero means no error, and the call has to return for the test to go on.
  screen::CheckIo(con, 0);
  try {
    screen::CheckIo(con, 150);
    ADD_FAILURE() << "no stop";
  } catch (const pc::Halted& exit) {
    EXPECT_EQ(exit.exit_code, 150);
  }
  // Only the fixed start and end are compared; the place between them changes whenever the code
  // moves.
  EXPECT_EQ(pc.exit_message.substr(0, 21), "Runtime error 150 at ");
  EXPECT_EQ(pc.exit_message.substr(pc.exit_message.size() - 3), ".\r\n");
}

}  // namespace
