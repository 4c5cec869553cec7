#include "install/service.hpp"

#include <fmt/format.h>

#include <optional>
#include <set>

#include "install/downloader.hpp"
#include "util/fs.hpp"
#include "util/term.hpp"

namespace orvo::install {

namespace {

// Every resource of a repository catalog but its projects, list by list.
std::vector<SelectedResource> gatherResources(const types::Catalog& catalog) {
  std::vector<SelectedResource> out;
  for (const auto& list : types::kCatalogLists) {
    if (list.type == types::kProject) continue;
    for (const auto& r : catalog.*list.list) out.push_back({r, std::string(list.type)});
  }
  return out;
}

// Each name's first exact match, looking through the lists in catalog order.
Result<std::vector<SelectedResource>> findResources(const types::Catalog& catalog,
                                                    const std::vector<std::string>& names) {
  std::vector<SelectedResource> out;
  for (const auto& name : names) {
    bool found = false;
    for (const auto& list : types::kCatalogLists) {
      for (const auto& r : catalog.*list.list) {
        if (r.Name != name) continue;
        out.push_back({r, std::string(list.type)});
        found = true;
        break;
      }
      if (found) break;
    }
    if (!found) return Fail(fmt::format("resource not found: {}", name), ErrorKind::NotFound);
  }
  return out;
}

std::vector<types::Resource> resourcesOf(const std::vector<SelectedResource>& selected) {
  std::vector<types::Resource> out;
  out.reserve(selected.size());
  for (const auto& s : selected) out.push_back(s.Resource);
  return out;
}

// The source a flow's resources are pinned with: "owner/repository".
std::string sourceOf(const FlowOutcome& flow) {
  if (flow.Kind == FlowKind::Catalog) return std::string(kCatalogSource);
  return fmt::format("{}/{}", flow.Owner, flow.Repo);
}

// The lockfile actions of a flow: every resource none of whose files failed.
void appendActions(const FlowOutcome& flow, std::vector<lockfile::InstallAction>& actions) {
  std::set<std::string, std::less<>> failed;
  for (const auto& f : flow.Result.Failed) failed.insert(f.Resource);
  const std::string source = sourceOf(flow);
  for (const SelectedResource& s : flow.Resources) {
    const std::string name = types::DisplayName(s.Resource);
    bool ok = true;
    for (const auto& entry : s.Resource.Files) {
      if (!entry.empty() && failed.contains(fmt::format("{}:{}", name, entry))) ok = false;
    }
    if (!ok) continue;
    actions.push_back({.Name = s.Resource.Name,
                       .Type = s.Type,
                       .Action = "installed",
                       .Resource = s.Resource,
                       .Source = source});
  }
}

class installService final : public InstallService {
 public:
  explicit installService(ServiceDeps deps) : deps_(std::move(deps)) {}

  Status Install(const Context& ctx, const InstallPlan& plan, const RunOptions& options,
                 const FlowObserver& onFlow) override {
    return runRecorded(ctx, options, [&](endedFlows& r) -> Status {
      for (const auto& p : plan.PlatformRepos) {
        auto flow = installFromPlatform(ctx, options, p);
        if (!flow) return Fail(Wrap(flow.error(), "failed to install from platform"));
        r.done(std::move(*flow), onFlow);
      }
      for (const auto& g : plan.GitHubRepos) {
        auto flow = installFromGitHub(ctx, options, g);
        if (!flow) return Fail(Wrap(flow.error(), "failed to install from GitHub"));
        r.done(std::move(*flow), onFlow);
      }
      if (!plan.Names.empty()) {
        // Resources are found by name: only those named are read.
        auto loaded = deps_.Loader->Load(ctx, {.Names = plan.Names});
        if (!loaded) return Fail(Wrap(loaded.error(), "failed to load catalog"));
        auto selected = findResources(*loaded, plan.Names);
        if (!selected) return Fail(selected.error());
        auto flow = installCatalogSelection(ctx, options, std::move(*selected));
        if (!flow) return Fail(flow.error());
        r.done(std::move(*flow), onFlow);
      }
      return {};
    });
  }

