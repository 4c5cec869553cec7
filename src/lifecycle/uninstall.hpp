#pragma once
// Taking pinned resources away: exactly the files each one has in place (for
// all its assistants, or some of them), its skill aliases and the folders it
// leaves empty, then its lock entry, all under the lockfile's lock. Files
// changed by hand, files another entry also pins and files without a pinned
// digest are kept and reported.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assistants/assistants.hpp"
#include "catalog/loader.hpp"
#include "errors/errors.hpp"
#include "lifecycle/pinned.hpp"
#include "lockfile/lockfile.hpp"
#include "util/context.hpp"

namespace orvo::lifecycle {

struct UninstallRequest {
  std::vector<std::string> Names;      // as pinned
  std::vector<std::string> Platforms;  // --platform words; empty: every one
  std::string Type;                    // "skill", "command", "rule", "agent"; "": any
  bool DryRun = false;                 // decide and report, change nothing
  bool Force = false;                  // also remove modified and unchecked files
};

// What became of one path.
enum class PathAction {
  Removed,         // a pinned file (Detail: "modified" or "no pinned digest" with --force)
  RemovedLink,     // the skill's alias link (Detail: its target)
  RemovedDir,      // a folder the removal left empty
  Gone,            // a pinned file that was already missing
  KeptModified,    // its content differs from the pinned digest
  KeptShared,      // another entry pins it too (Detail: "rule x")
  KeptUnchecked,   // no digest is pinned for it
  KeptLink,        // a symbolic link stands where a file was pinned
  KeptNotAFile,    // something other than a regular file stands there
  KeptUnreadable,  // a regular file that could not be read (Detail: why)
  KeptUnreachable, // its path cannot be looked at safely (Detail: why)
  Failed,          // removing it failed (Detail: why)
};

struct PathOutcome {
  PathAction Action = PathAction::Removed;
  std::string Path;  // relative to Scope::Base, "/"-separated
  std::string Detail;
};

// One resource taken away, wholly or from some assistants.
struct UninstalledResource {
  std::string Kind;  // "skills", "commands", "rules", "agents"
  std::string Name;
  std::vector<std::string> Removed;    // the platform words it was removed from
  std::vector<std::string> Remaining;  // the words it keeps; empty: the entry went
  bool EntryKept = false;  // a file could not be removed: the entry stays as it was
  std::vector<PathOutcome> Paths;      // files in path order, then folders, then aliases
};

struct UninstallReport {
  bool DryRun = false;
  std::vector<UninstalledResource> Resources;  // in the order named
};

// Uninstalls the named resources of the scope. Every name is resolved, and
// the lockfile read and checked, before anything changes; a name that is not
// pinned (or not installed for any of the given platforms) fails with nothing
// changed. loader gives the catalog's file lists for entries of the plain
// form (no recorded files); a catalog that cannot be read leaves their
// pinned integrity keys. The lockfile is saved once, after the files.
Result<UninstallReport> Uninstall(const Context& ctx, lockfile::Manager& manager,
                                  catalog::CatalogLoader& loader, const Scope& scope,
                                  const UninstallRequest& request);

// The report as text: per resource a heading ("Uninstalled skill x"), one
// indented line per path, then a summary line; paths shown below shown ("",
// "sub/", "~/").
std::string FormatUninstall(const UninstallReport& report, std::string_view shown);

// The number of paths that could not be removed.
std::size_t FailedCount(const UninstallReport& report);

// The assistants among the given ones whose folders hold path.
std::vector<const assistants::Assistant*> PlacedBy(
    std::string_view path, std::span<const assistants::Assistant* const> among, bool global);

}  // namespace orvo::lifecycle
