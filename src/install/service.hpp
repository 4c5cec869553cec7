#pragma once
// The install service, what `orvo install` and the browser's confirmation
// run: the platform-repository flows, then the GitHub-repository flows, then
// the catalog-name flow, each through one installer whose downloader holds
// one client (one connection per flow; with InstallOptions::Jobs above 1, as
// many as that to fetch its files). An existing orvo.lock in the target
// directory is kept up to date: read once under its lock before anything is
// fetched, and written once when the run ends.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/loader.hpp"
#include "errors/errors.hpp"
#include "github/client.hpp"
#include "install/downloader.hpp"
#include "install/installer.hpp"
#include "install/plan.hpp"
#include "lockfile/lockfile.hpp"
#include "platform/client.hpp"
#include "types/catalog.hpp"
#include "util/context.hpp"

namespace orvo::install {

// Where installs by catalog name take their files from; also the source they
// are pinned with.
inline constexpr std::string_view kCatalogOwner = "selvane-platform";
inline constexpr std::string_view kCatalogRepo = "platform";
inline constexpr std::string_view kCatalogBranch = "main";
inline constexpr std::string_view kCatalogSource = "selvane-platform/platform";

// Where and how one run installs.
struct RunOptions {
  // The project directory; with Global the home directory.
  std::filesystem::path TargetDir;
  // The --platform words, each installed for (duplicates count once).
  std::vector<std::string> Platforms;
  InstallOptions Install;  // verify, force, dry run
  // Install into the assistants' user directories below TargetDir and record
  // the run in TargetDir/.orvo/orvo.lock (created when missing).
  bool Global = false;
  // How messages show TargetDir: "" (working directory), "sub/", "~/".
  std::string Shown;
};

// The directory of a global install's lockfile, below the home directory.
inline constexpr std::string_view kGlobalLockDir = ".orvo";

enum class FlowKind { Platform, GitHub, Catalog };

// What one flow installed.
struct FlowOutcome {
  FlowKind Kind = FlowKind::Catalog;
  // The repository of a platform or GitHub flow (empty for the catalog flow)
  // and its version ("" for the latest) or branch.
  std::string Owner;
  std::string Repo;
  std::string Ref;
  // The resources that went to at least one assistant, and per resource the
  // files it has in place and the assistants that took it (for orvo.lock).
  std::vector<SelectedResource> Resources;
  std::vector<std::vector<lockfile::PinnedFile>> Files;
  std::vector<std::vector<std::string>> Platforms;
  types::InstallResult Result;
  // What each assistant got, in the run's order.
  std::vector<TargetReach> Reach;
  // Skills left hidden because something else holds their name.
  std::vector<std::string> Warnings;
};

// Called with each flow's outcome as soon as that flow ends.
using FlowObserver = std::function<void(const FlowOutcome&)>;

class InstallService {
 public:
  virtual ~InstallService() = default;
  // Runs a plan: every platform repository, then every GitHub repository,
  // in plan order, then the catalog names. The first failing flow ends the
  // run; the flows before it stay installed and pinned.
  virtual Status Install(const Context& ctx, const InstallPlan& plan, const RunOptions& options,
                         const FlowObserver& onFlow) = 0;
  // Installs resources of a catalog as the catalog-name flow does (the
  // browser's confirmed selection).
  virtual Status InstallResources(const Context& ctx, const types::Catalog& catalog,
                                  const std::vector<types::Resource>& resources,
                                  const RunOptions& options, const FlowObserver& onFlow) = 0;
};

// What the service is built with.
struct ServiceDeps {
  // A new client per flow.
  std::function<std::unique_ptr<platform::PlatformClient>()> NewPlatformClient;
  std::function<std::unique_ptr<github::GitHubClient>()> NewGitHubClient;
  // The cached catalog, for the catalog-name flow.
  std::unique_ptr<catalog::CatalogLoader> Loader;
  std::unique_ptr<lockfile::Manager> Lockfiles;
};

// The downloader of installs by catalog name: the catalog's repository
// through a GitHub client configured from the environment.
std::unique_ptr<Downloader> NewCatalogDownloader();

// A service with clients configured from the environment, the catalog cache
// and a lockfile manager.
std::unique_ptr<InstallService> NewService();
std::unique_ptr<InstallService> NewServiceWith(ServiceDeps deps);

// The text that reports a flow: a repository flow's heading line, then the
// result display.
std::string FormatFlow(const FlowOutcome& flow);

// Adds a flow's reach to what the run's earlier flows placed.
void MergeReach(std::vector<TargetReach>& into, const std::vector<TargetReach>& flow);

// The lines after the flows, per assistant: where its resources are and
// whether it sees them. shown prefixes the directories ("", "sub/", "~/").
std::string FormatReach(const std::vector<TargetReach>& reach, bool dryRun, bool global,
                        std::string_view shown);

// The result display: installed files listed, skipped files counted, failed
// files listed with their errors; empty lists give nothing.
std::string displayInstallResults(const types::InstallResult& result);

}  // namespace orvo::install
