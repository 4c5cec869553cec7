#include "search/index.hpp"

#include <algorithm>
#include <tuple>

namespace orvo::search {

namespace {

// Sorts and removes repeats, then appends to the pool; returns [begin, end).
template <typename T>
std::pair<std::uint32_t, std::uint32_t> appendSet(std::vector<T>& items, std::vector<T>& pool) {
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end()), items.end());
  auto begin = static_cast<std::uint32_t>(pool.size());
  pool.insert(pool.end(), items.begin(), items.end());
  return {begin, static_cast<std::uint32_t>(pool.size())};
}

std::uint64_t pairKey(std::uint32_t a, std::uint32_t b) {
  return (static_cast<std::uint64_t>(a) << 32) | b;
}

}  // namespace

Index::Index(const types::Catalog& catalog) {
  std::vector<std::uint32_t> name, desc, vocab;
  std::vector<std::uint64_t> pairs;
  std::string scratch, nameText;
  std::vector<std::string_view> tokens;
  auto internAll = [&](std::string_view text, std::vector<std::uint32_t>& out) {
    tokenizeInto(text, scratch, tokens);
    out.clear();
    for (auto t : tokens) out.push_back(intern(t));
  };
  auto addPairs = [&pairs](const std::vector<std::uint32_t>& ids) {
    for (std::size_t i = 0; i + 1 < ids.size(); ++i) pairs.push_back(pairKey(ids[i], ids[i + 1]));
  };

  for (std::size_t kind = 0; kind < std::size(kCandidateOrder); ++kind) {
    for (const auto& r : catalog.*kCandidateOrder[kind].list) {
      entry e{};
      e.resource = &r;
      e.kind = static_cast<std::uint8_t>(kind);
      nameText = nameTokenText(r.Name);
      internAll(nameText, name);
      internAll(r.Description, desc);
      pairs.clear();
      addPairs(name);
      addPairs(desc);
      vocab = name;
      vocab.insert(vocab.end(), desc.begin(), desc.end());
      tokenizeInto(r.Category, scratch, tokens);
      for (auto t : tokens) vocab.push_back(intern(t));
      std::tie(e.name, e.nameEnd) = appendSet(name, ids_);
      std::tie(e.vocab, e.vocabEnd) = appendSet(vocab, ids_);
      std::tie(e.pairs, e.pairsEnd) = appendSet(pairs, pairs_);
      entries_.push_back(e);
    }
  }

  std::vector<std::pair<std::string_view, std::uint32_t>> sorted;
  sorted.reserve(intern_.size());
  for (const auto& [token, id] : intern_) sorted.emplace_back(token, id);
  std::sort(sorted.begin(), sorted.end());
  for (const auto& [token, id] : sorted) {
    sortedTokens_.push_back(token);
    sortedIds_.push_back(id);
  }
  exact_.assign(intern_.size(), 0);
  partial_.assign(intern_.size(), 0);
}

std::uint32_t Index::intern(std::string_view token) {
  if (auto it = intern_.find(token); it != intern_.end()) return it->second;
  auto id = static_cast<std::uint32_t>(intern_.size());
  intern_.emplace(std::string(token), id);
  return id;
}

std::uint32_t Index::lookup(std::string_view token) const {
  auto it = intern_.find(token);
  return it == intern_.end() ? kUnknown : it->second;
}

bool Index::candidate(const entry& e, const SearchOptions& opts) const {
  if (!opts.Type.empty() && opts.Type != kCandidateOrder[e.kind].type) return false;
  return opts.Category.empty() || e.resource->Category == opts.Category;
}

void Index::clearMarks() {
  for (auto id : marked_) exact_[id] = partial_[id] = 0;
  marked_.clear();
}

Results Index::collect(std::size_t limit) {
  std::size_t n = scored_.size();
  if (limit > 0 && n > limit) n = limit;
  Results out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(entries_[scored_[i].item].resource);
  return out;
}

