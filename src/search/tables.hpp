#pragma once
// What ranking needs of a catalog, computed once: every resource's tokens
// interned as integers, with the vocabulary sorted for lookups. Made in
// memory for a catalog at hand, or stored (as one block of bytes) in the
// catalog index and read from its mapping without tokenising anything.
//
// Bytes of the stored form (integers in the byte order of the machine,
// 8-byte aligned as a whole):
//   head      the count of entries of each kind (candidate order), then the
//             counts of entries, ids, pairs and tokens and the size of the
//             token text
//   entries   per resource in candidate order: the ranges of its name ids,
//             its vocabulary ids (name, description, category) and its pairs
//   pairs     64-bit pairs of ids (first << 32 | second), sorted per entry
//   ids       32-bit token ids, distinct per range
//   tokens    the token ids in the ascending order of their texts
//   ends      where each token's text ends in the text (same order)
//   text      the token texts, one after another

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.hpp"
#include "types/catalog.hpp"

namespace orvo::search {

// The number of kinds (lists), in candidate order.
inline constexpr std::size_t kKinds = 8;

// The catalog list (kCatalogLists' place) of candidate kind k: the search
// walks the lists in another order than the catalog.
std::size_t ListOfKind(std::size_t k);

struct EntryTokens {
  std::uint32_t name, nameEnd;    // sorted distinct ids of the name tokens
  std::uint32_t vocab, vocabEnd;  // distinct ids of name, description and category
  std::uint32_t pairs, pairsEnd;  // sorted distinct name and description pairs
};

// A checked view of tables; the bytes it was read from must outlive it.
struct TablesView {
  std::array<std::uint32_t, kKinds> kindCounts{};
  std::span<const EntryTokens> entries;
  std::span<const std::uint64_t> pairs;
  std::span<const std::uint32_t> ids;
  std::span<const std::uint32_t> tokens;  // ids, ascending by text
  std::span<const std::uint32_t> ends;
  std::string_view text;

  std::size_t VocabularySize() const { return tokens.size(); }
  // The text of the token at place i of the sorted order.
  std::string_view TokenAt(std::size_t i) const {
    const std::uint32_t from = i == 0 ? 0 : ends[i - 1];
    return text.substr(from, ends[i] - from);
  }

  // Reads and checks tables from their stored form: every range and id
  // inside its table, the texts in ascending order. Bytes that are not
  // 8-byte aligned are refused.
  static Result<TablesView> Parse(std::string_view bytes);
};

// Collects the tables one resource at a time, in any order of the lists.
class TablesBuilder {
 public:
  TablesBuilder();
  // The next resource of catalog list `list` (kCatalogLists' order).
  void Add(std::size_t list, const types::Resource& r);
  // Room for the tables of resources whose texts take about this many bytes.
  void Reserve(std::size_t text_bytes);
  // Sorts the vocabulary and lays the tables out; fails when a table would
  // pass 4 GiB entries. The builder takes no more resources after it.
  Status Seal();
  // After Seal: the stored form, as pieces to be written one after another
  // (views into the builder, valid while it lives unchanged).
  std::vector<std::string_view> Pieces() const;
  // Seal, and the pieces in one string.
  Result<std::string> Finish();

 private:
  // Room in the table for `more` new tokens.
  void makeRoom(std::size_t more);
  static std::uint64_t keyOf(std::string_view token);
  // The id of a token, added when new; the table has room for it.
  std::uint32_t intern(std::string_view token, std::uint64_t key);
  // The ids of each field's tokens (tokens_[f]) into fieldIds_[f].
  void internFields();

  std::array<std::vector<EntryTokens>, types::kCatalogLists.size()> lists_;  // by catalog list
  std::vector<std::uint32_t> ids_;
  std::vector<std::uint64_t> pairs_;
  // The vocabulary: each token's text in one arena, found through an
  // open-addressing table of their hashes.
  struct slot {
    std::uint64_t key = 0;      // the text itself up to eight bytes, else its hash
    std::uint32_t id = 0;
    std::uint32_t length = 0;  // 0: a free place (tokens are never empty)
  };
  std::vector<slot> slots_;
  std::string arena_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> texts_;  // by id: offset, length
  // Scratch kept between resources, by field: name, description, category.
  static constexpr std::size_t kFields = 3;
  std::array<std::string, kFields> scratch_;
  std::array<std::vector<std::string_view>, kFields> tokens_;
  std::array<std::vector<std::uint32_t>, kFields> fieldIds_;
  std::string nameText_;
  std::vector<std::uint64_t> keys_;
  std::vector<std::uint32_t> vocab_;
  std::vector<std::uint64_t> entryPairs_;
  bool tooLarge_ = false;
  bool sealed_ = false;
  std::string head_, vocabulary_;  // made by Seal
};

}  // namespace orvo::search
