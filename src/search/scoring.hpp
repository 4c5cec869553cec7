#pragma once
// The pieces of the catalog scorer shared by Searcher and Index: the
// tokenizer, the stop words, the weights, the per-resource score and the
// ordering that decides ties. Exposed for the two searchers and their tests.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "types/catalog.hpp"

namespace orvo::search {

inline constexpr double kTermWeight = 0.5;
inline constexpr double kPairWeight = 0.3;
inline constexpr double kNameBonus = 0.3;
inline constexpr double kPartialCredit = 0.5;
inline constexpr double kScoreCeiling = 1.0;
inline constexpr double kThreshold = 0.05;
inline constexpr std::string_view kPairJoiner = "_";

// True for the 103 words that carry no meaning in a query.
bool isStopWord(std::string_view token);

// Lower-cases the text, turns everything but [a-z0-9-] and whitespace into
// spaces, splits at whitespace and keeps pieces of two or more characters
// that are not stop words.
std::vector<std::string> tokenize(std::string_view text);

// tokenize without allocating per token: the tokens are views into `scratch`,
// valid until its next use.
void tokenizeInto(std::string_view text, std::string& scratch, std::vector<std::string_view>& out);

// The text whose tokens are a resource's name tokens: the name, a space, and
// the name with every hyphen replaced by a space.
std::string nameTokenText(std::string_view name);

// Score of one resource for the query tokens (non-empty), in [0, 1].
double scoreItem(const std::vector<std::string>& query, const types::Resource& r);

// The final score from its three parts; one expression for both searchers.
inline double combineScore(double name_bonus, double term_score, double pairScore) {
  double score = name_bonus + kTermWeight * term_score + kPairWeight * pairScore;
  return score < kScoreCeiling ? score : kScoreCeiling;
}

// An entry of the ranking: its score and what it stands for.
struct scoredEntry {
  double score;
  std::size_t item;
};

// Puts the entries in the order of the pairwise exchange sort: for each
// position i and each later position j in turn, the entries at i and j swap
// when j's score is strictly greater. Only the first `limit` positions are
// settled when limit > 0 (the rest stay in an unspecified order); the result
// equals that procedure's, in O(n log n) rather than O(n^2). `tree` is
// scratch space, kept by callers that rank often.
void orderByScore(std::vector<scoredEntry>& entries, std::size_t limit, std::vector<double>& tree);

}  // namespace orvo::search