Results Index::Search(std::string_view query, const SearchOptions& opts) {
  const std::size_t limit = opts.Limit > 0 ? static_cast<std::size_t>(opts.Limit) : 0;
  scored_.clear();
  if (query.empty()) {
    for (std::size_t i = 0; i < entries_.size() && (limit == 0 || scored_.size() < limit); ++i) {
      if (candidate(entries_[i], opts)) scored_.push_back({0, i});
    }
    return collect(limit);
  }

  const auto tokens = tokenize(query);
  if (tokens.empty()) return {};

  // Distinct query tokens and how often each occurs.
  std::vector<std::string_view> distinct;
  std::vector<double> count;
  for (const auto& t : tokens) {
    auto it = std::find(distinct.begin(), distinct.end(), t);
    if (it == distinct.end()) {
      distinct.push_back(t);
      count.push_back(1);
    } else {
      count[static_cast<std::size_t>(it - distinct.begin())] += 1;
    }
  }
  if (distinct.size() > 64) return searchUncached(tokens, opts, limit);

  auto mark = [this](std::vector<std::uint64_t>& masks, std::uint32_t id, std::uint64_t bit) {
    if (exact_[id] == 0 && partial_[id] == 0) marked_.push_back(id);
    masks[id] |= bit;
  };
  for (std::size_t k = 0; k < distinct.size(); ++k) {
    const std::uint64_t bit = std::uint64_t{1} << k;
    std::string_view q = distinct[k];
    if (auto id = lookup(q); id != kUnknown) mark(exact_, id, bit);
    // Tokens that q begins with (tokens have two characters at least) ...
    for (std::size_t len = 2; len < q.size(); ++len) {
      if (auto id = lookup(q.substr(0, len)); id != kUnknown) mark(partial_, id, bit);
    }
    // ... and tokens that begin with q.
    auto it = std::lower_bound(sortedTokens_.begin(), sortedTokens_.end(), q);
    for (; it != sortedTokens_.end() && it->starts_with(q); ++it) {
      mark(partial_, sortedIds_[static_cast<std::size_t>(it - sortedTokens_.begin())], bit);
    }
  }

  // Distinct query pairs; those with an unknown token count but never match.
  std::vector<std::pair<std::string_view, std::string_view>> queryPairs;
  std::vector<std::uint64_t> knownPairs;
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    std::pair<std::string_view, std::string_view> p{tokens[i], tokens[i + 1]};
    if (std::find(queryPairs.begin(), queryPairs.end(), p) != queryPairs.end()) continue;
    queryPairs.push_back(p);
    auto a = lookup(p.first), b = lookup(p.second);
    if (a != kUnknown && b != kUnknown) knownPairs.push_back(pairKey(a, b));
  }

  const double queryLength = static_cast<double>(tokens.size());
  const double pairCount = static_cast<double>(queryPairs.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const entry& e = entries_[i];
    std::uint64_t exact = 0, partial = 0;
    for (std::uint32_t v = e.vocab; v < e.vocabEnd; ++v) {
      exact |= exact_[ids_[v]];
      partial |= partial_[ids_[v]];
    }
    // No term credit means no pair and no name match either: score 0.
    if ((exact | partial) == 0 || !candidate(e, opts)) continue;

    double sum = 0;
    for (std::size_t k = 0; k < distinct.size(); ++k) {
      if ((exact >> k) & 1) {
        sum += count[k];
      } else if ((partial >> k) & 1) {
        sum += kPartialCredit * count[k];
      }
    }
    double pair = 0;
    if (!queryPairs.empty()) {
      std::size_t found = 0;
      const auto* first = pairs_.data() + e.pairs;
      const auto* last = pairs_.data() + e.pairsEnd;
      for (auto key : knownPairs) found += std::binary_search(first, last, key) ? 1 : 0;
      pair = static_cast<double>(found) / pairCount;
    }
    double bonus = 0;
    if (exact != 0) {
      for (std::uint32_t v = e.name; v < e.nameEnd; ++v) {
        if (exact_[ids_[v]] != 0) {
          bonus = kNameBonus;
          break;
        }
      }
    }
    double score = combineScore(bonus, sum / queryLength, pair);
    if (score >= kThreshold) scored_.push_back({score, i});
  }
  clearMarks();
  orderByScore(scored_, limit, tree_);
  return collect(limit);
}

Results Index::searchUncached(const std::vector<std::string>& tokens, const SearchOptions& opts,
                              std::size_t limit) {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (!candidate(entries_[i], opts)) continue;
    double score = scoreItem(tokens, *entries_[i].resource);
    if (score >= kThreshold) scored_.push_back({score, i});
  }
  orderByScore(scored_, limit, tree_);
  return collect(limit);
}

}  // namespace orvo::search
