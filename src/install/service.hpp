#pragma once
// The install service, what `orvo install` and the browser's confirmation
// run: the platform-repository flows, then the GitHub-repository flows, then
// the catalog-name flow, each through one installer whose downloader holds
// one client (one connection per flow). An existing orvo.lock in the target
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
  std::filesystem::path TargetDir;  // the project directory
  std::string Platform;             // "cursor" or "claude"
  InstallOptions Install;           // verify, force, dry run
};

// A resource handed to the installer, with the type word of the catalog list
// that holds it ("skill", "command", ...).
struct SelectedResource {
  types::Resource Resource;
  std::string Type;
};

enum class FlowKind { Platform, GitHub, Catalog };

// What one flow installed.
struct FlowOutcome {
  FlowKind Kind = FlowKind::Catalog;
  // The repository of a platform or GitHub flow (empty for the catalog flow)
  // and its version ("" for the latest) or branch.
  std::string Owner;
  std::string Repo;
  std::string Ref;
  std::vector<SelectedResource> Resources;
  types::InstallResult Result;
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

// A service with clients configured from the environment, the catalog cache
// and a lockfile manager.
std::unique_ptr<InstallService> NewService();
std::unique_ptr<InstallService> NewServiceWith(ServiceDeps deps);

// The text that reports a flow: a repository flow's heading line, then the
// result display.
std::string FormatFlow(const FlowOutcome& flow);

// The result display: installed files listed, skipped files counted, failed
// files listed with their errors; empty lists give nothing.
std::string displayInstallResults(const types::InstallResult& result);

}  // namespace orvo::install
