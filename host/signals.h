// Signals while the host has the terminal: every signal that would end the process gives the
// terminal back first, a stop gives it back until the process continues, and a resize or a
// continue wakes the host's wait through a self-pipe.
#pragma once

#include <termios.h>

#include <cstddef>
#include <string_view>

namespace host {

// Work that must not outlive the process, such as removing a half-written temporary file: run
// by a signal that ends the process, after the terminal is given back, and when the terminal is
// lost. Pre: the hook is async-signal-safe.
using CleanupHook = void (*)();
void SetCleanupHook(CleanupHook hook);
void RunCleanupHook();

// The most bytes of the sequence that gives the terminal back: room for the 16 palette entries
// a terminal reported, each in its own words, and the modes.
inline constexpr std::size_t kMaxRestore = 1024;

// Installs the handlers for a terminal whose modes before the host were `saved`; `restore` is
// what gives the terminal back (at most kMaxRestore bytes). Only one terminal may be armed at a
// time. Throws std::logic_error when one is or the sequence is too long, std::system_error when
// the wake pipe cannot be made.
void ArmTerminalSignals(int in_fd, int out_fd, const termios& saved, std::string_view restore);
// Replaces what gives the terminal back, as the frames change more of it (palette entries, the
// cursor style). Safe against a signal arriving meanwhile: the handler finds the old sequence or
// the new one, whole. Throws std::logic_error when it is too long.
void UpdateTerminalRestore(std::string_view restore);
// Puts back the handlers found before and closes the wake pipe. The caller gives the terminal back.
void DisarmTerminalSignals();

// Answers to status requests that may still come from the terminal. Before a signal gives the
// terminal back it waits a moment for them and discards them, so that none reaches the shell.
void SetAnswersDue(int count);

// A resize, or a continue after a stop, that the host has not handled yet. Take* clears it.
bool ResizePending();
bool TakeResize();
void RequestResize();
bool ContinuePending();
bool TakeContinue();

// The read end of the self-pipe that a resize or continue writes to, and a way to empty it.
int WakeDescriptor();
void DrainWake();

}  // namespace host
