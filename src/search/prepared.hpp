#pragma once
// A catalog ready to be ranked many times: the browser asks one for every
// keystroke. Made from a catalog at hand (tokenised once), or by the catalog
// loader over the index's search tables, which reads only the resources a
// search returns.

#include <memory>
#include <string_view>

#include "errors/errors.hpp"
#include "search/searcher.hpp"
#include "types/catalog.hpp"

namespace orvo::search {

class Prepared {
 public:
  virtual ~Prepared() = default;
  // The ranking of Searcher over the whole catalog. The resources returned
  // stay valid while this object lives. Not for concurrent use.
  virtual Result<Results> Search(std::string_view query, const SearchOptions& opts) = 0;
};

// Over a catalog at hand, which it keeps.
std::unique_ptr<Prepared> Prepare(types::Catalog catalog);

}  // namespace orvo::search
