// The "install" command: its flags, the checks of its arguments, and the
// printing of what the install service did.
#include "commands/families.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "assistants/assistants.hpp"
#include "envconfig/envconfig.hpp"
#include "install/service.hpp"
#include "ui/progress.hpp"
#include "util/fs.hpp"
#include "util/term.hpp"

namespace orvo::commands {

namespace {

namespace stdfs = std::filesystem;

struct InstallCmdOptions {
  bool force = false;
  bool dryRun = false;
  bool verify = true;
  std::vector<std::string> platforms;
  bool global = false;
  std::string dir;
  std::string branch;
  std::int64_t jobs = install::kDefaultJobs;
};

Status runInstall(const InstallCmdOptions& opts, cli::Invocation& inv) {
  if (inv.args.empty()) return Fail("at least one resource name is required", ErrorKind::Usage);

  if (auto s = CheckJobs(opts.jobs); !s) return s;
  if (opts.global && !opts.dir.empty()) {
    return Fail("--dir cannot be used with --global (a global install goes to the home directory)",
                ErrorKind::Usage);
  }

  stdfs::path targetDir = opts.dir;
  std::string shown = opts.dir;
  while (shown.size() > 1 && shown.ends_with('/')) shown.pop_back();
  if (!shown.empty() && shown != "/") shown += '/';
  if (opts.global) {
    auto home = envconfig::HomeDir();
    if (!home) return Fail("cannot determine the home directory for --global");
    targetDir = std::move(*home);
    shown = "~/";
  } else if (targetDir.empty()) {
    auto cwd = fs::CurrentDir();
    if (!cwd) return Fail(cwd.error());
    targetDir = std::move(*cwd);
  }
  for (const std::string& word : opts.platforms) {
    if (auto a = assistants::ForPlatform(word); !a) return Fail(a.error());
  }
  auto plan = install::PlanInstall(inv.args, opts.branch);
  if (!plan) return Fail(plan.error());

  // On a terminal, the files fetched so far, on one line taken away before
  // each flow's result.
  ui::ProgressLine line(inv.err, ui::ProgressWanted(Quiet()));
  install::RunOptions run{
      .TargetDir = std::move(targetDir),
      .Platforms = opts.platforms,
      .Install = {.Verify = opts.verify,
                  .Force = opts.force,
                  .DryRun = opts.dryRun,
                  .Jobs = static_cast<int>(opts.jobs)},
      .Global = opts.global,
      .Shown = shown};
  if (line.Enabled()) {
    run.Install.Progress = [&line](std::size_t done, std::size_t total, std::uint64_t bytes) {
      line.Show(fmt::format("Downloading files: {} of {}, {}", done, total,
                            ui::FormatBytes(bytes)));
    };
  }
  std::vector<install::TargetReach> reach;
  Status status = install::NewService()->Install(
      Context::Background(), *plan, run, [&](const install::FlowOutcome& flow) {
        line.Clear();
        fmt::print(inv.out, "{}", install::FormatFlow(flow));
        std::fflush(inv.out);
        for (const auto& w : flow.Warnings) fmt::print(inv.err, "{}\n", term::SanitizeLine(w));
        install::MergeReach(reach, flow.Reach);
      });
  line.Clear();
  // What each assistant now has, after the flows' own lines.
  fmt::print(inv.out, "{}", install::FormatReach(reach, opts.dryRun, opts.global, shown));
  return status;
}

// "Target platform, repeatable: cursor, claude, ...".
std::string platformHelp() {
  return fmt::format("Target platform, may be repeated ({})",
                     fmt::join(assistants::PlatformWords(), ", "));
}

}  // namespace

cli::Command& AddJobsFlag(cli::Command& cmd, std::int64_t* jobs) {
  return cmd.IntFlag(
      "jobs", "", jobs, install::kDefaultJobs,
      fmt::format("Number of files to download at once, 1 to {} (1: one after another)",
                  install::kMaxJobs));
}

Status CheckJobs(std::int64_t jobs) {
  if (jobs >= 1 && jobs <= install::kMaxJobs) return {};
  return Fail(fmt::format("--jobs must be between 1 and {}", install::kMaxJobs),
              ErrorKind::Usage);
}

void RegisterInstall(cli::Command& root) {
  auto opts = std::make_shared<InstallCmdOptions>();
  cli::Command& cmd = root.Add({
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
      .StringsFlag("platform", "", &opts->platforms, {"cursor"}, platformHelp())
      .Values("platform", assistants::Owned(assistants::PlatformWords()))
      .BoolFlag("global", "", &opts->global, false,
                "Install into the assistants' folders in the home directory (recorded in "
                "~/.orvo/orvo.lock)")
      .StringFlag("dir", "", &opts->dir, "",
                  "Installation directory (defaults to current directory)")
      .StringFlag("branch", "", &opts->branch, "",
                  "Git branch or tag to use (for GitHub repos, defaults to default branch)");
  AddJobsFlag(cmd, &opts->jobs);
}

}  // namespace orvo::commands
