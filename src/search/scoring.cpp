#include "search/scoring.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace orvo::search {

namespace {

// Sorted, as a reader would look for one.
constexpr std::array<std::string_view, 103> kStopWords{
    "a", "about", "above", "add", "after", "all", "also", "an", "and", "any", "are", "as",
    "at", "be", "because", "been", "before", "being", "below", "both", "but", "by", "can",
    "could", "create", "dare", "did", "do", "does", "during", "either", "for", "from", "get",
    "had", "has", "have", "help", "how", "i", "if", "in", "into", "is", "it", "its", "just",
    "make", "may", "me", "might", "more", "my", "need", "no", "nor", "not", "of", "on", "or",
    "ought", "our", "run", "set", "shall", "should", "so", "some", "than", "that", "the",
    "their", "them", "then", "these", "they", "this", "those", "through", "to", "until", "up",
    "use", "used", "using", "want", "was", "we", "were", "what", "when", "where", "which",
    "while", "who", "whom", "will", "with", "would", "write", "yet", "you", "your",
};
static_assert(std::is_sorted(kStopWords.begin(), kStopWords.end()));

// The stop words as integers: the text packed into the high seven bytes
// and its length in the lowest, placed in a table of 256 by a multiplicative
// hash. A lookup reads one or two places and compares integers.
constexpr std::size_t kLongestStopWord = [] {
  std::size_t n = 0;
  for (auto w : kStopWords) n = std::max(n, w.size());
  return n;
}();
static_assert(kLongestStopWord <= 7);

constexpr std::uint64_t stopKey(std::string_view w) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 7; ++i) v = (v << 8) | (i < w.size() ? static_cast<unsigned char>(w[i]) : 0u);
  return (v << 8) | w.size();
}

constexpr std::size_t stopPlace(std::uint64_t key) { return (key * 0x9E3779B97F4A7C15ULL) >> 56; }

constexpr std::array<std::uint64_t, 256> kStopTable = [] {
  std::array<std::uint64_t, 256> table{};
  for (auto w : kStopWords) {
    std::size_t i = stopPlace(stopKey(w));
    while (table[i] != 0) i = (i + 1) % table.size();
    table[i] = stopKey(w);
  }
  return table;
}();

}  // namespace

bool isStopWord(std::string_view token) {
  if (token.empty() || token.size() > kLongestStopWord) return false;
  const std::uint64_t key = stopKey(token);
  for (std::size_t i = stopPlace(key);; i = (i + 1) % kStopTable.size()) {
    if (kStopTable[i] == key) return true;
    if (kStopTable[i] == 0) return false;
  }
}

// What each byte is to the tokenizer: the character it adds, 0 for a
// separator, 1 for the first byte of a sequence that may turn into ASCII.
constexpr std::array<char, 256> kTokenByte = [] {
  std::array<char, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[static_cast<std::size_t>(c)] = static_cast<char>(c);
  for (int c = 'A'; c <= 'Z'; ++c) t[static_cast<std::size_t>(c)] = static_cast<char>(c - 'A' + 'a');
  for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = static_cast<char>(c);
  t['-'] = '-';
  t[0xC4] = 1;
  t[0xE2] = 1;
  return t;
}();

// One pass over the text: letters are lower-cased into scratch as they come,
// and every character other than [a-z0-9-] ends a token. Lower-casing is the
// simple Unicode mapping; the only non-ASCII characters it turns into ASCII
// ones are U+0130 (to "i") and the Kelvin sign U+212A (to "k"); every other
// non-ASCII byte separates tokens. Pieces shorter than two characters and
// stop words are dropped.
void tokenizeInto(std::string_view text, std::string& scratch, std::vector<std::string_view>& out) {
  out.clear();
  scratch.clear();
  scratch.resize(text.size());  // never reallocated below: the views stay valid
  char* const base = scratch.data();
  std::size_t len = 0, start = 0;
  auto end_token = [&] {
    const std::string_view piece(base + start, len - start);
    if (piece.size() >= 2 && !isStopWord(piece)) {
      out.push_back(piece);
      start = len;
    } else {
      len = start;
    }
  };
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    char t = kTokenByte[static_cast<unsigned char>(c)];
    if (t == 1) {
      if (c == '\xC4' && i + 1 < n && text[i + 1] == '\xB0') {
        t = 'i';
        ++i;
      } else if (c == '\xE2' && i + 2 < n && text[i + 1] == '\x84' && text[i + 2] == '\xAA') {
        t = 'k';
        i += 2;
      } else {
        t = 0;
      }
    }
    if (t == 0) {
      if (len > start) end_token();
      continue;
    }
    base[len++] = t;
  }
  if (len > start) end_token();
  scratch.resize(len);
}

