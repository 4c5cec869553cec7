/*
 * Turns lock entries into concrete paths on disk and does the path work that checking and removing
 * them needs. ResolveScope fixes the base and lock folders, Load or LoadForChange reads and
 * validates the lockfile, and Locate works out for an entry its files, owned folders and alias
 * links. CheckFile and RemovePlaced then act on single paths, and both go through PathOf, which
 * turns a base-relative path into the one to use on disk. Paths stay relative to Scope::Base with
 * "/" separators until that point, so they can be compared as plain strings.
 */
#include "lifecycle/pinned.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "envconfig/envconfig.hpp"
#include "install/integrity.hpp"
#include "install/layout.hpp"
#include "install/service.hpp"
#include "util/below.hpp"
#include "util/fs.hpp"
#include "util/remove.hpp"
#include "util/term.hpp"

namespace orvo::lifecycle {

namespace {

namespace stdfs = std::filesystem;

// "<root>/<rel>" as a normalised relative path with "/" separators.
std::string joined(std::string_view root, std::string_view rel) {
  // joined("a", "./b//c") gives "a/b/c". Without this normal form, the string comparison with
  // recorded paths in Locate would miss equal places.
  std::string s = root.empty() ? std::string(rel) : fmt::format("{}/{}", root, rel);
  return stdfs::path(s).lexically_normal().generic_string();
}

// The catalog entries of a lock entry: the catalog resource's file list, or
// the pinned integrity keys.
std::vector<std::string> entriesOf(const lockfile::LockedResource& entry,
                                   const types::Resource* catalogResource) {
  std::vector<std::string> out;
  // A catalog resource decides even when its file list is empty; the integrity keys are used only
  // when there is no resource.
  if (catalogResource != nullptr) {
    for (const auto& f : catalogResource->Files) {
      if (!f.empty()) out.push_back(f);
    }
    return out;
  }
  for (const auto& [path, value] : entry.Integrity) out.push_back(path);
  return out;
}

// Where a catalog entry lands for an assistant, relative to the base.
std::optional<std::string> placeOf(const assistants::Assistant& a, bool global,
                                   const std::string& entry, const std::vector<std::string>& dirs) {
  auto d = install::layout::Destination(a, global, entry, dirs);
  if (!d) return std::nullopt;
  return joined(d->Root, d->Rel);
}

bool existsNoFollow(const stdfs::path& p) {
  struct stat st {};
  // lstat does not follow links, so a dangling link counts as present.
  return ::lstat(p.c_str(), &st) == 0;
}

// The assistant whose folders hold a recorded path, among the candidates.
const assistants::Assistant* ownerOf(std::string_view path,
                                     const std::vector<const assistants::Assistant*>& candidates,
                                     bool global) {
  for (const auto* a : candidates) {
    // The character after the root must be "/": root ".ab" holds ".ab/f" but not ".abc/f". The
    // size test comes first so that the index is in range.
    std::string_view root = a->tree.empty() ? install::layout::SkillsDir(*a, global) : a->tree;
    if (!root.empty() && path.size() > root.size() && path.starts_with(root) &&
        path[root.size()] == '/') {
      return a;
    }
  }
  return nullptr;
}

}  // namespace

Result<Scope> ResolveScope(bool global, std::string_view dir) {
  Scope scope;
  scope.Global = global;
  if (global) {
    if (!dir.empty()) {
      return Fail("--dir cannot be used with --global (the global scope is the home directory)",
                  ErrorKind::Usage);
    }
    auto home = envconfig::HomeDir();
    if (!home) return Fail("cannot determine the home directory for --global");
    scope.Base = stdfs::absolute(*home).lexically_normal();
    // In the global scope the lockfile lies in a folder below Base, while for a project the two
    // are the same; placed files are relative to Base either way.
    scope.LockDir = scope.Base / install::kGlobalLockDir;
    scope.Shown = "~/";
    return scope;
  }
  auto cwd = fs::CurrentDir();
  if (!cwd) return Fail(cwd.error());
  if (dir.empty()) {
    scope.Base = *cwd;
  } else {
    // An absolute dir replaces the current directory in this join. The path is normalised by its
    // text alone: "../x" from "/a/b" gives "/a/x", with no link resolved.
    scope.Base = (*cwd / stdfs::path(dir)).lexically_normal();
    // Shown ends in exactly one "/", as ShownLockfile puts the file name straight after it:
    // "sub//" becomes "sub/", and "/" stays as it is.
    std::string shown(dir);
    while (shown.size() > 1 && shown.ends_with('/')) shown.pop_back();
    if (shown != "/") shown += '/';
    scope.Shown = std::move(shown);
  }
  scope.LockDir = scope.Base;
  return scope;
}

Result<std::optional<lockfile::Lockfile>> Load(const Context& ctx, lockfile::Manager& manager,
                                               const Scope& scope) {
  auto loaded = manager.LoadLockfile(ctx, scope.LockDir);
  if (!loaded) return Fail(Wrap(loaded.error(), scope.LockPath().string()));
  // A lockfile that is not there passes as an empty optional, and the caller must test for it;
  // only a loaded one can be validated.
  if (*loaded) {
    if (auto s = lockfile::Validate(**loaded, scope.LockPath()); !s) return Fail(s.error());
  }
  return loaded;
}

Result<lockfile::LockedLockfile> LoadForChange(const Context& ctx, lockfile::Manager& manager,
                                               const Scope& scope) {
  if (!fs::Exists(scope.LockPath())) {
    // Nothing is pinned there: no lock file is made for it.
    return Fail(fmt::format("no {} in {}: nothing is pinned there", lockfile::kFileName,
                            scope.LockDir.string()),
                ErrorKind::NotFound);
  }
  auto held = manager.LoadLocked(ctx, scope.LockDir);
  if (!held) return Fail(Wrap(held.error(), scope.LockPath().string()));
  // Tested despite the check above, since the file can disappear between that check and this load.
  if (held->Loaded) {
    if (auto s = lockfile::Validate(*held->Loaded, scope.LockPath()); !s) return Fail(s.error());
  }
  return held;
}

// Name and version must both match. An entry whose version the catalog no longer holds gets
// nullptr, so Locate falls back on its integrity keys. The result points into the catalog.
const types::Resource* FindInCatalog(const types::Catalog& catalog, std::string_view kind,
                                     const lockfile::LockedResource& entry) {
  for (const lockfile::LockedKind& k : lockfile::kLockedKinds) {
    if (k.key != kind) continue;
    for (const auto& r : catalog.*k.catalogList) {
      if (r.Name == entry.Name && r.Version == entry.Version) return &r;
    }
  }
  return nullptr;
}

Result<std::string_view> KindOfType(std::string_view type) {
  // The empty kind means no restriction, which is how FindEntry reads it.
  if (type.empty()) return std::string_view();
  for (const auto& k : lockfile::kLockedKinds) {
    if (TypeOfKind(k.key) == type) return k.key;
  }
  return Fail(fmt::format("--type must be skill, command, rule or agent, got: {}",
                          term::SanitizeLine(type)),
              ErrorKind::Usage);
}

std::string ShownLockfile(const Scope& scope) {
  if (scope.Global) return fmt::format("~/{}/{}", install::kGlobalLockDir, lockfile::kFileName);
  return term::SanitizeLine(scope.Shown) + std::string(lockfile::kFileName);
}

namespace {

// "a skill", "an agent".
std::string aKind(std::string_view kind) {
  const std::string_view type = TypeOfKind(kind);
  return fmt::format("{} {}", type.starts_with('a') ? "an" : "a", type);
}

}  // namespace

// The result is a position counted across the kinds in lockfile order, the same order LocateAll
// builds its vector in. With three skills and two commands, the second command is 4.
Result<std::size_t> FindEntry(const lockfile::Lockfile& lockfile, std::string_view name,
                              std::string_view kind, const Scope& scope) {
  std::vector<std::pair<std::string_view, std::size_t>> found;
  std::size_t at = 0;
  for (const auto& k : lockfile::kLockedKinds) {
    for (const auto& e : lockfile.Resources.*k.lockedList) {
      if (e.Name == name && (kind.empty() || k.key == kind)) found.emplace_back(k.key, at);
      // Counted for entries that do not match too, or the position would be wrong.
      ++at;
    }
  }
  if (found.empty()) {
    if (!kind.empty()) {
      return Fail(fmt::format("{} is not pinned as {} in {}", term::SanitizeLine(name),
                              aKind(kind), ShownLockfile(scope)),
                  ErrorKind::NotFound);
    }
    return Fail(fmt::format("{} is not pinned in {}", term::SanitizeLine(name),
                            ShownLockfile(scope)),
                ErrorKind::NotFound);
  }
  // A name pinned as both a skill and a command ends here when no kind is given; picking one
  // silently could change the wrong entry.
  if (found.size() > 1) {
    std::vector<std::string> as;
    for (const auto& [k, i] : found) as.push_back(aKind(k));
    return Fail(fmt::format("{} is pinned as {}: say which with --type", term::SanitizeLine(name),
                            fmt::join(as, " and ")),
                ErrorKind::Usage);
  }
  return found.front().second;
}

namespace {

bool below(std::string_view path, std::string_view dir) {
  // Strictly below: a path equal to dir is not, and an empty dir holds nothing.
  return !dir.empty() && path.size() > dir.size() && path.starts_with(dir) &&
         path[dir.size()] == '/';
}

}  // namespace

// Gives the folder at which tidying after a removal must stop. In a tree ".t", ".t/rules/a/b.md"
// gives ".t/rules" and ".t/f.md" gives ".t" itself; a path that belongs to none of the assistants
// gives "".
std::string KindDir(std::string_view path, std::span<const assistants::Assistant* const> among,
                    bool global) {
  for (const auto* a : among) {
    if (a == nullptr) continue;
    if (below(path, a->tree)) {
      std::string_view rest = path.substr(a->tree.size() + 1);
      const auto slash = rest.find('/');
      if (slash == std::string_view::npos) return std::string(a->tree);
      return fmt::format("{}/{}", a->tree, rest.substr(0, slash));
    }
    const std::string_view skills = install::layout::SkillsDir(*a, global);
    if (below(path, skills)) return std::string(skills);
    // A skills-only assistant's manifests, beside its skills directory.
    const auto slash = skills.rfind('/');
    if (a->tree.empty() && slash != std::string_view::npos) {
      // The sibling of the skills directory: "x/skills" gives "x/manifests".
      const std::string manifests = fmt::format("{}/manifests", skills.substr(0, slash));
      if (below(path, manifests)) return manifests;
    }
  }
  return {};
}

Status RemovePlaced(const Scope& scope, std::string_view rel) {
  auto path = PathOf(scope, rel);
  if (!path) return Fail(path.error());
  // A file already gone is no error, and the folders above it are still tidied, so a removal that
  // was cut short can be repeated.
  if (fs::Exists(*path)) {
    if (auto s = fs::Unlink(*path); !s) return Fail(s.error());
  }
  std::vector<const assistants::Assistant*> every;
  for (const auto& a : assistants::All()) every.push_back(&a);
  // Looked up among every known assistant, since only the path is given here, not the entry it
  // came from.
  const std::string stop = KindDir(rel, every, scope.Global);
  std::string dir(rel);
  for (;;) {
    const std::size_t slash = dir.rfind('/');
    if (slash == std::string::npos) break;
    dir.resize(slash);
    // With ".t/skills" as stop, removing ".t/skills/s/a/f" tries ".t/skills/s/a", then
    // ".t/skills/s", and ends. When no stop is known, no folder is touched.
    if (dir == stop || stop.empty()) break;
    auto d = PathOf(scope, dir);
    if (!d) break;
    auto removed = fs::RemoveEmptyDir(*d);
    // A folder that stays keeps its parents from being empty, so climbing further is pointless. A
    // failure here is not passed on, because the file itself is already gone.
    if (!removed || !*removed) break;
  }
  return {};
}

// An unknown kind comes back unchanged as a view of the argument, so the argument's text must
// outlive the result.
std::string_view TypeOfKind(std::string_view kind) {
  if (kind == "skills") return types::kSkill;
  if (kind == "commands") return "command";
  if (kind == "rules") return "rule";
  if (kind == "agents") return "agent";
  return kind;
}

Pinned Locate(const Scope& scope, std::string_view kind, const lockfile::LockedResource& entry,
              const types::Resource* catalogResource) {
  Pinned p;
  p.Kind = std::string(kind);
  p.Entry = entry;
  // Words that name no known assistant are skipped and repeats dropped, keeping the recorded
  // order; the result may be empty, and both branches below provide for that.
  for (const std::string& word : entry.Platforms) {
    const auto* a = assistants::Find(word);
    if (a != nullptr && std::ranges::find(p.Assistants, a) == p.Assistants.end()) {
      p.Assistants.push_back(a);
    }
  }

  const std::vector<std::string> entries = entriesOf(entry, catalogResource);
  const std::vector<std::string> dirs = install::layout::SkillDirs(entries);

  if (!entry.Files.empty()) {
    // Recorded: the files as written; each matched with its catalog entry
    // where the catalog's layout gives the same place.
    std::vector<const assistants::Assistant*> candidates = p.Assistants;
    // Without a usable record, the assistants that can be installed to are tried.
    if (candidates.empty()) {
      for (const auto& a : assistants::All()) {
        if (a.installs) candidates.push_back(&a);
      }
    }
    for (const lockfile::PinnedFile& f : entry.Files) {
      // The recorded path and digest are kept whatever the matching finds. A file that fits no
      // entry keeps an empty Entry, and its Assistant can stay null.
      Placed placed{.Path = f.Path, .SHA512 = f.SHA512, .Entry = {}, .Assistant = nullptr};
      for (const auto* a : candidates) {
        for (const std::string& e : entries) {
          // An entry with no place for this assistant yields nullopt, which never equals a path.
          if (placeOf(*a, scope.Global, e, dirs) == f.Path) {
            placed.Entry = e;
            placed.Assistant = a;
            break;
          }
        }
        if (placed.Assistant != nullptr) break;
      }
      // No entry maps to this path, so the assistant is judged by the folder the path lies in.
      if (placed.Assistant == nullptr) placed.Assistant = ownerOf(f.Path, candidates, scope.Global);
      p.Files.push_back(std::move(placed));
    }
  } else {
    // The plain form: derived from the catalog's layout for the recorded
    // assistants, else for the editor trees that hold one of the files.
    p.Derived = true;
    const types::Resource resource = [&] {
      types::Resource r;
      r.Files = entries;
      return r;
    }();
    const std::string type(TypeOfKind(kind));
    if (p.Assistants.empty()) {
      for (const auto& a : assistants::All()) {
        if (!a.installs || assistants::SkillsOnly(a)) continue;
        // One entry found on disk is enough to count an assistant in, so a partly deleted install
        // is still located and its other files can be reported missing.
        const bool present = std::ranges::any_of(entries, [&](const std::string& e) {
          auto place = placeOf(a, scope.Global, e, dirs);
          return place && existsNoFollow(scope.Base / *place);
        });
        if (present) p.Assistants.push_back(&a);
      }
      // With nothing on disk to go by, this gives the entry an assistant to derive paths for
      // instead of leaving it without files.
      if (p.Assistants.empty()) p.Assistants.push_back(assistants::Find("cursor"));
    }
    for (const auto* a : p.Assistants) {
      if (!install::layout::Takes(*a, type, !dirs.empty())) continue;
      for (const std::string& e : entries) {
        auto place = placeOf(*a, scope.Global, e, dirs);
        if (!place) continue;
        auto same = [&](const Placed& x) { return x.Path == *place; };
        // Assistants that share a folder lead to the same path; it is kept once, for the first of
        // them.
        if (std::ranges::any_of(p.Files, same)) continue;
        p.Files.push_back({.Path = *place,
                           .SHA512 = [&] {
                             // No pinned digest becomes an empty string, which CheckFile reports
                             // as Unchecked rather than Modified.
                             const std::string* h = lockfile::PinnedSHA512(entry.Integrity, e);
                             return h != nullptr ? *h : std::string();
                           }(),
                           .Entry = e,
                           .Assistant = a});
      }
    }
    // Derived files come out assistant by assistant and are put in path order here; recorded ones
    // keep the order of the lockfile.
    std::ranges::sort(p.Files, {}, &Placed::Path);
  }

  // A skill owns the folders of its SKILL.md files; a folder below a
  // category folder of an editor tree has its alias.
  if (kind == "skills") {
    for (const Placed& f : p.Files) {
      const auto slash = f.Path.rfind('/');
      // ".t/skills/s/SKILL.md" makes ".t/skills/s" an owned folder. A SKILL.md directly in the
      // base is passed over, or the whole base would count as owned.
      if (slash == std::string::npos || f.Path.substr(slash + 1) != "SKILL.md") continue;
      std::string dir = f.Path.substr(0, slash);
      if (std::ranges::find(p.OwnedDirs, dir) != p.OwnedDirs.end()) continue;
      const auto* a = f.Assistant;
      if (a != nullptr && !assistants::SkillsOnly(*a)) {
        if (auto alias = install::layout::AliasFor(*a, dir)) {
          // The alias path is given relative to the tree and is made relative to the base here;
          // the target is kept as the link's own text.
          p.Aliases.push_back({.Path = joined(a->tree, alias->Rel), .Target = alias->Target});
        }
      }
      // Moved last, because the alias lookup above still needs dir.
      p.OwnedDirs.push_back(std::move(dir));
    }
  }
  return p;
}

std::vector<Pinned> LocateAll(const Scope& scope, const lockfile::Lockfile& lockfile,
                              const types::Catalog* catalog) {
  std::vector<Pinned> out;
  for (const lockfile::LockedKind& k : lockfile::kLockedKinds) {
    for (const auto& entry : lockfile.Resources.*k.lockedList) {
      const types::Resource* r = catalog != nullptr ? FindInCatalog(*catalog, k.key, entry)
                                                    : nullptr;
      out.push_back(Locate(scope, k.key, entry, r));
    }
  }
  return out;
}

Result<std::filesystem::path> PathOf(const Scope& scope, std::string_view rel) {
  // Below an assistant's folder, that folder is the root, as for the install:
  // it may itself be a link (dotfile managers set .claude up that way).
  std::string_view best;
  for (const auto& a : assistants::All()) {
    for (std::string_view root : {a.tree, install::layout::SkillsDir(a, scope.Global),
                                  assistants::ManifestFolder(a)}) {
      // The longest root wins: with roots ".t" and ".t/skills", ".t/skills/s/f" is resolved as
      // "s/f" below ".t/skills". An empty root is never longer than best, so it drops out.
      if (root.size() > best.size() && rel.size() > root.size() + 1 && rel.starts_with(root) &&
          rel[root.size()] == '/') {
        best = root;
      }
    }
  }
  if (!best.empty()) {
    return fs::PathBelow({scope.Base / std::string(best), "pinned path", "the project directory"},
                         rel.substr(best.size() + 1), rel);
  }
  return fs::PathBelow({scope.Base, "pinned path", "the project directory"}, rel, rel);
}

FileCheck CheckFile(const Scope& scope, const Placed& file) {
  auto path = PathOf(scope, file.Path);
  if (!path) return {FileState::Unreadable, path.error().Message()};
  struct stat st {};
  if (::lstat(path->c_str(), &st) != 0) {
    // ENOTDIR means a parent of the path is a file, so the pinned file cannot be there either.
    if (errno == ENOENT || errno == ENOTDIR) return {FileState::Missing, {}};
    return {FileState::Unreadable, std::strerror(errno)};
  }
  if (S_ISLNK(st.st_mode)) return {FileState::Unreadable, "a symbolic link, not a file"};
  if (!S_ISREG(st.st_mode)) return {FileState::Unreadable, "not a regular file"};
  // Asked only after the type checks, so a missing file, a link or a folder is reported as such
  // even without a pinned digest.
  if (file.SHA512.empty()) return {FileState::Unchecked, {}};
  // The limit passed is 1 << 30 bytes (1 GiB). A failed read is Unreadable, not Modified, since
  // nothing is known about the content.
  auto content = fs::ReadFile(*path, std::uint64_t{1} << 30);
  if (!content) return {FileState::Unreadable, content.error().Message()};
  return {Digest(*content) == file.SHA512 ? FileState::Intact : FileState::Modified, {}};
}

std::string Digest(std::string_view data) {
  // Callers compare the result as text with the lockfile's digests, so its form must stay the one
  // the lockfile stores.
  return install::NewIntegrityVerifier()->ComputeHash(data);
}

}  // namespace orvo::lifecycle
