#pragma once
// The platform's answer envelope: an object whose "data" member holds the
// payload, an object for single results and an array for lists.

#include <fmt/format.h>

#include <functional>
#include <string_view>
#include <vector>

#include "api/client.hpp"
#include "errors/errors.hpp"
#include "json/json.hpp"

namespace orvo::api {

// The single record in "data": "no data in response" without the member,
// "invalid data format" when it is not an object, "failed to unmarshal
// <name>: <cause>" when it does not read as the record.
template <typename T>
Result<T> SingleResult(const Response& response, std::string_view name,
                       Result<T> (*decode)(const json::Value&)) {
  const json::Value* data = response.Find("data");
  if (data == nullptr) return Fail("no data in response");
  if (!data->IsObject()) return Fail("invalid data format");
  auto record = decode(*data);
  if (!record) return Fail(Wrap(record.error(), fmt::format("failed to unmarshal {}", name)));
  return record;
}

// The records of a "data" array, in order; a missing or non-array "data" is
// an empty list, and elements that are not objects or do not read as the
// record are skipped.
template <typename T>
std::vector<T> ListResult(const Response& response, Result<T> (*decode)(const json::Value&)) {
  std::vector<T> out;
  const json::Value* data = response.Find("data");
  if (data == nullptr || !data->IsArray()) return out;
  for (const json::Value& item : *data->AsArray()) {
    if (!item.IsObject()) continue;
    if (auto record = decode(item)) out.push_back(std::move(*record));
  }
  return out;
}

}  // namespace orvo::api
