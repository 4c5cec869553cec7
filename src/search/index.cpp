/*
 * Scores catalog resources against a text query, using token tables built beforehand or, where
 * those cannot serve, the resource texts. A search sets bit marks on vocabulary ids for the query
 * tokens, gathers the marks over an entry's ids, and combines term, pair and name credit into one
 * score. An entry is a position in the candidate order, which a resolver turns into a resource.
 * Marks and scores sit in members reused by the next search, so searches on one index must not
 * overlap.
 */
#include "search/index.hpp"

#include <algorithm>

namespace orvo::search {

namespace {

// Order counts: (1, 2) gives 0x100000002, while (2, 1) gives 0x200000001.
std::uint64_t pairKey(std::uint32_t a, std::uint32_t b) {
  return (static_cast<std::uint64_t>(a) << 32) | b;
}

}  // namespace

Index::Index(const types::Catalog& catalog) {
  TablesBuilder builder;
  for (std::size_t l = 0; l < types::kCatalogLists.size(); ++l) {
    for (const auto& r : catalog.*types::kCatalogLists[l].list) builder.Add(l, r);
  }
  // Positions in resources_ are the entry numbers, so this order must agree with the kind counts
  // below. The pointers lead into the catalog's own lists, which must outlive the index unchanged.
  for (const auto& kind : kCandidateOrder) {
    for (const auto& r : catalog.*kind.list) resources_.push_back(&r);
  }
  std::array<std::uint32_t, kKinds> kinds{};
  for (std::size_t k = 0; k < kKinds; ++k) {
    kinds[k] = static_cast<std::uint32_t>((catalog.*kCandidateOrder[k].list).size());
  }
  resolve_ = [this](std::size_t entry) { return resources_[entry]; };
  // Tables too large for their form leave every search to the texts.
  if (auto made = builder.Finish()) {
    owned_ = std::move(*made);
    // Parsed from the member, not the local result, so whatever the view refers to lives as long
    // as the index.
    if (auto view = TablesView::Parse(owned_)) t_ = *view;
  }
  t_.kindCounts = kinds;
  init();
}

Index::Index(TablesView tables, Resolver resolve) : t_(tables), resolve_(std::move(resolve)) {
  init();
}

void Index::init() {
  entryCount_ = resources_.empty() ? t_.entries.size() : resources_.size();
  std::size_t end = 0;
  // Running ends: counts 3, 0, 2 give 3, 3, 5, so kindOf passes over the empty kind and puts entry
  // 3 in the third.
  for (std::size_t k = 0; k < kKinds; ++k) kindEnd_[k] = end += t_.kindCounts[k];
  exact_.assign(t_.VocabularySize(), 0);
  partial_.assign(t_.VocabularySize(), 0);
}

// Binary search for the first position whose token is not less than the given one, or the token
// count if there is none. It relies on the tokens being sorted by text.
std::size_t Index::firstAtOrAfter(std::string_view token) const {
  std::size_t lo = 0, hi = t_.tokens.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (t_.TokenAt(mid) < token) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

std::uint32_t Index::lookup(std::string_view token) const {
  const std::size_t at = firstAtOrAfter(token);
  return at < t_.tokens.size() && t_.TokenAt(at) == token ? t_.tokens[at] : kUnknown;
}

std::size_t Index::kindOf(std::size_t entry) const {
  std::size_t k = 0;
  while (k + 1 < kKinds && entry >= kindEnd_[k]) ++k;
  return k;
}

// The type follows from the entry number alone; the resource is resolved only when a category must
// be compared.
bool Index::candidate(std::size_t entry, const SearchOptions& opts) const {
  if (!opts.Type.empty() && opts.Type != kCandidateOrder[kindOf(entry)].type) return false;
  if (opts.Category.empty()) return true;
  const types::Resource* r = resolve_(entry);
  return r != nullptr && r->Category == opts.Category;
}

// Resets just the ids the last query touched, not the whole vocabulary.
void Index::clearMarks() {
  for (auto id : marked_) exact_[id] = partial_[id] = 0;
  marked_.clear();
}

// Entries that resolve to null are dropped after the limit was applied, so there can be fewer
// results than the limit.
Results Index::Search(std::string_view query, const SearchOptions& opts) {
  Results out;
  for (std::size_t entry : SearchEntries(query, opts)) {
    if (const auto* r = resolve_(entry)) out.push_back(r);
  }
  return out;
}

std::vector<std::size_t> Index::SearchEntries(std::string_view query, const SearchOptions& opts) {
  const std::size_t limit = opts.Limit > 0 ? static_cast<std::size_t>(opts.Limit) : 0;
  const std::size_t entries = entryCount_;
  scored_.clear();
  auto collect = [&] {
    std::size_t n = scored_.size();
    if (limit > 0 && n > limit) n = limit;
    std::vector<std::size_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = scored_[i].item;
    return out;
  };
  // An empty query lists candidates in entry order, unscored; a query that has text but yields no
  // tokens finds nothing.
  if (query.empty()) {
    for (std::size_t i = 0; i < entries && (limit == 0 || scored_.size() < limit); ++i) {
      if (candidate(i, opts)) scored_.push_back({0, i});
    }
    return collect();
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
  // Each distinct token needs its own bit in a 64-bit mask, and the tables must describe exactly
  // the entries being searched.
  if (distinct.size() > 64 || t_.entries.size() != entries) {
    searchUncached(tokens, opts, limit);
    return collect();
  }

  auto mark = [this](std::vector<std::uint64_t>& masks, std::uint32_t id, std::uint64_t bit) {
    // Must be tested before the bit is set: an id is recorded at its first mark only, and
    // clearMarks depends on that record.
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
    for (std::size_t at = firstAtOrAfter(q); at < t_.tokens.size() && t_.TokenAt(at).starts_with(q);
         ++at) {
      // This range includes q itself, so an exact match also gets a partial bit; the scoring below
      // tests exact first and never credits both.
      mark(partial_, t_.tokens[at], bit);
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
  const std::uint32_t* ids = t_.ids.data();
  for (std::size_t i = 0; i < entries; ++i) {
    const EntryTokens& e = t_.entries[i];
    std::uint64_t exact = 0, partial = 0;
    for (std::uint32_t v = e.vocab; v < e.vocabEnd; ++v) {
      exact |= exact_[ids[v]];
      partial |= partial_[ids[v]];
    }
    // No term credit means no pair and no name match either: score 0.
    if ((exact | partial) == 0 || !candidate(i, opts)) continue;

    // Repeated query tokens weigh by their count. For "lint lint code", an entry with "lint"
    // exactly and "code" partially gets 2 + kPartialCredit, later divided by the query length 3.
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
      const auto* first = t_.pairs.data() + e.pairs;
      const auto* last = t_.pairs.data() + e.pairsEnd;
      // Binary search needs each entry's slice of pairs in ascending order. With two distinct
      // query pairs and one found, the pair share is 0.5.
      for (auto key : knownPairs) found += std::binary_search(first, last, key) ? 1 : 0;
      pair = static_cast<double>(found) / pairCount;
    }
    double bonus = 0;
    // One exact token in the name earns the whole bonus; more add nothing, and partial matches
    // earn none.
    if (exact != 0) {
      for (std::uint32_t v = e.name; v < e.nameEnd; ++v) {
        if (exact_[ids[v]] != 0) {
          bonus = kNameBonus;
          break;
        }
      }
    }
    double score = combineScore(bonus, sum / queryLength, pair);
    if (score >= kThreshold) scored_.push_back({score, i});
  }
  // The marks must be zero again before the next query; the earlier returns come before any mark
  // is set.
  clearMarks();
  orderByScore(scored_, limit, tree_);
  return collect();
}

// Appends to scored_, which the caller has already cleared, with the same threshold and ordering
// as the table path.
void Index::searchUncached(const std::vector<std::string>& tokens, const SearchOptions& opts,
                           std::size_t limit) {
  for (std::size_t i = 0; i < entryCount_; ++i) {
    if (!candidate(i, opts)) continue;
    const types::Resource* r = resolve_(i);
    if (r == nullptr) continue;
    double score = scoreItem(tokens, *r);
    if (score >= kThreshold) scored_.push_back({score, i});
  }
  orderByScore(scored_, limit, tree_);
}

}  // namespace orvo::search
