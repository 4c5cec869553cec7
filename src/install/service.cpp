/*
 * Runs an install as a series of flows, one per repository and one for the catalog names, and
 * turns their results into a lockfile update and display text. A flow picks its resources from a
 * catalog and passes them through runInstaller, which trims the FlowOutcome to what was placed.
 * runRecorded wraps the series: it takes the lockfile first, lets ended flows add their actions to
 * a shared record, and writes once at the end. The formatting functions further down work on
 * finished outcomes, so a caller can print a flow from the observer and merge the reaches for the
 * closing lines.
 */
#include "install/service.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>

#include "install/downloader.hpp"
#include "install/layout.hpp"
#include "util/fs.hpp"
#include "util/term.hpp"

namespace orvo::install {

namespace {

// Every resource of a repository catalog but its projects, list by list.
std::vector<SelectedResource> gatherResources(const types::Catalog& catalog) {
  std::vector<SelectedResource> out;
  for (const auto& list : types::kCatalogLists) {
    // A catalog that holds nothing but projects therefore gives an empty list, which
    // repositoryFlow turns into a NotFound error.
    if (list.type == types::kProject) continue;
    for (const auto& r : catalog.*list.list) out.push_back({r, std::string(list.type)});
  }
  return out;
}

// Each name's first exact match, looking through the lists in catalog order.
Result<std::vector<SelectedResource>> findResources(const types::Catalog& catalog,
                                                    const std::vector<std::string>& names) {
  // The result follows the order of names, not of the catalog, and a name given twice yields two
  // entries, as nothing is deduplicated here.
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
      // The break above leaves one list; this one keeps the later lists from adding a second
      // resource of the same name.
      if (found) break;
    }
    // One unknown name fails the whole selection, before the catalog flow has created a client or
    // written a file.
    if (!found) return Fail(fmt::format("resource not found: {}", name), ErrorKind::NotFound);
  }
  return out;
}

// The assistants of the --platform words, each once, in order.
Result<std::vector<const assistants::Assistant*>> targetsOf(const RunOptions& options) {
  std::vector<const assistants::Assistant*> out;
  for (const std::string& word : options.Platforms) {
    auto a = assistants::ForPlatform(word);
    if (!a) return Fail(a.error());
    // Assistants are compared by pointer, so two different words that lead to the same assistant
    // still add it once.
    if (std::ranges::find(out, *a) == out.end()) out.push_back(*a);
  }
  // Reached with an empty list only when no word was given, since an unknown word has already
  // returned its error.
  if (out.empty()) out.push_back(assistants::Find("cursor"));
  return out;
}

// A resource named on the command line that an assistant of the run does
// not take stops the run before anything is written.
Status checkTaken(const std::vector<SelectedResource>& selected,
                  const std::vector<const assistants::Assistant*>& targets) {
  // installCatalogSelection calls this for resources that were asked for one by one. Repository
  // flows go without it, and what an assistant did not take there is left for the "not installed"
  // line of FormatReach.
  for (const SelectedResource& s : selected) {
    const bool hasSkills = !layout::SkillDirs(s.Resource.Files).empty();
    for (const auto* a : targets) {
      if (layout::Takes(*a, s.Type, hasSkills)) continue;
      // The type is empty when typeIn found no list for the resource; the message then calls it a
      // skill, while Takes was given the empty type.
      return Fail(fmt::format("cannot install {} {} for {}: {} takes only skills (folders with a "
                              "SKILL.md) and the skills of a set",
                              s.Type.empty() ? std::string(types::kSkill) : s.Type,
                              types::DisplayName(s.Resource), a->word, a->display),
                  ErrorKind::Usage);
    }
  }
  return {};
}

// The source a flow's resources are pinned with: "owner/repository".
std::string sourceOf(const FlowOutcome& flow) {
  // The catalog flow leaves Owner and Repo empty, so formatting them would pin its resources to
  // "/".
  if (flow.Kind == FlowKind::Catalog) return std::string(kCatalogSource);
  return fmt::format("{}/{}", flow.Owner, flow.Repo);
}

