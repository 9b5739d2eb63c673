// The program's entry: start-up, main menu, the chosen form, the closing screen.
#pragma once

#include "pc/pc.h"

namespace shell {

// Runs the whole program on a powered-on PC with its host and file services attached, and
// returns its exit code: 0 after a closing screen, 255 after Ctrl+Break, the error number after
// a runtime error. Before it returns, pc.closing_text or pc.exit_message holds what it leaves
// behind.
int RunApply(pc::Pc& pc);

}  // namespace shell