  Status InstallResources(const Context& ctx, const types::Catalog& catalog,
                          const std::vector<types::Resource>& resources, const RunOptions& options,
                          const FlowObserver& onFlow) override {
    return runRecorded(ctx, options, [&](endedFlows& r) -> Status {
      // Each resource's kind is the catalog list that holds it.
      std::vector<SelectedResource> selected;
      for (const auto& res : resources) selected.push_back({res, typeIn(catalog, res)});
      auto flow = installCatalogSelection(ctx, options, std::move(selected));
      if (!flow) return Fail(flow.error());
      r.done(std::move(*flow), onFlow);
      return {};
    });
  }

 private:
  // The flows of one run that have ended, for the lockfile.
  struct endedFlows {
    std::vector<lockfile::InstallAction> actions;
    bool anyFlow = false;

    void done(FlowOutcome flow, const FlowObserver& onFlow) {
      appendActions(flow, actions);
      anyFlow = true;
      if (onFlow) onFlow(flow);
    }
  };

  // Runs the flows of body with orvo.lock kept up to date: when the target
  // directory has one (and this is no dry run) it is read under its lock
  // before anything else, so one that cannot be read stops the run before
  // any request or write, and rewritten once at the end with what every
  // ended flow installed, also when a later flow failed.
  Status runRecorded(const Context& ctx, const RunOptions& options,
                     const std::function<Status(endedFlows&)>& body) {
    std::optional<lockfile::LockedLockfile> held;
    if (!options.Install.DryRun && fs::Exists(options.TargetDir / lockfile::kFileName)) {
      auto locked = deps_.Lockfiles->LoadLocked(ctx, options.TargetDir);
      if (!locked) return Fail(Wrap(locked.error(), "failed to update lockfile"));
      if (locked->Loaded) held.emplace(std::move(*locked));
    }
    endedFlows r;
    Status status = body(r);
    if (held && r.anyFlow) {
      auto saved = deps_.Lockfiles->UpdateLocked(ctx, *held, r.actions, types::Catalog{},
                                                 std::string(kCatalogSource));
      if (!saved && status) return Fail(Wrap(saved.error(), "failed to update lockfile"));
    }
    return status;
  }

  static std::string typeIn(const types::Catalog& catalog, const types::Resource& r) {
    for (const auto& list : types::kCatalogLists) {
      for (const auto& entry : catalog.*list.list) {
        if (entry.Name == r.Name && entry.Path == r.Path) return std::string(list.type);
      }
    }
    return {};
  }

  Result<types::InstallResult> runInstaller(const Context& ctx, const RunOptions& options,
                                            std::unique_ptr<Downloader> downloader,
                                            const std::vector<SelectedResource>& selected) {
    auto installer = NewInstaller(std::move(downloader), options.TargetDir, options.Platform);
    auto result = installer->Install(ctx, resourcesOf(selected), options.Install);
    if (!result) return Fail(Wrap(result.error(), "installation failed"));
    return result;
  }

  // The rest of a repository flow once its catalog text is fetched: every
  // resource of the catalog, installed through the repository's downloader.
  Result<FlowOutcome> repositoryFlow(const Context& ctx, const RunOptions& options,
                                     FlowOutcome flow, std::string_view catalogText,
                                     std::unique_ptr<Downloader> downloader) {
    auto catalog = types::ParseCatalog(catalogText);
    if (!catalog) return Fail(Wrap(catalog.error(), "failed to parse catalog.json"));
    flow.Resources = gatherResources(*catalog);
    if (flow.Resources.empty()) {
      return Fail(fmt::format("no resources found in catalog.json for {}/{}", flow.Owner,
                              flow.Repo),
                  ErrorKind::NotFound);
    }
    auto result = runInstaller(ctx, options, std::move(downloader), flow.Resources);
    if (!result) return Fail(result.error());
    flow.Result = std::move(*result);
    return flow;
  }

  Result<FlowOutcome> installFromPlatform(const Context& ctx, const RunOptions& options,
                                          const PlatformRepo& p) {
    std::shared_ptr<platform::PlatformClient> client = deps_.NewPlatformClient();
    const std::string repoId = fmt::format("{}/{}", p.Org, p.Repo);
    auto data = client->FetchCatalog(ctx, repoId, p.Version);
    if (!data) return Fail(Wrap(data.error(), "failed to fetch catalog from platform"));
    return repositoryFlow(ctx, options, {.Kind = FlowKind::Platform, .Owner = p.Org, .Repo = p.Repo,
                                         .Ref = p.Version, .Resources = {}, .Result = {}},
                          *data, NewPlatformDownloader(client, repoId, p.Version));
  }

