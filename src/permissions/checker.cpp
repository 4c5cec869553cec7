/*
 * Decides whether a resource holds a named permission. The checker fetches the effective
 * permission value through its ManifestLoader and gives it to checkPermission, which looks at the
 * value alone and reads no files. ValidatePermission builds on HasPermission, which builds on
 * GetPermissions, so a load error travels up through all three and stays distinct from a refusal.
 */
#include "permissions/checker.hpp"

#include <vector>

#include <fmt/format.h>

namespace orvo::permissions {

namespace {

// Accepts null so that the result of Find can be passed in unchecked.
bool nonEmptyArray(const json::Value* v) {
  return v != nullptr && v->AsArray() != nullptr && !v->AsArray()->empty();
}

// The parts of a dotted name, empty parts dropped.
std::vector<std::string_view> splitName(std::string_view name) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The <= lets an empty tail run once, after which start is past the end and the loop stops.
  // Example: .a..b yields a and b. The parts are views into `name` and must not outlive it.
  while (start <= name.size()) {
    std::size_t end = name.find('.', start);
    if (end == std::string_view::npos) end = name.size();
    if (end > start) parts.push_back(name.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

class permissionChecker final : public PermissionChecker {
 public:
  explicit permissionChecker(std::unique_ptr<ManifestLoader> loader) : loader_(std::move(loader)) {}

  Result<std::optional<json::Value>> GetPermissions(std::string_view type,
                                                    std::string_view category,
                                                    std::string_view name,
                                                    const std::filesystem::path& base,
                                                    std::string_view platform) const override {
    return loader_->GetEffectivePermissions(type, category, name, base, platform);
  }

  // The result works on this checker's own loader, so the checker must outlive it.
  ProjectPermissions ForProject(const std::filesystem::path& base,
                                std::string_view platform) const override {
    return ProjectPermissions(*loader_, base, std::string(platform));
  }

  Result<bool> HasPermission(std::string_view type, std::string_view category,
                             std::string_view name, std::string_view permission,
                             const std::filesystem::path& base,
                             std::string_view platform) const override {
    auto effective = GetPermissions(type, category, name, base, platform);
    if (!effective) return Fail(effective.error());
    // A resource with no declared permissions is refused everything.
    if (!effective->has_value()) return false;
    return checkPermission(**effective, permission);
  }

  Result<ValidationResult> ValidatePermission(std::string_view type, std::string_view category,
                                              std::string_view name, std::string_view permission,
                                              const std::filesystem::path& base,
                                              std::string_view platform) const override {
    auto has = HasPermission(type, category, name, permission, base, platform);
    if (!has) return Fail(has.error());
    if (*has) return ValidationResult{true, ""};
    return ValidationResult{
        false, fmt::format("Permission '{}' not granted for {} {}", permission, type, name)};
  }

 private:
  std::unique_ptr<ManifestLoader> loader_;
};

}  // namespace

bool checkPermission(const json::Value& permissions, std::string_view permission) {
  // In a list, elements that are not strings are passed over and never match.
  if (const json::Array* list = permissions.AsArray()) {
    for (const json::Value& v : *list) {
      if (const std::string* s = v.AsString(); s != nullptr && *s == permission) return true;
    }
    return false;
  }
  if (!permissions.IsObject()) return false;

  // The two-part form is tried first: network.outbound looks up value["network"]["outbound"]. A
  // name like .network has one part but does not equal the word network below, so it is refused.
  std::vector<std::string_view> parts = splitName(permission);
  if (parts.size() == 2) {
    const json::Value* section = permissions.Find(parts[0]);
    return section != nullptr && section->IsObject() && nonEmptyArray(section->Find(parts[1]));
  }
  if (permission == "network") {
    const json::Value* network = permissions.Find("network");
    return network != nullptr && nonEmptyArray(network->Find("outbound"));
  }
  // Either list is enough; the answer does not tell read from write.
  if (permission == "filesystem") {
    const json::Value* fs = permissions.Find("filesystem");
    return fs != nullptr && (nonEmptyArray(fs->Find("read")) || nonEmptyArray(fs->Find("write")));
  }
  if (permission == "subprocess") {
    const json::Value* sub = permissions.Find("subprocess");
    // Must be the boolean true; a string or number in its place grants nothing.
    return sub != nullptr && sub->AsBool() != nullptr && *sub->AsBool();
  }
  if (permission == "environment") return nonEmptyArray(permissions.Find("environment"));
  return false;
}

// Takes ownership of the loader, which must not be null because the checker's methods dereference
// it unchecked.
std::unique_ptr<PermissionChecker> NewPermissionChecker(std::unique_ptr<ManifestLoader> loader) {
  return std::make_unique<permissionChecker>(std::move(loader));
}

std::unique_ptr<PermissionChecker> NewPermissionChecker() {
  return NewPermissionChecker(NewManifestLoader());
}

}  // namespace orvo::permissions
