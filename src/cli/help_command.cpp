/*
 * Registers a help command that follows its arguments down the command tree and writes the
 * HelpText of the command it reaches.
 */
#include "cli/help_command.hpp"

#include <fmt/format.h>

#include "cli/help.hpp"

namespace orvo::cli {

void AddHelpCommand(Command& root) {
  // The handler keeps this pointer, so root must stay at the same address for as long as the
  // command can run.
  const Command* root_ptr = &root;
  root.Add({
      .use = "help [command]",
      .shortHelp = "Help about any command",
      .longHelp = fmt::format(
          "Help provides help for any command in the application.\n"
          "Simply type {} help [path to command] for full details.",
          root.Name()),
      .run =
          [root_ptr](Invocation& inv) -> Status {
            // Without arguments the loop is skipped and root's own help is printed.
            const Command* cmd = root_ptr;
            for (const auto& word : inv.args) {
              const Command* child = cmd->FindChild(word);
              if (child == nullptr) {
                return Fail(fmt::format("Unknown help topic [`{}`]", fmt::join(inv.args, " ")),
                            ErrorKind::Usage);
              }
              cmd = child;
            }
            std::string text = HelpText(*cmd);
            std::fwrite(text.data(), 1, text.size(), inv.out);
            return {};
          },
  });
}

}  // namespace orvo::cli
