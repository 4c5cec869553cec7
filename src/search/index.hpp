#pragma once
// A catalog prepared for searching many queries: every resource is tokenised
// once, its tokens interned as integers, so that a search only compares
// numbers. Gives exactly the results of Searcher for the same catalog, query
// and options. Used where every keystroke searches (the browser).

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "search/scoring.hpp"
#include "search/searcher.hpp"
#include "types/catalog.hpp"

namespace orvo::search {

class Index {
 public:
  // The catalog must outlive the index and stay unchanged.
  explicit Index(const types::Catalog& catalog);

  // Same result as Searcher::Search over the catalog. Reuses its own scratch
  // space, so it is not const and not for concurrent use.
  Results Search(std::string_view query, const SearchOptions& opts);

  // Number of distinct tokens over the catalog.
  std::size_t VocabularySize() const { return sortedTokens_.size(); }

 private:
  struct entry {
    const types::Resource* resource;
    std::uint8_t kind;             // index into kCandidateOrder
    std::uint32_t vocab, vocabEnd;  // sorted distinct ids of name, description, category
    std::uint32_t name, nameEnd;    // sorted distinct ids of the name tokens
    std::uint32_t pairs, pairsEnd;  // sorted distinct name and description pairs
  };

  static constexpr std::uint32_t kUnknown = UINT32_MAX;

  std::uint32_t intern(std::string_view token);
  std::uint32_t lookup(std::string_view token) const;
  bool candidate(const entry& e, const SearchOptions& opts) const;
  // Scores by recomputing from the texts: for queries with more distinct
  // tokens than a mask holds.
  Results searchUncached(const std::vector<std::string>& tokens, const SearchOptions& opts,
                         std::size_t limit);
  Results collect(std::size_t limit);
  void clearMarks();

  std::vector<entry> entries_;  // in candidate order
  std::vector<std::uint32_t> ids_;
  std::vector<std::uint64_t> pairs_;
  // Hashes text views too, so that lookups need no string.
  struct tokenHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::uint32_t, tokenHash, std::equal_to<>> intern_;
  std::vector<std::string_view> sortedTokens_;  // keys of intern_, ascending
  std::vector<std::uint32_t> sortedIds_;        // their ids

  // Per search: bit k set for distinct query token k that equals (exact_)
  // or is in a prefix relation with (partial_) the token of that id.
  std::vector<std::uint64_t> exact_, partial_;
  std::vector<std::uint32_t> marked_;
  std::vector<scoredEntry> scored_;
  std::vector<double> tree_;
};

}  // namespace orvo::search
