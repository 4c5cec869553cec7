// The "install" command: catalog names, platform repositories and GitHub
// repositories, all through the installer and one result display.
#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/loader.hpp"
#include "commands/families.hpp"
#include "github/client.hpp"
#include "install/downloader.hpp"
#include "install/installer.hpp"
#include "lockfile/lockfile.hpp"
#include "platform/client.hpp"
#include "types/catalog.hpp"
#include "util/term.hpp"

namespace orvo::commands {

namespace {

namespace stdfs = std::filesystem;

// Where installs by catalog name take their files from.
constexpr std::string_view kCatalogOwner = "selvane-platform";
constexpr std::string_view kCatalogRepo = "platform";
constexpr std::string_view kCatalogBranch = "main";
constexpr std::string_view kCatalogSource = "selvane-platform/platform";

struct InstallCmdOptions {
  bool force = false;
  bool dryRun = false;
  bool verify = true;
  std::string platform;
  std::string dir;
  std::string branch;
};

struct PlatformRepo {
  std::string org;
  std::string repo;
  std::string version;
};

struct GitHubRepo {
  std::string owner;
  std::string repo;
  std::string branch;
};

// Resources chosen for one installer run, each with the type word of the
// catalog list that holds it.
struct Selection {
  std::vector<types::Resource> resources;
  std::vector<std::string_view> types;
};

// What one flow installed, for the lockfile.
struct FlowOutcome {
  std::shared_ptr<const types::Catalog> catalog;
  Selection selection;
  types::InstallResult result;
  std::string source;
};

// What every flow of one run shares.
struct InstallRun {
  const InstallCmdOptions& opts;
  stdfs::path targetDir;
  std::FILE* out;
  Context ctx;

  install::InstallOptions installOptions() const {
    return {.Verify = opts.verify, .Force = opts.force, .DryRun = opts.dryRun};
  }
};

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto pos = s.find(sep);
    parts.push_back(s.substr(0, pos));
    if (pos == std::string_view::npos) return parts;
    s.remove_prefix(pos + 1);
  }
}

Result<PlatformRepo> parsePlatformRepo(std::string_view arg, const std::string& branch) {
  if (arg.starts_with("platform:")) arg.remove_prefix(9);
  auto pieces = split(arg, '@');
  auto path = split(pieces[0], '/');
  if (path.size() != 2) {
    return Fail(
        "invalid format: expected 'platform:org/repo' or 'org/repo' or 'platform:org/repo@version'",
        ErrorKind::Usage);
  }
  PlatformRepo p{std::string(path[0]), std::string(path[1]), {}};
  if (!branch.empty()) {
    p.version = branch;
  } else if (pieces.size() > 1) {
    p.version = pieces[1];
  }
  return p;
}

Result<GitHubRepo> parseGitHubRepo(std::string_view arg, const std::string& branch) {
  if (!arg.starts_with("github:")) return Fail("must start with 'github:'", ErrorKind::Usage);
  arg.remove_prefix(7);
  auto pieces = split(arg, '@');
  auto path = split(pieces[0], '/');
  if (path.size() != 2) {
    return Fail("invalid format: expected 'github:owner/repo' or 'github:owner/repo@version'",
                ErrorKind::Usage);
  }
  GitHubRepo g{std::string(path[0]), std::string(path[1]), "main"};
  if (!branch.empty()) {
    g.branch = branch;
  } else if (pieces.size() > 1) {
    g.branch = pieces[1];
  }
  return g;
}

// Every resource of a repository catalog but its projects, list by list.
Selection gatherResources(const types::Catalog& catalog) {
  Selection s;
  for (const auto& list : types::kCatalogLists) {
    if (list.type == types::kProject) continue;
    for (const auto& r : catalog.*list.list) {
      s.resources.push_back(r);
      s.types.push_back(list.type);
    }
  }
  return s;
}

