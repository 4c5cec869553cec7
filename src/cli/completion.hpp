#pragma once
// Shell completion scripts generated from the command tree.

#include <string>

#include "cli/command.hpp"

namespace orvo::cli {

std::string BashCompletion(const Command& root);
std::string ZshCompletion(const Command& root);
std::string FishCompletion(const Command& root);

// Adds the "completion" group (bash, zsh, fish) under root.
void AddCompletionCommand(Command& root);

}  // namespace orvo::cli
