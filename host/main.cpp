// The program on a terminal: the emulated PC, its terminal host and its file services.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "forms/shown_application.h"
#include "host/command_line.h"
#include "host/posix_files.h"
#include "host/terminal_host.h"
#include "pc/pc.h"
#include "shell/program.h"

namespace {

bool ReadApplication(std::string_view name, std::string_view bytes, bool json, std::string& out) {
  forms::ShownApplication shown = forms::ShowApplication(
      name, bytes, json ? forms::ShowFormat::kJson : forms::ShowFormat::kText);
  out = std::move(shown.text);
  return shown.ok;
}

}  // namespace

int main(int argc, char** argv) {
  // The program itself reads no command line (--help, --version and --show answer without
  // running it) and needs a person at a full-screen terminal.
  if (argc > 1) return host::AnswerCommandLine(argc, argv, ReadApplication);
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) {
    std::fputs(
        "apply: needs an interactive terminal (standard input and output must be a terminal)\n",
        stderr);
    return 1;
  }
  host::PrepareProcessForFiles();
  try {
    pc::Pc pc;
    pc::PowerOn(pc);
    host::TerminalHost terminal(STDIN_FILENO, STDOUT_FILENO,
                                host::TerminalHost::TraitsFromEnvironment(), true);
    host::PosixFiles files;
    pc.host = &terminal;
    pc.files = &files;
    const int code = shell::RunApply(pc);
    terminal.Finish(pc, code);
    return code;
  } catch (const pc::Halted& halt) {
    // The host halted before the program ran; it has said why and given the terminal back.
    return halt.exit_code;
  } catch (const std::exception& e) {
    // The host's destructor has given the terminal back by now.
    std::fprintf(stderr, "apply: %s\n", e.what());
    return 1;
  }
}
