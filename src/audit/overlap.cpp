// Semantic overlap between the descriptions of installed items. Scoring every
// pair is quadratic, so the pairs at or above the threshold are found as a
// similarity join: each text's word pairs are interned once as integers,
// ordered rarest first, and only texts that share a pair within their
// prefixes, and whose sizes and the places of that pair allow the threshold,
// are scored. The issues come out in the order of the all-pairs loop.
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

    // The join visits the texts from the smallest set of pairs to the
    // largest, so that each text x, of size a, meets only texts y of sizes
    // b <= a that came before it. Such a pair reaches the threshold t when
    // they share o >= t(a+b)/2 pairs; as o <= b, only when
    // b >= t*a/(2-t), and then o >= t*a/(2-t) too, while o >= t*b holds
    // whatever a is. Rarest first, the pair w they share that is rarest is
    // at a position k of x within a - ceil(t*a/(2-t)) + 1 (the pairs x
    // looks up) and at a position j of y within b - ceil(t*b) + 1 (the
    // pairs y is listed under), and they share at most min(a-k, b-j)
    // pairs, as nothing before w in either is in the other. So when x
    // looks up w at position k, only the texts of sizes
    // t*a/(2-t) <= b <= 2(a-k)/t - a can qualify, and each list is kept in
    // order of size, so that they are found by bisection: a very common
    // pair (a phrase many texts share) costs a lookup, not a walk through
    // every text that has it, unless those texts are near enough in size
    // to be found. The bounds are loosened a little against rounding:
    // every text left is scored exactly.
    const double t = threshold;
    const double slack = 1e-9;
    auto leastShared = [&](double need) {
      return static_cast<std::size_t>(std::max(1.0, std::ceil(need - slack)));
    };
    auto probeLength = [&](std::size_t a) -> std::size_t {
      return a == 0 ? 0 : a - leastShared(static_cast<double>(a) * t / (2 - t)) + 1;
    };
    auto listedLength = [&](std::size_t b) -> std::size_t {
      return b == 0 ? 0 : b - leastShared(static_cast<double>(b) * t) + 1;
    };

    std::vector<std::uint32_t> visit(cands.size());
    for (std::uint32_t i = 0; i < visit.size(); ++i) visit[i] = i;
    std::stable_sort(visit.begin(), visit.end(), [&](std::uint32_t x, std::uint32_t y) {
      return cands[x].pairs.size() < cands[y].pairs.size();
    });

    struct listed {
      std::uint32_t cand;  // index into cands
      std::uint32_t pos;   // where the pair is in that text's pairs
      std::size_t size;    // that text's number of pairs
    };
    std::vector<std::vector<listed>> index(order.size());
    std::vector<std::size_t> start(order.size(), 0);  // entries before are too small from now on
    std::vector<std::uint32_t> seen(cands.size(), UINT32_MAX);
    for (std::uint32_t xi : visit) {
      const auto& x = cands[xi].pairs;
      const std::size_t a = x.size();
      const double ad = static_cast<double>(a);
      const double minSize = ad * t / (2 - t) - slack;
      const std::size_t probe = probeLength(a);
      for (std::size_t k = 0; k < probe; ++k) {
        auto& list = index[x[k]];
        std::size_t& from = start[x[k]];
        while (from < list.size() && static_cast<double>(list[from].size) < minSize) ++from;
        const double maxSize = 2 * (ad - static_cast<double>(k)) / t - ad + slack;
        const auto end = std::partition_point(
            list.begin() + static_cast<std::ptrdiff_t>(from), list.end(),
            [&](const listed& e) { return static_cast<double>(e.size) <= maxSize; });
        for (auto e = list.begin() + static_cast<std::ptrdiff_t>(from); e != end; ++e) {
          if (seen[e->cand] == xi) continue;
          seen[e->cand] = xi;
          const double bound = static_cast<double>(std::min(a - k, e->size - e->pos));
          if (2 * bound < t * (ad + static_cast<double>(e->size)) - slack) continue;
          const auto& y = cands[e->cand].pairs;
          const double s = score(sharedCount(x, y), a, y.size());
          if (s >= threshold) hits.push_back({std::min<std::size_t>(xi, e->cand),
                                              std::max<std::size_t>(xi, e->cand), s});
        }
      }
      const std::size_t kept = listedLength(a);
      for (std::size_t k = 0; k < kept; ++k) {
        index[x[k]].push_back({xi, static_cast<std::uint32_t>(k), a});
      }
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
