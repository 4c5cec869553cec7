/*
 * Reads, writes, updates and checks the lockfile that pins installed resources by kind. Decode and
 * Encode convert between JSON text and Lockfile, and the manager adds file access, locking and
 * time stamps around them. A change starts with LoadLocked, which takes the lock and then reads,
 * and ends with UpdateLocked or SaveLocked while the caller still holds the result; UpdateLockfile
 * does both in one call. Verify compares the pins with a catalog. Validate is a separate step,
 * since Decode checks JSON shapes but not names, paths or platform words. The kLockedKinds table
 * drives the loops over kinds, tying each JSON key to its list in the lockfile and in the catalog.
 */
#include "lockfile/lockfile.hpp"

#include <ctime>
#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "assistants/assistants.hpp"
#include "json/decode.hpp"
#include "util/fs.hpp"

namespace orvo::lockfile {

namespace {

// kind key -> name -> value, for the four kinds.
template <typename T>
using KindMap = std::map<std::string, std::map<std::string, T>, std::less<>>;

Error parseError(std::string_view where, std::string_view want) {
  return Error(fmt::format("cannot read {}: expected {}", where, want), ErrorKind::Parse);
}

// An optional object member: absent and null leave out untouched.
Status readObject(const json::Value& object, std::string_view key, json::Object& out) {
  const json::Value* v = object.Find(key);
  if (v == nullptr || v->IsNull()) return {};
  const json::Object* o = v->AsObject();
  if (o == nullptr) return Fail(parseError(fmt::format("\"{}\"", key), "an object"));
  out = *o;
  return {};
}

// Builds one entry field by field; the first member of the wrong shape fails the whole entry.
// Members it does not look for are ignored, so they are gone once the lockfile is written again.
Result<LockedResource> decodeEntry(const json::Value& v, std::string_view kind) {
  LockedResource r;
  // A null item becomes an entry with empty fields, not an error.
  if (v.IsNull()) return r;
  if (!v.IsObject()) return Fail(parseError(fmt::format("\"{}\" entry", kind), "an object"));
  // Each key is paired with the address of the field it fills.
  for (auto [key, field] : {std::pair{"name", &r.Name}, {"version", &r.Version},
                            {"source", &r.Source}, {"installedAt", &r.InstalledAt},
                            {"category", &r.Category}}) {
    if (auto s = json::ReadString(v, key, *field); !s) return Fail(s.error());
  }
  if (auto s = readObject(v, "integrity", r.Integrity); !s) return Fail(s.error());
  if (auto s = readObject(v, "permissions", r.Permissions); !s) return Fail(s.error());
  if (const json::Value* p = v.Find("platforms"); p != nullptr && !p->IsNull()) {
    const json::Array* words = p->AsArray();
    if (words == nullptr) return Fail(parseError("\"platforms\"", "an array of strings"));
    for (const json::Value& w : *words) {
      const std::string* word = w.AsString();
      if (word == nullptr) return Fail(parseError("\"platforms\"", "an array of strings"));
      r.Platforms.push_back(*word);
    }
  }
  if (const json::Value* f = v.Find("files"); f != nullptr && !f->IsNull()) {
    const json::Object* files = f->AsObject();
    if (files == nullptr) return Fail(parseError("\"files\"", "an object"));
    for (const auto& [path, value] : *files) {
      const json::Value* h = value.Find("sha512");
      const std::string* hash = h != nullptr ? h->AsString() : nullptr;
      // Stricter than "integrity", which is copied as it stands: a file recorded without its hash
      // could not be compared later, so it fails the decode.
      if (hash == nullptr) {
        return Fail(parseError(fmt::format("\"files\" entry \"{}\"", path),
                               "an object with a \"sha512\" string"));
      }
      r.Files.push_back({path, *hash});
    }
  }
  return r;
}

// Name, version, source and installedAt are written even when empty; the other members are left
// out when empty. decodeEntry reads an absent member back as empty, so nothing is lost. The order
// of the calls is the order in the file.
void encodeEntry(json::Writer& w, const LockedResource& r) {
  w.BeginObject();
  w.Field("name", r.Name);
  w.Field("version", r.Version);
  w.Field("source", r.Source);
  if (!r.Integrity.empty()) w.Field("integrity", json::Value(r.Integrity));
  w.Field("installedAt", r.InstalledAt);
  if (!r.Category.empty()) w.Field("category", r.Category);
  if (!r.Permissions.empty()) w.Field("permissions", json::Value(r.Permissions));
  if (!r.Platforms.empty()) w.StringList("platforms", r.Platforms);
  if (!r.Files.empty()) {
    w.Key("files");
    w.BeginObject();
    for (const PinnedFile& f : r.Files) {
      w.Key(f.Path);
      w.BeginObject();
      w.Field("sha512", f.SHA512);
      w.EndObject();
    }
    w.EndObject();
  }
  w.EndObject();
}

// The object under key in a resource's metadata, or null for any other shape.
const json::Object* metadataObject(const types::Resource& r, std::string_view key) {
  const json::Value* v = r.Metadata.Find(key);
  return v != nullptr ? v->AsObject() : nullptr;
}

// Paths whose pinned SHA-512 the catalog no longer declares identically.
std::vector<std::string> verifyIntegrity(const json::Object& lockedIntegrity,
                                         const types::Resource& r) {
  std::vector<std::string> differing;
  const json::Object* catalogIntegrity = metadataObject(r, "integrity");
  // With no integrity object in the catalog there is nothing to compare, and Verify goes by name
  // and version alone.
  if (catalogIntegrity == nullptr) return differing;
  for (const auto& [path, value] : lockedIntegrity) {
    const json::Value* h = value.Find("sha512");
    const std::string* lockedHash = h != nullptr ? h->AsString() : nullptr;
    if (lockedHash == nullptr) continue;
    const std::string* catalogHash = PinnedSHA512(*catalogIntegrity, path);
    // A path the catalog has dropped counts as differing too. Files the catalog has added are not
    // reported, because the loop walks the pinned paths.
    if (catalogHash == nullptr || *catalogHash != *lockedHash) differing.push_back(path);
  }
  return differing;
}

}  // namespace

// Puts every entry into either Matches or Mismatches. A missing lockfile is an invalid result with
// its Error set, not a failed call, so callers must look at Valid.
VerificationResult Verify(const std::optional<Lockfile>& loaded, const types::Catalog& catalog) {
  VerificationResult result;
  if (!loaded) {
    result.Valid = false;
    result.Error = "No lockfile found";
    return result;
  }
  const Lockfile& lockfile = *loaded;
  for (const LockedKind& k : kLockedKinds) {
    const std::string kind(k.key);
    const auto& candidates = catalog.*k.catalogList;
    for (const LockedResource& entry : lockfile.Resources.*k.lockedList) {
      const types::Resource* match = nullptr;
      for (const auto& r : candidates) {
        // Name and version must both agree. An entry pinned at 1.0.0 when the catalog has only
        // 1.1.0 is therefore reported as "not found in catalog".
        if (r.Name == entry.Name && r.Version == entry.Version) {
          match = &r;
          break;
        }
      }
      if (match == nullptr) {
        result.Mismatches.push_back({.Name = entry.Name,
                                     .Type = kind,
                                     .Issue = "not found in catalog",
                                     .Files = {},
                                     .Locked = entry.Version,
                                     .Catalog = {}});
        continue;
      }
      if (!entry.Integrity.empty()) {
        std::vector<std::string> differing = verifyIntegrity(entry.Integrity, *match);
        if (!differing.empty()) {
          result.Mismatches.push_back({.Name = entry.Name,
                                       .Type = kind,
                                       .Issue = "integrity mismatch",
                                       .Files = std::move(differing),
                                       .Locked = entry.Version,
                                       .Catalog = match->Version});
          continue;
        }
      }
      result.Matches.push_back({entry.Name, kind, entry.Version});
    }
  }
  // A lockfile without entries has no mismatches and so is valid.
  result.Valid = result.Mismatches.empty();
  return result;
}

namespace {

// Keeps only the clock between calls; the lock and the loaded contents live in the LockedLockfile
// handed to the caller. LoadLockfile and SaveLockfile take no lock themselves, so a read followed
// by a write has to go through LoadLocked.
class lockfileManager final : public Manager {
 public:
  explicit lockfileManager(Clock clock) : clock_(std::move(clock)) {}

