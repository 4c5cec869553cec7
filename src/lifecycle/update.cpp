/*
 * Plans and carries out updates of pinned resources to their current catalog version. PlanUpdate
 * loads the lockfile for a change, selects entries, compares each with the catalog and returns an
 * UpdateRun that carries the held lockfile, the catalog and one decision per selected entry.
 * ApplyUpdate takes that same run, installs the entries planned as Update one by one, clears out
 * old files the new version dropped, and saves the lockfile once at the end. The Format functions
 * turn the run and its outcomes into text; outcomes point into the run's plan, so the run must
 * outlive them.
 */
#include "lifecycle/update.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <span>

#include "assistants/assistants.hpp"
#include "install/installer.hpp"
#include "install/layout.hpp"
#include "install/service.hpp"
#include "lifecycle/outdated.hpp"
#include "util/term.hpp"

namespace orvo::lifecycle {

namespace {

// The entries a request names, as (kind, index) pairs in lockfile order;
// every entry when it names none. A name pinned nowhere (of that type), or
// in several kinds without a type, fails.
Result<std::set<std::pair<std::size_t, std::size_t>>> selectEntries(
    const lockfile::Lockfile& lockfile, const UpdateRequest& request, const Scope& scope) {
  // An empty kind here means no restriction, and the loops below and FindEntry are handed it in
  // that sense.
  auto onlyKind = KindOfType(request.Type);
  if (!onlyKind) return Fail(onlyKind.error());
  std::set<std::pair<std::size_t, std::size_t>> chosen;
  const auto kinds = std::span(lockfile::kLockedKinds);
  if (request.Names.empty()) {
    for (std::size_t k = 0; k < kinds.size(); ++k) {
      if (!onlyKind->empty() && kinds[k].key != *onlyKind) continue;
      const auto& list = lockfile.Resources.*kinds[k].lockedList;
      for (std::size_t i = 0; i < list.size(); ++i) chosen.emplace(k, i);
    }
    return chosen;
  }
  // Flat positions (kind by kind, in file order) back to (kind, index).
  std::vector<std::pair<std::size_t, std::size_t>> at;
  // With two entries in the first kind and three in the second, flat position 3 becomes (1, 1).
  // Every kind is counted, even when a type was given, because FindEntry's result is used as a
  // position over the whole lockfile.
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    const auto& list = lockfile.Resources.*kinds[k].lockedList;
    for (std::size_t i = 0; i < list.size(); ++i) at.emplace_back(k, i);
  }
  for (const std::string& name : request.Names) {
    auto found = FindEntry(lockfile, name, *onlyKind, scope);
    if (!found) return Fail(found.error());
    // The set absorbs a name given twice, so an entry is planned once at most.
    chosen.insert(at[*found]);
  }
  return chosen;
}

std::vector<std::string> placedPaths(const std::vector<lockfile::PinnedFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.Path);
  return out;
}

// The platform words an entry records after the update: the ones it had,
// then the ones the install added, each once.
std::vector<std::string> mergedPlatforms(std::vector<std::string> had,
                                         const std::vector<std::string>& now) {
  // Had [a, b] and now [b, c] gives [a, b, c]: the recorded order stays and new words go to the
  // end.
  for (const std::string& w : now) {
    if (std::ranges::find(had, w) == had.end()) had.push_back(w);
  }
  return had;
}