// Each name's first exact match, looking through the lists in catalog order.
Result<Selection> findResources(const types::Catalog& catalog,
                                const std::vector<std::string>& names) {
  Selection s;
  for (const auto& name : names) {
    bool found = false;
    for (const auto& list : types::kCatalogLists) {
      for (const auto& r : catalog.*list.list) {
        if (r.Name != name) continue;
        s.resources.push_back(r);
        s.types.push_back(list.type);
        found = true;
        break;
      }
      if (found) break;
    }
    if (!found) return Fail(fmt::format("resource not found: {}", name), ErrorKind::NotFound);
  }
  return s;
}


Result<types::InstallResult> runInstaller(const InstallRun& run,
                                          std::unique_ptr<install::Downloader> downloader,
                                          const std::vector<types::Resource>& resources) {
  auto installer =
      install::NewInstaller(std::move(downloader), run.targetDir, run.opts.platform);
  auto result = installer->Install(run.ctx, resources, run.installOptions());
  if (!result) return Fail(Wrap(result.error(), "installation failed"));
  return result;
}

Result<FlowOutcome> installFromPlatform(const InstallRun& run, const PlatformRepo& p) {
  std::shared_ptr<platform::PlatformClient> client = platform::NewClient();
  const std::string repoId = fmt::format("{}/{}", p.org, p.repo);
  auto data = client->FetchCatalog(run.ctx, repoId, p.version);
  if (!data) return Fail(Wrap(data.error(), "failed to fetch catalog from platform"));
  auto catalog = types::ParseCatalog(*data);
  if (!catalog) return Fail(Wrap(catalog.error(), "failed to parse catalog.json"));
  Selection selection = gatherResources(*catalog);
  if (selection.resources.empty()) {
    return Fail(fmt::format("no resources found in catalog.json for {}/{}", p.org, p.repo),
                ErrorKind::NotFound);
  }
  auto result = runInstaller(run, install::NewPlatformDownloader(client, repoId, p.version),
                             selection.resources);
  if (!result) return Fail(result.error());
  fmt::print(run.out, "\u2713 Installed resources from platform:{}/{}",
             term::SanitizeLine(p.org), term::SanitizeLine(p.repo));
  if (!p.version.empty()) fmt::print(run.out, "@{}", term::SanitizeLine(p.version));
  fmt::print(run.out, "\n");
  displayInstallResults(run.out, *result);
  return FlowOutcome{std::make_shared<const types::Catalog>(std::move(*catalog)),
                     std::move(selection), std::move(*result), repoId};
}

Result<FlowOutcome> installFromGitHub(const InstallRun& run, const GitHubRepo& g) {
  std::shared_ptr<github::GitHubClient> client = github::NewClient();
  auto reachable = client->CheckAccess(run.ctx, g.owner, g.repo);
  if (!reachable) return Fail(Wrap(reachable.error(), "failed to check repository access"));
  if (!*reachable) {
    return Fail(fmt::format("repository {}/{} not found or access denied", g.owner, g.repo),
                ErrorKind::NotFound);
  }
  auto data = client->FetchFile(run.ctx, g.owner, g.repo, g.branch, "catalog.json");
  if (!data) return Fail(Wrap(data.error(), "failed to fetch catalog from GitHub"));
  auto catalog = types::ParseCatalog(*data);
  if (!catalog) return Fail(Wrap(catalog.error(), "failed to parse catalog.json"));
  Selection selection = gatherResources(*catalog);
  if (selection.resources.empty()) {
    return Fail(fmt::format("no resources found in catalog.json for {}/{}", g.owner, g.repo),
                ErrorKind::NotFound);
  }
  auto result = runInstaller(run, install::NewDownloader(client, g.owner, g.repo, g.branch),
                             selection.resources);
  if (!result) return Fail(result.error());
  fmt::print(run.out, "\u2713 Installed resources from github:{}/{}@{}\n",
             term::SanitizeLine(g.owner), term::SanitizeLine(g.repo),
             term::SanitizeLine(g.branch));
  displayInstallResults(run.out, *result);
  return FlowOutcome{std::make_shared<const types::Catalog>(std::move(*catalog)),
                     std::move(selection), std::move(*result),
                     fmt::format("{}/{}", g.owner, g.repo)};
}