  Result<std::optional<Lockfile>> LoadLockfile(const Context&,
                                               const std::filesystem::path& dir) override {
    const std::filesystem::path path = dir / kFileName;
    // A lock file of many resources may pass the settings' cap.
    auto text = fs::ReadFile(path, std::uint64_t{1} << 30);
    if (!text) {
      // Only a path that is really absent gives the empty optional. Any other read failure must
      // stay an error, or UpdateLocked would start from an empty lockfile and write over the
      // existing pins.
      if (text.error().Is(ErrorKind::NotFound) && !fs::Exists(path)) {
        return std::optional<Lockfile>();
      }
      return Fail(Wrap(text.error(), "failed to read lockfile"));
    }
    auto lockfile = Decode(*text);
    if (!lockfile) return Fail(Wrap(lockfile.error(), "failed to parse lockfile"));
    return std::optional<Lockfile>(std::move(*lockfile));
  }

  Status SaveLockfile(const Context&, const std::filesystem::path& dir,
                      const Lockfile& lockfile) override {
    if (auto s = fs::CreateDirs(dir, 0755); !s) {
      return Fail(Wrap(s.error(), "failed to create install directory"));
    }
    // The text is encoded in full and replaces the file in one step, so a reader does not meet a
    // half-written lockfile.
    if (auto s = fs::WriteFileAtomic(dir / kFileName, Encode(lockfile), 0644); !s) {
      return Fail(Wrap(s.error(), "failed to write lockfile"));
    }
    return {};
  }

