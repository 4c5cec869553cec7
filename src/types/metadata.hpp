#pragma once
// A resource's open-ended metadata: a map from text keys to any JSON value.
//
// Catalogs hold many resources whose metadata most commands never look at, so
// a catalog read from text keeps each resource's metadata as JSON text (in a
// buffer shared by all resources of that catalog) and builds the map only
// when someone asks for it.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace orvo::types {

class Metadata {
 public:
  Metadata() = default;
  Metadata(json::Object object) : parsed_(std::move(object)) {}
  // The JSON text of a non-empty object, at offset/length in a shared buffer.
  // The text must be valid JSON, as the catalog reader checks it.
  Metadata(std::shared_ptr<const std::string> buffer, std::size_t offset, std::size_t length)
      : text_(std::string_view(*buffer).substr(offset, length)), owner_(std::move(buffer)) {}
  // The JSON text of a non-empty object in memory that owner keeps alive
  // (a mapped file, for instance); the same rules as above.
  Metadata(std::shared_ptr<const void> owner, std::string_view text)
      : text_(text), owner_(std::move(owner)) {}
  // The text the metadata was read from; empty for metadata built in code or
  // changed since.
  std::string_view Text() const { return owner_ ? text_ : std::string_view(); }

  bool empty() const;
  // The map; built from the text on first use (text that is not an object
  // reads as an empty map).
  const json::Object& Object() const;
  // The value under key, or null.
  const json::Value* Find(std::string_view key) const;
  // Mutable access (builds the map first when needed).
  json::Object& Mutable();
  // Writes the object, keys in ascending byte order at every level. Metadata
  // kept as text is written with every key and value exactly as the text
  // spells it.
  void Write(json::Writer& w) const;

  bool operator==(const Metadata& other) const { return Object() == other.Object(); }

 private:
  std::string_view text() const { return text_; }

  std::string_view text_;
  std::shared_ptr<const void> owner_;
  mutable std::optional<json::Object> parsed_;
};

}  // namespace orvo::types
