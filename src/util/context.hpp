#pragma once
// Request context handed to every service operation: optional values under
// plain text keys. The commands always pass an empty one.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orvo {

class Context {
 public:
  static Context Background() { return Context(); }

  Context WithValue(std::string key, std::string value) const {
    Context c = *this;
    c.values_[std::move(key)] = std::move(value);
    return c;
  }
  std::optional<std::string> Value(std::string_view key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace orvo
