/*
 * Holds metadata as borrowed text or as a parsed map, and moves from the first to the second on
 * demand, even in const methods, through the mutable parsed_.
 */
#include "types/metadata.hpp"

namespace orvo::types {

bool Metadata::empty() const {
  if (parsed_) return parsed_->empty();
  return !owner_;  // kept text is never an empty object
}

const json::Object& Metadata::Object() const {
  if (!parsed_) {
    parsed_.emplace();
    if (owner_) {
      if (auto v = json::Parse(text()); v && v->IsObject()) *parsed_ = std::move(*v->AsObject());
    }
  }
  return *parsed_;
}

const json::Value* Metadata::Find(std::string_view key) const {
  const auto& obj = Object();
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &it->second;
}

json::Object& Metadata::Mutable() {
  // Parse before dropping the owner: without it Object() would build an empty map.
  Object();
  owner_.reset();
  text_ = {};
  return *parsed_;
}

void Metadata::Write(json::Writer& w) const {
  if (parsed_ || !owner_) {
    w.Write(Object());
  } else {
    w.RawSorted(text());
  }
}

}  // namespace orvo::types
