// Fuzz target for finding the JSON object in an LLM answer: the direct search
// for the object's end must accept the same object, and fail with the same
// error, as trying every shorter piece of the answer in turn.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/json.hpp"
#include "llm/client.hpp"
#include "support/extract_json_reference.hpp"

int FuzzExtractJSON(const uint8_t* data, size_t size) {
  namespace json = orvo::json;
  const std::string_view answer(reinterpret_cast<const char*>(data), size);
  static const auto client = orvo::llm::NewClient();
  auto fast = client->ExtractJSON(answer);
  auto plain = orvo::testing::ExtractJSONByShortening(answer);
  if (fast.has_value() != plain.has_value()) std::abort();
  if (fast) {
    if (json::Value(*fast) != json::Value(*plain)) std::abort();
  } else if (fast.error().Message() != plain.error().Message()) {
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzExtractJSON(data, size);
}
