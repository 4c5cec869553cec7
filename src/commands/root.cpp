/*
 * Builds the command tree: a fresh root goes to each registrar in the table, and the help and
 * completion commands are added after the families. The --quiet flag is bound to a variable here,
 * which Quiet() reads for code that has no access to the tree.
 */
#include "commands/root.hpp"

#include "cli/completion.hpp"
#include "cli/help_command.hpp"
#include "commands/families.hpp"

namespace orvo::commands {

namespace {

using Registrar = void (*)(cli::Command& root);

// Every command family, in the order its commands join the tree. Adding a
// family is one line here and one file in this directory.
constexpr Registrar kFamilies[] = {
    RegisterCatalog,
    RegisterSearch,
    RegisterInstall,
    RegisterUninstall,
    RegisterLock,
    RegisterCI,
    RegisterList,
    RegisterTui,
    RegisterPermissions,
    RegisterMCP,
    RegisterSuggest,
    RegisterLogin,
    RegisterVersion,
    RegisterAudit,
    RegisterDoctor,
    RegisterRepo,
    RegisterAnalytics,
    RegisterTools,
    RegisterOutdated,
};

// Has static storage because the flag keeps its address, so it outlives whichever root is using
// it.
bool quiet = false;

}  // namespace

bool Quiet() { return quiet; }

std::unique_ptr<cli::Command> NewRootCommand() {
  auto root = std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "orvo",
      .shortHelp = "Search and install AI resources",
      .longHelp = "Search and install AI skills, skill sets, and commands from "
                   "selvane-platform/platform.\n\n"
                   "The orvo CLI helps you discover, install, and manage AI resources\n"
                   "for Cursor IDE including skills, commands, rules, agents, and more.",
  });
  // A second tree in the same process starts from false, not from what an earlier parse left.
  quiet = false;
  root->BoolFlag("quiet", "q", &quiet, false, "Show no progress while working", true);
  for (Registrar reg : kFamilies) reg(*root);
  cli::AddHelpCommand(*root);
  cli::AddCompletionCommand(*root);
  return root;
}

}  // namespace orvo::commands
