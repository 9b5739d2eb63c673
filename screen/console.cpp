/*
 * Text written here goes two ways: PutByte draws it into the emulated PC's text memory at the
 * cursor, and Output also appends it to closing_text. WriteText and ReadKey look for a pending
 * break first, so either may leave by pc::Halt instead of returning. ReadLine is built on both, so
 * its echo is recorded like other output. InitConsole has to run first, because it sets the pc
 * pointer that drawing and key reads follow.
 */
#include "screen/console.h"

#include <array>
#include <cstdio>
#include <string>

namespace screen {
namespace {

// The closing text is kept for the host; a runaway writer cannot make it grow without bound.
constexpr std::size_t kClosingTextMax = std::size_t{16} * 1024;

void Scroll(Console& con) {
  auto& text = con.pc->text;
  // The copy runs forward to a lower address, so the overlap of source and destination does no
  // harm. The freed bottom row takes the current attribute, not that of the row above.
  std::copy(text.begin() + 160, text.end(), text.begin());
  for (int i = pc::kTextBytes - 160; i < pc::kTextBytes; i += 2) {
    text[i] = ' ';
    text[i + 1] = con.text_attribute;
  }
}

void LineFeed(Console& con) {
  if (con.pc->cursor_row == pc::kRows - 1) {
    Scroll(con);
  } else {
    ++con.pc->cursor_row;
  }
}

void PutByte(Console& con, uint8_t c) {
  pc::Pc& p = *con.pc;
  switch (c) {
    case 7:
      ++p.bells;
      break;
    case 8:
      if (p.cursor_column > 0) --p.cursor_column;
      break;
    case 10:
      LineFeed(con);
      break;
    case 13:
      p.cursor_column = 0;
      break;
    default: {
      // The cursor is kept 0-based, while CellOffset takes 1-based places. Wrapping happens at
      // once: a character in column 80 of row 25 scrolls the screen before the next one arrives.
      const int offset = pc::Pc::CellOffset(p.cursor_column + 1, p.cursor_row + 1);
      p.text[offset] = c;
      p.text[offset + 1] = con.text_attribute;
      if (++p.cursor_column == pc::kColumns) {
        p.cursor_column = 0;
        LineFeed(con);
      }
    }
  }
}

void Output(Console& con, std::string_view text);

// Ctrl+Break takes effect at the next key read or text output.
void CheckBreak(Console& con) {
  if (!con.pc->break_pending) return;
  // The flag is cleared first, and ^C goes out through Output, which does not test for a break as
  // WriteText would.
  con.pc->break_pending = false;
  con.pc->keyboard.Clear();
  Output(con, "^C\r\n");
  con.pc->exit_message = "^C\r\n";
  pc::Halt(kBreakExitCode);
}

void Output(Console& con, std::string_view text) {
  for (char c : text) PutByte(con, static_cast<uint8_t>(c));
  std::string& closing = con.pc->closing_text;
  // Text past the limit is still drawn but no longer recorded, so the first 16 KiB are what is
  // kept.
  if (closing.size() < kClosingTextMax) {
    closing.append(text.substr(0, kClosingTextMax - closing.size()));
  }
}

}  // namespace

void InitConsole(Console& con, pc::Pc& p) {
  con = Console{};
  con.pc = &p;
  const uint8_t mode = p.video_mode;
  if (!(mode <= 3 || mode == 7)) pc::BiosSetMode(p, 3);
  con.text_attribute = p.Attr(p.cursor_column + 1, p.cursor_row + 1) & 0x7F;
}

void ClearScreen(Console& con) {
  auto& text = con.pc->text;
  for (int i = 0; i < pc::kTextBytes; i += 2) {
    text[i] = ' ';
    text[i + 1] = con.text_attribute;
  }
  pc::BiosSetCursorPosition(*con.pc, 0, 0);
}

void MoveCursor(Console& con, int column, int row) {
  if (column < 1 || column > pc::kColumns || row < 1 || row > pc::kRows) return;
  pc::BiosSetCursorPosition(*con.pc, static_cast<uint8_t>(column - 1),
                            static_cast<uint8_t>(row - 1));
}

void SetForeground(Console& con, uint8_t color) {
  // A colour above 15 asks for blink: 20 on attribute 17h gives 10h | 04h | 80h = 94h. A colour of
  // 0-15 clears an earlier blink.
  const uint8_t blink = color > 15 ? 0x80 : 0x00;
  con.text_attribute = static_cast<uint8_t>((con.text_attribute & 0x70) | (color & 0x0F) | blink);
}

void SetBackground(Console& con, uint8_t color) {
  con.text_attribute = static_cast<uint8_t>((con.text_attribute & 0x8F) | ((color & 0x07) << 4));
}

void WriteText(Console& con, std::string_view text) {
  CheckBreak(con);
  Output(con, text);
}

void WriteChar(Console& con, char c) {
  WriteText(con, std::string_view(&c, 1));
}

void WriteLineEnd(Console& con) {
  WriteText(con, "\r\n");
}

uint8_t ReadKey(Console& con) {
  CheckBreak(con);
  if (con.scan_pending) {
    con.scan_pending = false;
    return con.pending_scan;
  }
  pc::Key key;
  // When a break ended the wait, CheckBreak leaves by Halt and no key is returned.
  if (!pc::WaitKey(*con.pc, key)) CheckBreak(con);
  if (key.ch == 0) {
    con.scan_pending = true;
    con.pending_scan = key.scan;
  }
  return key.ch;
}

void Wait(Console& con, uint16_t ms) {
  pc::Delay(*con.pc, ms);
}

pc::ShortString ReadLine(Console& con) {
  pc::ShortString line;
  auto erase_one = [&] {
    if (line.empty()) return;
    WriteText(con, "\b \b");
    line.Truncate(line.size() - 1);
  };
  auto type = [&](char c) {
    // At the limit the key is dropped without echo. The Ctrl+F loop tests the same limit itself,
    // or it would spin once nothing more is added.
    if (line.size() >= kReadLineMax) return;
    line.Append(c);
    WriteChar(con, c);
  };
  auto retype_one = [&] {
    // At counts from 1, so size + 1 is the next character: with "HE" typed after an earlier
    // "hello", Ctrl+D adds the third, "l".
    if (line.size() < con.previous_line.size()) type(con.previous_line.At(line.size() + 1));
  };
  for (;;) {
    const uint8_t c = ReadKey(con);
    switch (c) {
      case 0:
        ReadKey(con);  // an extended key: its scan code is dropped too
        break;
      case 8:   // Backspace
      case 19:  // Ctrl+S
        erase_one();
        break;
      case 27:  // Esc
      case 1:   // Ctrl+A
        while (!line.empty()) erase_one();
        break;
      case 4:  // Ctrl+D
        retype_one();
        break;
      case 6:  // Ctrl+F
        while (line.size() < con.previous_line.size() && line.size() < kReadLineMax) retype_one();
        break;
      case 13:
        WriteLineEnd(con);
        con.previous_line = line;
        return line;
      default:
        if (c >= 32) type(static_cast<char>(c));
        break;
    }
  }
}

std::string RuntimeErrorText(int error, SourcePlace where) {
  char text[64];
  std::snprintf(text, sizeof text, "Runtime error %03d at %04X:%04X.", error % 1000,
                where.unit & 0xFFFF, where.line & 0xFFFF);
  return text;
}

void CheckIo(Console& con, int result, SourcePlace where) {
  // The caller's place is handed on, so the message names the failed operation and not this line.
  if (result != 0) RuntimeError(con, result, where);
}

void RuntimeError(Console& con, int error, SourcePlace where) {
  // Nothing more is drawn or read: the stop unwinds to the program's end, and the host writes the
  // message after it has given the terminal back, the screen and palette left as they stand.
  con.pc->exit_message = RuntimeErrorText(error, where) + "\r\n";
  pc::Halt(error);
}

}  // namespace screen
