#pragma once
// Editor configuration files (.cursor/mcp.json, .claude/settings.json): JSON
// objects that belong to the user, of which only "mcpServers" is ours.

#include <filesystem>
#include <string_view>

#include "errors/errors.hpp"
#include "json/json.hpp"

namespace orvo::mcp {

// What a configuration file holds.
struct ConfigRead {
  enum class State {
    Missing,    // nothing at the path: reads as an empty object
    Object,     // a JSON object (an empty file counts as {})
    NotObject,  // malformed JSON, JSON with comments, another JSON type
  };
  State state = State::Missing;
  json::Object object;  // the content when State::Object, else empty
  std::string problem;  // why the content is not an object (State::NotObject)
};

// The object held by a configuration file's text. Empty or white-space-only
// text is {}; text that is not a JSON object (or not valid UTF-8, which could
// not be written back unchanged) is an error of kind Parse saying why.
Result<json::Object> parseConfigText(std::string_view text);

// Reads a configuration file and tells what it holds. A file that exists but
// cannot be read (permissions, a directory in its place) is an error.
Result<ConfigRead> readConfig(const std::filesystem::path& path);

// The object of a configuration file: {} when it is missing, empty or does
// not hold a JSON object; a read failure is an error.
Result<json::Object> readJsonSafe(const std::filesystem::path& path);

// The file form: two-space indentation, keys in ascending byte order at every
// level, <, > and & escaped, one final newline.
std::string configText(const json::Object& object);

// Writes the object in the file form. A symbolic link is followed and its
// final target rewritten; an existing file keeps its permission bits, a new
// one gets 0644; missing directories are created with 0755.
Status writeJson(const std::filesystem::path& path, const json::Object& object);

}  // namespace orvo::mcp