  // held stays in scope until UpdateLocked has returned, so one lock covers the read, the change
  // and the save.
  Result<Lockfile> UpdateLockfile(const Context& ctx, const std::filesystem::path& dir,
                                  const std::vector<InstallAction>& actions,
                                  const types::Catalog& catalog,
                                  const std::string& source) override {
    auto held = LoadLocked(ctx, dir);
    if (!held) return Fail(held.error());
    return UpdateLocked(ctx, *held, actions, catalog, source);
  }

  Result<LockedLockfile> LoadLocked(const Context& ctx, const std::filesystem::path& dir) override {
    // The lock file lies in this directory, so the directory has to exist first. It is therefore
    // created even when there is no lockfile to load.
    if (auto s = fs::CreateDirs(dir, 0755); !s) {
      return Fail(Wrap(s.error(), "failed to create install directory"));
    }
    auto lock = fs::FileLock::Acquire(dir / kLockFileName);
    if (!lock) return Fail(Wrap(lock.error(), "failed to lock lockfile"));
    // Read only once the lock is held. Contents read earlier could be out of date by the time of
    // the save, which would then drop entries another process had added.
    auto loaded = LoadLockfile(ctx, dir);
    if (!loaded) return Fail(loaded.error());
    return LockedLockfile{std::move(*lock), dir, std::move(*loaded)};
  }

