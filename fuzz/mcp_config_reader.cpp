// Fuzz target for reading an editor configuration file: any text is either
// refused or read as an object, and an object survives adding a server entry
// and being written and read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "mcp/config.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

int FuzzMcpConfigRead(const uint8_t* data, size_t size) {
  namespace json = orvo::json;
  namespace mcp = orvo::mcp;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = mcp::parseConfigText(text);
  if (!config) return 0;

  (*config)["mcpServers"] = json::Object{{"fuzz", json::Object{{"command", "x"}}}};
  const std::string written = mcp::configText(*config);
  check(!written.empty() && written.back() == '\n');

  auto again = mcp::parseConfigText(written);
  check(again.has_value());
  // Every key is still there.
  check(again->size() == config->size());
  for (const auto& [key, value] : *config) check(again->contains(key));
  // Writing settles after one round (a number may change its form once, as
  // -0.0 written "-0" reads back as the integer 0).
  const std::string settled = mcp::configText(*again);
  auto third = mcp::parseConfigText(settled);
  check(third.has_value() && mcp::configText(*third) == settled);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzMcpConfigRead(data, size);
}
