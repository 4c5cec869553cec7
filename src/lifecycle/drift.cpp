/*
 * Compares located lock entries with the disk and renders the outcome as JSON. CheckLock loads the
 * lockfile and locates its entries; CheckDrift then gathers the pinned and alias paths and runs
 * one Checker over the entries. Those path sets must be complete before the first folder is
 * walked, because a folder owned by one entry may hold a file that a later entry pins. The Checker
 * fills the caller's report and remembers paths across entries, so a shared path is reported once.
 */
#include "lifecycle/drift.hpp"

#include <fmt/format.h>

#include <set>
#include <utility>

#include "util/dir.hpp"

namespace orvo::lifecycle {

namespace {

// With an empty dir the name stands alone: a leading "/" would keep the result from matching a
// pinned path.
std::string joinRel(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  return fmt::format("{}/{}", dir, name);
}

// What a walk of the folders an entry owns needs to know of every entry.
struct Known {
  std::set<std::string> pinned;   // every pinned path
  std::set<std::string> aliases;  // every alias link
};

class Checker {
 public:
  Checker(const Scope& scope, const Known& known, DriftReport& report)
      : scope_(scope), known_(known), report_(report) {}

  // Files come before folders, so an entry's modified and missing files precede its extra ones in
  // the report.
  void Entry(const Pinned& p) {
    for (const Placed& f : p.Files) checkFile(p, f);
    for (const std::string& dir : p.OwnedDirs) walkOwned(p, dir);
  }

 private:
  void add(const Pinned& p, DriftState state, std::string path, std::string detail = {}) {
    report_.Drifted.push_back(DriftedFile{.State = state,
                                          .Kind = p.Kind,
                                          .Name = p.Entry.Name,
                                          .Path = std::move(path),
                                          .Detail = std::move(detail)});
  }

  void checkFile(const Pinned& p, const Placed& f) {
    // When two entries pin one path with different digests, only the first entry's digest is
    // compared.
    if (!checked_.insert(f.Path).second) return;  // pinned by an earlier entry too
    // Unchecked files are counted here too, so Intact can be lower than Files while nothing has
    // drifted.
    ++report_.Files;
    const FileCheck c = CheckFile(scope_, f);
    switch (c.State) {
      case FileState::Intact: ++report_.Intact; break;
      case FileState::Modified: add(p, DriftState::Modified, f.Path); break;
      case FileState::Missing: add(p, DriftState::Missing, f.Path); break;
      case FileState::Unreadable: add(p, DriftState::Unreadable, f.Path, c.Detail); break;
      case FileState::Unchecked:
        report_.Unchecked.push_back({.Kind = p.Kind, .Name = p.Entry.Name, .Path = f.Path});
        break;
    }
  }

  // The files below an owned folder, links not followed (a link is a file
  // here, whatever it leads to).
  void walkOwned(const Pinned& p, const std::string& dirRel) {
    if (!walked_.insert(dirRel).second) return;
    auto abs = PathOf(scope_, dirRel);
    if (!abs) {
      add(p, DriftState::Unreadable, dirRel, abs.error().Message());
      return;
    }
    // A folder that is gone leaves its pinned files missing; one replaced by
    // a link is not walked.
    if (fs::LinkStat(*abs) != fs::LinkPresence::Present || !fs::IsDir(*abs)) return;
    walk(p, *abs, dirRel);
  }

  // Recurses depth first. A folder that cannot be listed is reported under its own path and the
  // walk goes on with its siblings; an empty folder leaves no trace in the report.
  void walk(const Pinned& p, const std::filesystem::path& abs, const std::string& rel) {
    auto entries = fs::ListDir(abs);
    if (!entries) {
      add(p, DriftState::Unreadable, rel, entries.error().Message());
      return;
    }
    for (const fs::DirEntry& e : *entries) {
      std::string childRel = joinRel(rel, e.name);
      // A link to a directory falls through and is judged as a file, which keeps the walk from
      // leaving the owned folder or running in a circle.
      if (e.isDir && !e.isLink) {
        walk(p, abs / e.name, childRel);
        continue;
      }
      if (known_.pinned.contains(childRel) || known_.aliases.contains(childRel)) continue;
      // Owned folders can nest: with "a/s" and "a/s/t" both owned, "a/s/t/x" is met in both walks,
      // since walked_ only knows the starting folders.
      if (!extra_.insert(childRel).second) continue;
      add(p, DriftState::Extra, std::move(childRel));
    }
  }

