/*
 * Ranks a catalog in one stateless call: resources are narrowed by type and category, scored
 * against the query's tokens, cut at the threshold and ordered. An empty query skips the scoring
 * and keeps catalog order. The results point into the caller's catalog, so it must outlive them.
 */
#include "search/searcher.hpp"

#include "search/scoring.hpp"

namespace orvo::search {

namespace {

// Scores every candidate from scratch on each search; it keeps no state.
class searcher final : public Searcher {
 public:
  Result<Results> Search(const Context&, const types::Catalog& catalog, std::string_view query,
                         const SearchOptions& opts) const override {
    Results candidates = getAllResources(catalog, opts);
    std::size_t limit = opts.Limit > 0 ? static_cast<std::size_t>(opts.Limit) : 0;
    Results results =
        query.empty() ? std::move(candidates) : scoreResources(query, candidates, limit);
    // Needed after ranking too: ordering settles the first places but drops no entry.
    if (opts.Limit > 0 && results.size() > static_cast<std::size_t>(opts.Limit)) {
      results.resize(static_cast<std::size_t>(opts.Limit));
    }
    return results;
  }

 private:
  static Results getAllResources(const types::Catalog& catalog, const SearchOptions& opts) {
    Results out;
    for (const auto& l : kCandidateOrder) {
      if (!opts.Type.empty() && opts.Type != l.type) continue;
      for (const auto& r : catalog.*l.list) {
        if (opts.Category.empty() || r.Category == opts.Category) out.push_back(&r);
      }
    }
    return out;
  }

  static Results scoreResources(std::string_view query, const Results& candidates,
                                std::size_t limit) {
    auto tokens = tokenize(query);
    // A query of stop words alone, such as "how to", finds nothing, while an empty one lists
    // everything; scoreItem divides by the token count.
    if (tokens.empty()) return {};
    std::vector<scoredEntry> scored;
    scored.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      scored.push_back({scoreItem(tokens, *candidates[i]), i});
    }
    return filterByThreshold(std::move(scored), candidates, limit);
  }

  // Keeps the scores at or above the threshold, best first. Only the first
  // `limit` places are settled when a limit is given: the caller keeps no more.
  static Results filterByThreshold(std::vector<scoredEntry> scored, const Results& candidates,
                                   std::size_t limit) {
    // One partial match among five tokens scores 0.5 / 5 * 0.5 = 0.05 and stays; among six, at
    // about 0.042, it goes.
    std::erase_if(scored, [](const scoredEntry& e) { return !(e.score >= kThreshold); });
    std::vector<double> tree;
    // Ties can leave catalog order: A, B, C scoring 0.2, 0.2, 0.5 end as C, B, A.
    orderByScore(scored, limit, tree);
    Results out;
    out.reserve(scored.size());
    for (const auto& e : scored) out.push_back(candidates[e.item]);
    return out;
  }
};

}  // namespace

std::unique_ptr<Searcher> NewSearcher() { return std::make_unique<searcher>(); }

}  // namespace orvo::search