  // Applies the actions to a copy of what held loaded, then saves the copy. held itself is not
  // refreshed: a second call with the same held starts again from the old contents, and its save
  // drops what the first one added.
  Result<Lockfile> UpdateLocked(const Context& ctx, const LockedLockfile& held,
                                const std::vector<InstallAction>& actions,
                                const types::Catalog& catalog,
                                const std::string& source) override {
    Lockfile lockfile;
    if (held.Loaded) {
      lockfile = *held.Loaded;
    } else {
      lockfile.Version = "1";
      lockfile.Generated = now();
    }

    KindMap<const types::Resource*> catalogMap = buildCatalogMap(catalog);
    // Keyed by name, so entries are replaced in place and those no action touches are carried
    // over.
    KindMap<LockedResource> locked = buildLockedMap(lockfile);

    for (const InstallAction& action : actions) {
      // Actions with any other word leave the lockfile as it is.
      if (action.Action != "installed" && action.Action != "updated") continue;
      const std::string type = action.Type.empty() ? "skill" : action.Type;
      // An empty type becomes "skill" and then "skills"; "rule" becomes "rules"; "set" is pinned
      // among the skills. The locked map has a key for each kind, even an empty one, so a kind not
      // found below is an unknown type and is skipped.
      const std::string kind = type == "set" ? "skills" : type + "s";
      auto byKind = locked.find(kind);
      if (byKind == locked.end()) continue;
      const types::Resource* r = nullptr;
      if (action.Resource) {
        // A set carried as installed has no list of its own to be pinned in
        // (verification looks for skills among the catalog's skills).
        if (type == types::kSet) continue;
        // r points into the action here and into the catalog in the other branch; both outlive
        // this pass of the loop.
        r = &*action.Resource;
      } else {
        auto byName = catalogMap.find(kind);
        if (byName == catalogMap.end()) continue;
        auto found = byName->second.find(action.Name);
        if (found == byName->second.end()) continue;
        r = found->second;
      }
      // InstalledAt is the time of this run, also for an update. PinFrom fills in the version,
      // category, integrity and permissions.
      LockedResource entry{.Name = r->Name,
                           .Version = {},
                           .Source = action.Source.empty() ? source : action.Source,
                           .Integrity = {},
                           .InstalledAt = now(),
                           .Category = {},
                           .Permissions = {}};
      PinFrom(entry, *r);
      // Where it went adds to where an earlier install of it put it: those
      // files are still there.
      if (auto old = byKind->second.find(r->Name); old != byKind->second.end()) {
        entry.Platforms = old->second.Platforms;
        entry.Files = old->second.Files;
      }
      // Old words keep their place and new ones go to the end: "a" recorded and "a", "b" in the
      // action give "a", "b".
      for (const std::string& word : action.Platforms) {
        if (std::ranges::find(entry.Platforms, word) == entry.Platforms.end()) {
          entry.Platforms.push_back(word);
        }
      }
      MergeFiles(entry.Files, action.Files);
      byKind->second[r->Name] = std::move(entry);
    }

    for (const LockedKind& k : kLockedKinds) {
      auto& list = lockfile.Resources.*k.lockedList;
      // The lists are refilled from the maps, so every kind comes out sorted by name, whatever
      // order it was loaded in.
      list.clear();
      for (auto& [name, entry] : locked[std::string(k.key)]) list.push_back(std::move(entry));
    }
    lockfile.Generated = now();

    // The caller gets the new lockfile only if it was written; after a failed save it gets the
    // error.
    if (auto s = SaveLockfile(ctx, held.Dir, lockfile); !s) return Fail(s.error());
    return lockfile;
  }

  // Writes the given entries as they are, without merging or sorting. Only the directory is taken
  // from held, so the caller must have built the lockfile from held.Loaded to keep the other
  // entries.
  Result<Lockfile> SaveLocked(const Context& ctx, const LockedLockfile& held,
                              Lockfile lockfile) override {
    // Decode leaves the version empty when the file has none.
    if (lockfile.Version.empty()) lockfile.Version = "1";
    lockfile.Generated = now();
    if (auto s = SaveLockfile(ctx, held.Dir, lockfile); !s) return Fail(s.error());
    return lockfile;
  }

  // Takes no lock, as it only reads. A missing lockfile goes on to Verify and comes back as an
  // invalid result, while an unreadable one is an error.
  Result<VerificationResult> VerifyLockfile(const Context& ctx, const std::filesystem::path& dir,
                                            const types::Catalog& catalog) override {
    auto loaded = LoadLockfile(ctx, dir);
    if (!loaded) return Fail(loaded.error());
    return Verify(*loaded, catalog);
  }

 private:
  std::string now() const { return FormatTime(clock_()); }

  // The values point into the catalog, so the map must not outlive it or any change to its lists.
  static KindMap<const types::Resource*> buildCatalogMap(const types::Catalog& catalog) {
    KindMap<const types::Resource*> out;
    for (const LockedKind& k : kLockedKinds) {
      auto& byName = out[std::string(k.key)];
      for (const auto& r : catalog.*k.catalogList) byName[r.Name] = &r;  // the later one wins
    }
    return out;
  }

  // Makes an entry for every kind, empty ones too, which UpdateLocked relies on to recognise
  // types. Of two entries with one name the later is kept.
  static KindMap<LockedResource> buildLockedMap(const Lockfile& lockfile) {
    KindMap<LockedResource> out;
    for (const LockedKind& k : kLockedKinds) {
      auto& byName = out[std::string(k.key)];
      for (const auto& e : lockfile.Resources.*k.lockedList) byName[e.Name] = e;
    }
    return out;
  }


