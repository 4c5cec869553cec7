#include "mcp/config.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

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
  return std::move(*object);
}

Result<ConfigRead> readConfig(const std::filesystem::path& path) {
  ConfigRead read;
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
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
  return std::move(read->object);
}

std::string configText(const json::Object& object) {
  std::string text;
  json::Writer w(text, 2);
  w.Write(object);
  text += '\n';
  return text;
}

fs::Edit editConfig(const std::filesystem::path& path, ConfigChange change) {
  return [path, change = std::move(change)](
             std::optional<std::string_view> current) -> Result<std::string> {
    json::Object object;
    if (current) {
      auto parsed = parseConfigText(*current);
      if (!parsed) {
        const std::string& problem = parsed.error().Message();
        const std::string_view what = problem.starts_with("the key ")
                                          ? "cannot be written back as it is"
                                          : "does not hold a JSON object";
        return Fail(Error(
            fmt::format("{} {} and was left unchanged: {}", path.string(), what, problem),
            ErrorKind::Parse));
      }
      object = std::move(*parsed);
    }
    auto changed = change(object);
    if (!changed) return Fail(changed.error());
    if (!*changed && current) return std::string(*current);
    return configText(object);
  };
}

}  // namespace orvo::mcp
