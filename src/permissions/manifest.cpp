/*
 * Works out what a resource may do from its manifest and two layers of overrides.
 * ProjectPermissions::Get drives the work: it has the loader read the manifest, reads both
 * override files on first need, and merges the platform's local overrides before the project's
 * own. mergeManifests finds the resource's entry in one override table, and restrictPermissions
 * combines that entry with what is declared so far. The loader keeps no state between calls; the
 * override tables are cached in ProjectPermissions.
 */
#include "permissions/manifest.hpp"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "assistants/assistants.hpp"
#include "util/below.hpp"
#include "util/fs.hpp"

namespace orvo::permissions {

namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kManifestsDir = "manifests";
constexpr std::string_view kLocalOverrides = "local-overrides.json";
constexpr std::string_view kProjectConfig = "project-config.json";

// True when nothing is at the path (following links); any other answer,
// including an error, counts as something being there and surfaces in the read.
bool missing(const stdfs::path& path) {
  struct stat st{};
  // Only ENOENT means missing. A permission problem, for example, leaves the path counted as
  // present, so the later read reports it instead of the file being silently ignored.
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// The member's value when it exists and is not null.
const json::Value* present(const json::Value& v, std::string_view key) {
  // The pointer leads into `v` and is valid only as long as that value is neither changed nor
  // destroyed.
  const json::Value* m = v.Find(key);
  return m != nullptr && !m->IsNull() ? m : nullptr;
}
const json::Value* present(const json::Object& o, std::string_view key) {
  auto it = o.find(key);
  return it != o.end() && !it->second.IsNull() ? &it->second : nullptr;
}

// Values own their members, so a copy is a deep copy: the input is never
// shared with, or changed through, the result.
json::Object deepCopyMap(const json::Object& m) { return m; }

// Same JSON type and value; numbers compare by value whatever their form.
bool sameValue(const json::Value& a, const json::Value& b) {
  // Two integers are compared as integers; any other pair of numbers goes through AsNumber, so 1
  // and 1.0 match. This has to come before the type check, which could tell the two forms apart.
  if (a.IsNumber() && b.IsNumber()) {
    if (a.AsInt() != nullptr && b.AsInt() != nullptr) return *a.AsInt() == *b.AsInt();
    return *a.AsNumber() == *b.AsNumber();
  }
  if (a.type() != b.type()) return false;
  if (const json::Array* x = a.AsArray()) {
    const json::Array& y = *b.AsArray();
    // The loop indexes y by the size of x, so the sizes must be known to be equal first.
    if (x->size() != y.size()) return false;
    for (std::size_t i = 0; i < x->size(); ++i) {
      if (!sameValue((*x)[i], y[i])) return false;
    }
    return true;
  }
  if (const json::Object* x = a.AsObject()) {
    const json::Object& y = *b.AsObject();
    if (x->size() != y.size()) return false;
    // Walks both objects in step, which relies on equal objects listing their keys in the same
    // order. The size check above keeps j from running past its end.
    for (auto i = x->begin(), j = y.begin(); i != x->end(); ++i, ++j) {
      if (i->first != j->first || !sameValue(i->second, j->second)) return false;
    }
    return true;
  }
  // Arrays, objects and numbers were settled above, so what remains is null, booleans and strings.
  return a == b;
}

// The elements of `from`, in its order (duplicates kept), that equal some
// element of `in`. A value that is not an array counts as an empty one.
json::Array intersection(const json::Value* from, const json::Value* in) {
  // Example: from [a, b, a] and in [a, c] give [a, a]. The order and the repeats come from `from`
  // alone, so swapping the arguments can change the result.
  json::Array out;
  const json::Array* a = from != nullptr ? from->AsArray() : nullptr;
  const json::Array* b = in != nullptr ? in->AsArray() : nullptr;
  if (a == nullptr || b == nullptr) return out;
  for (const json::Value& x : *a) {
    for (const json::Value& y : *b) {
      if (sameValue(x, y)) {
        out.push_back(x);
        // Without this, an element would be copied once for each equal element in `in`.
        break;
      }
    }
  }
  return out;
}

// Reads a JSON object from a file: the read error or parse error is returned
// unwrapped for the caller to word.
Result<json::Object> readObject(const stdfs::path& path, bool& read_failed) {
  // read_failed is set on both outcomes of the read, so after a failure the caller can tell an
  // unreadable file from one with bad content.
  auto text = fs::ReadFile(path);
  if (!text) {
    read_failed = true;
    return Fail(text.error());
  }
  read_failed = false;
  auto value = json::Parse(*text);
  if (!value) return Fail(value.error());
  json::Object* object = value->AsObject();
  if (object == nullptr) return Fail(Error("not a JSON object", ErrorKind::Parse));
  // Moves the object out of the local parsed value, which is about to be destroyed anyway.
  return std::move(*object);
}

// Has no members, so each call goes back to the disk. Callers with many resources should go
// through one ProjectPermissions.
class manifestLoader final : public ManifestLoader {
 public:
  Result<stdfs::path> GetManifestPath(std::string_view type, std::string_view category,
                                      std::string_view name, const stdfs::path& base,
                                      std::string_view platform) const override {
    std::string file;
    // These types put the category into the file name, so skill with category git and name commit
    // gives git-commit.json in the skills directory. Agents and hooks are filed by name alone.
    if (type == "skill" || type == "command" || type == "rule") {
      file = fmt::format("{}-{}.json", category, name);
    } else if (type == "agent" || type == "hook") {
      file = fmt::format("{}.json", name);
    } else {
      // An unknown type gives an empty path and no error; LoadSourceManifest then treats the
      // resource as having no manifest.
      return stdfs::path();
    }
    // The category and name come from the catalog: the file they name must
    // stay inside the directory of the type's manifests.
    const stdfs::path dir =
        base / PlatformFolder(platform) / kManifestsDir / fmt::format("{}s", type);
    return fs::PathBelow({dir, "manifest file", "the manifests directory"}, file, file);
  }

  Result<std::optional<json::Object>> LoadSourceManifest(std::string_view type,
                                                         std::string_view category,
                                                         std::string_view name,
                                                         const stdfs::path& base,
                                                         std::string_view platform) const override {
    auto found = GetManifestPath(type, category, name, base, platform);
    if (!found) return Fail(found.error());
    const stdfs::path& path = *found;
    // The empty path must be caught here, before it is used as a file name.
    if (path.empty() || missing(path)) return std::optional<json::Object>();
    bool read_failed = false;
    auto manifest = readObject(path, read_failed);
    if (!manifest) {
      return Fail(Wrap(manifest.error(), read_failed
                                             ? fmt::format("failed to read manifest file {}",
                                                           path.string())
                                             : fmt::format("invalid manifest file {}",
                                                           path.string())));
    }
    return std::optional<json::Object>(std::move(*manifest));
  }

  Result<json::Object> LoadLocalOverrides(const stdfs::path& base,
                                          std::string_view platform) const override {
    stdfs::path path = base / PlatformFolder(platform) / kManifestsDir / kLocalOverrides;
    // No file means no overrides. A file that exists but cannot be read or parsed is an error,
    // since treating it as empty would silently drop the restrictions in it.
    if (missing(path)) return json::Object();
    bool read_failed = false;
    auto table = readObject(path, read_failed);
    if (!table) {
      return Fail(Wrap(table.error(), read_failed ? "failed to read local-overrides.json"
                                                  : "invalid local-overrides.json file"));
    }
    return table;
  }

  json::Object LoadProjectConfigOverrides(const stdfs::path& base) const override {
    bool read_failed = false;
    auto config = readObject(base / kProjectConfig, read_failed);
    if (!config) return {};
    auto it = config->find("manifestOverrides");
    // A manifestOverrides member of another type counts as no overrides.
    if (it == config->end() || !it->second.IsObject()) return {};
    return std::move(*it->second.AsObject());
  }

  Result<std::optional<json::Value>> GetEffectivePermissions(
      std::string_view type, std::string_view category, std::string_view name,
      const stdfs::path& base, std::string_view platform) const override {
    // The ProjectPermissions lives for this one call, so its cached override tables are not reused
    // by the next.
    return ProjectPermissions(*this, base, std::string(platform)).Get(type, category, name);
  }
};

}  // namespace

// An unknown platform and one without installs both fall back to .cursor, so the result can always
// be joined into a path.
std::string_view PlatformFolder(std::string_view platform) {
  const assistants::Assistant* a = assistants::Find(platform);
  if (a == nullptr || !a->installs) return ".cursor";
  return assistants::ManifestFolder(*a);
}

std::unique_ptr<ManifestLoader> NewManifestLoader() { return std::make_unique<manifestLoader>(); }

ProjectPermissions::ProjectPermissions(const ManifestLoader& loader, stdfs::path base,
                                       std::string platform)
    : loader_(loader), base_(std::move(base)), platform_(std::move(platform)) {}

// The manifest comes first: without one the answer is nullopt, even if an override names the
// resource, and the override files are not read.
Result<std::optional<json::Value>> ProjectPermissions::Get(std::string_view type,
                                                           std::string_view category,
                                                           std::string_view name) {
  auto manifest = loader_.LoadSourceManifest(type, category, name, base_, platform_);
  if (!manifest) return Fail(manifest.error());
  if (!manifest->has_value()) return std::optional<json::Value>();
  // Both tables are read once per object, so later changes on disk are not seen by it. A failed
  // local read is kept in local_ as well, and each later Get that finds a manifest returns the
  // same error without trying again.
  if (!loaded_) {
    local_ = loader_.LoadLocalOverrides(base_, platform_);
    project_ = loader_.LoadProjectConfigOverrides(base_);
    loaded_ = true;
  }
  if (!local_) return Fail(local_.error());

  // The second merge works on the result of the first, so lists present at every level keep only
  // what all of them contain. Where an override replaces a value, as for subprocess, the project's
  // comes last and wins.
  json::Object merged = mergeManifests(**manifest, *local_, type, category, name);
  merged = mergeManifests(merged, project_, type, category, name);
  // A null value declares nothing, as a missing one does.
  auto it = merged.find("permissions");
  if (it == merged.end() || it->second.IsNull()) return std::optional<json::Value>();
  return std::optional<json::Value>(std::move(it->second));
}

// Returns a merged copy and leaves both inputs unchanged. Only the permissions member of the
// override entry is used; its other members have no effect.
json::Object mergeManifests(const json::Object& manifest, const json::Object& overrides,
                            std::string_view type, std::string_view category,
                            std::string_view name) {
  // Must match how override tables name resources. A skill with category git and name commit is
  // looked up as overrides["skills"]["git-commit"], an agent by its name alone.
  const std::string key =
      type == "agent" ? std::string(name) : fmt::format("{}-{}", category, name);
  // Stays null when the type's table or the entry is absent or not an object; the manifest is then
  // returned as it is.
  const json::Value* entry = nullptr;
  if (auto kind = overrides.find(fmt::format("{}s", type)); kind != overrides.end()) {
    if (const json::Object* resources = kind->second.AsObject()) {
      auto it = resources->find(key);
      if (it != resources->end() && it->second.IsObject()) entry = &it->second;
    }
  }

  json::Object result = deepCopyMap(manifest);
  const json::Value* narrowing = entry != nullptr ? present(*entry, "permissions") : nullptr;
  if (narrowing == nullptr) return result;
  // With permissions on both sides the two are combined. When the manifest declares none, the
  // override's value is taken whole.
  if (const json::Value* declared = present(result, "permissions")) {
    result["permissions"] = restrictPermissions(*declared, *narrowing);
  } else {
    result["permissions"] = *narrowing;
  }
  return result;
}

// Two lists keep their common elements in the override's order: base [a, b] with override [b, c]
// gives [b]. Two objects are combined section by section. With any other pairing the base stands
// unchanged.
json::Value restrictPermissions(const json::Value& base, const json::Value& override_value) {
  if (base.IsArray() && override_value.IsArray()) {
    return intersection(&override_value, &base);
  }
  if (!base.IsObject() || !override_value.IsObject()) return base;

  // Starts empty and receives only the four sections handled below, so any other member of either
  // object is absent from the result. A new section needs its own step here.
  json::Object out;
  // network: the outbound lists intersect when both sides have one; a side
  // without it leaves no network at all.
  const json::Value* on = present(override_value, "network");
  const json::Value* bn = present(base, "network");
  if (on != nullptr && bn != nullptr) {
    const json::Value* oo = on->IsObject() ? present(*on, "outbound") : nullptr;
    const json::Value* bo = bn->IsObject() ? present(*bn, "outbound") : nullptr;
    if (oo != nullptr && bo != nullptr) {
      // Lists with nothing in common leave an empty outbound array, which checkPermission does not
      // count as granted.
      out["network"] = json::Object{{"outbound", intersection(oo, bo)}};
    }
  } else if (on != nullptr || bn != nullptr) {
    // Just one side names a network here, and its value is copied without looking inside.
    out["network"] = on != nullptr ? *on : *bn;
  }

  // filesystem: read and write intersect where both sides have them; the
  // object stays even when empty.
  const json::Value* of = present(override_value, "filesystem");
  const json::Value* bf = present(base, "filesystem");
  if (of != nullptr && bf != nullptr) {
    json::Object fs;
    // A list that only one side has is dropped. Base {read: [a, b], write: [c]} with override
    // {read: [a]} gives {read: [a]} and no write at all.
    for (std::string_view k : {"read", "write"}) {
      const json::Value* x = present(*of, k);
      const json::Value* y = present(*bf, k);
      if (x != nullptr && y != nullptr) fs[std::string(k)] = intersection(x, y);
    }
    out["filesystem"] = std::move(fs);
  } else if (of != nullptr || bf != nullptr) {
    out["filesystem"] = of != nullptr ? *of : *bf;
  }

  // subprocess: the override replaces the base.
  if (const json::Value* os = present(override_value, "subprocess")) {
    // present() filters out null but not false, so an override of false does turn off a base value
    // of true.
    out["subprocess"] = *os;
  } else if (const json::Value* bs = present(base, "subprocess")) {
    out["subprocess"] = *bs;
  }

  const json::Value* oe = present(override_value, "environment");
  const json::Value* be = present(base, "environment");
  if (oe != nullptr && be != nullptr) {
    // If either side is not an array, the intersection is an empty list, which is still stored and
    // grants nothing.
    out["environment"] = intersection(oe, be);
  } else if (oe != nullptr || be != nullptr) {
    out["environment"] = oe != nullptr ? *oe : *be;
  }
  return out;
}

}  // namespace orvo::permissions
