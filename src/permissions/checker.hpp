#pragma once
// Answers whether a resource may do something, from its effective permissions
// (see manifest.hpp).
//
// A permission name is checked against a list value by exact membership. On
// an object value a two-part name "section.key" (empty parts from stray dots
// ignored) is granted when value[section][key] is a non-empty array; the
// single words "network", "filesystem", "subprocess" and "environment" are
// checked by the whole name as given; any other name is refused.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "errors/errors.hpp"
#include "json/json.hpp"
#include "permissions/manifest.hpp"

namespace orvo::permissions {

struct ValidationResult {
  bool Allowed = false;
  std::string Reason;  // empty when allowed
};

class PermissionChecker {
 public:
  virtual ~PermissionChecker() = default;
  // The effective permissions (ManifestLoader::GetEffectivePermissions).
  virtual Result<std::optional<json::Value>> GetPermissions(
      std::string_view type, std::string_view category, std::string_view name,
      const std::filesystem::path& base, std::string_view platform) const = 0;
  virtual Result<bool> HasPermission(std::string_view type, std::string_view category,
                                     std::string_view name, std::string_view permission,
                                     const std::filesystem::path& base,
                                     std::string_view platform) const = 0;
  // The effective permissions of many resources of one project, each
  // override file read once for all of them.
  virtual ProjectPermissions ForProject(const std::filesystem::path& base,
                                        std::string_view platform) const = 0;
  // As HasPermission, with the reason for a refusal.
  virtual Result<ValidationResult> ValidatePermission(std::string_view type,
                                                      std::string_view category,
                                                      std::string_view name,
                                                      std::string_view permission,
                                                      const std::filesystem::path& base,
                                                      std::string_view platform) const = 0;
};

std::unique_ptr<PermissionChecker> NewPermissionChecker(std::unique_ptr<ManifestLoader> loader);
// A checker over NewManifestLoader().
std::unique_ptr<PermissionChecker> NewPermissionChecker();

// The check of one permission name against an effective permission value
// (an internal step, exposed for tests).
bool checkPermission(const json::Value& permissions, std::string_view permission);

}  // namespace orvo::permissions
