#pragma once
// Bringing what orvo.lock pins from the catalog to the catalog's version:
// a plan per entry, then, per resource, the new version fetched and
// verified whole before any of its files is written, the files the new
// version no longer has taken away, and the entry rewritten. The lockfile's
// lock is held from the plan to the save.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.hpp"
#include "install/downloader.hpp"
#include "lifecycle/pinned.hpp"
#include "lockfile/lockfile.hpp"
#include "types/catalog.hpp"
#include "util/context.hpp"

namespace orvo::lifecycle {

// What the plan does with one entry.
enum class UpdateStep {
  Update,       // the catalog has another version, and it can be fetched
  Unchanged,    // the catalog offers the pinned version
  Kept,         // outdated, but a file of it was changed by hand
  NotUpdatable  // not in the catalog, from another source, or no version to compare
};

struct PlannedUpdate {
  std::string Kind;  // "skills", "commands", "rules" or "agents"
  std::size_t Index = 0;  // the entry's place in its kind's list
  std::string Name;
  std::string From;  // the pinned version
  std::string To;    // the catalog's version ("" when it has none)
  UpdateStep Step = UpdateStep::NotUpdatable;
  // Why it is not updatable.
  std::string Why;
  // Its files that differ from their pinned digest or cannot be read
  // (relative to the scope): why it is kept, or, under force, what the
  // update replaces.
  std::vector<std::string> Changed;
  // The catalog's resource it is brought to (Update only).
  const types::Resource* Target = nullptr;
  Pinned Where;
};

// What to update.
struct UpdateRequest {
  std::vector<std::string> Names;  // the entries by name; empty: all of them
  std::string Type;                // "skill", "command", ...; "" for any kind
  bool Force = false;              // replace files changed by hand
};

// One update run: the lockfile under its lock, the catalog, the plan.
struct UpdateRun {
  Scope Where;
  std::unique_ptr<lockfile::Manager> Manager;
  lockfile::LockedLockfile Held;
  types::Catalog Catalog;
  std::optional<std::chrono::seconds> CatalogAge;
  std::vector<PlannedUpdate> Plan;
  bool Force = false;
  std::size_t Count(UpdateStep step) const;
};

// Takes the lockfile's lock, reads and checks it (no lockfile, a bad one,
// an unknown name, or a name pinned in several kinds without a type, fail
// here), reads the cached catalog and makes the plan. Nothing is written.
Result<UpdateRun> PlanUpdate(const Context& ctx, const Scope& scope, const UpdateRequest& request);

// An old file left in place, and why.
struct KeptFile {
  std::string Path;
  std::string Why;
};

// What became of one planned update.
struct UpdateOutcome {
  const PlannedUpdate* Plan = nullptr;
  bool Updated = false;
  std::vector<std::string> Failures;   // why not, when not updated
  std::vector<std::string> Written;    // the new version's files in place
  std::vector<std::string> Removed;    // old files the new version no longer has
  std::vector<KeptFile> KeptFiles;     // such old files left in place
  std::vector<std::string> Warnings;   // the installer's (a skill left hidden)
};

// A new downloader of the catalog's files, one per resource.
using DownloaderFactory = std::function<std::unique_ptr<install::Downloader>()>;

// Carries out every Update step of the plan, one resource at a time, and
// saves the lockfile once at the end when anything was updated. A resource
// whose new version cannot be fetched or verified keeps its files and entry.
// Fails only when the lockfile cannot be saved.
Result<std::vector<UpdateOutcome>> ApplyUpdate(const Context& ctx, UpdateRun& run,
                                               const DownloaderFactory& newDownloader);

// The plan as shown before anything is done: a heading, one line per entry.
std::string FormatPlan(const UpdateRun& run);
// The lines of one resource's outcome.
std::string FormatOutcome(const Scope& scope, const UpdateOutcome& outcome);
// The closing line of a run.
std::string FormatSummary(const UpdateRun& run, const std::vector<UpdateOutcome>& outcomes);

}  // namespace orvo::lifecycle