std::vector<std::string> tokenize(std::string_view text) {
  std::string scratch;
  std::vector<std::string_view> views;
  tokenizeInto(text, scratch, views);
  return {views.begin(), views.end()};
}

std::string nameTokenText(std::string_view name) {
  std::string text;
  text.reserve(name.size() * 2 + 1);
  text.append(name);
  text += ' ';
  for (char c : name) text += (c == '-') ? ' ' : c;
  return text;
}

double scoreItem(const std::vector<std::string>& query, const types::Resource& r) {
  auto name = tokenize(nameTokenText(r.Name));
  auto desc = tokenize(r.Description);
  auto category = tokenize(r.Category);

  auto sortedSet = [](std::vector<std::string>& v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
  };
  auto contains = [](const std::vector<std::string>& set, const std::string& s) {
    return std::binary_search(set.begin(), set.end(), s);
  };

  std::vector<std::string> vocabulary = name;
  vocabulary.insert(vocabulary.end(), desc.begin(), desc.end());
  vocabulary.insert(vocabulary.end(), category.begin(), category.end());
  sortedSet(vocabulary);

  double sum = 0;
  for (const auto& q : query) {
    if (contains(vocabulary, q)) {
      sum += 1;
      continue;
    }
    for (const auto& v : vocabulary) {
      if (v.starts_with(q) || q.starts_with(v)) {
        sum += kPartialCredit;
        break;
      }
    }
  }
  double term = sum / static_cast<double>(query.size());

  auto pairsOf = [&](const std::vector<std::string>& tokens) {
    std::vector<std::string> pairs;
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
      pairs.push_back(tokens[i] + std::string(kPairJoiner) + tokens[i + 1]);
    }
    sortedSet(pairs);
    return pairs;
  };
  auto queryPairs = pairsOf(query);
  double pair = 0;
  if (!queryPairs.empty()) {
    auto namePairs = pairsOf(name);
    auto descPairs = pairsOf(desc);
    std::size_t found = 0;
    for (const auto& p : queryPairs) {
      if (contains(namePairs, p) || contains(descPairs, p)) ++found;
    }
    pair = static_cast<double>(found) / static_cast<double>(queryPairs.size());
  }

  double bonus = 0;
  for (const auto& n : name) {
    if (std::find(query.begin(), query.end(), n) != query.end()) {
      bonus = kNameBonus;
      break;
    }
  }
  return combineScore(bonus, term, pair);
}

void orderByScore(std::vector<scoredEntry>& entries, std::size_t limit, std::vector<double>& tree) {
  const std::size_t n = entries.size();
  if (n < 2) return;
  const std::size_t steps = (limit > 0 && limit < n - 1) ? limit : n - 1;

  // A max tree over the scores of the positions still to be settled, so that
  // "the next position after p whose score beats v" takes O(log n).
  constexpr double kNone = -std::numeric_limits<double>::infinity();
  std::size_t leaves = 1;
  while (leaves < n) leaves <<= 1;
  tree.assign(2 * leaves, kNone);
  for (std::size_t i = 0; i < n; ++i) tree[leaves + i] = entries[i].score;
  for (std::size_t k = leaves - 1; k >= 1; --k) tree[k] = std::max(tree[2 * k], tree[2 * k + 1]);

  auto set = [&](std::size_t i, double v) {
    std::size_t k = leaves + i;
    tree[k] = v;
    for (k >>= 1; k >= 1; k >>= 1) tree[k] = std::max(tree[2 * k], tree[2 * k + 1]);
  };
  auto firstGreater = [&](std::size_t from, double v) -> std::size_t {
    if (from >= n) return n;
    std::size_t k = leaves + from;
    while (!(tree[k] > v)) {
      while (k & 1) k >>= 1;  // climb while a right child
      if (k == 0) return n;
      ++k;
    }
    while (k < leaves) {
      k <<= 1;
      if (!(tree[k] > v)) ++k;
    }
    return k - leaves;
  };

  // Step i walks j = i+1..n-1; each strictly greater score met is swapped into
  // i, and the score it displaces lands at j. Only those swaps change anything,
  // so the step jumps from one to the next.
  for (std::size_t i = 0; i < steps; ++i) {
    std::size_t j = i;
    while ((j = firstGreater(j + 1, entries[i].score)) < n) {
      std::swap(entries[i], entries[j]);
      set(j, entries[j].score);
    }
    set(i, kNone);
  }
}

}  // namespace orvo::search
