#pragma once
// orvo.lock: the resources a project pins, per kind, with their versions,
// sources and the file digests and permissions the catalog declared when they
// were pinned. The manager reads, rewrites and verifies it.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.hpp"
#include "json/json.hpp"
#include "types/catalog.hpp"
#include "util/context.hpp"
#include "util/fs.hpp"

namespace orvo::lockfile {

// The lockfile's name, directly in the project directory.
inline constexpr std::string_view kFileName = "orvo.lock";
// The file beside it that updates lock; it holds nothing and stays in place.
inline constexpr std::string_view kLockFileName = ".orvo.lock.lck";

// One file an install wrote, as the lockfile records it.
struct PinnedFile {
  // Relative to the lockfile's base (the project, or the home directory for
  // ~/.orvo/orvo.lock), "/"-separated; outside text when read back.
  std::string Path;
  std::string SHA512;  // 128 lower-case hexadecimal characters
};

// One pinned resource.
struct LockedResource {
  std::string Name;
  std::string Version;
  std::string Source;     // "owner/repository"
  json::Object Integrity; // file path -> {"sha512": ...}; written when non-empty
  std::string InstalledAt;
  std::string Category;   // written when non-empty
  json::Object Permissions;  // written when non-empty
  // Where the install put it, written when non-empty (after the keys above,
  // so readers that ignore unknown keys still read the entry):
  // "platforms": the --platform words it was installed for, in the order
  // first installed; "files": {path: {"sha512": hex}} in path order.
  std::vector<std::string> Platforms;
  std::vector<PinnedFile> Files;
};

// The pinned resources by kind; the four lists are always written.
struct LockedResources {
  std::vector<LockedResource> Skills;
  std::vector<LockedResource> Commands;
  std::vector<LockedResource> Rules;
  std::vector<LockedResource> Agents;
};

struct Lockfile {
  std::string Version;
  std::string Generated;
  LockedResources Resources;
};

// The four kinds a lockfile pins: key, catalog list, lockfile list.
struct LockedKind {
  std::string_view key;
  std::vector<types::Resource> types::Catalog::*catalogList;
  std::vector<LockedResource> LockedResources::*lockedList;
};
inline constexpr LockedKind kLockedKinds[] = {
    {"skills", &types::Catalog::Skills, &LockedResources::Skills},
    {"commands", &types::Catalog::Commands, &LockedResources::Commands},
    {"rules", &types::Catalog::Rules, &LockedResources::Rules},
    {"agents", &types::Catalog::Agents, &LockedResources::Agents},
};

// A lockfile entry that verified; Type is the plural kind key.
struct ResourceMatch {
  std::string Name;
  std::string Type;
  std::string Version;
};

// A lockfile entry that did not verify.
struct ResourceMismatch {
  std::string Name;
  std::string Type;
  std::string Issue;
  std::vector<std::string> Files;
  std::string Locked;
  std::string Catalog;
};

struct VerificationResult {
  bool Valid = false;
  std::string Error;  // "No lockfile found" when there is none
  std::vector<ResourceMatch> Matches;
  std::vector<ResourceMismatch> Mismatches;
};

// One installer outcome to record. Type is the singular resource type ("" is
// "skill"); only the actions "installed" and "updated" are recorded.
struct InstallAction {
  std::string Name;
  std::string Type;
  std::string Action;
  // The resource that was installed, pinned as it is (a set carried this way
  // is not pinned). Without one, the name is looked up in the catalog handed
  // to the update.
  std::optional<types::Resource> Resource;
  // Where the resource came from; empty for the update's own source.
  std::string Source;
  // The assistants it went to and the files written (or found identical) for
  // them. They are added to what the entry already recorded when it is
  // pinned again: files of the same path take the new digest.
  std::vector<std::string> Platforms;
  std::vector<PinnedFile> Files;
};

// dir/orvo.lock as read under the exclusive lock beside it. The lock is held
// until this is dropped, so a lockfile saved through it (UpdateLocked)
// replaces exactly what was read, and no other update runs in between.
struct LockedLockfile {
  fs::FileLock Lock;
  std::filesystem::path Dir;
  std::optional<Lockfile> Loaded;  // nullopt when there was none
};

class Manager {
 public:
  virtual ~Manager() = default;
  // dir/orvo.lock parsed; nullopt when the file does not exist.
  virtual Result<std::optional<Lockfile>> LoadLockfile(const Context& ctx,
                                                       const std::filesystem::path& dir) = 0;
  // Writes dir/orvo.lock whole, creating dir when needed.
  virtual Status SaveLockfile(const Context& ctx, const std::filesystem::path& dir,
                              const Lockfile& lockfile) = 0;
  // Pins the resources of the actions (each action's own, else the catalog
  // resource of its name) with the given source, and rewrites the file
  // (created when missing). Reads and writes under the lock, as
  // LoadLocked then UpdateLocked. Returns what was written.
  virtual Result<Lockfile> UpdateLockfile(const Context& ctx, const std::filesystem::path& dir,
                                          const std::vector<InstallAction>& actions,
                                          const types::Catalog& catalog,
                                          const std::string& source) = 0;
  // Takes the exclusive lock beside dir/orvo.lock (creating dir when
  // needed), waiting while another process holds it, then reads the
  // lockfile.
  virtual Result<LockedLockfile> LoadLocked(const Context& ctx,
                                            const std::filesystem::path& dir) = 0;
  // UpdateLockfile's rewrite of a lockfile read with LoadLocked (a new one
  // when there was none): pins the actions and saves while the lock is still
  // held, without reading the file again.
  virtual Result<Lockfile> UpdateLocked(const Context& ctx, const LockedLockfile& held,
                                        const std::vector<InstallAction>& actions,
                                        const types::Catalog& catalog,
                                        const std::string& source) = 0;
  // Saves a lockfile read with LoadLocked as given, with "generated"
  // refreshed, while the lock is still held. Returns what was written.
  virtual Result<Lockfile> SaveLocked(const Context& ctx, const LockedLockfile& held,
                                      Lockfile lockfile) = 0;
  // Checks every entry against the catalog: same name at the same version,
  // and the same pinned digests where both sides have them.
  virtual Result<VerificationResult> VerifyLockfile(const Context& ctx,
                                                    const std::filesystem::path& dir,
                                                    const types::Catalog& catalog) = 0;
};

// What the commands that remove, update or reproduce files require of a
// lockfile before acting on it: no name twice within a kind; every recorded
// path ("files" and "integrity" keys) relative, "/"-separated, without "."
// or ".." segments; every platform word known. The error names file.
Status Validate(const Lockfile& lockfile, const std::filesystem::path& file);

// The "sha512" member of an integrity object's entry for path, when it is a
// string; null otherwise.
const std::string* PinnedSHA512(const json::Object& integrity, const std::string& path);

// The fields an entry takes from the catalog's resource it pins: version,
// category, and the metadata's "integrity" and "permissions" when they are
// objects (cleared otherwise).
void PinFrom(LockedResource& entry, const types::Resource& r);

// Adds files to a recorded list (same path: the new digest), keeping it in
// path order.
void MergeFiles(std::vector<PinnedFile>& into, const std::vector<PinnedFile>& files);

// VerifyLockfile's check of a lockfile already read (nullopt: there is none).
VerificationResult Verify(const std::optional<Lockfile>& lockfile, const types::Catalog& catalog);

using Clock = std::function<std::chrono::system_clock::time_point()>;

std::unique_ptr<Manager> NewManager();
// A manager reading the time from clock (tests).
std::unique_ptr<Manager> NewManagerWithClock(Clock clock);

// RFC 3339 in UTC with whole seconds: "2006-01-02T15:04:05Z".
std::string FormatTime(std::chrono::system_clock::time_point t);

// The file form: two-space indentation, keys in record order, one final
// line feed.
std::string Encode(const Lockfile& lockfile);
// Reads the file form; unknown keys are ignored, null reads as absent.
Result<Lockfile> Decode(std::string_view text);

// The JSON form of a verification result.
void WriteVerificationResult(json::Writer& w, const VerificationResult& result);

}  // namespace orvo::lockfile