  Clock clock_;
};

}  // namespace

std::string FormatTime(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  // gmtime_r gives UTC, which makes the literal Z in the format true. The epoch comes out as
  // "1970-01-01T00:00:00Z", 20 characters, well within the buffer.
  gmtime_r(&secs, &tm);
  char buf[32];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return std::string(buf, n);
}

std::string Encode(const Lockfile& lockfile) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Field("version", lockfile.Version);
  w.Field("generated", lockfile.Generated);
  w.Key("resources");
  w.BeginObject();
  // Each kind is written even when it has no entries, as an empty array, in the order of the
  // table.
  for (const LockedKind& k : kLockedKinds) {
    w.Key(k.key);
    w.BeginArray();
    for (const auto& e : lockfile.Resources.*k.lockedList) encodeEntry(w, e);
    w.EndArray();
  }
  w.EndObject();
  w.EndObject();
  out += '\n';
  return out;
}

// A document or a "resources" member that is null gives a lockfile without entries, as does a
// missing "resources". Any member of the wrong type fails the whole decode, so no partly filled
// lockfile is returned.
Result<Lockfile> Decode(std::string_view text) {
  auto doc = json::Parse(text);
  if (!doc) return Fail(doc.error());
  Lockfile lockfile;
  if (doc->IsNull()) return lockfile;
  if (!doc->IsObject()) return Fail(parseError("lockfile", "an object"));
  if (auto s = json::ReadString(*doc, "version", lockfile.Version); !s) return Fail(s.error());
  if (auto s = json::ReadString(*doc, "generated", lockfile.Generated); !s) return Fail(s.error());
  const json::Value* resources = doc->Find("resources");
  if (resources == nullptr || resources->IsNull()) return lockfile;
  if (!resources->IsObject()) return Fail(parseError("\"resources\"", "an object"));
  for (const LockedKind& k : kLockedKinds) {
    const json::Value* list = resources->Find(k.key);
    if (list == nullptr || list->IsNull()) continue;
    const json::Array* items = list->AsArray();
    if (items == nullptr) return Fail(parseError(fmt::format("\"{}\"", k.key), "an array"));
    auto& out = lockfile.Resources.*k.lockedList;
    for (const json::Value& item : *items) {
      auto entry = decodeEntry(item, k.key);
      if (!entry) return Fail(entry.error());
      out.push_back(std::move(*entry));
    }
  }
  return lockfile;
}

namespace {

// Why a recorded path cannot be acted on, or "" when it is a plain relative
// path below the lockfile's base.
std::string_view pathProblem(std::string_view path, bool strict) {
  // The checks run in order and the first problem found is the one reported. The texts are
  // literals, so the returned view stays valid.
  if (path.empty()) return "is empty";
  // System calls end a path at the NUL, so the file reached would not be the path that was
  // checked.
  if (path.find('\0') != std::string_view::npos) return "holds a NUL byte";
  // The colon test catches drive forms such as "C:x" on any platform, and with them a relative
  // name like "a:b".
  if (path.front() == '/' || path.front() == '\\' ||
      (path.size() > 1 && path[1] == ':')) {
    return "is absolute";
  }
  if (strict && path.find('\\') != std::string_view::npos) return "holds a backslash";
  std::string_view rest = path;
  for (;;) {
    // The loose mode splits at both separators, so ".." is found in "a\..\b" as well as in
    // "a/../b". In strict mode a backslash has already been refused.
    const std::size_t cut = rest.find_first_of(strict ? "/" : "/\\");
    const std::string_view seg = rest.substr(0, cut);
    // Compares whole segments: "a/../b" is refused, "a..b" passes.
    if (seg == "..") return "leaves the directory (\"..\")";
    // Refuses "a//b", "./a" and "a/", whose last segment is empty. Each file then has one
    // spelling, which matters because MergeFiles compares paths as text.
    if (strict && (seg.empty() || seg == ".")) return "is not in plain form";
    if (cut == std::string_view::npos) return {};
    rest.remove_prefix(cut + 1);
  }
}

}  // namespace

// The pointer goes into integrity and is valid only as long as that object is unchanged. Null
// stands for an unlisted path and for one without a "sha512" string alike.
const std::string* PinnedSHA512(const json::Object& integrity, const std::string& path) {
  auto it = integrity.find(path);
  if (it == integrity.end()) return nullptr;
  const json::Value* h = it->second.Find("sha512");
  return h != nullptr ? h->AsString() : nullptr;
}

