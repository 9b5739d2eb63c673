// The command line: the program itself takes no arguments; --help, --version, --contact and
// --show answer without a terminal, and anything else is a usage error.
#pragma once

#include <string>
#include <string_view>

namespace host {

// Reads an application file back for --show: given the file's name, its bytes and whether JSON
// is asked for, puts what to print into `out` and returns true, or puts why the bytes are not
// an application file into `out` (one line, no line end) and returns false.
using ApplicationReader = bool (*)(std::string_view name, std::string_view bytes, bool json,
                                   std::string& out);

// Answers a command line that has arguments (argc > 1): the help, the version, the contact
// address (UTF-8, as the build was given it) or the shown file on standard output and exit code
// 0, or the usage line on standard error and exit code 2. Exit code 1 when standard output does
// not take the whole answer, and for a file --show cannot read or that is not an application
// file (with a message on standard error).
int AnswerCommandLine(int argc, const char* const* argv, ApplicationReader read_application);

}  // namespace host
