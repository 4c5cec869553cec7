#include "search/tables.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "search/scoring.hpp"
#include "search/searcher.hpp"
#include "util/quick_hash.hpp"
#include "util/text_order.hpp"

namespace orvo::search {

namespace {

struct Head {
  std::uint32_t kindCounts[kKinds];
  std::uint32_t entries;
  std::uint32_t ids;
  std::uint32_t pairs;
  std::uint32_t tokens;
  std::uint32_t textSize;
  std::uint32_t reserved;
};
static_assert(sizeof(Head) % 8 == 0);
static_assert(sizeof(EntryTokens) == 24);

constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();

std::uint64_t pairKey(std::uint32_t a, std::uint32_t b) {
  return (static_cast<std::uint64_t>(a) << 32) | b;
}

std::size_t padded(std::size_t n) { return (n + 7) / 8 * 8; }

// n items of T at offset in bytes (aligned and inside, as Parse checks).
template <typename T>
std::span<const T> tableAt(std::string_view bytes, std::uint64_t offset, std::uint32_t n) {
  return std::span<const T>(reinterpret_cast<const T*>(bytes.data() + offset), n);
}

Error damaged(std::string_view what) {
  return Error(std::string("damaged search tables: ").append(what), ErrorKind::Parse);
}

// Sorts and removes repeats, then appends to the pool; returns [begin, end).
template <typename T>
std::pair<std::uint32_t, std::uint32_t> appendSet(std::vector<T>& items, std::vector<T>& pool) {
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end()), items.end());
  auto begin = static_cast<std::uint32_t>(pool.size());
  pool.insert(pool.end(), items.begin(), items.end());
  return {begin, static_cast<std::uint32_t>(pool.size())};
}

// A table place from a key: mixes the bits of a packed text or a hash.
std::size_t spread(std::uint64_t key) {
  key ^= key >> 33;
  key *= 0xFF51AFD7ED558CCDULL;
  return static_cast<std::size_t>(key ^ (key >> 29));
}

}  // namespace

std::size_t ListOfKind(std::size_t k) {
  for (std::size_t l = 0; l < types::kCatalogLists.size(); ++l) {
    if (types::kCatalogLists[l].list == kCandidateOrder[k].list) return l;
  }
  return 0;  // unreachable: both name the same eight lists
}

TablesBuilder::TablesBuilder() = default;

void TablesBuilder::makeRoom(std::size_t more) {
  // Grown to keep the table at most half full.
  if ((texts_.size() + more) * 2 < slots_.size()) return;
  std::size_t size = std::max<std::size_t>(1024, slots_.size());
  while ((texts_.size() + more) * 2 >= size) size *= 2;
  std::vector<slot> grown(size);
  const std::size_t mask = grown.size() - 1;
  for (const auto& old : slots_) {
    if (old.length == 0) continue;
    std::size_t i = spread(old.key) & mask;
    while (grown[i].length != 0) i = (i + 1) & mask;
    grown[i] = old;
  }
  slots_.swap(grown);
}

std::uint64_t TablesBuilder::keyOf(std::string_view token) {
  // A token of up to eight bytes is its own key (found without reading the
  // arena); a longer one is keyed by its hash and checked against the arena.
  return token.size() > 8 ? util::QuickHash(token) : util::LeadingWord(token);
}

std::uint32_t TablesBuilder::intern(std::string_view token, std::uint64_t key) {
  const bool inline_key = token.size() <= 8;
  const auto length = static_cast<std::uint32_t>(token.size());
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = spread(key) & mask;; i = (i + 1) & mask) {
    slot& s = slots_[i];
    if (s.length == 0) {
      if (arena_.size() + token.size() > kMax32) {
        tooLarge_ = true;
        return 0;
      }
      const auto id = static_cast<std::uint32_t>(texts_.size());
      texts_.emplace_back(static_cast<std::uint32_t>(arena_.size()), length);
      arena_.append(token);
      s = {key, id, length};
      return id;
    }
    if (s.key == key && s.length == length &&
        (inline_key || std::string_view(arena_).substr(texts_[s.id].first, length) == token)) {
      return s.id;
    }
  }
}

