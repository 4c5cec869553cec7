#include "types/metadata.hpp"

namespace orvo::types {

Metadata Metadata::FromText(std::string compact_object_text) {
  Metadata m;
  m.text_ = std::move(compact_object_text);
  return m;
}

bool Metadata::empty() const {
  if (parsed_) return parsed_->empty();
  return text_.empty() || Object().empty();
}

const json::Object& Metadata::Object() const {
  if (!parsed_) {
    parsed_.emplace();
    if (!text_.empty()) {
      if (auto v = json::Parse(text_); v && v->IsObject()) *parsed_ = std::move(*v->AsObject());
    }
    text_.clear();
  }
  return *parsed_;
}

const json::Value* Metadata::Find(std::string_view key) const {
  const auto& obj = Object();
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &it->second;
}

json::Object& Metadata::Mutable() {
  Object();
  return *parsed_;
}

}  // namespace orvo::types
