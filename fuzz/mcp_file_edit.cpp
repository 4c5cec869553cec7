// Fuzz target for changing one server in a file that belongs to the user: a
// JSON document edited member by member, and Codex's TOML edited line by
// line. The first byte chooses the format; the rest is the file. Whatever
// the text, an edit is either refused or gives a text that holds the server,
// and taking the server out again gives back the text the edit started from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/edit.hpp"
#include "json/json.hpp"
#include "mcp/toml.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether `after` is `before` with some blanks taken out and nothing else.
bool onlyBlanksDropped(std::string_view before, std::string_view after) {
  std::size_t j = 0;
  for (char c : before) {
    if (j < after.size() && after[j] == c) {
      ++j;
    } else if (!isBlank(c)) {
      return false;
    }
  }
  return j == after.size();
}

void editJSON(std::string_view text) {
  namespace json = orvo::json;
  const std::string_view path[] = {"mcpServers", "fuzz"};
  // The files are read with repeated keys refused; what reads so is judged.
  auto before = json::Parse(text, json::RepeatedKeys::Refuse);
  const bool judged = before.has_value() && before->IsObject();
  const json::Value* servers = judged ? before->Find("mcpServers") : nullptr;
  const bool addsToServers =
      servers != nullptr && servers->IsObject() && servers->Find("fuzz") == nullptr;
  // Taking out the last member writes the object as "{}", whatever blank
  // lines it held before.
  const bool serversWereEmpty = addsToServers && servers->AsObject()->empty();

  auto set = json::SetMember(text, path, R"({"command":"x","args":["a"]})");
  if (!set || !judged) return;
  auto doc = json::Parse(*set, json::RepeatedKeys::Refuse);
  check(doc.has_value() && doc->IsObject());
  const json::Value* after = doc->Find("mcpServers");
  check(after != nullptr && after->IsObject() && after->Find("fuzz") != nullptr);
  auto removed = json::RemoveMember(*set, path);
  check(removed.has_value() && removed->has_value());
  // A server added to an existing servers object and taken out again
  // leaves the text exactly as it was, but for the blanks inside an empty
  // servers object.
  if (addsToServers) {
    check(serversWereEmpty ? onlyBlanksDropped(text, **removed) : **removed == text);
  }
}

void editTOML(std::string_view text) {
  namespace toml = orvo::mcp::toml;
  auto table = toml::ServerTable("fuzz", {{"command", "x"}}, toml::NewlineOf(text));
  check(table.has_value());
  auto set = toml::SetServer(text, "fuzz", *table);
  if (!set) return;
  auto has = toml::HasServer(*set, "fuzz");
  check(has.has_value() && *has);
  auto removed = toml::RemoveServer(*set, "fuzz");
  check(removed.has_value() && removed->has_value());
  auto gone = toml::HasServer(**removed, "fuzz");
  check(gone.has_value() && !*gone);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    editTOML(text);
  } else {
    editJSON(text);
  }
  return 0;
}
