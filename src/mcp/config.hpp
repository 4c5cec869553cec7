#pragma once
// Editor configuration files (.cursor/mcp.json, .claude/settings.json): JSON
// objects that belong to the user, of which only "mcpServers" is ours.

#include <filesystem>
#include <functional>
#include <string_view>

#include "errors/errors.hpp"
#include "json/json.hpp"
#include "util/rewrite.hpp"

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
// not be written back unchanged), or an object that repeats a key (which
// could not be written back with both), is an error of kind Parse saying why.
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

// A change to the object of a configuration file; false when it changed
// nothing, and the file is then left exactly as it is.
using ConfigChange = std::function<Result<bool>(json::Object& config)>;

// The edit (for fs::RewriteFiles, which follows links, locks, keeps owner
// and mode, new files 0644) that makes `change` to the object of the
// configuration file at `path` and gives the file form. A missing file is
// {}; a file that does not hold an object it could write back is refused,
// naming the file.
fs::Edit editConfig(const std::filesystem::path& path, ConfigChange change);

}  // namespace orvo::mcp
