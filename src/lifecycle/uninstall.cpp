/*
 * Removes pinned resources from disk and from the lockfile, or reports what that would do, and
 * formats the report as text. A run first resolves the given names to lock entries, then plans
 * files, folders and alias links in that order, each step building on the one before. Planning
 * only reads the disk; a dry run stops there, while a real run carries the plan out, records
 * failures in it and then rewrites the lockfile under the lock it took at the start. The report is
 * read from the same plan in both cases.
 */
#include "lifecycle/uninstall.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "install/layout.hpp"
#include "util/dir.hpp"
#include "util/remove.hpp"
#include "util/term.hpp"

namespace orvo::lifecycle {

namespace {

using Assistants = std::vector<const assistants::Assistant*>;

// Strictly below, by whole segments: ".claude/rules" is below ".claude", but ".claude" itself,
// ".claude/" and ".claudex/rules" are not. An empty dir holds nothing, so an unset folder in Roots
// never matches.
bool below(std::string_view path, std::string_view dir) {
  return !dir.empty() && path.size() > dir.size() + 1 && path.starts_with(dir) &&
         path[dir.size()] == '/';
}

// The folders of an assistant that hold what it was given, each a kind's
// directory or (an editor tree) the parent of the kinds' directories.
struct Roots {
  std::string Tree;       // ".claude"; "" for a skills-only assistant
  std::string Skills;     // its skills directory, for a skills-only assistant
  std::string Manifests;  // the manifests folder beside that directory
};

Roots rootsOf(const assistants::Assistant& a, bool global) {
  if (!assistants::SkillsOnly(a)) return Roots{.Tree = std::string(a.tree), .Skills = {}, .Manifests = {}};
  Roots r;
  r.Skills = std::string(install::layout::SkillsDir(a, global));
  const auto slash = r.Skills.rfind('/');
  // The parent of the skills directory with "/manifests" added: "x/skills" gives "x/manifests". A
  // skills directory without a slash leaves Manifests empty, which matches no path.
  if (slash != std::string::npos) r.Manifests = r.Skills.substr(0, slash) + "/manifests";
  return r;
}

std::string parentOf(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

bool contains(const Assistants& list, const assistants::Assistant* a) {
  return std::ranges::find(list, a) != list.end();
}

std::string wordsOf(const Assistants& list) {
  std::vector<std::string_view> words;
  for (const auto* a : list) words.push_back(a->word);
  return fmt::format("{}", fmt::join(words, ", "));
}

// One entry being uninstalled, and what of it goes.
struct Target {
  // Stays valid for the whole run because located_ is not changed once it is filled; it is not a
  // position in one kind's list of the lockfile.
  std::size_t Index = 0;  // in the located list
  Assistants Removed;     // the assistants it goes from
  // Empty means the entry goes whole: select then takes every path, and forget erases the entry
  // instead of trimming it.
  Assistants Remaining;   // those it keeps
  // The paths it gives up (the entry no longer lists them), in path order.
  std::vector<std::string> Selected;
  std::vector<AliasLink> Aliases;  // the aliases of the assistants it goes from
};

// What is planned for one pinned path.
struct FilePlan {
  // Planning sets what should happen, and execute turns Removed into Failed when the unlink fails.
  // Whatever reads it after execute therefore sees the real result, and in a dry run the intended
  // one.
  PathAction Action = PathAction::Removed;
  std::string Detail;
  std::filesystem::path Abs;  // set when the path is to be removed
  std::size_t Owner = 0;      // the target it is reported with
};

// Holds the state of a single run. It keeps references to the scope and the request, so both must
// outlive it. run fills located_ and targets_ first; the planning methods index into them and into
// each other's results, so they cannot be called in another order.
class uninstaller {
 public:
  uninstaller(const Scope& scope, const UninstallRequest& request)
      : scope_(scope), request_(request) {}

  Result<UninstallReport> run(const Context& ctx, lockfile::Manager& manager,
                              catalog::CatalogLoader& loader) {
    Assistants given;
    // Platform words and the type are checked before the lockfile is touched, so a mistyped option
    // fails without taking the lock. Two words for the same assistant count once.
    for (const std::string& word : request_.Platforms) {
      auto a = assistants::ForPlatform(word);
      if (!a) return Fail(a.error());
      if (!contains(given, *a)) given.push_back(*a);
    }
    auto onlyKind = KindOfType(request_.Type);
    if (!onlyKind) return Fail(onlyKind.error());

    // A dry run reads without the lock: it writes nothing, not even the
    // lock's own file.
    std::optional<lockfile::LockedLockfile> held;
    std::optional<lockfile::Lockfile> loaded;
    if (request_.DryRun) {
      auto read = Load(ctx, manager, scope_);
      if (!read) return Fail(read.error());
      loaded = std::move(*read);
    } else {
      auto locked = LoadForChange(ctx, manager, scope_);
      if (!locked) return Fail(locked.error());
      held.emplace(std::move(*locked));
      // A copy: held keeps the lock and is handed to SaveLocked at the end together with the
      // changed lockfile.
      loaded = held->Loaded;
    }
    // Only a dry run can get here without a lockfile, as LoadForChange already fails with
    // NotFound. The wording is the same, so both modes report it alike.
    if (!loaded) {
      return Fail(fmt::format("no {} in {}: nothing is pinned there", lockfile::kFileName,
                              term::SanitizeLine(scope_.LockDir.string())),
                  ErrorKind::NotFound);
    }
    lockfile::Lockfile lock = std::move(*loaded);

    // The catalog only for entries of the plain form, which need its lists.
    std::optional<types::Catalog> catalog;
    std::vector<std::string> plain;
    for (const auto& k : lockfile::kLockedKinds) {
      // Plain entries are collected from the whole lockfile, not just the named ones, because
      // sharedWith has to know the files of every other entry to see which paths are shared.
      for (const auto& e : lock.Resources.*k.lockedList) {
        if (e.Files.empty()) plain.push_back(e.Name);
      }
    }
    if (!plain.empty()) {
      catalog::LoadOptions opts;
      opts.Names = std::move(plain);
      opts.Quiet = true;
      // A catalog that cannot be loaded does not stop the uninstall: LocateAll then gets nullptr
      // and derives the places of plain entries from their pinned integrity keys.
      if (auto c = loader.Load(ctx, opts)) catalog = std::move(*c);
    }
    located_ = LocateAll(scope_, lock, catalog ? &*catalog : nullptr);

    auto targets = resolve(lock, *onlyKind, given);
    if (!targets) return Fail(targets.error());
    targets_ = std::move(*targets);

    // The order is fixed: a folder counts as emptied only if the files in it are planned for
    // removal, and an alias goes only if its folder is emptied or already absent.
    planFiles();
    planDirs();
    planAliases();
    UninstallReport report{.DryRun = request_.DryRun, .Resources = {}};
    if (!request_.DryRun) execute();
    for (std::size_t t = 0; t < targets_.size(); ++t) report.Resources.push_back(outcome(t));
    if (request_.DryRun) return report;

    // The lockfile is changed after the files, so an interrupted run leaves entries whose files
    // are gone rather than files that nothing pins. Running it again then finds those files as
    // Gone.
    for (const Target& t : targets_) forget(lock, t);
    auto saved = manager.SaveLocked(ctx, *held, std::move(lock));  // held: not a dry run
    if (!saved) return Fail(Wrap(saved.error(), "failed to update lockfile"));
    return report;
  }

 private:
  // Every name to its entry and the assistants it goes from; nothing has
  // changed when this fails.
  Result<std::vector<Target>> resolve(const lockfile::Lockfile& lock, std::string_view onlyKind,
                                      const Assistants& given) const {
    std::vector<Target> out;
    std::set<std::size_t> seen;
    for (const std::string& name : request_.Names) {
      auto found = FindEntry(lock, name, onlyKind, scope_);
      if (!found) return Fail(found.error());
      const std::size_t index = *found;
      // A name given twice is one target; a second one would report the same resource again.
      if (!seen.insert(index).second) continue;
      // FindEntry counts positions in the order LocateAll lists the entries, so its result indexes
      // located_ directly.
      const Pinned& p = located_[index];
      Target t{.Index = index, .Removed = {}, .Remaining = {}, .Selected = {}, .Aliases = {}};
      for (const auto* a : p.Assistants) {
        if (given.empty() || contains(given, a)) {
          t.Removed.push_back(a);
        } else {
          t.Remaining.push_back(a);
        }
      }
      // Without this check an entry not installed for the given platforms would become a target
      // with nothing to remove and be reported as uninstalled. It fails the whole command, before
      // any file is touched.
      if (!given.empty() && t.Removed.empty()) {
        return Fail(fmt::format("{} {} is not installed for {} (it is for {})",
                                TypeOfKind(p.Kind), term::SanitizeLine(name), wordsOf(given),
                                p.Assistants.empty() ? std::string("none") : wordsOf(p.Assistants)));
      }
      select(p, t);
      out.push_back(std::move(t));
    }
    return out;
  }

  // The paths and aliases the entry gives up: all of them when it goes
  // whole, else those only the assistants it goes from place.
  void select(const Pinned& p, Target& t) const {
    const bool whole = t.Remaining.empty();
    std::set<std::string> taken;
    for (const Placed& f : p.Files) {
      if (!whole && !onlyFrom(f.Path, f.Assistant, p, t)) continue;
      // Each path is taken once even if several assistants list it, since the later steps look
      // files up by path alone.
      if (taken.insert(f.Path).second) t.Selected.push_back(f.Path);
    }
    for (const AliasLink& a : p.Aliases) {
      if (whole || onlyFrom(a.Path, nullptr, p, t)) t.Aliases.push_back(a);
    }
  }

  // Whether path is placed by an assistant the entry goes from and by none
  // it keeps.
  bool onlyFrom(std::string_view path, const assistants::Assistant* recorded, const Pinned& p,
                const Target& t) const {
    // Ownership goes by folder, so two assistants that read the same skills directory both own a
    // file in it. Uninstalling for one of them then keeps the file for the other. The recorded
    // assistant is added in case the folders do not lead to it.
    Assistants owners = PlacedBy(path, p.Assistants, scope_.Global);
    if (recorded != nullptr && !contains(owners, recorded)) owners.push_back(recorded);
    bool fromRemoved = false;
    for (const auto* a : owners) {
      if (contains(t.Remaining, a)) return false;
      if (contains(t.Removed, a)) fromRemoved = true;
    }
    // False also when no owner is found: in a partial uninstall, a path that cannot be tied to a
    // removed assistant stays.
    return fromRemoved;
  }

  // The paths each entry still lists afterwards, to find the shared ones.
  std::string sharedWith(std::size_t self, const std::string& path) const {
    for (std::size_t i = 0; i < located_.size(); ++i) {
      // Returns the first other entry that will still list the path, as "<type> <name>" for the
      // message, or an empty string when there is none.
      if (i == self) continue;
      const Pinned& p = located_[i];
      const Target* t = nullptr;
      for (const Target& x : targets_) {
        if (x.Index == i) t = &x;
      }
      const bool lists = std::ranges::any_of(p.Files, [&](const Placed& f) { return f.Path == path; });
      if (!lists) continue;
      // An entry that is itself being uninstalled and gives up this path does not hold it back. If
      // two skills pin one file and both are named, the file goes; if only one is named, it stays
      // for the other.
      if (t != nullptr && std::ranges::find(t->Selected, path) != t->Selected.end()) continue;
      return fmt::format("{} {}", TypeOfKind(p.Kind), p.Entry.Name);
    }
    return {};
  }

  const Placed* placed(const Pinned& p, const std::string& path) const {
    for (const Placed& f : p.Files) {
      if (f.Path == path) return &f;
    }
    return nullptr;
  }

  // Decides the fate of one file without changing anything. Sharing, an unreachable path, a link
  // and anything that is not a regular file are settled before Force is looked at, so Force cannot
  // override them; it applies only to modified, unchecked and unreadable files.
  FilePlan planFile(std::size_t self, const Placed& file) const {
    if (auto other = sharedWith(self, file.Path); !other.empty()) {
      return {.Action = PathAction::KeptShared, .Detail = std::move(other), .Abs = {}};
    }
    auto abs = PathOf(scope_, file.Path);
    if (!abs) return {.Action = PathAction::KeptUnreachable, .Detail = abs.error().Message(), .Abs = {}};
    struct stat st {};
    // lstat does not follow a link in the last segment, so a link put in place of the file is seen
    // as a link and kept. ENOTDIR counts as gone too: a parent of the path is not a directory, so
    // the file cannot be there.
    if (::lstat(abs->c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return {.Action = PathAction::Gone, .Detail = {}, .Abs = {}};
      return {.Action = PathAction::KeptUnreachable, .Detail = std::strerror(errno), .Abs = {}};
    }
    if (S_ISLNK(st.st_mode)) return {.Action = PathAction::KeptLink, .Detail = {}, .Abs = {}};
    if (!S_ISREG(st.st_mode)) return {.Action = PathAction::KeptNotAFile, .Detail = {}, .Abs = {}};
    const FileCheck check = CheckFile(scope_, file);
    switch (check.State) {
      case FileState::Intact:
        return {.Action = PathAction::Removed, .Detail = {}, .Abs = *abs};
      case FileState::Missing:
        return {.Action = PathAction::Gone, .Detail = {}, .Abs = {}};
      case FileState::Modified:
        // The detail marks a forced removal in the report, so that the user can see which of the
        // removed files differed from their pin.
        if (request_.Force) return {.Action = PathAction::Removed, .Detail = "modified", .Abs = *abs};
        return {.Action = PathAction::KeptModified, .Detail = {}, .Abs = {}};
      case FileState::Unchecked:
        if (request_.Force) {
          return {.Action = PathAction::Removed, .Detail = "no pinned digest", .Abs = *abs};
        }
        return {.Action = PathAction::KeptUnchecked, .Detail = {}, .Abs = {}};
      case FileState::Unreadable:
        if (request_.Force) return {.Action = PathAction::Removed, .Detail = check.Detail, .Abs = *abs};
        return {.Action = PathAction::KeptUnreadable, .Detail = check.Detail, .Abs = {}};
    }
    return {.Action = PathAction::KeptUnreadable, .Detail = check.Detail, .Abs = {}};
  }

  void planFiles() {
    for (const Target& t : targets_) {
      const Pinned& p = located_[t.Index];
      for (const std::string& path : t.Selected) {
        if (files_.contains(path)) continue;  // another named entry's too: decided once
        const Placed* f = placed(p, path);
        // Selected is drawn from the same entry's Files, so the lookup finds the path; the test
        // only guards the dereference.
        if (f == nullptr) continue;
        FilePlan plan = planFile(t.Index, *f);
        // The position of t in targets_, worked out from its address. This needs the loop variable
        // to be a reference into the vector, not a copy.
        plan.Owner = static_cast<std::size_t>(&t - targets_.data());
        files_.emplace(path, std::move(plan));
      }
    }
  }

  // True only for files that are to be unlinked. One that is kept, already gone or not pinned at
  // all gives false, and in planDirs such a child still in the folder keeps the folder.
  bool planned(const std::string& path) const {
    auto it = files_.find(path);
    return it != files_.end() && it->second.Action == PathAction::Removed;
  }

  // The folders below their kind's directory that hold nothing but what
  // goes, deepest first; each reported with the first entry that empties it.
  void planDirs() {
    struct Candidate {
      std::string Dir;
      std::string KindDir;
      std::size_t Owner = 0;
    };
    std::map<std::string, Candidate> candidates;
    for (std::size_t t = 0; t < targets_.size(); ++t) {
      const Pinned& p = located_[targets_[t].Index];
      for (const std::string& path : targets_[t].Selected) {
        auto it = files_.find(path);
        if (it == files_.end()) continue;
        // A file that is already gone counts as well, so folders left behind by files deleted by
        // hand are cleaned up too. A kept file needs no candidates, as its folders cannot become
        // empty.
        if (it->second.Action != PathAction::Removed && it->second.Action != PathAction::Gone) continue;
        std::string kindDir = KindDir(path, p.Assistants, scope_.Global);
        // When no assistant of the entry holds the path, the one recorded with the file is tried.
        // If that gives no kind folder either, there is no known place to stop, and no folder of
        // this path is considered.
        if (const Placed* f = placed(p, path); kindDir.empty() && f != nullptr) {
          const assistants::Assistant* recorded[] = {f->Assistant};
          kindDir = KindDir(path, recorded, scope_.Global);
        }
        if (kindDir.empty()) continue;
        // Climbs from the file to just below the kind's folder. For
        // ".claude/skills/cat/foo/SKILL.md" and the kind folder ".claude/skills", the candidates
        // are ".claude/skills/cat/foo" and ".claude/skills/cat"; ".claude/skills" is not below
        // itself and ends the loop.
        for (std::string dir = parentOf(path); below(dir, kindDir); dir = parentOf(dir)) {
          // emplace leaves an existing candidate alone, so a folder shared by several targets
          // belongs to the first.
          candidates.emplace(dir, Candidate{.Dir = dir, .KindDir = kindDir, .Owner = t});
        }
      }
    }
    // Kind by kind, a folder after the folders inside it.
    std::vector<Candidate> order;
    for (auto& [_, c] : candidates) order.push_back(std::move(c));
    std::ranges::sort(order, [](const Candidate& a, const Candidate& b) {
      if (a.KindDir != b.KindDir) return a.KindDir < b.KindDir;
      // Descending order puts "a/b" before "a", because a string sorts after its own prefix. The
      // check below relies on it: a parent looks up its subfolders in emptied_, so they must have
      // been decided already.
      return a.Dir > b.Dir;
    });
    for (const Candidate& c : order) {
      const std::string& dir = c.Dir;
      const std::size_t t = c.Owner;
      auto abs = PathOf(scope_, dir);
      if (!abs) continue;
      struct stat st {};
      if (::lstat(abs->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      auto entries = fs::ListDir(*abs);
      if (!entries) continue;
      // One child that stays is enough to keep the folder, and a link of whatever kind stays. A
      // folder with no children at all passes, so one that is already empty goes as well.
      const bool empties = std::ranges::all_of(*entries, [&](const fs::DirEntry& e) {
        const std::string child = dir + "/" + e.name;
        if (e.isLink) return false;
        if (e.isDir) return emptied_.contains(child);
        return planned(child);
      });
      if (!empties) continue;
      // Recorded for the parent's check and for planAliases, which reads it as "this folder will
      // be gone" while it is still on disk.
      emptied_.insert(dir);
      dirs_.push_back({dir, *abs, t});
    }
  }

  // An alias goes when it is the link orvo made (its exact text) and the
  // folder it names goes or is gone.
  void planAliases() {
    for (std::size_t t = 0; t < targets_.size(); ++t) {
      for (const AliasLink& a : targets_[t].Aliases) {
        if (std::ranges::any_of(aliases_, [&](const PlannedAlias& x) { return x.Path == a.Path; })) {
          continue;
        }
        auto abs = PathOf(scope_, a.Path);
        if (!abs) continue;
        if (!isLinkTo(*abs, a.Target)) continue;
        // The link's text is relative to the folder the link is in: ".claude/skills/foo" with the
        // target "cat/foo" names ".claude/skills/cat/foo".
        const std::string folder = parentOf(a.Path) + "/" + a.Target;
        if (!emptied_.contains(folder)) {
          auto folderAbs = PathOf(scope_, folder);
          // A folder that is not about to be emptied must already be absent. If it still holds
          // something, such as a modified file that was kept, the alias stays so that the skill
          // can still be found through it.
          if (!folderAbs || fs::LinkStat(*folderAbs) != fs::LinkPresence::Absent) continue;
        }
        aliases_.push_back({a.Path, a.Target, *abs, folder, t});
      }
    }
  }

  static bool isLinkTo(const std::filesystem::path& abs, const std::string& target) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a link whose folder is gone is still recognised.
    // A real file or folder, or a link with other text, is not taken for the alias.
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(abs, ec))) return false;
    auto text = std::filesystem::read_symlink(abs, ec);
    return !ec && text.string() == target;
  }

  void execute() {
    // Files go first, then folders in the deepest-first order of dirs_, then aliases. A failure is
    // noted in the plan and the run goes on, so one stubborn file does not keep the rest from
    // being removed.
    for (auto& [path, plan] : files_) {
      if (plan.Action != PathAction::Removed) continue;
      if (auto st = fs::Unlink(plan.Abs); !st) {
        plan.Action = PathAction::Failed;
        plan.Detail = st.error().Message();
      }
    }
    for (PlannedDir& d : dirs_) {
      auto removed = fs::RemoveEmptyDir(d.Abs);
      if (!removed) {
        d.Failed = removed.error().Message();
      } else if (!*removed) {
        // Something is in the folder after all, for example a file whose unlink has just failed.
        // The folder is then left out of the report instead of being shown as a failure.
        d.Skipped = true;
      }
    }
    for (PlannedAlias& a : aliases_) {
      // Checked again: the folder may have kept a file it was to lose.
      auto folderAbs = PathOf(scope_, a.Folder);
      if (!isLinkTo(a.Abs, a.Target) || !folderAbs ||
          fs::LinkStat(*folderAbs) != fs::LinkPresence::Absent) {
        a.Skipped = true;
        continue;
      }
      if (auto st = fs::Unlink(a.Abs); !st) a.Failed = st.error().Message();
    }
  }

  // Builds the report of one target from the plan. After execute that is what really happened; in
  // a dry run it is what would happen.
  UninstalledResource outcome(std::size_t t) const {
    const Target& target = targets_[t];
    const Pinned& p = located_[target.Index];
    UninstalledResource r;
    r.Kind = p.Kind;
    r.Name = p.Entry.Name;
    for (const auto* a : target.Removed) r.Removed.emplace_back(a->word);
    for (const auto* a : target.Remaining) r.Remaining.emplace_back(a->word);
    r.EntryKept = failedIn(target);
    for (const std::string& path : target.Selected) {
      auto it = files_.find(path);
      // A path given up by several targets is listed once, under the one that planned it, so the
      // counts do not include it twice.
      if (it == files_.end() || it->second.Owner != t) continue;
      r.Paths.push_back({.Action = it->second.Action, .Path = path, .Detail = it->second.Detail});
    }
    for (const PlannedDir& d : dirs_) {
      if (d.Owner != t || d.Skipped) continue;
      if (!d.Failed.empty()) {
        r.Paths.push_back({.Action = PathAction::Failed, .Path = d.Path, .Detail = d.Failed});
      } else {
        r.Paths.push_back({.Action = PathAction::RemovedDir, .Path = d.Path, .Detail = {}});
      }
    }
    for (const PlannedAlias& a : aliases_) {
      if (a.Owner != t || a.Skipped) continue;
      if (!a.Failed.empty()) {
        r.Paths.push_back({.Action = PathAction::Failed, .Path = a.Path, .Detail = a.Failed});
      } else {
        r.Paths.push_back({.Action = PathAction::RemovedLink, .Path = a.Path, .Detail = a.Target});
      }
    }
    return r;
  }

  // Whether a file the target gives up could not be removed: its entry then
  // stays as it was, so that the uninstall can be run again.
  bool failedIn(const Target& t) const {
    return std::ranges::any_of(t.Selected, [&](const std::string& path) {
      auto it = files_.find(path);
      return it != files_.end() && it->second.Action == PathAction::Failed;
    });
  }

  // The lock entry without what it gave up: gone when no assistant is left.
  void forget(lockfile::Lockfile& lock, const Target& t) const {
    if (failedIn(t)) return;
    const Pinned& p = located_[t.Index];
    for (const auto& k : lockfile::kLockedKinds) {
      if (k.key != p.Kind) continue;
      auto& list = lock.Resources.*k.lockedList;
      // Searched by name rather than by Target::Index, because erasing an earlier target has
      // already shifted the positions in the list.
      auto it = std::ranges::find_if(list, [&](const lockfile::LockedResource& e) {
        return e.Name == p.Entry.Name;
      });
      if (it == list.end()) return;
      if (t.Remaining.empty()) {
        list.erase(it);
        return;
      }
      // A partial uninstall writes the remaining assistants out as platforms, even when the entry
      // recorded none before; a plain entry would otherwise have its places guessed from the files
      // on disk the next time.
      it->Platforms.clear();
      for (const auto* a : t.Remaining) it->Platforms.emplace_back(a->word);
      std::erase_if(it->Files, [&](const lockfile::PinnedFile& f) {
        return std::ranges::find(t.Selected, f.Path) != t.Selected.end();
      });
    }
  }

  struct PlannedDir {
    std::string Path;
    std::filesystem::path Abs;
    std::size_t Owner = 0;  // the target it is reported with
    bool Skipped = false;   // it was not empty after all
    std::string Failed;
  };
  struct PlannedAlias {
    std::string Path;
    std::string Target;
    std::filesystem::path Abs;
    std::string Folder;
    std::size_t Owner = 0;
    bool Skipped = false;
    std::string Failed;
  };

  const Scope& scope_;
  const UninstallRequest& request_;
  std::vector<Pinned> located_;
  std::vector<Target> targets_;
  // Keyed by path, so each path has one decision no matter how many targets give it up. outcome
  // and failedIn read it after execute has updated it.
  std::map<std::string, FilePlan> files_;
  std::set<std::string> emptied_;
  std::vector<PlannedDir> dirs_;
  std::vector<PlannedAlias> aliases_;
};

}  // namespace

// Judges by folders alone and does not look at the disk or at what is pinned. Several assistants
// can be returned when their folders overlap, and none when the path lies outside all of them.
std::vector<const assistants::Assistant*> PlacedBy(
    std::string_view path, std::span<const assistants::Assistant* const> among, bool global) {
  std::vector<const assistants::Assistant*> out;
  for (const auto* a : among) {
    if (a == nullptr) continue;
    const Roots r = rootsOf(*a, global);
    if (below(path, r.Tree) || below(path, r.Skills) || below(path, r.Manifests)) out.push_back(a);
  }
  return out;
}

Result<UninstallReport> Uninstall(const Context& ctx, lockfile::Manager& manager,
                                  catalog::CatalogLoader& loader, const Scope& scope,
                                  const UninstallRequest& request) {
  return uninstaller(scope, request).run(ctx, manager, loader);
}

}  // namespace orvo::lifecycle

namespace orvo::lifecycle {

namespace {

std::string counted(std::size_t n, std::string_view word) {
  return fmt::format("{} {}{}", n, word, n == 1 ? "" : "s");
}

// One report line. The tense follows dryRun only for removals and keeps. Path and detail go
// through SanitizeLine first, because both can carry text from the lockfile or from the disk.
std::string pathLine(const PathOutcome& p, std::string_view shown, bool dryRun) {
  const std::string path = term::SanitizeLine(std::string(shown) + p.Path);
  const std::string detail = term::SanitizeLine(p.Detail);
  const std::string_view removed = dryRun ? "would remove" : "removed";
  const std::string_view kept = dryRun ? "would keep" : "kept";
  switch (p.Action) {
    case PathAction::Removed:
      if (detail.empty()) return fmt::format("{} {}", removed, path);
      return fmt::format("{} {} ({})", removed, path, detail);
    case PathAction::RemovedLink:
      return fmt::format("{} {} (link to {})", removed, path, detail);
    case PathAction::RemovedDir:
      return fmt::format("{} {}/ (left empty)", removed, path);
    case PathAction::Gone:
      return fmt::format("already gone {}", path);
    case PathAction::KeptModified:
      return fmt::format("{} {} (modified; --force removes it)", kept, path);
    case PathAction::KeptShared:
      return fmt::format("{} {} (also pinned by {})", kept, path, detail);
    case PathAction::KeptUnchecked:
      return fmt::format("{} {} (no pinned digest to check it against; --force removes it)", kept,
                         path);
    case PathAction::KeptLink:
      return fmt::format("{} {} (a symbolic link, not the installed file)", kept, path);
    case PathAction::KeptNotAFile:
      return fmt::format("{} {} (not a regular file)", kept, path);
    case PathAction::KeptUnreadable:
      return fmt::format("{} {} (cannot be read: {}; --force removes it)", kept, path, detail);
    case PathAction::KeptUnreachable:
      return fmt::format("{} {} ({})", kept, path, detail);
    case PathAction::Failed:
      return fmt::format("failed to remove {}: {}", path, detail);
  }
  return path;
}

// Must list every Kept action: one left out would still get its line in the report but be missing
// from the "kept" count.
bool isKept(PathAction a) {
  return a == PathAction::KeptModified || a == PathAction::KeptShared ||
         a == PathAction::KeptUnchecked || a == PathAction::KeptLink ||
         a == PathAction::KeptNotAFile || a == PathAction::KeptUnreadable ||
         a == PathAction::KeptUnreachable;
}

}  // namespace

std::size_t FailedCount(const UninstallReport& report) {
  std::size_t n = 0;
  for (const auto& r : report.Resources) {
    // Failed is set for files, folders and alias links alike, which is why the summary line counts
    // "paths" and not "files".
    n += static_cast<std::size_t>(
        std::ranges::count_if(r.Paths, [](const PathOutcome& p) { return p.Action == PathAction::Failed; }));
  }
  return n;
}

std::string FormatUninstall(const UninstallReport& report, std::string_view shown) {
  std::string text;
  std::size_t removed = 0;
  std::size_t kept = 0;
  std::size_t gone = 0;
  for (const UninstalledResource& r : report.Resources) {
    std::string heading = fmt::format("{} {} {}", report.DryRun ? "Would uninstall" : "Uninstalled",
                                      TypeOfKind(r.Kind), term::SanitizeLine(r.Name));
    // Platforms are named only for a partial uninstall. When nothing remains, the resource is gone
    // everywhere and the plain heading says so.
    if (!r.Remaining.empty()) {
      heading += fmt::format(" from {} ({} installed for {})", fmt::join(r.Removed, ", "),
                             report.DryRun ? "would stay" : "still", fmt::join(r.Remaining, ", "));
    }
    if (r.EntryKept) heading += " (not every file could be removed: its entry stays pinned)";
    text += heading + "\n";
    for (const PathOutcome& p : r.Paths) {
      text += "  " + pathLine(p, shown, report.DryRun) + "\n";
      // Only files enter the counts: removed folders and links have actions of their own and show
      // up just as lines. A resource with two files and the folder they leave empty reads "2 files
      // removed, 0 kept".
      if (p.Action == PathAction::Removed) ++removed;
      if (p.Action == PathAction::Gone) ++gone;
      if (isKept(p.Action)) ++kept;
    }
  }
  std::string counts = fmt::format("{} {}, {} kept", counted(removed, "file"),
                                   report.DryRun ? "to remove" : "removed", kept);
  if (gone > 0) counts += fmt::format(", {} already gone", gone);
  if (report.DryRun) {
    text += fmt::format("Dry run: {} to uninstall, {}; nothing was changed\n",
                        counted(report.Resources.size(), "resource"), counts);
  } else {
    text += fmt::format("\u2713 Uninstalled {}: {}\n", counted(report.Resources.size(), "resource"),
                        counts);
  }
  if (const std::size_t failed = FailedCount(report); failed > 0) {
    text += fmt::format("\u2717 Failed to remove {}\n", counted(failed, "path"));
  }
  return text;
}

}  // namespace orvo::lifecycle