  Result<FlowOutcome> installFromGitHub(const Context& ctx, const RunOptions& options,
                                        const GitHubRepo& g) {
    std::shared_ptr<github::GitHubClient> client = deps_.NewGitHubClient();
    auto reachable = client->CheckAccess(ctx, g.Owner, g.Repo);
    if (!reachable) return Fail(Wrap(reachable.error(), "failed to check repository access"));
    if (!*reachable) {
      return Fail(fmt::format("repository {}/{} not found or access denied", g.Owner, g.Repo),
                  ErrorKind::NotFound);
    }
    auto data = client->FetchFile(ctx, g.Owner, g.Repo, g.Branch, "catalog.json");
    if (!data) return Fail(Wrap(data.error(), "failed to fetch catalog from GitHub"));
    return repositoryFlow(ctx, options, {.Kind = FlowKind::GitHub, .Owner = g.Owner, .Repo = g.Repo,
                                         .Ref = g.Branch, .Resources = {}, .Result = {}},
                          *data, NewDownloader(client, g.Owner, g.Repo, g.Branch));
  }

  // Installs resources of the cached catalog from the catalog's GitHub
  // repository (whatever branch the run names).
  Result<FlowOutcome> installCatalogSelection(const Context& ctx, const RunOptions& options,
                                              std::vector<SelectedResource> selected) {
    std::shared_ptr<github::GitHubClient> client = deps_.NewGitHubClient();
    auto result = runInstaller(ctx, options,
                               NewDownloader(client, std::string(kCatalogOwner),
                                             std::string(kCatalogRepo),
                                             std::string(kCatalogBranch)),
                               selected);
    if (!result) return Fail(result.error());
    return FlowOutcome{.Kind = FlowKind::Catalog,
                       .Owner = {},
                       .Repo = {},
                       .Ref = {},
                       .Resources = std::move(selected),
                       .Result = std::move(*result)};
  }

  ServiceDeps deps_;
};

}  // namespace

std::string FormatFlow(const FlowOutcome& flow) {
  std::string out;
  if (flow.Kind == FlowKind::Platform) {
    out = fmt::format("\u2713 Installed resources from platform:{}/{}",
                      term::SanitizeLine(flow.Owner), term::SanitizeLine(flow.Repo));
    if (!flow.Ref.empty()) out += "@" + term::SanitizeLine(flow.Ref);
    out += '\n';
  } else if (flow.Kind == FlowKind::GitHub) {
    out = fmt::format("\u2713 Installed resources from github:{}/{}@{}\n",
                      term::SanitizeLine(flow.Owner), term::SanitizeLine(flow.Repo),
                      term::SanitizeLine(flow.Ref));
  }
  return out + displayInstallResults(flow.Result);
}

std::string displayInstallResults(const types::InstallResult& result) {
  std::string out;
  if (!result.Installed.empty()) {
    out += fmt::format("\u2713 Installed {} file(s)\n", result.Installed.size());
    for (const auto& entry : result.Installed) {
      out += fmt::format("  - {}\n", term::SanitizeLine(entry));
    }
  }
  if (!result.Skipped.empty()) {
    out += fmt::format("\u2298 Skipped {} file(s)\n", result.Skipped.size());
  }
  if (!result.Failed.empty()) {
    out += fmt::format("\u2717 Failed {} file(s)\n", result.Failed.size());
    for (const auto& f : result.Failed) {
      out += fmt::format("  - {}: {}\n", term::SanitizeLine(f.Resource),
                         term::SanitizeLine(f.Error));
    }
  }
  return out;
}

std::unique_ptr<InstallService> NewServiceWith(ServiceDeps deps) {
  return std::make_unique<installService>(std::move(deps));
}

std::unique_ptr<InstallService> NewService() {
  return NewServiceWith({.NewPlatformClient = [] { return platform::NewClient(); },
                         .NewGitHubClient = [] { return github::NewClient(); },
                         .Loader = catalog::NewLoader(),
                         .Lockfiles = lockfile::NewManager()});
}

}  // namespace orvo::install
