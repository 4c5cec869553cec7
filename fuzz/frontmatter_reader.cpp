// Fuzz target for the two frontmatter readers (the dependency extractor's and
// the audit's) and the list reader of `dependencies` values. They must not
// crash, must agree on whether there is frontmatter, and must keep their
// promises: no empty value and no empty scalar key from the extractor's
// reader, no empty item from a list that is not JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "audit/checks.hpp"
#include "tools/extract_dependencies.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

int FuzzFrontmatterReader(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto declared = orvo::tools::parseFrontmatter(input);
  const auto lines = orvo::audit::parseFrontmatter(input);
  // Whatever the extractor reads, the audit's reader found a block too.
  if (!declared.empty()) check(lines.has_value());
  for (const auto& [key, value] : declared) {
    // A block list is kept even under an empty key; a scalar never is.
    check(!value.empty() && (!key.empty() || value.starts_with("- ")));
    const bool jsonForm = value.front() == '[';
    for (const auto& item : orvo::tools::parseArray(value)) {
      // Only a JSON array can hand over an empty name.
      if (!jsonForm) check(!item.empty());
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzFrontmatterReader(data, size);
}
