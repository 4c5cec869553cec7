// Semantic overlap between the descriptions of installed items. Scoring every
// pair is quadratic, so the pairs at or above the threshold are found as a
// similarity join: each text's word pairs are interned once as integers,
// ordered rarest first, and only texts that share a pair within their
// prefixes (and whose sizes allow the threshold) are scored. The issues come
// out in the order of the all-pairs loop.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>

#include "audit/checks.hpp"
#include "util/text.hpp"

namespace orvo::audit {

namespace {

constexpr double kDefaultThreshold = 0.55;

bool isWordByte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The words of a lower-cased text: its runs of a-z and 0-9 (every other
// character separates words).
template <typename Fn>
void forEachWord(std::string_view lower, Fn&& fn) {
  std::size_t i = 0;
  while (i < lower.size()) {
    while (i < lower.size() && !isWordByte(lower[i])) ++i;
    const std::size_t start = i;
    while (i < lower.size() && isWordByte(lower[i])) ++i;
    if (i > start) fn(lower.substr(start, i - start));
  }
}

struct candidate {
  Kind kind;
  const InstalledItem* item;
  std::vector<std::uint32_t> pairs;  // sorted, unique
};

std::string_view comparisonText(const InstalledItem& item) {
  return item.Description.empty() ? std::string_view(item.Name)
                                  : std::string_view(item.Description);
}

// How many elements two sorted, duplicate-free lists have in common.
template <typename T>
std::size_t sharedCount(const std::vector<T>& a, const std::vector<T>& b) {
  std::size_t n = 0;
  auto i = a.begin();
  auto j = b.begin();
  while (i != a.end() && j != b.end()) {
    if (*i < *j) {
      ++i;
    } else if (*j < *i) {
      ++j;
    } else {
      ++n;
      ++i;
      ++j;
    }
  }
  return n;
}

double score(std::size_t shared, std::size_t a, std::size_t b) {
  if (a == 0 || b == 0) return 0;
  return 2.0 * static_cast<double>(shared) / static_cast<double>(a + b);
}

Issue overlapIssue(const candidate& x, const candidate& y, double s) {
  return {"warning", "semantic-overlap", fmt::format("{} / {}", x.item->Name, y.item->Name),
          fmt::format("High semantic overlap ({:.0f}%) between \"{}/{}\" and \"{}/{}\" \u2014 "
                      "consider removing one",
                      s * 100, label(x.kind), x.item->Name, label(y.kind), y.item->Name),
          x.item->FilePath};
}

}  // namespace

std::vector<std::string> bigrams(std::string_view textIn) {
  const std::string lower = text::ToLower(textIn);
  std::vector<std::string_view> words;
  forEachWord(lower, [&](std::string_view w) { words.push_back(w); });
  std::vector<std::string> out;
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    out.push_back(fmt::format("{}:{}", words[i], words[i + 1]));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

double bigramOverlap(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return score(sharedCount(a, b), a.size(), b.size());
}

std::vector<Issue> checkSemanticOverlap(const Items& items, double threshold) {
  if (threshold == 0) threshold = kDefaultThreshold;

  // Candidates and their word pairs, interned: words to integers, then pairs
  // of word numbers to integers.
  std::vector<candidate> cands;
  std::unordered_map<std::string, std::uint32_t> wordIds;
  std::unordered_map<std::uint64_t, std::uint32_t> pairIds;
  std::vector<std::uint32_t> words;
  for (Kind kind : kKinds) {
    for (const InstalledItem& item : items.of(kind)) {
      if (item.Description.empty() && item.Name.empty()) continue;
      candidate c{kind, &item, {}};
      words.clear();
      forEachWord(text::ToLower(comparisonText(item)), [&](std::string_view w) {
        auto [it, added] =
            wordIds.try_emplace(std::string(w), static_cast<std::uint32_t>(wordIds.size()));
        words.push_back(it->second);
      });
      for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        const std::uint64_t key = (std::uint64_t{words[i]} << 32) | words[i + 1];
        auto [it, added] = pairIds.try_emplace(key, static_cast<std::uint32_t>(pairIds.size()));
        c.pairs.push_back(it->second);
      }
      std::sort(c.pairs.begin(), c.pairs.end());
      c.pairs.erase(std::unique(c.pairs.begin(), c.pairs.end()), c.pairs.end());
      cands.push_back(std::move(c));
    }
  }

  struct found {
    std::size_t first;
    std::size_t second;
    double score;
  };
  std::vector<found> hits;

  if (threshold <= 0) {
    // Every pair qualifies, empty ones included: nothing to prune.
    for (std::size_t i = 0; i < cands.size(); ++i) {
      for (std::size_t j = i + 1; j < cands.size(); ++j) {
        hits.push_back({i, j,
                        score(sharedCount(cands[i].pairs, cands[j].pairs), cands[i].pairs.size(),
                              cands[j].pairs.size())});
      }
    }
  } else if (threshold <= 1) {
    // Renumber the pairs rarest first, so that prefixes hold rare pairs.
    std::vector<std::uint32_t> freq(pairIds.size(), 0);
    for (const candidate& c : cands) {
      for (std::uint32_t p : c.pairs) ++freq[p];
    }
    std::vector<std::uint32_t> order(pairIds.size());
    for (std::uint32_t p = 0; p < order.size(); ++p) order[p] = p;
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      return freq[a] != freq[b] ? freq[a] < freq[b] : a < b;
    });
    std::vector<std::uint32_t> rankOf(order.size());
    for (std::uint32_t r = 0; r < order.size(); ++r) rankOf[order[r]] = r;
    for (candidate& c : cands) {
      for (std::uint32_t& p : c.pairs) p = rankOf[p];
      std::sort(c.pairs.begin(), c.pairs.end());
    }

