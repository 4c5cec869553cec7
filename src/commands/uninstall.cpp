// The "uninstall" command: pinned resources taken away again, with their
// files, aliases, emptied folders and lock entries.
#include "commands/families.hpp"

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "assistants/assistants.hpp"
#include "catalog/loader.hpp"
#include "lifecycle/uninstall.hpp"
#include "lockfile/lockfile.hpp"

namespace orvo::commands {

namespace {

// Flag values for one uninstall command. They are copied into an UninstallRequest, apart from
// global and dir, which choose the scope.
struct UninstallCmdOptions {
  std::vector<std::string> platforms;
  bool global = false;
  std::string dir;
  // Needed when one name is pinned as several kinds; empty when the flag is not given.
  std::string type;
  bool dryRun = false;
  bool force = false;
};

// Checks the arguments, settles the scope, lets lifecycle::Uninstall do the work and prints its
// report. The combination of flags is refused before anything is looked up or removed.
Status runUninstall(const UninstallCmdOptions& opts, cli::Invocation& inv) {
  // The command is registered with AnyArgs, so a call without names gets this far and is answered
  // here as a usage error.
  if (inv.args.empty()) return Fail("at least one resource name is required", ErrorKind::Usage);
  // Both flags choose the directory to act in, so giving both is refused instead of letting one
  // silently win.
  if (opts.global && !opts.dir.empty()) {
    return Fail("--dir cannot be used with --global (a global uninstall acts in the home directory)",
                ErrorKind::Usage);
  }
  // The scope is used twice: it tells Uninstall where to act, and its Shown text goes into the
  // printed report.
  auto scope = lifecycle::ResolveScope(opts.global, opts.dir);
  if (!scope) return Fail(scope.error());
  // The names are passed on just as they were typed, duplicates included.
  const lifecycle::UninstallRequest request{.Names = inv.args,
                                            .Platforms = opts.platforms,
                                            .Type = opts.type,
                                            .DryRun = opts.dryRun,
                                            .Force = opts.force};
  // The lockfile manager and the catalog loader are temporaries that live until this call returns,
  // so the uninstall code must not keep references to them.
  auto report = lifecycle::Uninstall(Context::Background(), *lockfile::NewManager(),
                                     *catalog::NewLoader(), *scope, request);
  if (!report) return Fail(report.error());
  // Printed before the failures are counted, so the user sees the whole report even when the
  // command then ends with an error.
  fmt::print(inv.out, "{}", lifecycle::FormatUninstall(*report, scope->Shown));
  // Paths that could not be removed make the command fail although others may be gone already: two
  // such paths give "2 path(s) could not be removed". A script can therefore rely on the status.
  if (const std::size_t failed = lifecycle::FailedCount(*report); failed > 0) {
    return Fail(fmt::format("{} path(s) could not be removed", failed));
  }
  return {};
}

}  // namespace

void RegisterUninstall(cli::Command& root) {
  // The flags write into this object through raw pointers; the run callback's share keeps it
  // alive. The platform words are used both for the help text and for the flag's values, so the
  // two cannot drift apart.
  auto opts = std::make_shared<UninstallCmdOptions>();
  root.Add({
               .use = "uninstall <resource...>",
               .shortHelp = "Remove installed resources and their lockfile entries",
               .longHelp =
                   "Remove resources pinned in orvo.lock: exactly the files each one installed,\n"
                   "a skill's alias link and the folders left empty, then its lockfile entry.\n"
                   "Files changed since they were installed are kept unless --force is given;\n"
                   "files another pinned resource also lists are always kept.",
               .args = cli::AnyArgs(),
               .run = [opts](cli::Invocation& inv) { return runUninstall(*opts, inv); },
           })
      .StringsFlag("platform", "", &opts->platforms, {},
                   fmt::format("Remove only from this platform, may be repeated ({})",
                               fmt::join(assistants::PlatformWords(), ", ")))
      .Values("platform", assistants::Owned(assistants::PlatformWords()))
      .BoolFlag("global", "", &opts->global, false,
                "Uninstall from the home directory (pinned in ~/.orvo/orvo.lock)")
      .StringFlag("dir", "", &opts->dir, "", "Project directory (defaults to current directory)")
      .StringFlag("type", "", &opts->type, "",
                  "The kind of a name pinned as several: skill, command, rule or agent")
      .Values("type", {"skill", "command", "rule", "agent"})
      .BoolFlag("dry-run", "", &opts->dryRun, false,
                "Show what would be removed and kept without changing anything")
      .BoolFlag("force", "", &opts->force, false,
                "Also remove files changed since install and files without a pinned digest");
}

}  // namespace orvo::commands
