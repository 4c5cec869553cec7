#pragma once
// The command frame: finds the command the words name, parses its flags,
// checks its positional arguments, runs its handler, and is the one place
// that turns an error into output and an exit status.

#include <cstdio>
#include <string>
#include <vector>

#include "cli/command.hpp"

namespace orvo::cli {

// Runs the tree with the arguments (without the program name); returns the
// exit status: 0, or 1 after printing "Error: <message>" and the failing
// command's usage on err. A handler error carrying an ExitRequest gives
// that status instead, with nothing printed.
int Execute(Command& root, const std::vector<std::string>& args, std::FILE* out = stdout,
            std::FILE* err = stderr);

}  // namespace orvo::cli
