#pragma once
// Help and usage texts generated from the command tree.

#include <string>
#include <vector>

#include "cli/command.hpp"

namespace orvo::cli {

// "Usage:" block, command list, flags and the closing hint.
std::string UsageText(const Command& cmd);
// The long help (or the short one), a blank line, then the usage text.
std::string HelpText(const Command& cmd);
// Names of commands close to a mistyped word, best first.
std::vector<std::string> Suggestions(const Command& cmd, std::string_view typed);

}  // namespace orvo::cli