// Carries out one planned update. Only the lockfile entry in `entry` is
// changed in memory; the caller saves.
UpdateOutcome updateOne(const Context& ctx, const UpdateRun& run, const PlannedUpdate& plan,
                        const std::map<std::string, int, std::less<>>& listedBy,
                        const DownloaderFactory& newDownloader, lockfile::LockedResource& entry) {
  // Plan is a pointer to the caller's element of run.Plan, not a copy; that vector must not be
  // changed while outcomes are in use.
  UpdateOutcome out{.Plan = &plan};
  const Scope& scope = run.Where;
  std::vector<const assistants::Assistant*> targets = plan.Where.Assistants;
  // An entry with no located assistants is installed for cursor, so the installer gets at least
  // one target.
  if (targets.empty()) targets.push_back(assistants::Find("cursor"));
  auto installer = install::NewInstallerFor(
      newDownloader(),
      {.Base = scope.Base, .Global = scope.Global, .Assistants = targets, .Shown = scope.Shown});
  install::InstallOptions options;
  options.Verify = true;
  // Overwriting is forced because PlanUpdate has already decided about files changed by hand:
  // without the request's Force such an entry is planned as Kept and does not get here.
  options.Force = true;
  // The failure branches below return with the entry untouched and FormatOutcome then says the old
  // version stays in place, which relies on one failed file holding back the rest.
  options.AllOrNothing = true;
  auto report = installer->InstallSelected(
      ctx, {install::SelectedResource{*plan.Target, std::string(TypeOfKind(plan.Kind))}}, options);
  if (!report) {
    out.Failures.push_back(report.error().Message());
    return out;
  }
  if (!report->Result.Failed.empty()) {
    // The files that failed on their own account; the others were held
    // back for them.
    for (const auto& f : report->Result.Failed) {
      if (!f.Error.starts_with("not written: ")) out.Failures.push_back(f.Resource + ": " + f.Error);
    }
    // If each failure carries the "not written: " prefix, the first is reported after all, so a
    // failed update still gives a reason.
    if (out.Failures.empty()) out.Failures.push_back(report->Result.Failed.front().Error);
    return out;
  }
  // One resource was passed in, so the front element of each per-resource list in the report
  // belongs to it.
  if (report->Placed.empty() || !report->Placed.front() || report->Files.empty()) {
    out.Failures.push_back("no assistant it was installed for takes it");
    return out;
  }
  out.Warnings = report->Warnings;
  const std::vector<lockfile::PinnedFile>& files = report->Files.front();
  out.Written = placedPaths(files);
  // From here on the update counts as done. Trouble while clearing out old files goes to KeptFiles
  // and not to Failures.
  out.Updated = true;

  // The old version's files the new one no longer has: what nobody else
  // lists and nobody changed goes.
  const std::set<std::string, std::less<>> now(out.Written.begin(), out.Written.end());
  // With old files {a, b} and new files {b, c}, only a is considered for removal; b has just been
  // written and must survive.
  for (const Placed& old : plan.Where.Files) {
    if (now.contains(old.Path)) continue;
    auto listed = listedBy.find(old.Path);
    // This entry accounts for one listing itself, so a count of 1 means nobody else has the file
    // and 2 means another entry does.
    if (listed != listedBy.end() && listed->second > 1) {
      out.KeptFiles.push_back({old.Path, "shared with another resource"});
      continue;
    }
    const FileCheck check = CheckFile(scope, old);
    switch (check.State) {
      case FileState::Missing:
        // Already gone, so there is nothing to remove or report.
        continue;
      case FileState::Intact:
        break;
      case FileState::Modified:
      case FileState::Unchecked:
        // With Force, modified and unchecked files both go on to removal; without it both stay and
        // are reported.
        if (!run.Force) {
          out.KeptFiles.push_back({old.Path, check.State == FileState::Modified
                                                 ? "modified"
                                                 : "no digest to check it against"});
          continue;
        }
        break;
      case FileState::Unreadable:
        // An unreadable file stays even with Force.
        out.KeptFiles.push_back({old.Path, check.Detail});
        continue;
    }
    if (auto s = RemovePlaced(scope, old.Path); !s) {
      out.KeptFiles.push_back({old.Path, s.error().Message()});
      continue;
    }
    out.Removed.push_back(old.Path);
  }

  const types::Resource& r = *plan.Target;
  lockfile::PinFrom(entry, r);
  entry.InstalledAt = lockfile::FormatTime(std::chrono::system_clock::now());
  // The old words are moved into the by-value parameter before the result is assigned back, so the
  // entry can be both source and destination.
  entry.Platforms = mergedPlatforms(std::move(entry.Platforms),
                                    report->Platforms.empty() ? std::vector<std::string>{}
                                                              : report->Platforms.front());
  // The list is replaced, not merged: old files that were kept above are no longer recorded for
  // this entry.
  entry.Files = files;
  return out;
}

std::string kindAndName(const PlannedUpdate& p) {
  // Names come from the lockfile, so they are sanitized before they reach the terminal.
  return fmt::format("{} {}", TypeOfKind(p.Kind), term::SanitizeLine(p.Name));
}

std::string shownVersion(std::string_view v) {
  return v.empty() ? std::string("(none)") : term::SanitizeLine(v);
}

std::string shownPaths(const Scope& scope, const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  // The scope's prefix is joined as it is: Shown "sub/" and path "a.md" give "sub/a.md".
  for (const auto& p : paths) out.push_back(term::SanitizeLine(scope.Shown + p));
  return fmt::format("{}", fmt::join(out, ", "));
}

}  // namespace

std::size_t UpdateRun::Count(UpdateStep step) const {
  return static_cast<std::size_t>(
      std::ranges::count_if(Plan, [&](const PlannedUpdate& p) { return p.Step == step; }));
}