// The lockfile actions of a flow: every resource none of whose files failed.
void appendActions(const FlowOutcome& flow, std::vector<lockfile::InstallAction>& actions) {
  std::set<std::string, std::less<>> failed;
  // Failures are matched by the text "name:file", which the loop below builds again from the
  // display name and the file entry. If the two spellings drift apart, a failed resource is
  // recorded as installed. Example: "lint" has a.md and b.md, and "lint:b.md" failed; the lookup
  // of b.md hits and the whole of "lint" is left out.
  for (const auto& f : flow.Result.Failed) failed.insert(f.Resource);
  const std::string source = sourceOf(flow);
  for (std::size_t i = 0; i < flow.Resources.size(); ++i) {
    const SelectedResource& s = flow.Resources[i];
    const std::string name = types::DisplayName(s.Resource);
    bool ok = true;
    for (const auto& entry : s.Resource.Files) {
      if (!entry.empty() && failed.contains(fmt::format("{}:{}", name, entry))) ok = false;
    }
    if (!ok) continue;
    // Files and Platforms run parallel to Resources by index, as runInstaller fills them; an
    // outcome without them still gives an action, with empty lists.
    actions.push_back({.Name = s.Resource.Name,
                       .Type = s.Type,
                       .Action = "installed",
                       .Resource = s.Resource,
                       .Source = source,
                       .Platforms = i < flow.Platforms.size() ? flow.Platforms[i]
                                                              : std::vector<std::string>{},
                       .Files = i < flow.Files.size() ? flow.Files[i]
                                                      : std::vector<lockfile::PinnedFile>{}});
  }
}

// The service keeps no state of a run in its own fields: that lives in the endedFlows record and
// in the lockfile held by runRecorded.
class installService final : public InstallService {
 public:
  explicit installService(ServiceDeps deps) : deps_(std::move(deps)) {}

