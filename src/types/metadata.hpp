#pragma once
// A resource's open-ended metadata: a map from text keys to any JSON value.
//
// Catalogs hold many resources whose metadata most commands never look at, so
// a catalog read from disk keeps each resource's metadata as compact JSON text
// and builds the map only when someone asks for it.

#include <optional>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace orvo::types {

class Metadata {
 public:
  Metadata() = default;
  Metadata(json::Object object) : parsed_(std::move(object)) {}

  // Metadata kept as the compact JSON text of a non-empty object.
  static Metadata FromText(std::string compact_object_text);

  bool empty() const;
  // The map; parsed from the kept text on first use (invalid text reads as empty).
  const json::Object& Object() const;
  // The value under key, or null.
  const json::Value* Find(std::string_view key) const;
  // Mutable access (parses first when needed).
  json::Object& Mutable();

  bool operator==(const Metadata& other) const { return Object() == other.Object(); }

 private:
  mutable std::optional<json::Object> parsed_;
  mutable std::string text_;
};

}  // namespace orvo::types
