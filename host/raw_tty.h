// The raw terminal: the modes the host runs the terminal in, the sequences that take it over and
// give it back, and writes that survive interruptions.
#pragma once

#include <termios.h>

#include <cstddef>
#include <string>

#include "term/terminal_modes.h"
#include "term/terminal_traits.h"

namespace host {

// What the host sends as it takes the terminal is term::EnterModes: the alternate screen,
// bracketed paste, no autowrap (so that writing the last column can never scroll), no cursor
// until a frame shows it, each where the terminal did not report it so already.

// Sent when the host gives the terminal back: default colours (and, on the Linux console only,
// its own palette and a cleared screen), the cursor style the terminal reported where a frame
// changed it (cursor_style, -1 where none did: the style is left alone), and the modes the host
// changed as the terminal reported them (term::LeaveModes; xterm's defaults where it reported
// nothing: autowrap on, bracketed paste off, the cursor visible, the normal screen).
std::string RestoreSequence(term::ColourMode mode, int cursor_style = -1,
                            const term::ModeReports& modes = {}, bool cursor_shown = true);

// The modes `saved` with every key delivered as it is pressed, unechoed and untranslated:
// Ctrl+C, Ctrl+Z, Ctrl+S and Ctrl+Q become characters, and CR stays CR. Output goes out as
// written: no LF turned into CR LF (a lone LF then moves the cursor straight down), no tabs
// expanded.
termios RawModes(const termios& saved);

// tcsetattr after the output drained, retried when a signal interrupts it.
int SetModes(int fd, const termios& modes);

// How long a write on the way out waits for the terminal to take anything before it gives up,
// so that a terminal whose output is stopped cannot keep the program from ending.
inline constexpr long kExitStallMs = 2000;

// write() until done, failed for good, or the terminal has taken nothing for `stall_ms`, so that
// a terminal whose output is stopped cannot hold the program; whether all of it went. A
// descriptor that blocks is made non-blocking for the while and then put back as it was. Safe in
// a signal handler.
bool WriteWithin(int fd, const char* data, std::size_t size, long stall_ms);

// SetModes on the way out: after the output drained, or at once when it has not drained within
// `stall_ms`.
int SetModesWithin(int fd, const termios& modes, long stall_ms);

}  // namespace host
