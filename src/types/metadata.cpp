#include "types/metadata.hpp"

namespace orvo::types {

bool Metadata::empty() const {
  if (parsed_) return parsed_->empty();
  return !buffer_;  // kept text is never an empty object
}

const json::Object& Metadata::Object() const {
  if (!parsed_) {
    parsed_.emplace();
    if (buffer_) {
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
  Object();
  buffer_.reset();
  return *parsed_;
}

void Metadata::Write(json::Writer& w) const {
  if (parsed_ || !buffer_) {
    w.Write(Object());
  } else {
    w.RawSorted(text());
  }
}

}  // namespace orvo::types
