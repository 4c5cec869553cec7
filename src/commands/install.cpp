// The "install" command: its flags, the checks of its arguments, and the
// printing of what the install service did.
#include "commands/families.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <string>

#include "install/service.hpp"
#include "util/fs.hpp"

namespace orvo::commands {

namespace {

namespace stdfs = std::filesystem;

struct InstallCmdOptions {
  bool force = false;
  bool dryRun = false;
  bool verify = true;
  std::string platform;
  std::string dir;
  std::string branch;
};

Status runInstall(const InstallCmdOptions& opts, cli::Invocation& inv) {
  if (inv.args.empty()) return Fail("at least one resource name is required", ErrorKind::Usage);

  stdfs::path targetDir = opts.dir;
  if (targetDir.empty()) {
    auto cwd = fs::CurrentDir();
    if (!cwd) return Fail(cwd.error());
    targetDir = std::move(*cwd);
  }
  if (opts.platform != "cursor" && opts.platform != "claude") {
    return Fail(fmt::format("platform must be 'cursor' or 'claude', got: {}", opts.platform),
                ErrorKind::Usage);
  }
  auto plan = install::PlanInstall(inv.args, opts.branch);
  if (!plan) return Fail(plan.error());

  const install::RunOptions run{
      .TargetDir = std::move(targetDir),
      .Platform = opts.platform,
      .Install = {.Verify = opts.verify, .Force = opts.force, .DryRun = opts.dryRun}};
  return install::NewService()->Install(Context::Background(), *plan, run,
                                        [&](const install::FlowOutcome& flow) {
                                          fmt::print(inv.out, "{}", install::FormatFlow(flow));
                                          std::fflush(inv.out);
                                        });
}

}  // namespace

void RegisterInstall(cli::Command& root) {
  auto opts = std::make_shared<InstallCmdOptions>();
  root.Add({
               .use = "install [resource...]",
               .shortHelp = "Install resources from the catalog or GitHub",
               .longHelp =
                   "Install one or more resources (skills, rules, commands, agents, sets, or "
                   "projects)\n"
                   "from the catalog or directly from platform or GitHub repositories.\n\n"
                   "Resources can be specified as:\n"
                   "- Catalog resource names: orvo install my-skill\n"
                   "- Platform repositories: orvo install platform:org/repo or org/repo\n"
                   "- Platform repositories with version: orvo install platform:org/repo@v1.0.0\n"
                   "- GitHub repositories: orvo install github:user/repo (deprecated)\n\n"
                   "Resources are downloaded and installed to the appropriate directories based\n"
                   "on the platform (cursor or claude).",
               .args = cli::AnyArgs(),
               .run = [opts](cli::Invocation& inv) { return runInstall(*opts, inv); },
           })
      .BoolFlag("force", "", &opts->force, false, "Overwrite existing files")
      .BoolFlag("dry-run", "", &opts->dryRun, false,
                "Show what would be installed without actually installing")
      .BoolFlag("verify", "", &opts->verify, true, "Verify file integrity using SHA-512 hashes")
      .StringFlag("platform", "", &opts->platform, "cursor", "Target platform (cursor or claude)")
      .StringFlag("dir", "", &opts->dir, "",
                  "Installation directory (defaults to current directory)")
      .StringFlag("branch", "", &opts->branch, "",
                  "Git branch or tag to use (for GitHub repos, defaults to default branch)");
}

}  // namespace orvo::commands