  Status Install(const Context& ctx, const InstallPlan& plan, const RunOptions& options,
                 const FlowObserver& onFlow) override {
    // Checked here for its error alone, so a wrong platform word ends the run before the lockfile
    // is locked or a client is made. The flows resolve the words again for their own use.
    if (auto t = targetsOf(options); !t) return Fail(t.error());
    return runRecorded(ctx, options, [&](endedFlows& r) -> Status {
      for (const auto& p : plan.PlatformRepos) {
        auto flow = installFromPlatform(ctx, options, p);
        // Returning before done keeps the failing flow out of the record, while the actions of the
        // flows before it stay in r and are still written by runRecorded.
        if (!flow) return Fail(Wrap(flow.error(), "failed to install from platform"));
        r.done(std::move(*flow), onFlow);
      }
      for (const auto& g : plan.GitHubRepos) {
        auto flow = installFromGitHub(ctx, options, g);
        if (!flow) return Fail(Wrap(flow.error(), "failed to install from GitHub"));
        r.done(std::move(*flow), onFlow);
      }
      // A plan without names never touches the catalog loader, so repository installs do not
      // depend on the cached catalog.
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

  // Joins the catalog-name flow after its lookup: the resources arrive already chosen, so the
  // catalog is used only to find their types.
  Status InstallResources(const Context& ctx, const types::Catalog& catalog,
                          const std::vector<types::Resource>& resources, const RunOptions& options,
                          const FlowObserver& onFlow) override {
    if (auto t = targetsOf(options); !t) return Fail(t.error());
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
    // Kept apart from actions because a flow can end without adding one, for instance when each of
    // its resources had a failed file; the lockfile update still runs then.
    bool anyFlow = false;

    void done(FlowOutcome flow, const FlowObserver& onFlow) {
      // Must come before the flow goes out of scope; the record keeps copies of the resources,
      // files and platforms, not references into the outcome.
      appendActions(flow, actions);
      anyFlow = true;
      // Calling an empty std::function throws, so a caller may pass no observer at all.
      if (onFlow) onFlow(flow);
    }
  };

  // Runs the flows of body with orvo.lock kept up to date: when the target
  // directory has one, or for a global install the one in ~/.orvo (created
  // when missing), and this is no dry run, it is read under its lock
  // before anything else, so one that cannot be read stops the run before
  // any request or write, and rewritten once at the end with what every
  // ended flow installed, also when a later flow failed.
  Status runRecorded(const Context& ctx, const RunOptions& options,
                     const std::function<Status(endedFlows&)>& body) {
    // Declared outside the block below so that it lives until the return and spans both the flows
    // and the final update. It stays empty when nothing is to be recorded.
    std::optional<lockfile::LockedLockfile> held;
    const std::filesystem::path lockDir =
        options.Global ? options.TargetDir / kGlobalLockDir : options.TargetDir;
    // A project without a lockfile does not get one from an install; a global run goes on to
    // LoadLocked whether or not the file exists.
    if (!options.Install.DryRun &&
        (options.Global || fs::Exists(lockDir / lockfile::kFileName))) {
      auto locked = deps_.Lockfiles->LoadLocked(ctx, lockDir);
      if (!locked) return Fail(Wrap(locked.error(), "failed to update lockfile"));
      // The existence check ran before the lock was taken, so the loaded result decides again: a
      // project run keeps it only with Loaded set, a global run in either case.
      if (locked->Loaded || options.Global) held.emplace(std::move(*locked));
    }
    endedFlows r;
    // The status is kept rather than returned at once, because the flows that ended before a
    // failure still have to be written.
    Status status = body(r);
    if (held && r.anyFlow) {
      auto saved = deps_.Lockfiles->UpdateLocked(ctx, *held, r.actions, types::Catalog{},
                                                 std::string(kCatalogSource));
      // An error of the flows takes precedence: if both the body and the update fail, the caller
      // sees the body's error.
      if (!saved && status) return Fail(Wrap(saved.error(), "failed to update lockfile"));
    }
    return status;
  }

  // Name and path must both match, so resources that share a name but differ in path are told
  // apart. The first hit in catalog order wins, and a resource found in no list gets an empty
  // type.
  static std::string typeIn(const types::Catalog& catalog, const types::Resource& r) {
    for (const auto& list : types::kCatalogLists) {
      for (const auto& entry : catalog.*list.list) {
        if (entry.Name == r.Name && entry.Path == r.Path) return std::string(list.type);
      }
    }
    return {};
  }

  // Installs the flow's resources for every assistant of the run; keeps in
  // the flow the resources that went to at least one of them.
  static Status runInstaller(const Context& ctx, const RunOptions& options,
                             std::unique_ptr<Downloader> downloader, FlowOutcome& flow) {
    auto targets = targetsOf(options);
    if (!targets) return Fail(targets.error());
    auto installer = NewInstallerFor(std::move(downloader), {.Base = options.TargetDir,
                                                             .Global = options.Global,
                                                             .Assistants = std::move(*targets),
                                                             .Shown = options.Shown});
    auto report = installer->InstallSelected(ctx, flow.Resources, options.Install);
    if (!report) return Fail(Wrap(report.error(), "installation failed"));
    // Compacts three lists in step. With Placed as {true, false, true}, the first and third
    // resources stay, and the entries 0 and 2 of Files and Platforms move to 0 and 1, so one index
    // again means one resource. The report's Files and Platforms must reach as far as its last
    // placed index.
    std::vector<SelectedResource> placed;
    for (std::size_t i = 0; i < flow.Resources.size(); ++i) {
      if (i < report->Placed.size() && report->Placed[i]) {
        placed.push_back(std::move(flow.Resources[i]));
        flow.Files.push_back(std::move(report->Files[i]));
        flow.Platforms.push_back(std::move(report->Platforms[i]));
      }
    }
    // Replaced only after the loop, which reads the old list by the report's indexes.
    flow.Resources = std::move(placed);
    // The result is taken whole and not trimmed like the resources: displayInstallResults prints
    // its failures, and appendActions needs them to leave resources out.
    flow.Result = std::move(report->Result);
    flow.Reach = std::move(report->Reach);
    flow.Warnings = std::move(report->Warnings);
    return {};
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
    // The installer fills flow through the reference, so the value returned below holds the placed
    // resources and no longer the full catalog list.
    if (auto s = runInstaller(ctx, options, std::move(downloader), flow); !s) {
      return Fail(s.error());
    }
    return flow;
  }

  Result<FlowOutcome> installFromPlatform(const Context& ctx, const RunOptions& options,
                                          const PlatformRepo& p) {
    // Shared because the same client first fetches the catalog here and then serves the
    // downloader, which keeps it after this function has passed it on.
    std::shared_ptr<platform::PlatformClient> client = deps_.NewPlatformClient();
    const std::string repoId = fmt::format("{}/{}", p.Org, p.Repo);
    auto data = client->FetchCatalog(ctx, repoId, p.Version);
    if (!data) return Fail(Wrap(data.error(), "failed to fetch catalog from platform"));
    return repositoryFlow(ctx, options, {.Kind = FlowKind::Platform, .Owner = p.Org, .Repo = p.Repo,
                                         .Ref = p.Version, .Resources = {}, .Result = {},
                                         .Reach = {}, .Warnings = {}},
                          *data,
                          NewPlatformDownloader(client, repoId, p.Version, [this] {
                            // Supplies further clients beside the shared one above. It goes
                            // through deps_, so this service has to outlive the downloader.
                            return std::shared_ptr<platform::PlatformFileClient>(
                                deps_.NewPlatformClient());
                          }));
  }

  Result<FlowOutcome> installFromGitHub(const Context& ctx, const RunOptions& options,
                                        const GitHubRepo& g) {
    std::shared_ptr<github::GitHubClient> client = deps_.NewGitHubClient();
    // Two outcomes are kept apart: an error means the check itself failed, while a plain false
    // becomes the NotFound message with the repository's name.
    auto reachable = client->CheckAccess(ctx, g.Owner, g.Repo);
    if (!reachable) return Fail(Wrap(reachable.error(), "failed to check repository access"));
    if (!*reachable) {
      return Fail(fmt::format("repository {}/{} not found or access denied", g.Owner, g.Repo),
                  ErrorKind::NotFound);
    }
    // The catalog and the files it lists are read from the same branch; taking them from different
    // ones could name files that do not exist there.
    auto data = client->FetchFile(ctx, g.Owner, g.Repo, g.Branch, "catalog.json");
    if (!data) return Fail(Wrap(data.error(), "failed to fetch catalog from GitHub"));
    return repositoryFlow(ctx, options, {.Kind = FlowKind::GitHub, .Owner = g.Owner, .Repo = g.Repo,
                                         .Ref = g.Branch, .Resources = {}, .Result = {},
                                         .Reach = {}, .Warnings = {}},
                          *data, NewDownloader(client, g.Owner, g.Repo, g.Branch, moreGitHub()));
  }

  // Installs resources of the cached catalog from the catalog's GitHub
  // repository (whatever branch the run names).
  Result<FlowOutcome> installCatalogSelection(const Context& ctx, const RunOptions& options,
                                              std::vector<SelectedResource> selected) {
    auto targets = targetsOf(options);
    if (!targets) return Fail(targets.error());
    // Runs before the client is created, so a resource that an assistant does not take costs no
    // request.
    if (auto s = checkTaken(selected, *targets); !s) return Fail(s.error());
    std::shared_ptr<github::GitHubClient> client = deps_.NewGitHubClient();
    // Owner, Repo and Ref stay empty on purpose of the Kind: sourceOf and FormatFlow look at Kind
    // first and do not read them for a catalog flow.
    FlowOutcome flow{.Kind = FlowKind::Catalog,
                     .Owner = {},
                     .Repo = {},
                     .Ref = {},
                     .Resources = std::move(selected),
                     .Result = {},
                     .Reach = {},
                     .Warnings = {}};
    if (auto s = runInstaller(ctx, options,
                              NewDownloader(client, std::string(kCatalogOwner),
                                            std::string(kCatalogRepo), std::string(kCatalogBranch),
                                            moreGitHub()),
                              flow);
        !s) {
      return Fail(s.error());
    }
    return flow;
  }

  // The clients of a GitHub flow's other connections.
  std::function<std::shared_ptr<github::GitHubFileClient>()> moreGitHub() {
    // Captures this, not a client, so that a call creates a new connection. The downloader that
    // holds this function ends up in the local installer of runInstaller, within the lifetime of
    // the service.
    return [this] { return std::shared_ptr<github::GitHubFileClient>(deps_.NewGitHubClient()); };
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

namespace {

// Sums by word and appends new words at the end, so the order of first appearance survives. Adding
// {skill 1, rule 3} to {skill 2} gives {skill 3, rule 3}.
void addCounts(std::vector<std::pair<std::string, int>>& into,
               const std::vector<std::pair<std::string, int>>& from) {
  for (const auto& [word, n] : from) {
    auto it = std::ranges::find_if(into, [&](const auto& x) { return x.first == word; });
    if (it == into.end()) {
      into.emplace_back(word, n);
    } else {
      it->second += n;
    }
  }
}

// "1 skill", "2 rules", "1 MCP server".
std::string counted(int n, std::string_view type) {
  // The plural is a bare "s", so a type whose plural is formed otherwise needs a case of its own
  // here. Zero takes the plural as well.
  const std::string word = type == types::kMCP ? std::string("MCP server") : std::string(type);
  return fmt::format("{} {}{}", n, word, n == 1 ? "" : "s");
}

std::string countList(const std::vector<std::pair<std::string, int>>& counts) {
  std::vector<std::string> parts;
  for (const auto& [word, n] : counts) parts.push_back(counted(n, word));
  return fmt::format("{}", fmt::join(parts, ", "));
}

// At most five names, then "...".
std::string nameList(const std::vector<std::string>& names) {
  constexpr std::size_t kShown = 5;
  // The smaller of the two lengths keeps the end iterator inside a short list. Five names are
  // shown in full; seven give the first five and then "...".
  std::vector<std::string> parts(names.begin(),
                                 names.begin() + static_cast<std::ptrdiff_t>(
                                                     std::min(names.size(), kShown)));
  if (names.size() > kShown) parts.emplace_back("...");
  return fmt::format("{}", fmt::join(parts, ", "));
}

}  // namespace

void MergeReach(std::vector<TargetReach>& into, const std::vector<TargetReach>& flow) {
  for (const TargetReach& tr : flow) {
    // Assistants are matched by pointer. One that is not yet in the list is copied whole and
    // appended, so the order is that of the first flow that reached it.
    auto it = std::ranges::find_if(into,
                                   [&](const auto& x) { return x.Assistant == tr.Assistant; });
    if (it == into.end()) {
      into.push_back(tr);
      continue;
    }
    for (const SkillReach& s : tr.Skills) {
      // A skill with a path is identified by that path. One without a path is compared by name,
      // and only with others that have none, so it never hides a skill that has a place on disk.
      auto same = [&](const SkillReach& x) {
        return s.Path.empty() ? x.Name == s.Name && x.Path.empty() : x.Path == s.Path;
      };
      // The entry already there is kept unchanged, including its Visible flag, when a later flow
      // reports the same skill.
      if (std::ranges::find_if(it->Skills, same) == it->Skills.end()) it->Skills.push_back(s);
    }
    // These are bare counts with nothing to identify the single resources, so they are added up
    // instead of matched as the skills are.
    addCounts(it->Kinds, tr.Kinds);
    addCounts(it->NotTaken, tr.NotTaken);
  }
}

std::string FormatReach(const std::vector<TargetReach>& reach, bool dryRun, bool global,
                        std::string_view shown) {
  std::string out;
  const std::string_view dryNote = " (dry run: nothing written)";
  for (const TargetReach& tr : reach) {
    if (tr.Assistant == nullptr) continue;
    const assistants::Assistant& a = *tr.Assistant;
    const std::string prefix = term::SanitizeLine(shown);
    std::string lines;
    if (!tr.Skills.empty()) {
      const std::string dir = prefix + std::string(layout::SkillsDir(a, global));
      const std::string count = counted(static_cast<int>(tr.Skills.size()), types::kSkill);
      if (dryRun) {
        lines += fmt::format("{}: {} would go to {}{}\n", a.word, count, dir, dryNote);
      } else {
        std::vector<std::string> visible;
        std::vector<std::string> hidden;
        // Names get a leading slash for assistants that take more than skills: "lint" is shown as
        // "/lint" there and as "lint" for the others.
        const std::string_view mark = assistants::SkillsOnly(a) ? "" : "/";
        for (const SkillReach& s : tr.Skills) {
          if (s.Visible) {
            visible.push_back(fmt::format("{}{}", mark, term::SanitizeLine(s.Name)));
          } else {
            hidden.push_back(term::SanitizeLine(s.Name));
          }
        }
        // Every skill went into one of the two lists, so at least one note exists and the
        // parentheses are never empty. Two visible skills and a hidden one give "visible as /a,
        // /b; not visible: c".
        std::vector<std::string> notes;
        if (!visible.empty()) notes.push_back("visible as " + nameList(visible));
        if (!hidden.empty()) notes.push_back("not visible: " + nameList(hidden));
        lines += fmt::format("{}: {} in {} ({})\n", a.word, count, dir, fmt::join(notes, "; "));
      }
    }
    // The other kinds are reported under the assistant's tree, not its skills directory, hence a
    // line of their own.
    if (!tr.Kinds.empty()) {
      lines += fmt::format("{}: {} {} {}{}\n", a.word, countList(tr.Kinds),
                           dryRun ? "would go to" : "in", prefix + std::string(a.tree),
                           dryRun ? dryNote : "");
    }
    if (!tr.NotTaken.empty()) {
      lines += fmt::format("{}: not installed: {} ({} takes only skills)\n", a.word,
                           countList(tr.NotTaken), a.display);
    }
    // An assistant without skills, kinds or refusals still gets a line, so it does not silently
    // drop out of the report.
    if (lines.empty()) lines = fmt::format("{}: nothing installed\n", a.word);
    out += lines;
  }
  return out;
}

// An empty result gives an empty string, which lets FormatFlow append it without a check.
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

// The dependencies hold unique pointers and so cannot be copied; they are moved on into the
// service, which owns them from then on.
std::unique_ptr<InstallService> NewServiceWith(ServiceDeps deps) {
  return std::make_unique<installService>(std::move(deps));
}

std::unique_ptr<Downloader> NewCatalogDownloader() {
  // Unlike moreGitHub, the function passed here captures nothing, so this downloader can live
  // without any service.
  return NewDownloader(
      std::shared_ptr<github::GitHubClient>(github::NewClient()), std::string(kCatalogOwner),
      std::string(kCatalogRepo), std::string(kCatalogBranch),
      [] { return std::shared_ptr<github::GitHubFileClient>(github::NewClient()); });
}

std::unique_ptr<InstallService> NewService() {
  // Clients are passed as functions because flows ask for fresh ones; the loader and the lockfile
  // manager are created once and serve all runs of the service.
  return NewServiceWith({.NewPlatformClient = [] { return platform::NewClient(); },
                         .NewGitHubClient = [] { return github::NewClient(); },
                         .Loader = catalog::NewLoader(),
                         .Lockfiles = lockfile::NewManager()});
}

}  // namespace orvo::install
