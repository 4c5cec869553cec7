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
  auto value = json::Parse(text);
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

Status writeJson(const std::filesystem::path& path, const json::Object& object) {
  return fs::RewriteFile(path, configText(object), 0644);
}

}  // namespace orvo::mcp
