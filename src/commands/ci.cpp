// The "ci" command: the frozen install of what orvo.lock pins, for fresh
// checkouts and CI jobs.
#include "commands/families.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "assistants/assistants.hpp"
#include "catalog/loader.hpp"
#include "install/service.hpp"
#include "lifecycle/ci.hpp"
#include "lockfile/lockfile.hpp"

namespace orvo::commands {

namespace {

struct CiCmdOptions {
  std::vector<std::string> platforms;
  std::string dir;
  std::int64_t jobs = install::kDefaultJobs;
};

Status runCi(const CiCmdOptions& opts, cli::Invocation& inv) {
  if (auto s = CheckJobs(opts.jobs); !s) return s;
  auto scope = lifecycle::ResolveScope(false, opts.dir);
  if (!scope) return Fail(scope.error());
  auto report = lifecycle::InstallFrozen(
      Context::Background(), *scope, {.Platforms = opts.platforms, .Jobs = static_cast<int>(opts.jobs)},
      {.Lockfiles = lockfile::NewManager(),
       .Loader = catalog::NewLoader(),
       .NewDownloader = [] { return install::NewCatalogDownloader(); }});
  if (!report) return Fail(report.error());
  fmt::print(inv.out, "{}", lifecycle::FormatFrozen(*report));
  if (!report->Complete()) return Fail(NewExitRequest(1));
  return {};
}

}  // namespace

void RegisterCI(cli::Command& root) {
  auto opts = std::make_shared<CiCmdOptions>();
  cli::Command& cmd = root.Add({
               .use = "ci",
               .shortHelp = "Install exactly what orvo.lock pins",
               .longHelp =
                   "Install exactly what orvo.lock pins, for fresh checkouts and CI.\n\n"
                   "Every pinned resource must still be offered by the cached catalog at its\n"
                   "pinned version with the pinned digests, and every file is checked against\n"
                   "the digest in orvo.lock before anything is written; any mismatch stops the\n"
                   "command with nothing written. Files that differ from the pin are\n"
                   "overwritten, files already in place are left untouched, and orvo.lock is\n"
                   "never changed. Resources pinned from other repositories are not fetched:\n"
                   "their files must already be in place. Exits with status 1 unless every\n"
                   "pinned file ends in place.",
               .args = cli::NoArgs(),
               .run = [opts](cli::Invocation& inv) { return runCi(*opts, inv); },
           })
      .StringsFlag("platform", "", &opts->platforms, {},
                   fmt::format("Install every resource for this platform instead of the ones "
                               "orvo.lock records, may be repeated ({})",
                               fmt::join(assistants::PlatformWords(), ", ")))
      .Values("platform", assistants::Owned(assistants::PlatformWords()))
      .StringFlag("dir", "", &opts->dir, "", "Project directory (defaults to current directory)");
  AddJobsFlag(cmd, &opts->jobs);
}

}  // namespace orvo::commands
