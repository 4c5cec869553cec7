#pragma once
// Drift between orvo.lock and the disk: for every pinned file, whether it is
// still there with its pinned digest, and which files lie in a folder a
// pinned resource owns without being pinned. What `orvo lock check` reports.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.hpp"
#include "json/json.hpp"
#include "lifecycle/pinned.hpp"
#include "lockfile/lockfile.hpp"
#include "util/context.hpp"

namespace orvo::lifecycle {

// How a file drifted from the lock.
enum class DriftState {
  Modified,   // a regular file whose digest is not the pinned one
  Missing,    // a pinned file that is not there
  Extra,      // a file in a folder an entry owns that no entry pins
  Unreadable  // a pinned file that cannot be checked (not a regular file,
              // cannot be read) or a folder that cannot be walked
};
inline constexpr DriftState kDriftStates[] = {DriftState::Modified, DriftState::Missing,
                                              DriftState::Extra, DriftState::Unreadable};

// "modified", "missing", "extra", "unreadable".
std::string_view DriftStateName(DriftState state);

// One file that drifted, with the entry it belongs to.
struct DriftedFile {
  DriftState State = DriftState::Modified;
  std::string Kind;    // the lock's kind key: "skills", "commands", "rules", "agents"
  std::string Name;    // the entry's name
  std::string Path;    // relative to Scope::Base, "/"-separated
  std::string Detail;  // why it is unreadable; "" otherwise
};

// A file that is there but has no pinned digest: not drift, but not checked.
struct UncheckedFile {
  std::string Kind;
  std::string Name;
  std::string Path;
};

struct DriftReport {
  std::size_t Entries = 0;  // lock entries
  std::size_t Files = 0;    // pinned files looked at (each path once)
  std::size_t Intact = 0;   // of them, in place with their digest
  std::vector<DriftedFile> Drifted;  // entry by entry in lock order, paths in order
  std::vector<UncheckedFile> Unchecked;
  // Entries whose files were derived (a lockfile of the plain form).
  std::size_t Derived = 0;

  bool Clean() const { return Drifted.empty(); }
  std::size_t Count(DriftState state) const;
};

// Compares located entries with the disk. A path pinned by several entries
// is checked and reported once, for the first of them.
DriftReport CheckDrift(const Scope& scope, const std::vector<Pinned>& pinned);

// The scope's lockfile (lifecycle::Load: refused when invalid, naming the
// file) located and compared with the disk. No lockfile is an error: "no
// orvo.lock in <dir>: nothing is pinned there".
Result<DriftReport> CheckLock(const Context& ctx, lockfile::Manager& manager, const Scope& scope);

// The report as the members of one JSON object (the caller opens and closes
// it): "base", "lockfile", "clean", "drifted", "unchecked", "summary".
void WriteDriftReport(json::Writer& w, const Scope& scope, const DriftReport& report);

}  // namespace orvo::lifecycle
