/*
 * Keeps a catalog together with an Index built over it once, so that repeated searches need not
 * tokenise the resources again.
 */
#include "search/prepared.hpp"

#include "search/index.hpp"

namespace orvo::search {

namespace {

class prepared final : public Prepared {
 public:
  explicit prepared(types::Catalog catalog)
      : catalog_(std::make_unique<types::Catalog>(std::move(catalog))), index_(*catalog_) {}

  Result<Results> Search(std::string_view query, const SearchOptions& opts) override {
    return index_.Search(query, opts);
  }

 private:
  // Declared before index_, since members are built in this order and index_ is made from
  // *catalog_.
  std::unique_ptr<types::Catalog> catalog_;  // where index_ points
  Index index_;
};

}  // namespace

std::unique_ptr<Prepared> Prepare(types::Catalog catalog) {
  return std::make_unique<prepared>(std::move(catalog));
}

}  // namespace orvo::search