  // References only: the scope, the path sets and the report must outlive the Checker.
  const Scope& scope_;
  const Known& known_;
  DriftReport& report_;
  std::set<std::string> checked_;
  std::set<std::string> walked_;
  std::set<std::string> extra_;
};

}  // namespace

std::string_view DriftStateName(DriftState state) {
  switch (state) {
    case DriftState::Modified: return "modified";
    case DriftState::Missing: return "missing";
    case DriftState::Extra: return "extra";
    case DriftState::Unreadable: return "unreadable";
  }
  return "unreadable";
}

std::size_t DriftReport::Count(DriftState state) const {
  std::size_t n = 0;
  for (const DriftedFile& d : Drifted) n += d.State == state ? 1 : 0;
  return n;
}

DriftReport CheckDrift(const Scope& scope, const std::vector<Pinned>& pinned) {
  Known known;
  for (const Pinned& p : pinned) {
    for (const Placed& f : p.Files) known.pinned.insert(f.Path);
    for (const AliasLink& a : p.Aliases) known.aliases.insert(a.Path);
  }
  DriftReport report;
  report.Entries = pinned.size();
  Checker checker(scope, known, report);
  for (const Pinned& p : pinned) {
    if (p.Derived) ++report.Derived;
    checker.Entry(p);
  }
  return report;
}

Result<DriftReport> CheckLock(const Context& ctx, lockfile::Manager& manager, const Scope& scope) {
  auto loaded = Load(ctx, manager, scope);
  if (!loaded) return Fail(loaded.error());
  // Loading succeeded but gave an empty optional, which means there is no lockfile.
  if (!*loaded) {
    return Fail(fmt::format("no {} in {}: nothing is pinned there", lockfile::kFileName,
                            scope.LockDir.string()));
  }
  // The catalog plays no part: a plain entry's files come from its pinned
  // integrity keys, and a check makes no request.
  return CheckDrift(scope, LocateAll(scope, **loaded, nullptr));
}

void WriteDriftReport(json::Writer& w, const Scope& scope, const DriftReport& report) {
  w.Field("base", scope.Base.string());
  w.Field("lockfile", scope.LockPath().string());
  // Only drift counts against this: it stays true when the "unchecked" array has members.
  w.Field("clean", report.Clean());
  w.Key("drifted");
  w.BeginArray();
  for (const DriftedFile& d : report.Drifted) {
    w.BeginObject();
    w.Field("state", DriftStateName(d.State));
    w.Field("type", TypeOfKind(d.Kind));
    w.Field("name", d.Name);
    w.Field("path", d.Path);
    if (!d.Detail.empty()) w.Field("detail", d.Detail);
    w.EndObject();
  }
  w.EndArray();
  w.Key("unchecked");
  w.BeginArray();
  for (const UncheckedFile& u : report.Unchecked) {
    w.BeginObject();
    w.Field("type", TypeOfKind(u.Kind));
    w.Field("name", u.Name);
    w.Field("path", u.Path);
    w.EndObject();
  }
  w.EndArray();
  w.Key("summary");
  w.BeginObject();
  w.Field("entries", static_cast<std::int64_t>(report.Entries));
  w.Field("files", static_cast<std::int64_t>(report.Files));
  w.Field("intact", static_cast<std::int64_t>(report.Intact));
  // The keys are the state names, and a state with no files is written as 0, so readers find the
  // same keys in any report.
  for (DriftState s : kDriftStates) {
    w.Field(DriftStateName(s), static_cast<std::int64_t>(report.Count(s)));
  }
  w.Field("unchecked", static_cast<std::int64_t>(report.Unchecked.size()));
  w.Field("derived", static_cast<std::int64_t>(report.Derived));
  w.EndObject();
}

}  // namespace orvo::lifecycle