void TablesBuilder::internFields() {
  // A large vocabulary's table is far bigger than the caches: the places of
  // all of a resource's tokens are asked for first, so that their loads
  // overlap, and only then are the tokens looked up one by one.
  std::size_t count = 0;
  for (const auto& tokens : tokens_) count += tokens.size();
  makeRoom(count);
  keys_.clear();
  const std::size_t mask = slots_.size() - 1;
  for (const auto& tokens : tokens_) {
    for (auto token : tokens) {
      const std::uint64_t key = keyOf(token);
      keys_.push_back(key);
      __builtin_prefetch(&slots_[spread(key) & mask]);
    }
  }
  std::size_t k = 0;
  for (std::size_t f = 0; f < kFields; ++f) {
    fieldIds_[f].clear();
    for (auto token : tokens_[f]) fieldIds_[f].push_back(intern(token, keys_[k++]));
  }
}

void TablesBuilder::Add(std::size_t list, const types::Resource& r) {
  if (list >= lists_.size() || tooLarge_ || sealed_) return;
  auto addPairs = [&](const std::vector<std::uint32_t>& ids) {
    for (std::size_t i = 0; i + 1 < ids.size(); ++i) entryPairs_.push_back(pairKey(ids[i], ids[i + 1]));
  };
  nameText_ = nameTokenText(r.Name);
  const std::string_view texts[kFields] = {nameText_, r.Description, r.Category};
  for (std::size_t f = 0; f < kFields; ++f) tokenizeInto(texts[f], scratch_[f], tokens_[f]);
  internFields();
  auto& [name, desc, category] = fieldIds_;
  entryPairs_.clear();
  addPairs(name);
  addPairs(desc);
  vocab_ = name;
  vocab_.insert(vocab_.end(), desc.begin(), desc.end());
  vocab_.insert(vocab_.end(), category.begin(), category.end());
  if (ids_.size() + name.size() + vocab_.size() > kMax32 ||
      pairs_.size() + entryPairs_.size() > kMax32) {
    tooLarge_ = true;
    return;
  }
  EntryTokens e{};
  std::tie(e.name, e.nameEnd) = appendSet(name, ids_);
  std::tie(e.vocab, e.vocabEnd) = appendSet(vocab_, ids_);
  std::tie(e.pairs, e.pairsEnd) = appendSet(entryPairs_, pairs_);
  lists_[list].push_back(e);
}

void TablesBuilder::Reserve(std::size_t text_bytes) {
  // A token takes three bytes of text at least, with its separator; most
  // take many more. Only what is used is ever backed by memory.
  constexpr std::size_t kCap = std::size_t{64} << 20;
  ids_.reserve(std::min(text_bytes / 16, kCap));
  pairs_.reserve(std::min(text_bytes / 32, kCap));
}

Status TablesBuilder::Seal() {
  if (sealed_) return {};
  std::size_t entries = 0;
  for (const auto& l : lists_) entries += l.size();
  const std::size_t textSize = arena_.size();
  if (tooLarge_ || entries > kMax32 || textSize > kMax32) {
    return Fail(Error("catalog too large for search tables"));
  }
  // The lookup is done with: its memory goes first, for the tables written
  // next to reuse.
  std::vector<slot>().swap(slots_);
  std::vector<std::uint64_t>().swap(keys_);
  auto text = [&](std::uint32_t id) {
    return std::string_view(arena_).substr(texts_[id].first, texts_[id].second);
  };
  const std::vector<std::uint32_t> sorted = util::OrderByText(texts_.size(), text);

  Head head{};
  for (std::size_t k = 0; k < kKinds; ++k) {
    head.kindCounts[k] = static_cast<std::uint32_t>(lists_[ListOfKind(k)].size());
  }
  head.entries = static_cast<std::uint32_t>(entries);
  head.ids = static_cast<std::uint32_t>(ids_.size());
  head.pairs = static_cast<std::uint32_t>(pairs_.size());
  head.tokens = static_cast<std::uint32_t>(sorted.size());
  head.textSize = static_cast<std::uint32_t>(textSize);
  head_.assign(reinterpret_cast<const char*>(&head), sizeof head);

  // The sorted vocabulary: ids, where each text ends, the texts.
  vocabulary_.clear();
  vocabulary_.reserve(sorted.size() * 8 + textSize + 8);
  auto raw = [this](const void* p, std::size_t n) { vocabulary_.append(static_cast<const char*>(p), n); };
  for (const std::uint32_t id : sorted) raw(&id, sizeof id);
  std::uint32_t end = 0;
  for (const std::uint32_t id : sorted) {
    end += texts_[id].second;
    raw(&end, sizeof end);
  }
  for (const std::uint32_t id : sorted) vocabulary_.append(text(id));
  const std::size_t before = head_.size() + entries * sizeof(EntryTokens) +
                             pairs_.size() * sizeof(std::uint64_t) + ids_.size() * sizeof(std::uint32_t);
  vocabulary_.resize(padded(before + vocabulary_.size()) - before, '\0');
  // The vocabulary holds its own copy of the texts now.
  std::string().swap(arena_);
  std::vector<std::pair<std::uint32_t, std::uint32_t>>().swap(texts_);
  sealed_ = true;
  return {};
}

