#pragma once
// A catalog prepared for searching many queries: every resource is tokenised
// once, its tokens interned as integers, so that a search only compares
// numbers. Gives exactly the results of Searcher for the same catalog, query
// and options. Used where every keystroke searches (the browser), over
// tables made from a catalog at hand or read from the catalog index.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "search/scoring.hpp"
#include "search/searcher.hpp"
#include "search/tables.hpp"
#include "types/catalog.hpp"

namespace orvo::search {

class Index {
 public:
  // The resource of an entry (candidate order), or null when it cannot be
  // read; pointers must stay valid while the index lives.
  using Resolver = std::function<const types::Resource*(std::size_t entry)>;

  // The catalog must outlive the index and stay unchanged.
  explicit Index(const types::Catalog& catalog);
  // Over tables kept alive by the caller; resolve is asked for a resource's
  // texts only where the tables do not suffice (a category filter, a query
  // of more than 64 distinct tokens).
  Index(TablesView tables, Resolver resolve);

  // Same result as Searcher::Search over the catalog. Reuses its own scratch
  // space, so it is not const and not for concurrent use.
  Results Search(std::string_view query, const SearchOptions& opts);
  // The same ranking as entry numbers (candidate order), for a caller that
  // reads only the resources it shows.
  std::vector<std::size_t> SearchEntries(std::string_view query, const SearchOptions& opts);

  // Number of distinct tokens over the catalog.
  std::size_t VocabularySize() const { return t_.VocabularySize(); }

 private:
  static constexpr std::uint32_t kUnknown = UINT32_MAX;

  void init();
  // The place in the sorted vocabulary of the first token not less than token.
  std::size_t firstAtOrAfter(std::string_view token) const;
  std::uint32_t lookup(std::string_view token) const;
  std::size_t kindOf(std::size_t entry) const;
  bool candidate(std::size_t entry, const SearchOptions& opts) const;
  // Scores by recomputing from the texts: for queries with more distinct
  // tokens than a mask holds.
  void searchUncached(const std::vector<std::string>& tokens, const SearchOptions& opts,
                      std::size_t limit);
  void clearMarks();

  std::string owned_;  // the tables of a catalog at hand
  TablesView t_;
  Resolver resolve_;
  std::vector<const types::Resource*> resources_;  // a catalog at hand's, in candidate order
  std::size_t kindEnd_[kKinds]{};                   // where each kind's entries end
  std::size_t entryCount_ = 0;  // the resources (tables too large for their form have none)

  // Per search: bit k set for distinct query token k that equals (exact_)
  // or is in a prefix relation with (partial_) the token of that id.
  std::vector<std::uint64_t> exact_, partial_;
  std::vector<std::uint32_t> marked_;
  std::vector<scoredEntry> scored_;
  std::vector<double> tree_;
};

}  // namespace orvo::search