// Decides without writing any resource file or saving the lockfile. Checks run from cheap to
// costly: type, lockfile, names, then the catalog, so a name that is not pinned fails before the
// catalog is loaded.
Result<UpdateRun> PlanUpdate(const Context& ctx, const Scope& scope, const UpdateRequest& request) {
  // A bad --type is told before the lock is waited for.
  if (auto k = KindOfType(request.Type); !k) return Fail(k.error());
  auto manager = lockfile::NewManager();
  auto held = LoadForChange(ctx, *manager, scope);
  if (!held) return Fail(held.error());
  if (!held->Loaded) return Fail(NothingPinned(scope));
  UpdateRun run{.Where = scope,
                .Manager = std::move(manager),
                .Held = std::move(*held),
                .Catalog = {},
                .CatalogAge = std::nullopt,
                .Plan = {},
                .Force = request.Force};
  // Bound to the run's copy, since held has been moved from by now.
  const lockfile::Lockfile& lockfile = *run.Held.Loaded;
  auto chosen = selectEntries(lockfile, request, scope);
  if (!chosen) return Fail(chosen.error());
  auto catalog = LoadPinnedCatalog(ctx, lockfile);
  if (!catalog) return Fail(catalog.error());
  // Moved into the run before anything is looked up in it: Target is a pointer that ApplyUpdate
  // still follows after this function has returned.
  run.Catalog = std::move(catalog->Catalog);
  run.CatalogAge = catalog->Age;

  // Every entry's places, in lockfile order: the chosen ones act on theirs,
  // the others keep theirs from being taken away.
  std::vector<Pinned> located = LocateAll(scope, lockfile, &run.Catalog);
  std::size_t at = 0;
  const auto kinds = std::span(lockfile::kLockedKinds);
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    const auto& list = lockfile.Resources.*kinds[k].lockedList;
    // The position advances in the loop header, so entries skipped by the continue count too and
    // located[at] stays matched to list[i]. After a first kind of two entries, (1, 0) is at
    // position 2.
    for (std::size_t i = 0; i < list.size(); ++i, ++at) {
      if (!chosen->contains({k, i})) continue;
      const lockfile::LockedResource& entry = list[i];
      PlannedUpdate p{.Kind = std::string(kinds[k].key),
                      .Index = i,
                      .Name = entry.Name,
                      .From = entry.Version,
                      .To = {},
                      .Step = UpdateStep::NotUpdatable,
                      .Why = {},
                      .Changed = {},
                      .Target = nullptr,
                      .Where = at < located.size() ? located[at] : Pinned{}};
      const OutdatedRow row = CompareEntry(kinds[k].key, entry, run.Catalog);
      if (row.Catalog) p.To = *row.Catalog;
      switch (row.Status) {
        case Freshness::UpToDate:
          p.Step = UpdateStep::Unchanged;
          break;
        case Freshness::NotInCatalog:
          p.Why = "no longer in the catalog";
          break;
        case Freshness::Unknown:
          // Two causes share this status: an entry pinned from some other source, and a catalog
          // entry whose versions cannot be compared.
          p.Why = entry.Source != install::kCatalogSource
                      ? fmt::format("pinned from {}, not from the catalog",
                                    term::SanitizeLine(entry.Source))
                      : std::string("no version to compare");
          break;
        case Freshness::Outdated: {
          p.Target = CurrentInCatalog(run.Catalog, kinds[k].key, entry);
          for (const Placed& f : p.Where.Files) {
            const FileCheck c = CheckFile(scope, f);
            // Missing and unchecked files do not hold an update back; only a modified or
            // unreadable one does.
            if (c.State == FileState::Modified || c.State == FileState::Unreadable) {
              p.Changed.push_back(f.Path);
            }
          }
          // The condition groups as (no changed files or Force). One changed file gives Kept, and
          // the same file with Force gives Update, with Changed still filled so FormatPlan can
          // name what will be replaced.
          p.Step = p.Changed.empty() || request.Force ? UpdateStep::Update : UpdateStep::Kept;
          break;
        }
      }
      run.Plan.push_back(std::move(p));
    }
  }
  return run;
}