// Installs resources of the catalog from the catalog's GitHub repository.
Result<FlowOutcome> installCatalogSelection(const InstallRun& run,
                                            std::shared_ptr<const types::Catalog> catalog,
                                            Selection selection) {
  std::shared_ptr<github::GitHubClient> client = github::NewClient();
  auto result = runInstaller(
      run,
      install::NewDownloader(client, std::string(kCatalogOwner), std::string(kCatalogRepo),
                             std::string(kCatalogBranch)),
      selection.resources);
  if (!result) return Fail(result.error());
  displayInstallResults(run.out, *result);
  return FlowOutcome{std::move(catalog), std::move(selection), std::move(*result),
                     std::string(kCatalogSource)};
}

Result<FlowOutcome> installFromCatalog(const InstallRun& run,
                                       const std::vector<std::string>& names) {
  auto catalog = catalog::NewLoader()->Load(run.ctx, {});
  if (!catalog) return Fail(Wrap(catalog.error(), "failed to load catalog"));
  auto selection = findResources(*catalog, names);
  if (!selection) return Fail(selection.error());
  return installCatalogSelection(run, std::make_shared<const types::Catalog>(std::move(*catalog)),
                                 std::move(*selection));
}

// Pins every resource of a flow none of whose files failed.
Status recordInstalls(const InstallRun& run, const FlowOutcome& flow) {
  std::set<std::string, std::less<>> failed;
  for (const auto& f : flow.result.Failed) failed.insert(f.Resource);
  std::vector<lockfile::InstallAction> actions;
  const auto& resources = flow.selection.resources;
  for (std::size_t i = 0; i < resources.size(); ++i) {
    const types::Resource& r = resources[i];
    const std::string name = types::DisplayName(r);
    bool ok = true;
    for (const auto& entry : r.Files) {
      if (!entry.empty() && failed.contains(fmt::format("{}:{}", name, entry))) ok = false;
    }
    if (ok) actions.push_back({r.Name, std::string(flow.selection.types[i]), "installed"});
  }
  auto updated = lockfile::NewManager()->UpdateLockfile(run.ctx, run.targetDir, actions,
                                                        *flow.catalog, flow.source);
  if (!updated) return Fail(Wrap(updated.error(), "failed to update lockfile"));
  return {};
}

// An existing lockfile is kept up to date (not in a dry run); one that cannot
// be read stops the run before anything is written.
Result<bool> lockfileKept(const InstallRun& run) {
  if (run.opts.dryRun) return false;
  auto existing = lockfile::NewManager()->LoadLockfile(run.ctx, run.targetDir);
  if (!existing) return Fail(Wrap(existing.error(), "failed to update lockfile"));
  return existing->has_value();
}

