#pragma once
// Catalog search: ranks the resources of a catalog against a free-text query
// with a small lexical scorer, or lists them in catalog order for an empty
// query.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.hpp"
#include "types/catalog.hpp"
#include "util/context.hpp"

namespace orvo::search {

struct SearchOptions {
  std::string Type;      // empty for all kinds, else a singular kind word ("skill", ...)
  std::string Category;  // empty for all, else an exact category
  int Limit = 0;         // zero or less: no limit
};

// The resources found, pointing into the catalog that was searched.
using Results = std::vector<const types::Resource*>;

class Searcher {
 public:
  virtual ~Searcher() = default;
  // Candidates are the lists skills, sets, commands, rules, agents, hooks,
  // mcps, projects (catalog order within each), narrowed by type and
  // category. An empty query returns them all; otherwise those scoring at
  // least the threshold, best first.
  virtual Result<Results> Search(const Context& ctx, const types::Catalog& catalog,
                                 std::string_view query, const SearchOptions& opts) const = 0;
};

std::unique_ptr<Searcher> NewSearcher();

// The candidate order of a search: list members of the catalog with their kind words.
struct candidateList {
  std::string_view type;
  std::vector<types::Resource> types::Catalog::*list;
};
inline constexpr candidateList kCandidateOrder[] = {
    {types::kSkill, &types::Catalog::Skills},   {types::kSet, &types::Catalog::Sets},
    {types::kCommand, &types::Catalog::Commands}, {types::kRule, &types::Catalog::Rules},
    {types::kAgent, &types::Catalog::Agents},   {types::kHook, &types::Catalog::Hooks},
    {types::kMCP, &types::Catalog::MCPs},       {types::kProject, &types::Catalog::Projects},
};

}  // namespace orvo::search
