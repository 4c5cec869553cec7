// Fuzz target for narrowing permissions: the input is two JSON texts separated
// by a NUL byte, a declared permission value and an override. Narrowing must
// not crash, must give a JSON value, and must never grant more than declared.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/json.hpp"
#include "permissions/checker.hpp"
#include "permissions/manifest.hpp"

namespace {

using orvo::json::Value;

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

int FuzzPermissionMerge(const uint8_t* data, size_t size) {
  namespace json = orvo::json;
  namespace permissions = orvo::permissions;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  if (split == std::string_view::npos) return 0;
  auto base = json::Parse(input.substr(0, split));
  auto narrowing = json::Parse(input.substr(split + 1));
  if (!base || !narrowing) return 0;

  const Value restricted = permissions::restrictPermissions(*base, *narrowing);
  const json::Object manifest{{"permissions", *base}, {"name", "n"}};
  const json::Object table{
      {"skills", json::Object{{"c-n", json::Object{{"permissions", *narrowing}}}}}};
  const json::Object merged = permissions::mergeManifests(manifest, table, "skill", "c", "n");

  // Both results are JSON values that read back.
  for (const Value& v : {restricted, Value(merged)}) check(json::Parse(json::Dump(v)).has_value());
  // The inputs are left as they were.
  check(manifest.at("permissions") == *base);

  // Narrowing lists keeps only declared names; narrowing objects keeps only
  // the four known keys.
  if (base->IsArray() && narrowing->IsArray()) {
    for (const char* name : {"network", "filesystem", "subprocess", "environment"}) {
      if (permissions::checkPermission(restricted, name)) {
        check(permissions::checkPermission(*base, name));
      }
    }
  }
  if (base->IsObject() && narrowing->IsObject()) {
    for (const auto& [key, value] : *restricted.AsObject()) {
      check(key == "network" || key == "filesystem" || key == "subprocess" ||
            key == "environment");
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzPermissionMerge(data, size);
}