Status runInstall(const InstallCmdOptions& opts, cli::Invocation& inv) {
  if (inv.args.empty()) return Fail("at least one resource name is required", ErrorKind::Usage);

  stdfs::path targetDir = opts.dir;
  if (targetDir.empty()) {
    std::error_code ec;
    targetDir = stdfs::current_path(ec);
    if (ec) {
      return Fail(Wrap(Error(ec.message(), ErrorKind::Io), "failed to get current directory"));
    }
  }
  if (opts.platform != "cursor" && opts.platform != "claude") {
    return Fail(fmt::format("platform must be 'cursor' or 'claude', got: {}", opts.platform),
                ErrorKind::Usage);
  }

  std::vector<PlatformRepo> platformRepos;
  std::vector<GitHubRepo> githubRepos;
  std::vector<std::string> names;
  for (const std::string& arg : inv.args) {
    if (arg.starts_with("platform:")) {
      auto p = parsePlatformRepo(arg, opts.branch);
      if (!p) return Fail(Wrap(p.error(), "invalid platform repository format"));
      platformRepos.push_back(std::move(*p));
    } else if (arg.starts_with("github:")) {
      auto g = parseGitHubRepo(arg, opts.branch);
      if (!g) return Fail(Wrap(g.error(), "invalid GitHub repository format"));
      githubRepos.push_back(std::move(*g));
    } else if (arg.find('/') != std::string::npos && arg.find(':') == std::string::npos) {
      if (auto p = parsePlatformRepo("platform:" + arg, opts.branch)) {
        platformRepos.push_back(std::move(*p));
      } else {
        names.push_back(arg);
      }
    } else {
      names.push_back(arg);
    }
  }

  InstallRun run{opts, targetDir, inv.out, Context::Background()};
  auto keepLockfile = lockfileKept(run);
  if (!keepLockfile) return Fail(keepLockfile.error());
  auto finish = [&](const FlowOutcome& flow) -> Status {
    std::fflush(run.out);
    if (!*keepLockfile) return {};
    return recordInstalls(run, flow);
  };

  for (const auto& p : platformRepos) {
    auto flow = installFromPlatform(run, p);
    if (!flow) return Fail(Wrap(flow.error(), "failed to install from platform"));
    if (auto s = finish(*flow); !s) return s;
  }
  for (const auto& g : githubRepos) {
    auto flow = installFromGitHub(run, g);
    if (!flow) return Fail(Wrap(flow.error(), "failed to install from GitHub"));
    if (auto s = finish(*flow); !s) return s;
  }
  if (!names.empty()) {
    auto flow = installFromCatalog(run, names);
    if (!flow) return Fail(flow.error());
    if (auto s = finish(*flow); !s) return s;
  }
  return {};
}

}  // namespace

void displayInstallResults(std::FILE* out, const types::InstallResult& result) {
  if (!result.Installed.empty()) {
    fmt::print(out, "\u2713 Installed {} file(s)\n", result.Installed.size());
    for (const auto& entry : result.Installed) fmt::print(out, "  - {}\n", term::SanitizeLine(entry));
  }
  if (!result.Skipped.empty()) {
    fmt::print(out, "\u2298 Skipped {} file(s)\n", result.Skipped.size());
  }
  if (!result.Failed.empty()) {
    fmt::print(out, "\u2717 Failed {} file(s)\n", result.Failed.size());
    for (const auto& f : result.Failed) {
      fmt::print(out, "  - {}: {}\n", term::SanitizeLine(f.Resource), term::SanitizeLine(f.Error));
    }
  }
}

Status InstallCatalogResources(std::shared_ptr<const types::Catalog> catalog,
                               const std::vector<types::Resource>& resources,
                               const std::string& platform, const std::filesystem::path& dir,
                               bool force, std::FILE* out) {
  InstallCmdOptions opts{.force = force, .platform = platform, .dir = dir.string()};
  InstallRun run{opts, dir, out, Context::Background()};
  auto keepLockfile = lockfileKept(run);
  if (!keepLockfile) return Fail(keepLockfile.error());

  // Each resource's kind is the catalog list that holds it.
  Selection selection;
  for (const auto& r : resources) {
    std::string_view type;
    for (const auto& list : types::kCatalogLists) {
      for (const auto& entry : (*catalog).*list.list) {
        if (entry.Name == r.Name && entry.Path == r.Path) type = list.type;
      }
      if (!type.empty()) break;
    }
    selection.resources.push_back(r);
    selection.types.push_back(type);
  }
  auto flow = installCatalogSelection(run, std::move(catalog), std::move(selection));
  if (!flow) return Fail(flow.error());
  std::fflush(out);
  if (!*keepLockfile) return {};
  return recordInstalls(run, *flow);
}

void RegisterInstall(cli::Command& root) {
  auto opts = std::make_shared<InstallCmdOptions>();
  root.Add({
               .use = "install [resource...]",
               .short_help = "Install resources from the catalog or GitHub",
               .long_help =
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