std::vector<std::string_view> TablesBuilder::Pieces() const {
  if (!sealed_) return {};
  auto bytes = [](const auto& v) {
    return std::string_view(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(v[0]));
  };
  std::vector<std::string_view> out{head_};
  for (std::size_t k = 0; k < kKinds; ++k) out.push_back(bytes(lists_[ListOfKind(k)]));
  out.push_back(bytes(pairs_));
  out.push_back(bytes(ids_));
  out.push_back(vocabulary_);
  return out;
}

Result<std::string> TablesBuilder::Finish() {
  if (auto st = Seal(); !st) return Fail(st.error());
  std::string out;
  for (auto piece : Pieces()) out.append(piece);
  return out;
}

Result<TablesView> TablesView::Parse(std::string_view bytes) {
  if (reinterpret_cast<std::uintptr_t>(bytes.data()) % 8 != 0) return Fail(damaged("not aligned"));
  if (bytes.size() < sizeof(Head)) return Fail(damaged("shorter than its head"));
  Head head;
  std::memcpy(&head, bytes.data(), sizeof head);
  std::uint64_t counted = 0;
  for (auto c : head.kindCounts) counted += c;
  if (counted != head.entries) return Fail(damaged("kind counts disagree with the entries"));
  // Each table's place, in 64-bit arithmetic so no count can wrap.
  std::uint64_t at = sizeof head;
  auto take = [&](std::uint64_t bytes_needed) {
    const std::uint64_t from = at;
    at += bytes_needed;
    return from;
  };
  const std::uint64_t entriesAt = take(std::uint64_t{head.entries} * sizeof(EntryTokens));
  const std::uint64_t pairsAt = take(std::uint64_t{head.pairs} * 8);
  const std::uint64_t idsAt = take(std::uint64_t{head.ids} * 4);
  const std::uint64_t tokensAt = take(std::uint64_t{head.tokens} * 4);
  const std::uint64_t endsAt = take(std::uint64_t{head.tokens} * 4);
  const std::uint64_t textAt = take(head.textSize);
  if (at > bytes.size()) return Fail(damaged("tables past the end"));

  TablesView v;
  std::copy(std::begin(head.kindCounts), std::end(head.kindCounts), v.kindCounts.begin());
  v.entries = tableAt<EntryTokens>(bytes, entriesAt, head.entries);
  v.pairs = tableAt<std::uint64_t>(bytes, pairsAt, head.pairs);
  v.ids = tableAt<std::uint32_t>(bytes, idsAt, head.ids);
  v.tokens = tableAt<std::uint32_t>(bytes, tokensAt, head.tokens);
  v.ends = tableAt<std::uint32_t>(bytes, endsAt, head.tokens);
  v.text = bytes.substr(textAt, head.textSize);

  // Every range inside its table and every id a token: a search then never
  // reads outside the tables, whatever they hold.
  for (const auto& e : v.entries) {
    if (e.name > e.nameEnd || e.nameEnd > head.ids || e.vocab > e.vocabEnd ||
        e.vocabEnd > head.ids || e.pairs > e.pairsEnd || e.pairsEnd > head.pairs) {
      return Fail(damaged("an entry's range lies past its table"));
    }
  }
  for (auto id : v.ids) {
    if (id >= head.tokens) return Fail(damaged("an id that names no token"));
  }
  std::vector<std::uint8_t> seen(head.tokens, 0);
  std::uint32_t previous = 0;
  for (std::size_t i = 0; i < v.tokens.size(); ++i) {
    const auto id = v.tokens[i];
    if (id >= head.tokens || seen[id] != 0) return Fail(damaged("the vocabulary's ids are not distinct"));
    seen[id] = 1;
    if (v.ends[i] < previous || v.ends[i] > head.textSize) {
      return Fail(damaged("a token lies past the text"));
    }
    previous = v.ends[i];
    if (i > 0 && !(v.TokenAt(i - 1) < v.TokenAt(i))) {
      return Fail(damaged("the vocabulary is out of order"));
    }
  }
  return v;
}

}  // namespace orvo::search
