// Text console services: the screen at the cursor in the current attribute, keys, line input,
// a delay, and the two ways the program stops early (Ctrl+Break and the runtime-error stop).
#pragma once

#include <cstdint>
#include <string_view>

#include "pc/pc.h"
#include "pc/short_string.h"

namespace screen {

constexpr int kBreakExitCode = 255;
constexpr std::size_t kReadLineMax = 126;

struct Console {
  pc::Pc* pc = nullptr;
  uint8_t text_attribute = pc::kBlankAttribute;  // the current attribute
  bool scan_pending = false;  // an extended key's scan code is due at the next read
  uint8_t pending_scan = 0;
  pc::ShortString previous_line;  // the last line read, retyped by Ctrl+D and Ctrl+F
};

// Start-up: a video mode other than 7 or 0-3 is replaced by mode 3; the current attribute is that
// of the cell under the cursor with blink cleared.
void InitConsole(Console& con, pc::Pc& pc);

void ClearScreen(Console& con);
void MoveCursor(Console& con, int column, int row);  // 1-based; a place off the screen is ignored
void SetForeground(Console& con, uint8_t color);
void SetBackground(Console& con, uint8_t color);
void WriteText(Console& con, std::string_view text);
void WriteChar(Console& con, char c);
void WriteLineEnd(Console& con);
// A character code, or 0 for an extended key whose scan code the next call returns.
uint8_t ReadKey(Console& con);
void Wait(Console& con, uint16_t ms);
// One line of up to 126 characters, echoed at the cursor; Enter ends it and is not part of it.
pc::ShortString ReadLine(Console& con);

// The runtime-error stop: standard output gets "Runtime error NNN at UUUU:LLLL." where UUUU is
// the unit of the failed check (each library is built with its own APPLY_UNIT number) and LLLL
// its source line; the exit code is the error number.
struct SourcePlace {
  unsigned unit;
  unsigned line;
};

#ifndef APPLY_UNIT
#error "every library that checks results is built with its unit number as APPLY_UNIT"
#endif

[[noreturn]] void RuntimeError(Console& con, int error,
                               SourcePlace where = {APPLY_UNIT, __builtin_LINE()});

// The check that follows every file operation.
void CheckIo(Console& con, int result, SourcePlace where = {APPLY_UNIT, __builtin_LINE()});

// The text of the runtime-error stop, without its line end.
std::string RuntimeErrorText(int error, SourcePlace where);

}  // namespace screen
