// The command line: the program itself takes no arguments; --help and --version answer without a
// terminal, and anything else is a usage error.
#pragma once

namespace host {

// Answers a command line that has arguments (argc > 1): the help or the version on standard
// output and exit code 0, or the usage line on standard error and exit code 2. Exit code 1 when
// standard output does not take the whole answer.
int AnswerCommandLine(int argc, const char* const* argv);

}  // namespace host
