#pragma once
// The plain procedure for digging a JSON object out of an LLM answer, kept to
// check the fast one in llm::Client::ExtractJSON against: after the fences are
// unwrapped, the whole text, then every piece from the first '{' or '[' to the
// end, one byte shorter each time, until one parses as an object. Quadratic;
// only for tests and fuzzing.

#include <string>
#include <string_view>

#include "errors/errors.hpp"
#include "json/json.hpp"
#include "llm/client.hpp"

namespace orvo::testing {

inline Result<json::Object> ExtractJSONByShortening(std::string_view text) {
  const std::string cleaned = llm::unwrapFences(text);
  auto asObject = [](std::string_view piece) -> std::optional<json::Object> {
    auto v = json::Parse(piece);
    if (!v || !v->IsObject()) return std::nullopt;
    return *v->AsObject();
  };
  if (auto whole = asObject(cleaned)) return *whole;
  const std::size_t brace = cleaned.find('{');
  const std::size_t bracket = cleaned.find('[');
  if (brace == std::string::npos && bracket == std::string::npos) {
    return Fail("no JSON found in LLM response", ErrorKind::Parse);
  }
  const std::size_t start = std::min(brace, bracket);
  const std::string_view rest = std::string_view(cleaned).substr(start);
  for (std::size_t len = rest.size(); len >= 1; --len) {
    if (auto object = asObject(rest.substr(0, len))) return *object;
  }
  return Fail("could not parse JSON from LLM response", ErrorKind::Parse);
}

}  // namespace orvo::testing
