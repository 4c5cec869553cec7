// Fuzz target for the body scan of the dependency extractor and its merge
// with the declared entries: no crash, no list holding a value twice, no
// empty list in a returned record, and the body's findings first in order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tools/extract_dependencies.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void checkUnique(const std::vector<std::string>& list) {
  check(std::set<std::string>(list.begin(), list.end()).size() == list.size());
}

// body is a prefix of merged (absent when the record has none).
void checkPrefix(const std::vector<std::string>& body,
                 const std::optional<std::vector<std::string>>& merged) {
  if (body.empty()) return;
  check(merged.has_value() && merged->size() >= body.size());
  for (std::size_t i = 0; i < body.size(); ++i) check((*merged)[i] == body[i]);
}

}  // namespace

int FuzzDependencyScan(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const orvo::tools::Dependencies body = orvo::tools::extractFromMarkdown(input);
  check(body.Skills && body.Rules && body.Commands && body.Agents);
  for (const auto* list : {&*body.Skills, &*body.Rules, &*body.Commands, &*body.Agents}) {
    checkUnique(*list);
  }

  const auto merged = orvo::tools::ExtractDependenciesFromContent(input);
  if (!merged) {
    check(body.Skills->empty() && body.Rules->empty() && body.Commands->empty() &&
          body.Agents->empty());
    return 0;
  }
  for (const auto* list : {&merged->Skills, &merged->Rules, &merged->Commands, &merged->Agents}) {
    if (*list) {
      check(!(*list)->empty());
      checkUnique(**list);
    }
  }
  checkPrefix(*body.Skills, merged->Skills);
  checkPrefix(*body.Rules, merged->Rules);
  checkPrefix(*body.Commands, merged->Commands);
  checkPrefix(*body.Agents, merged->Agents);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzDependencyScan(data, size);
}
