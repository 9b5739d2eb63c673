// The program's entry: start-up, main menu, the chosen form, the closing screen.
#pragma once

#include <string_view>

#include "pc/pc.h"

namespace shell {

// Build-time settings: the address named in the send line, and the first closing line.
extern const std::string_view ContactAddress;
extern const std::string_view kBannerLine;

// Runs the whole program on a powered-on PC with its host and file services attached, and
// returns its exit code: 0 after a closing screen, 255 after Ctrl+Break, the error number after
// a runtime error. Before it returns, pc.closing_text or pc.exit_message holds what it leaves
// behind. A host that files the application itself (the SSH door) may give a closing notice of
// its own (UTF-8, lines parted by LF): a finished form then shows it in place of the send line.
int RunApply(pc::Pc& pc, std::string_view closing_notice = {});

}  // namespace shell