    // Two sets of sizes a <= b reach the threshold t only when
    // 2a / (a + b) >= t, and then share at least a*t/(2-t) pairs; so a set
    // of size a pairs with another only through one of its first
    // a - ceil(a*t/(2-t)) + 1 pairs. The bounds are loosened a little
    // against rounding: every survivor is scored exactly.
    const double slack = 1e-9;
    auto prefixLength = [&](std::size_t a) -> std::size_t {
      const double need = std::ceil(static_cast<double>(a) * threshold / (2 - threshold) - slack);
      const auto overlap = static_cast<std::size_t>(std::max(1.0, need));
      return overlap > a ? 0 : a - overlap + 1;
    };
    std::vector<std::vector<std::uint32_t>> index(order.size());
    std::vector<std::size_t> seen(cands.size(), SIZE_MAX);
    for (std::size_t i = 0; i < cands.size(); ++i) {
      const auto& x = cands[i].pairs;
      const std::size_t px = prefixLength(x.size());
      for (std::size_t k = 0; k < px; ++k) {
        for (std::uint32_t j : index[x[k]]) {
          if (seen[j] == i) continue;
          seen[j] = i;
          const auto& y = cands[j].pairs;
          const std::size_t lo = std::min(x.size(), y.size());
          if (score(lo, x.size(), y.size()) < threshold - slack) continue;
          const double s = score(sharedCount(x, y), x.size(), y.size());
          if (s >= threshold) hits.push_back({j, i, s});
        }
      }
      for (std::size_t k = 0; k < px; ++k) index[x[k]].push_back(static_cast<std::uint32_t>(i));
    }
    std::sort(hits.begin(), hits.end(), [](const found& a, const found& b) {
      return a.first != b.first ? a.first < b.first : a.second < b.second;
    });
  }

  std::vector<Issue> out;
  out.reserve(hits.size());
  for (const found& h : hits) out.push_back(overlapIssue(cands[h.first], cands[h.second], h.score));
  return out;
}

}  // namespace orvo::audit
