#pragma once
// The root command and the table of command families.

#include <memory>

#include "cli/command.hpp"

namespace orvo::commands {

// Builds the whole command tree.
std::unique_ptr<cli::Command> NewRootCommand();

}  // namespace orvo::commands
