/*
 * Reads optional members of a JSON object into typed outputs, which stay untouched when the member
 * is absent, null or of the wrong type.
 */
#include "json/decode.hpp"

#include <cmath>

#include <fmt/format.h>

namespace orvo::json {

namespace {

Error Mismatch(std::string_view key, std::string_view want) {
  return Error(fmt::format("cannot read \"{}\": expected {}", key, want), ErrorKind::Parse);
}

const Value* Member(const Value& object, std::string_view key) {
  const Value* v = object.Find(key);
  return (v == nullptr || v->IsNull()) ? nullptr : v;
}

}  // namespace

Status ReadString(const Value& object, std::string_view key, std::string& out) {
  const Value* v = Member(object, key);
  if (v == nullptr) return {};
  if (!v->IsString()) return Fail(Mismatch(key, "a string"));
  out = *v->AsString();
  return {};
}

Status ReadInt(const Value& object, std::string_view key, std::int64_t& out) {
  const Value* v = Member(object, key);
  if (v == nullptr) return {};
  if (const auto* i = v->AsInt()) {
    out = *i;
    return {};
  }
  // Whole doubles count as integers: 3.0 reads as 3, 3.5 fails. The bound lies just below 2^63
  // (about 9.223e18), so the cast cannot overflow.
  if (const auto* d = v->AsDouble(); d && std::isfinite(*d) && std::trunc(*d) == *d &&
                                     std::fabs(*d) < 9.2e18) {
    out = static_cast<std::int64_t>(*d);
    return {};
  }
  return Fail(Mismatch(key, "an integer"));
}

Status ReadStringList(const Value& object, std::string_view key,
                      std::optional<std::vector<std::string>>& out) {
  const Value* v = Member(object, key);
  if (v == nullptr) return {};
  const Array* a = v->AsArray();
  if (a == nullptr) return Fail(Mismatch(key, "an array"));
  // Filled apart from out, so a wrong item halfway leaves the caller's list as it was.
  std::vector<std::string> list;
  list.reserve(a->size());
  for (const Value& item : *a) {
    if (item.IsNull()) {
      // A null item becomes an empty string, which keeps the later items at their positions.
      list.emplace_back();
      continue;
    }
    if (!item.IsString()) return Fail(Mismatch(key, "an array of strings"));
    list.push_back(*item.AsString());
  }
  out = std::move(list);
  return {};
}

}  // namespace orvo::json
