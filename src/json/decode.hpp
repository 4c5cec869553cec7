#pragma once
// Typed reads from a parsed Value, for decoding server answers into records.
// Absent members and null leave the target untouched; a member of another
// type is an error naming the member.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

namespace orvo::json {

Status ReadString(const Value& object, std::string_view key, std::string& out);
Status ReadInt(const Value& object, std::string_view key, std::int64_t& out);
Status ReadStringList(const Value& object, std::string_view key,
                      std::optional<std::vector<std::string>>& out);

}  // namespace orvo::json