// Works through the plan in order; a failed entry becomes an outcome and the next one is still
// tried. Only a failed save makes the whole call fail.
Result<std::vector<UpdateOutcome>> ApplyUpdate(const Context& ctx, UpdateRun& run,
                                               const DownloaderFactory& newDownloader) {
  // How many entries list each path: a file listed by another entry stays.
  std::map<std::string, int, std::less<>> listedBy;
  {
    std::vector<Pinned> all = LocateAll(run.Where, *run.Held.Loaded, &run.Catalog);
    for (const Pinned& p : all) {
      // A path is counted once per entry. Without the set, an entry listing a path twice would
      // reach 2 and its own file would look shared.
      std::set<std::string, std::less<>> once;
      for (const Placed& f : p.Files) once.insert(f.Path);
      for (const std::string& path : once) ++listedBy[path];
    }
  }
  // Changes gather in a copy, so the run's loaded lockfile stays as it was until the save has
  // succeeded.
  lockfile::Lockfile next = *run.Held.Loaded;
  std::vector<UpdateOutcome> outcomes;
  bool changed = false;
  for (const PlannedUpdate& p : run.Plan) {
    if (p.Step != UpdateStep::Update || p.Target == nullptr) continue;
    lockfile::LockedResource* entry = nullptr;
    for (const auto& k : lockfile::kLockedKinds) {
      // The index from the plan still fits because entries are replaced in place, with none added
      // or taken out, and the lockfile stays held in between.
      if (k.key == p.Kind) entry = &(next.Resources.*k.lockedList)[p.Index];
    }
    // The update edits its own copy, which replaces the entry only on success.
    lockfile::LockedResource updated = *entry;
    UpdateOutcome out = updateOne(ctx, run, p, listedBy, newDownloader, updated);
    if (out.Updated) {
      *entry = std::move(updated);
      changed = true;
    }
    outcomes.push_back(std::move(out));
  }
  // If no entry was updated, the lockfile is not rewritten.
  if (changed) {
    auto saved = run.Manager->SaveLocked(ctx, run.Held, std::move(next));
    if (!saved) return Fail(Wrap(saved.error(), "failed to update lockfile"));
    run.Held.Loaded = std::move(*saved);
  }
  return outcomes;
}

std::string FormatPlan(const UpdateRun& run) {
  std::string out = fmt::format("Update plan for {}:\n", ShownLockfile(run.Where));
  if (run.Plan.empty()) return out + "  (nothing pinned)\n";
  for (const PlannedUpdate& p : run.Plan) {
    switch (p.Step) {
      case UpdateStep::Update:
        out += fmt::format("  update       {} {} -> {}", kindAndName(p), shownVersion(p.From),
                           shownVersion(p.To));
        // Changed is non-empty for an Update step only when the update was forced.
        if (!p.Changed.empty()) {
          out += fmt::format(" (replaces files changed by hand: {})",
                             shownPaths(run.Where, p.Changed));
        }
        out += '\n';
        break;
      case UpdateStep::Unchanged:
        out += fmt::format("  unchanged    {} {} (up to date)\n", kindAndName(p),
                           shownVersion(p.From));
        break;
      case UpdateStep::Kept:
        out += fmt::format(
            "  kept         {} {} -> {} (files changed by hand: {}; --force replaces them)\n",
            kindAndName(p), shownVersion(p.From), shownVersion(p.To),
            shownPaths(run.Where, p.Changed));
        break;
      case UpdateStep::NotUpdatable:
        // Why is printed as it is, because PlanUpdate builds it from fixed text and an already
        // sanitized source.
        out += fmt::format("  not updated  {} {} ({})\n", kindAndName(p), shownVersion(p.From),
                           p.Why);
        break;
    }
  }
  return out;
}

std::string FormatOutcome(const Scope& scope, const UpdateOutcome& o) {
  const PlannedUpdate& p = *o.Plan;
  if (!o.Updated) {
    std::string out = fmt::format("\u2717 Failed to update {} {} -> {} (the old version stays in "
                                  "place)\n",
                                  kindAndName(p), shownVersion(p.From), shownVersion(p.To));
    for (const auto& f : o.Failures) out += fmt::format("  - {}\n", term::SanitizeLine(f));
    return out;
  }
  // The count covers the new version's files, not the old ones removed or kept, which are listed
  // below it.
  std::string out = fmt::format("\u2713 Updated {} {} -> {} ({} file(s))\n", kindAndName(p),
                                shownVersion(p.From), shownVersion(p.To), o.Written.size());
  for (const auto& r : o.Removed) {
    out += fmt::format("  - removed {}\n", term::SanitizeLine(scope.Shown + r));
  }
  for (const auto& k : o.KeptFiles) {
    out += fmt::format("  \u26a0 kept {} ({})\n", term::SanitizeLine(scope.Shown + k.Path),
                       term::SanitizeLine(k.Why));
  }
  return out;
}

std::string FormatSummary(const UpdateRun& run, const std::vector<UpdateOutcome>& outcomes) {
  const auto updated = static_cast<std::size_t>(
      std::ranges::count_if(outcomes, [](const UpdateOutcome& o) { return o.Updated; }));
  // Outcomes exist only for attempted updates, so 4 outcomes with 3 updated give 1 failed; the
  // other three numbers are counted from the plan.
  const std::size_t failed = outcomes.size() - updated;
  return fmt::format("{} updated, {} failed, {} kept, {} unchanged, {} not updatable\n", updated,
                     failed, run.Count(UpdateStep::Kept), run.Count(UpdateStep::Unchanged),
                     run.Count(UpdateStep::NotUpdatable));
}

}  // namespace orvo::lifecycle
