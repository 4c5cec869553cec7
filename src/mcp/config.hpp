#pragma once
// The assistants' MCP configuration files (.cursor/mcp.json, .mcp.json,
// ~/.claude.json, .vscode/mcp.json, ...): JSON objects that belong to the
// user (or to the assistant, which rewrites some itself), of which only our
// server's entry under the servers key is ours.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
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

// The servers object of a configuration that is to be changed (under
// `key`), made when missing (or null); any other shape cannot be kept and is
// refused, naming the file.
Result<json::Object*> serversOf(json::Object& config, std::string_view key,
                                const std::filesystem::path& path);

// The edit (for fs::RewriteFiles, which follows links, locks, keeps owner
// and mode, new files 0644) that makes `change` to the object of the
// configuration file at `path` and gives the file form. A missing file is
// {}; a file that does not hold an object it could write back is refused,
// naming the file.
fs::Edit editConfig(const std::filesystem::path& path, ConfigChange change);

// The edit that sets the server `name` under `serversKey` to `entry` (a
// JSON text whose member order is kept), or removes it (nullopt), changing
// nothing else of the file: every other byte stays (json/edit.hpp), and the
// new entry follows the file's indentation and line ends. `changed` learns
// whether the servers changed (a remove of what is not there changes
// nothing, and leaves even a missing servers key missing). A missing file
// is {}; a file that does not hold an object it could write back is refused,
// naming the file, and so is any result that would not read back as exactly
// the file's values with that one change.
fs::Edit editServersInPlace(const std::filesystem::path& path, std::string serversKey,
                            std::string name, std::optional<std::string> entry, bool* changed);

}  // namespace orvo::mcp
