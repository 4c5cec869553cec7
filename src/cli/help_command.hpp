#pragma once

#include "cli/command.hpp"

namespace orvo::cli {

// Adds "help [command]", which prints the help of the named command.
void AddHelpCommand(Command& root);

}  // namespace orvo::cli
