#pragma once
// Permission manifests: what a resource declares it needs from the machine
// (outbound network, file-system paths, processes, environment variables),
// read from the project's editor tree and narrowed by the user's override
// files. Nothing here writes a file.
//
// A permission value is either a list of permission names or an object with
// the optional keys "network" {"outbound": [...]}, "filesystem" {"read": [...],
// "write": [...]}, "subprocess" (bool) and "environment" ([...]).
//
// Files, below the base (project) directory and its platform folder: the
// editor tree of "cursor" and "claude"; for an assistant that loads skills
// only, the folder around its project skills directory (".agents" for codex,
// ".windsurf" for windsurf, ...: assistants::ManifestFolder); ".cursor" for a
// word that names no assistant:
//   <folder>/manifests/<type>s/<file>     the source manifest; <file> is
//                                         "<category>-<name>.json" for skills,
//                                         commands and rules, "<name>.json" for
//                                         agents and hooks, and must stay
//                                         below <type>s/
//   <folder>/manifests/local-overrides.json   an override table
//   project-config.json                   its "manifestOverrides" is one too
// An override table maps "<type>s" to resource keys ("<name>" for agents,
// "<category>-<name>" otherwise) to {"permissions": <permission value>}.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "errors/errors.hpp"
#include "json/json.hpp"

namespace orvo::permissions {

// The platform folder of a --platform word (see above).
std::string_view PlatformFolder(std::string_view platform);

class ManifestLoader {
 public:
  virtual ~ManifestLoader() = default;

  // The source manifest's path; empty for a type without manifests; an
  // error when the category or name would lead it out of the directory of the
  // type's manifests (fs::PathBelow).
  virtual Result<std::filesystem::path> GetManifestPath(std::string_view type,
                                                        std::string_view category,
                                                        std::string_view name,
                                                        const std::filesystem::path& base,
                                                        std::string_view platform) const = 0;
  // The manifest object; nullopt when the type has none or the file does not
  // exist.
  virtual Result<std::optional<json::Object>> LoadSourceManifest(
      std::string_view type, std::string_view category, std::string_view name,
      const std::filesystem::path& base, std::string_view platform) const = 0;
  // The local override table; empty when the file does not exist.
  virtual Result<json::Object> LoadLocalOverrides(const std::filesystem::path& base,
                                                  std::string_view platform) const = 0;
  // The project configuration's override table; empty whenever it cannot be had.
  virtual json::Object LoadProjectConfigOverrides(const std::filesystem::path& base) const = 0;
  // The source manifest's permissions narrowed by the local overrides, then by
  // the project configuration's; nullopt when there is no manifest or the
  // result has no permissions (or null ones).
  virtual Result<std::optional<json::Value>> GetEffectivePermissions(
      std::string_view type, std::string_view category, std::string_view name,
      const std::filesystem::path& base, std::string_view platform) const = 0;
};

std::unique_ptr<ManifestLoader> NewManifestLoader();

// The effective permissions of any number of resources of one project and
// platform. The override files are read through the loader once, when the
// first resource that has a source manifest needs them, and their tables
// serve every later resource: a run over all resources reads each override
// file once, not once per manifest. Each answer is the one
// GetEffectivePermissions gives, a failure to read the local overrides
// included (it is the answer of every resource with a manifest).
class ProjectPermissions {
 public:
  // The loader must outlive this object.
  ProjectPermissions(const ManifestLoader& loader, std::filesystem::path base,
                     std::string platform);
  Result<std::optional<json::Value>> Get(std::string_view type, std::string_view category,
                                         std::string_view name);

 private:
  const ManifestLoader& loader_;
  std::filesystem::path base_;
  std::string platform_;
  bool loaded_ = false;  // the two tables below are read
  Result<json::Object> local_;
  json::Object project_;
};

// Internal steps of the loader, exposed for tests and fuzzing.

// A copy of the manifest in which the table's entry for the resource (if it
// has non-null permissions) narrows the manifest's permissions, or supplies
// them when the manifest has none.
json::Object mergeManifests(const json::Object& manifest, const json::Object& overrides,
                            std::string_view type, std::string_view category,
                            std::string_view name);
// The base permission value narrowed by the override value: lists intersect
// (in the override's order), objects are narrowed key by key and keep only
// the four known keys; any other mix gives the base unchanged.
json::Value restrictPermissions(const json::Value& base, const json::Value& override_value);

}  // namespace orvo::permissions
