/*
 * Turns configuration text into a JSON object and builds the edits that change it. parseConfigText
 * is the gate for both sides: readConfig records its refusal as a state, while an edit fails with
 * it, so text that does not parse is never overwritten. editConfig writes the whole object anew
 * through configText; editServersInPlace splices the text and uses the parsed object only to check
 * the result. Both return closures that do their work when run on the file's current text, where
 * nullopt means no file.
 */
#include "mcp/config.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "json/edit.hpp"
#include "util/fs.hpp"
#include "util/rewrite.hpp"
#include "util/utf8.hpp"

namespace orvo::mcp {

namespace {

std::string_view typeName(json::Type t) {
  switch (t) {
    case json::Type::Null:
      return "null";
    case json::Type::Bool:
      return "a boolean";
    case json::Type::Int:
    case json::Type::Double:
      return "a number";
    case json::Type::String:
      return "a string";
    case json::Type::Array:
      return "an array";
    case json::Type::Object:
      break;
  }
  return "an object";
}

}  // namespace

Result<json::Object> parseConfigText(std::string_view text) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return json::Object();
  if (utf8::Valid(text) != text) return Fail("invalid UTF-8 in JSON text", ErrorKind::Parse);
  auto value = json::Parse(text, json::RepeatedKeys::Refuse);
  if (!value) return Fail(value.error());
  json::Object* object = value->AsObject();
  if (object == nullptr) {
    return Fail(fmt::format("holds {}, not a JSON object", typeName(value->type())),
                ErrorKind::Parse);
  }
  // The pointer aims into the local value, so the object is moved out before that value is
  // destroyed.
  return std::move(*object);
}

Result<ConfigRead> readConfig(const std::filesystem::path& path) {
  ConfigRead read;
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    // stat follows links, so a dangling link also counts as Missing; other failures, such as a
    // denied directory, are errors.
    if (errno == ENOENT) return read;
    return Fail(Error(fmt::format("stat {}: {}", path.string(), std::strerror(errno)),
                      ErrorKind::Io));
  }
  if (S_ISDIR(st.st_mode)) {
    return Fail(Error(fmt::format("{} is a directory, not a configuration file", path.string()),
                      ErrorKind::Io));
  }
  auto text = fs::ReadFile(path);
  if (!text) return Fail(text.error());
  auto object = parseConfigText(*text);
  // Unusable content is still a successful read: the reason goes into problem and object stays
  // empty.
  if (!object) {
    read.state = ConfigRead::State::NotObject;
    read.problem = object.error().Message();
    return read;
  }
  read.state = ConfigRead::State::Object;
  read.object = std::move(*object);
  return read;
}

Result<json::Object> readJsonSafe(const std::filesystem::path& path) {
  auto read = readConfig(path);
  if (!read) return Fail(read.error());
  // State and problem are dropped here, so malformed text looks like {}; edits go through
  // objectToEdit instead, which refuses it.
  return std::move(read->object);
}

std::string configText(const json::Object& object) {
  std::string text;
  json::Writer w(text, 2);
  w.Write(object);
  text += '\n';
  return text;
}

namespace {

// The object of a file's text, for an edit; a file that does not hold one
// it could write back is refused, naming the file.
Result<json::Object> objectToEdit(const std::filesystem::path& path,
                                  std::optional<std::string_view> current) {
  if (!current) return json::Object();
  auto parsed = parseConfigText(*current);
  if (parsed) return parsed;
  const std::string& problem = parsed.error().Message();
  // The wording hangs on how the parse message begins. For the text [] it is "holds an array, not
  // a JSON object", so the second phrase is chosen; either way the edit is refused.
  const std::string_view what =
      problem.starts_with("the key ") ? "cannot be written back as it is" : "does not hold a JSON object";
  return Fail(Error(fmt::format("{} {} and was left unchanged: {}", path.string(), what, problem),
                    ErrorKind::Parse));
}

}  // namespace

Result<json::Object*> serversOf(json::Object& config, std::string_view key,
                                const std::filesystem::path& path) {
  // try_emplace leaves an existing value alone. The pointer returned below aims into config, so it
  // is good only while config lives and keeps this key.
  auto it = config.try_emplace(std::string(key), json::Object()).first;
  if (it->second.IsNull()) it->second = json::Object();
  if (json::Object* servers = it->second.AsObject()) return servers;
  return Fail(Error(fmt::format("{} holds \"{}\" as {}, not an object, and was left unchanged",
                                path.string(), key,
                                it->second.IsArray() ? "an array" : "a single value"),
                    ErrorKind::Parse));
}

fs::Edit editConfig(const std::filesystem::path& path, ConfigChange change) {
  return [path, change = std::move(change)](
             std::optional<std::string_view> current) -> Result<std::string> {
    auto object = objectToEdit(path, current);
    if (!object) return Fail(object.error());
    auto changed = change(*object);
    if (!changed) return Fail(changed.error());
    // Returning the current bytes keeps the user's formatting, which configText would replace;
    // with no file there are none to return, so the object is written out.
    if (!*changed && current) return std::string(*current);
    return configText(*object);
  };
}

// The closure keeps `changed` as a raw pointer and writes through it when run, so the flag must
// outlive the edit. It turns true only after the final check; setting an entry equal to the old
// one also counts as a change.
fs::Edit editServersInPlace(const std::filesystem::path& path, std::string serversKey,
                            std::string name, std::optional<std::string> entry, bool* changed) {
  return [path, serversKey = std::move(serversKey), name = std::move(name),
          entry = std::move(entry), changed](
             std::optional<std::string_view> current) -> Result<std::string> {
    *changed = false;
    // A missing or blank file starts as an empty object.
    const bool blank = !current || current->find_first_not_of(" \t\r\n") == std::string_view::npos;
    auto object = objectToEdit(path, current);
    if (!object) return Fail(object.error());
    const std::string_view keys[] = {serversKey, name};
    std::string text;
    if (entry) {
      auto servers = serversOf(*object, serversKey, path);
      if (!servers) return Fail(servers.error());
      // The entry is used twice: parsed into the object as the expected result, and as raw text
      // for the splice, which keeps its member order.
      auto value = json::Parse(*entry);
      if (!value) return Fail(value.error());
      (**servers)[name] = std::move(*value);
      // A blank file has no object to splice into, so the edit starts from an empty one.
      auto set = json::SetMember(blank ? std::string_view("{}\n") : *current, keys, *entry);
      if (!set) return Fail(Wrap(set.error(), path.string()));
      text = std::move(*set);
    } else {
      auto it = object->find(serversKey);
      // A missing file gives {} and returns here, so past this line current is set and may be
      // dereferenced.
      if (it == object->end() || it->second.IsNull()) return std::string(current.value_or(""));
      auto servers = serversOf(*object, serversKey, path);
      if (!servers) return Fail(servers.error());
      if ((*servers)->erase(name) == 0) return std::string(*current);
      auto removed = json::RemoveMember(*current, keys);
      if (!removed) return Fail(Wrap(removed.error(), path.string()));
      if (!*removed) return std::string(*current);
      text = std::move(**removed);
    }
    // The text must hold exactly what the change makes of the file's values.
    auto check = parseConfigText(text);
    // Compares values, not bytes. Removing "a" from {"s":{"a":1}} makes the expected object
    // {"s":{}}; a splice that dropped "s" as well would differ and be refused.
    if (!check || *check != *object) {
      return Fail(Error(fmt::format("{} could not be changed in place and was left unchanged",
                                    path.string()),
                        ErrorKind::Parse));
    }
    *changed = true;
    return text;
  };
}

}  // namespace orvo::mcp
