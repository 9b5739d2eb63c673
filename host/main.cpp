// The program on a terminal: the emulated PC, its terminal host and its file services.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "door/door_call.h"
#include "door/door_host.h"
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

// One call of a BBS as its drop file describes it. A drop file the door cannot take is refused
// before anything reaches the caller.
int RunDoor(const std::string& drop_file) {
  const door::PreparedCall prepared = door::PrepareCall(drop_file);
  if (!prepared.ok) {
    std::fprintf(stderr, "apply: %s\n", prepared.error.c_str());
    return 1;
  }
  host::PrepareProcessForFiles();
  try {
    pc::Pc pc;
    pc::PowerOn(pc);
    door::DoorHost caller(prepared.call);
    host::PosixFiles files;
    pc.host = &caller;
    pc.files = &files;
    const int code = shell::RunApply(pc);
    caller.Finish(pc, code);
    return code;
  } catch (const pc::Halted& halt) {
    return halt.exit_code;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "apply: %s\n", e.what());
    return 1;
  }
}

int PrintCaller(const std::string& drop_file) {
  std::string error;
  const std::string record = door::CallerRecord(drop_file, &error);
  if (record.empty()) {
    std::fprintf(stderr, "apply: %s\n", error.c_str());
    return 1;
  }
  return std::fputs(record.c_str(), stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Without arguments the program needs a person at a full-screen terminal; --door runs it for
  // a BBS caller, --door-caller tells who the caller of a drop file is; --help, --version and
  // --show answer without running it.
  if (argc == 3 && std::string_view(argv[1]) == "--door") return RunDoor(argv[2]);
  if (argc == 3 && std::string_view(argv[1]) == "--door-caller") return PrintCaller(argv[2]);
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
    // The SSH door files the application itself and says so in words of its own.
    const char* closing_notice = std::getenv("APPLY_CLOSING_NOTICE");
    const int code = shell::RunApply(pc, closing_notice != nullptr ? closing_notice : "");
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