// Replaces what depends on the version and leaves name, source, install time, platforms and files
// to the caller.
void PinFrom(LockedResource& entry, const types::Resource& r) {
  entry.Version = r.Version;
  entry.Category = r.Category;
  // Cleared first, so that a resource without these objects does not keep the hashes and
  // permissions of the version before it.
  entry.Integrity.clear();
  entry.Permissions.clear();
  if (const json::Object* o = metadataObject(r, "integrity")) entry.Integrity = *o;
  if (const json::Object* o = metadataObject(r, "permissions")) entry.Permissions = *o;
}

// Stops at the first problem; file serves only to name the lockfile in the message. Recorded file
// paths must be in strict form, integrity paths only relative and without "..".
Status Validate(const Lockfile& lockfile, const std::filesystem::path& file) {
  auto refuse = [&](const std::string& why) {
    return Fail(fmt::format("invalid lockfile {}: {}", file.string(), why), ErrorKind::Parse);
  };
  for (const LockedKind& k : kLockedKinds) {
    // A fresh set per kind, so one name may appear under two kinds. Its views point into the
    // lockfile's own strings, which do not change during the call.
    std::set<std::string_view> names;
    for (const LockedResource& e : lockfile.Resources.*k.lockedList) {
      // A repeated name has to be refused, since UpdateLocked keys entries by name and would keep
      // just one of the two.
      if (!names.insert(e.Name).second) {
        return refuse(fmt::format("{} lists \"{}\" twice", k.key, e.Name));
      }
      for (const PinnedFile& f : e.Files) {
        if (auto why = pathProblem(f.Path, true); !why.empty()) {
          return refuse(fmt::format("{} \"{}\": file path \"{}\" {}", k.key, e.Name, f.Path, why));
        }
      }
      for (const auto& [path, value] : e.Integrity) {
        if (auto why = pathProblem(path, false); !why.empty()) {
          return refuse(fmt::format("{} \"{}\": integrity path \"{}\" {}", k.key, e.Name, path,
                                    why));
        }
      }
      for (const std::string& word : e.Platforms) {
        if (auto a = assistants::ForPlatform(word); !a) {
          return refuse(fmt::format("{} \"{}\": {}", k.key, e.Name, a.error().Message()));
        }
      }
    }
  }
  return {};
}

// Adds to the list and overwrites hashes but never removes a path: b=1 merged with a=2 and b=3
// gives a=2, b=3. Files dropped by a new version must be taken out by the caller.
void MergeFiles(std::vector<PinnedFile>& into, const std::vector<PinnedFile>& files) {
  for (const PinnedFile& f : files) {
    auto it = std::ranges::find_if(into, [&](const PinnedFile& x) { return x.Path == f.Path; });
    if (it != into.end()) {
      it->SHA512 = f.SHA512;
    } else {
      into.push_back(f);
    }
  }
  // Sorted by path, so the order does not depend on the order of installs.
  std::ranges::sort(into, {}, &PinnedFile::Path);
}

// Both arrays are written even when empty, while the optional members appear only when filled. A
// "not found in catalog" mismatch thus has "locked" but neither "files" nor "catalog".
void WriteVerificationResult(json::Writer& w, const VerificationResult& result) {
  w.BeginObject();
  w.Field("valid", result.Valid);
  if (!result.Error.empty()) w.Field("error", result.Error);
  w.Key("matches");
  w.BeginArray();
  for (const auto& m : result.Matches) {
    w.BeginObject();
    w.Field("name", m.Name);
    w.Field("type", m.Type);
    w.Field("version", m.Version);
    w.EndObject();
  }
  w.EndArray();
  w.Key("mismatches");
  w.BeginArray();
  for (const auto& m : result.Mismatches) {
    w.BeginObject();
    w.Field("name", m.Name);
    w.Field("type", m.Type);
    w.Field("issue", m.Issue);
    if (!m.Files.empty()) w.StringList("files", m.Files);
    if (!m.Locked.empty()) w.Field("locked", m.Locked);
    if (!m.Catalog.empty()) w.Field("catalog", m.Catalog);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
}

// The clock is the source of both installedAt and generated, so a fixed one makes the written
// times repeatable.
std::unique_ptr<Manager> NewManagerWithClock(Clock clock) {
  return std::make_unique<lockfileManager>(std::move(clock));
}

std::unique_ptr<Manager> NewManager() {
  return NewManagerWithClock([] { return std::chrono::system_clock::now(); });
}

}  // namespace orvo::lockfile
