#pragma once
// What orvo.lock pins, found on disk: where a lifecycle command (uninstall,
// outdated, update, ci, lock check) acts, the lockfile read and checked for
// it, and the files each entry put in place with the digest they must have.
// Entries written by this version record their files; for an entry of the
// plain form (no "files"), the places are derived from the catalog's file
// list (else the pinned integrity keys) and the assistants' layout.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assistants/assistants.hpp"
#include "errors/errors.hpp"
#include "lockfile/lockfile.hpp"
#include "types/catalog.hpp"
#include "util/context.hpp"

namespace orvo::lifecycle {

// Where a command acts: the project, or with global the home directory, and
// the directory of its orvo.lock.
struct Scope {
  std::filesystem::path Base;     // absolute
  std::filesystem::path LockDir;  // Base, or Base/.orvo for a global scope
  bool Global = false;
  // How messages show Base: "" (working directory), "sub/" (--dir), "~/".
  std::string Shown;
  std::filesystem::path LockPath() const { return LockDir / lockfile::kFileName; }
};

// The working directory (or dir when given), or with global the home
// directory; dir with global is refused.
Result<Scope> ResolveScope(bool global, std::string_view dir);

// The scope's lockfile read without its lock and validated
// (lockfile::Validate); nullopt when there is none.
Result<std::optional<lockfile::Lockfile>> Load(const Context& ctx, lockfile::Manager& manager,
                                               const Scope& scope);
// The same under the lockfile's lock, for a command that rewrites it or
// the files it pins; the lock is held until the result is dropped. No
// lockfile is an error (NotFound): "no orvo.lock in <dir>: nothing is pinned
// there".
Result<lockfile::LockedLockfile> LoadForChange(const Context& ctx, lockfile::Manager& manager,
                                               const Scope& scope);

// One file a pinned resource has in place.
struct Placed {
  std::string Path;    // relative to Scope::Base, "/"-separated
  std::string SHA512;  // the digest it must have; "" when none is pinned
  std::string Entry;   // the catalog entry it comes from; "" when not known
  const assistants::Assistant* Assistant = nullptr;  // nullptr when not known
};

// The link that makes a skill below a category folder discoverable.
struct AliasLink {
  std::string Path;    // "<tree>/skills/<name>", relative to Scope::Base
  std::string Target;  // "<category>/<name>", the link's exact text
};

// One lock entry and its places.
struct Pinned {
  std::string Kind;  // "skills", "commands", "rules" or "agents"
  lockfile::LockedResource Entry;
  std::vector<const assistants::Assistant*> Assistants;  // recorded or derived
  std::vector<Placed> Files;                             // in path order
  // The skill folders (relative to Base) the resource owns whole: a file in
  // one that no entry pins is extra.
  std::vector<std::string> OwnedDirs;
  std::vector<AliasLink> Aliases;
  // True when the entry recorded no files and they were derived.
  bool Derived = false;
};

// The places of one lock entry of kind. catalogResource is the catalog's
// resource of that name and version, when the caller has it (it gives the
// file list of a plain entry; nullptr: the pinned integrity keys do). A plain
// entry without "platforms" is taken to be installed for each editor tree
// (Cursor, Claude Code) in which one of its files exists, Cursor when none
// does.
Pinned Locate(const Scope& scope, std::string_view kind, const lockfile::LockedResource& entry,
              const types::Resource* catalogResource);

// Every entry of a lockfile, kind by kind in file order, located with the
// catalog's resource of the same name and version when catalog is given.
std::vector<Pinned> LocateAll(const Scope& scope, const lockfile::Lockfile& lockfile,
                              const types::Catalog* catalog);

// The catalog resource of a lock entry: same kind, name and version.
const types::Resource* FindInCatalog(const types::Catalog& catalog, std::string_view kind,
                                     const lockfile::LockedResource& entry);

// The absolute path of a place, which must stay below Base (fs::PathBelow),
// or below the assistant's folder it is in (which may itself be a link, as
// for the install); the last segment is not followed.
Result<std::filesystem::path> PathOf(const Scope& scope, std::string_view rel);

// What a pinned file looks like on disk.
enum class FileState {
  Intact,     // a regular file with the pinned digest
  Modified,   // a regular file with another digest
  Missing,    // nothing there
  Unchecked,  // there, but no digest is pinned
  Unreadable  // not a regular file, too large, or cannot be read
};
struct FileCheck {
  FileState State = FileState::Missing;
  std::string Detail;  // why it is unreadable
};
FileCheck CheckFile(const Scope& scope, const Placed& file);

// SHA-512 of data as 128 lower-case hexadecimal characters.
std::string Digest(std::string_view data);

// "skill", "command", "rule", "agent" for a kind key.
std::string_view TypeOfKind(std::string_view kind);

// The kind key of a --type word ("skill" -> "skills"); "" for ""; any other
// word fails (a usage error).
Result<std::string_view> KindOfType(std::string_view type);

// How messages show the scope's lockfile: "orvo.lock", "sub/orvo.lock",
// "~/.orvo/orvo.lock".
std::string ShownLockfile(const Scope& scope);

// The entry a name given on the command line means, among those of kind
// ("" any kind): its position in the order LocateAll lists them (kind by
// kind, in file order). Fails, naming the lockfile, when no entry of that
// name is pinned, or when several kinds pin it and no kind is given.
Result<std::size_t> FindEntry(const lockfile::Lockfile& lockfile, std::string_view name,
                              std::string_view kind, const Scope& scope);

// The folder a removal of path stops at, never removed even when left
// empty: for a path in an editor tree the kind's folder below it
// (".claude/rules"), else the skills directory or the manifests folder of an
// assistant of `among` that holds it; "" when none does.
std::string KindDir(std::string_view path, std::span<const assistants::Assistant* const> among,
                    bool global);

// Removes a pinned file (a link as a link, never what it leads to; one that
// is gone already is fine), then the folders it leaves empty, up to its
// KindDir among every assistant (that folder stays). Every path through
// PathOf.
Status RemovePlaced(const Scope& scope, std::string_view rel);

}  // namespace orvo::lifecycle
