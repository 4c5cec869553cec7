#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "catalogindex/index.hpp"
#include "json/json.hpp"
#include "search/index.hpp"
#include "search/scoring.hpp"
#include "support/run.hpp"
#include "util/fs.hpp"

namespace orvo::catalogindex {
namespace {

// Header fields the tests change, by their place in the file form.
constexpr std::size_t kVersionAt = 8;
constexpr std::size_t kStringsSectionAt = 152;
constexpr std::size_t kRecordsSectionAt = 168;
constexpr std::size_t kNamesSectionAt = 200;
constexpr std::size_t kMetadataSectionAt = 216;
constexpr std::size_t kSearchSectionAt = 248;
constexpr std::size_t kSearchHeadSize = 56;  // counts before the search entries
constexpr std::size_t kRecordSize = 80;

const fs::FileIdentity kSource{.size = 1234,
                               .mtimeNs = 1'700'000'000'123'456'789,
                               .ctimeNs = 1'700'000'001'987'654'321,
                               .inode = 42,
                               .device = 7};

types::Catalog Sample() {
  auto c = types::ParseCatalog(R"({
    "meta": {"version": "3", "generated": "2026-01-01", "repo": "r", "branch": "b", "source": "api"},
    "skills": [
      {"path": "skills/a", "name": "zeta", "description": "Last by name", "version": "1.0.0",
       "type": "skill", "category": "aws", "tags": ["t1", "t2"], "files": ["f1", "f2"],
       "metadata": {"integrity": {"f1": {"sha512": "00"}}, "n": 1.50}},
      {"name": "alpha", "type": "skill", "tags": ["t1"]},
      {"name": "zeta", "category": "gcp"}
    ],
    "agents": [{"name": "mid", "description": "ü \u00e9", "files": [""]}],
    "projects": [{"name": "", "metadata": {}}]
  })");
  EXPECT_TRUE(c) << c.error().Message();
  return *c;
}

Result<Index> Read(const std::string& bytes) {
  auto owner = std::make_shared<std::string>(bytes);
  return Index::FromBytes(owner, *owner);
}

std::uint64_t U64At(const std::string& b, std::size_t at) {
  std::uint64_t v;
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}

// Whether bytes open as an index and every record and name reads from it:
// damage is found on opening or when the damaged part is read.
bool ReadsWhole(const std::string& bytes) {
  auto index = Read(bytes);
  if (!index) return false;
  auto catalog = index->ToCatalog();
  if (!catalog) return false;
  if (!index->SearchTables()) return false;
  for (const auto& l : types::kCatalogLists) {
    for (const auto& r : (*catalog).*l.list) {
      if (!index->FindByName(r.Name)) return false;
    }
  }
  return true;
}

template <typename T>
void Put(std::string& b, std::size_t at, T v) {
  std::memcpy(b.data() + at, &v, sizeof v);
}

TEST(CatalogIndexTest, ReadsBackTheSameCatalog) {
  const auto catalog = Sample();
  auto bytes = BuildIndex(catalog, kSource);
  ASSERT_TRUE(bytes);
  auto index = Read(*bytes);
  ASSERT_TRUE(index) << index.error().Message();
  EXPECT_EQ(index->Source(), kSource);
  EXPECT_EQ(index->ResourceCount(), 5u);
  const auto back = index->ToCatalog().value();
  EXPECT_EQ(types::WriteCatalog(back), types::WriteCatalog(catalog));
  EXPECT_EQ(back.Skills.at(0).Metadata.Text(), catalog.Skills.at(0).Metadata.Text());
  EXPECT_EQ(back.Skills.at(0).Metadata.Find("n")->AsNumber(), 1.5);
}

TEST(CatalogIndexTest, KeepsMetadataBuiltInCode) {
  types::Catalog catalog;
  types::Resource r;
  r.Name = "built";
  r.Metadata.Mutable()["k"] = json::Value("v");
  catalog.Rules.push_back(r);
  auto bytes = BuildIndex(catalog, kSource);
  ASSERT_TRUE(bytes);
  auto index = Read(*bytes);
  ASSERT_TRUE(index);
  EXPECT_EQ(types::WriteCatalog(index->ToCatalog().value()), types::WriteCatalog(catalog));
}

TEST(CatalogIndexTest, FindsEveryResourceOfAName) {
  auto bytes = BuildIndex(Sample(), kSource);
  ASSERT_TRUE(bytes);
  auto index = Read(*bytes);
  ASSERT_TRUE(index);
  struct Case {
    std::string name;
    std::vector<std::size_t> found;
  } cases[] = {
      {"zeta", {0, 2}}, {"alpha", {1}}, {"mid", {3}}, {"", {4}}, {"zet", {}}, {"zz", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(index->FindByName(c.name).value(), c.found) << c.name;
  EXPECT_EQ(index->Resource(2).value().Category, "gcp");
}

TEST(CatalogIndexTest, EmptyCatalog) {
  auto bytes = BuildIndex(types::Catalog{}, kSource);
  ASSERT_TRUE(bytes);
  auto index = Read(*bytes);
  ASSERT_TRUE(index);
  EXPECT_EQ(index->ResourceCount(), 0u);
  EXPECT_TRUE(index->FindByName("x").value().empty());
}

TEST(CatalogIndexTest, RefusesEveryTruncation) {
  auto bytes = BuildIndex(Sample(), kSource);
  ASSERT_TRUE(bytes);
  for (std::size_t n = 0; n < bytes->size(); ++n) {
    EXPECT_FALSE(Read(bytes->substr(0, n))) << "truncated to " << n;
  }
}

// Every byte, the metadata texts too, is covered by a checksum: the
// header's, or its block's when the block is read.
TEST(CatalogIndexTest, RefusesAnyChangedByte) {
  auto bytes = BuildIndex(Sample(), kSource);
  ASSERT_TRUE(bytes);
  const std::size_t metadata_at = U64At(*bytes, kMetadataSectionAt);
  const std::size_t metadata_end = metadata_at + U64At(*bytes, kMetadataSectionAt + 8);
  ASSERT_LT(metadata_at, metadata_end);
  ASSERT_LT(metadata_end, bytes->size());
  for (std::size_t i = 0; i < bytes->size(); ++i) {
    std::string damaged = *bytes;
    damaged[i] = static_cast<char>(damaged[i] ^ 0x20);
    EXPECT_FALSE(ReadsWhole(damaged)) << "byte " << i;
  }
}

// An index of many blocks: each block's checksum, as the builder writes it,
// is the one a reader computes, wherever the block starts and ends (inside a
// section or across two, in the metadata or after it), and a changed byte at
// either end of any block is refused.
TEST(CatalogIndexTest, ChecksumsEveryBlockOfALargeIndex) {
  types::Catalog catalog;
  for (int i = 0; i < 3000; ++i) {
    types::Resource r;
    r.Name = fmt::format("skill-{}", i);
    r.Path = "skills/" + r.Name;
    r.Description = std::string(static_cast<std::size_t>(i % 97), 'x') + fmt::format(" word{} more", i % 500);
    r.Version = "1.0.0";
    r.Type = "skill";
    r.Files = {r.Path + "/SKILL.md", r.Path + "/reference.md"};
    r.Metadata.Mutable()["command"] = json::Value(std::string(static_cast<std::size_t>(i % 300), 'n') + "npx");
    (i % 10 == 0 ? catalog.Agents : catalog.Skills).push_back(std::move(r));
  }
  auto bytes = BuildIndex(catalog, kSource);
  ASSERT_TRUE(bytes);
  std::string resealed = *bytes;
  SealIndex(resealed);
  EXPECT_EQ(resealed, *bytes);
  ASSERT_TRUE(ReadsWhole(*bytes));
  constexpr std::size_t kBlock = 64 * 1024;
  const std::size_t from = U64At(*bytes, kStringsSectionAt);
  const std::size_t to = U64At(*bytes, kSearchSectionAt) + U64At(*bytes, kSearchSectionAt + 8);
  const std::size_t metadata_from = U64At(*bytes, kMetadataSectionAt);
  const std::size_t metadata_to = metadata_from + U64At(*bytes, kMetadataSectionAt + 8);
  ASSERT_GT(to - from, 4 * kBlock);
  ASSERT_GT(metadata_to - metadata_from, 4 * kBlock);
  for (auto [start, end] : {std::pair{metadata_from, metadata_to}, std::pair{from, to}}) {
    for (std::size_t block = start; block < end; block += kBlock) {
      for (std::size_t i : {block, std::min(block + kBlock, end) - 1}) {
        std::string damaged = *bytes;
        damaged[i] = static_cast<char>(damaged[i] ^ 0x01);
        EXPECT_FALSE(ReadsWhole(damaged)) << "byte " << i;
      }
    }
  }
}

// Short fields are stored once, found by their hash and told apart by their
// first eight bytes, length and text: texts alike in some of those (or
// differing only by a zero byte) must each read back as themselves, whatever
// their hashes.
TEST(CatalogIndexTest, KeepsApartTextsThatStartAlike) {
  const std::vector<std::string> texts = {
      "abcdefgh1", "abcdefgh2", "abcdefgh",  std::string("abcdefg\0", 8), std::string("abcdefgh\0", 9),
      "abc",       std::string("abc\0", 4), "",          "abcdefgh12",   "abcdefgh21"};
  types::Catalog catalog;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    types::Resource r;
    r.Name = fmt::format("r{}", i);
    r.Version = texts[i];
    r.Type = texts[(i + 1) % texts.size()];
    r.Category = texts[(i + 2) % texts.size()];
    r.Tags = {texts[(i + 3) % texts.size()], texts[i], texts[(i + 4) % texts.size()]};
    catalog.Rules.push_back(std::move(r));
  }
  auto bytes = BuildIndex(catalog, kSource);
  ASSERT_TRUE(bytes);
  auto index = Read(*bytes);
  ASSERT_TRUE(index);
  const auto back = index->ToCatalog().value();
  ASSERT_EQ(back.Rules.size(), catalog.Rules.size());
  for (std::size_t i = 0; i < catalog.Rules.size(); ++i) {
    const auto& want = catalog.Rules[i];
    const auto& got = back.Rules[i];
    EXPECT_EQ(got.Version, want.Version) << i;
    EXPECT_EQ(got.Type, want.Type) << i;
    EXPECT_EQ(got.Category, want.Category) << i;
    EXPECT_EQ(got.Tags, want.Tags) << i;
  }
}

// Damaged metadata text is refused when its record is read; text that is
// not an object yet passes the checksums (a writer with a fault) reads as no
// metadata, never as a fault.
TEST(CatalogIndexTest, DamagedMetadataIsRefusedAndForgedMetadataReadsAsEmpty) {
  auto bytes = BuildIndex(Sample(), kSource);
  ASSERT_TRUE(bytes);
  const std::size_t metadata_at = U64At(*bytes, kMetadataSectionAt);
  (*bytes)[metadata_at] = '[';
  ASSERT_TRUE(Read(*bytes)) << "opening reads no metadata";
  EXPECT_FALSE(Read(*bytes)->Resource(0));
  EXPECT_FALSE(Read(*bytes)->ToCatalog());
  EXPECT_TRUE(Read(*bytes)->ToCatalog(/*lists=*/1u << 3)) << "the agents carry no metadata";
  SealIndex(*bytes);
  auto index = Read(*bytes);
  ASSERT_TRUE(index);
  std::string written;
  json::Writer w(written, 0);
  index->Resource(0).value().Metadata.Write(w);
  EXPECT_EQ(written, "null");
  const auto r = index->Resource(0).value();
  EXPECT_TRUE(r.Metadata.Object().empty());
  EXPECT_EQ(r.Metadata.Find("integrity"), nullptr);
}

// Damage that keeps the checksums right (as a writer with a fault would) is
// still refused by the checks of the layout, on opening or on reading. (The
// order of the name table is taken on trust from the checksums: checking it
// would mean reading every name.)
TEST(CatalogIndexTest, RefusesABadLayoutEvenWhenSealed) {
  auto good = BuildIndex(Sample(), kSource);
  ASSERT_TRUE(good);
  const std::size_t records = U64At(*good, kRecordsSectionAt);
  const std::size_t names = U64At(*good, kNamesSectionAt);
  const std::uint64_t strings_size = U64At(*good, kStringsSectionAt + 8);
  const std::size_t search = U64At(*good, kSearchSectionAt);
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
  } cases[] = {
      {"another format version", [](std::string& b) { Put<std::uint32_t>(b, kVersionAt, kFormatVersion + 1); }},
      {"strings section past the end",
       [](std::string& b) { Put<std::uint64_t>(b, kStringsSectionAt, b.size()); }},
      {"records section of a huge size",
       [](std::string& b) { Put<std::uint64_t>(b, kRecordsSectionAt + 8, ~std::uint64_t{0}); }},
      {"a name past the strings",
       [&](std::string& b) {
         Put<std::uint32_t>(b, records + 8 + 8, static_cast<std::uint32_t>(strings_size));
       }},
      {"a field whose length overflows",
       [&](std::string& b) { Put<std::uint32_t>(b, records + 8 + 4, 0xFFFFFFFFu); }},
      {"records out of order", [&](std::string& b) { Put<std::uint32_t>(b, records + 4, 1); }},
      {"a record in the wrong list", [&](std::string& b) { Put<std::uint32_t>(b, records, 3); }},
      {"tags past their table",
       [&](std::string& b) { Put<std::uint32_t>(b, records + 56, 0xFFFFFFF0u); }},
      {"metadata past its section",
       [&](std::string& b) { Put<std::uint32_t>(b, records + 76, 0x7FFFFFFFu); }},
      {"name table not a permutation", [&](std::string& b) { Put<std::uint32_t>(b, names, 99); }},
      {"search tables past the end",
       [](std::string& b) { Put<std::uint64_t>(b, kSearchSectionAt + 8, b.size()); }},
      {"search tables not at a multiple of 8",
       [](std::string& b) { Put<std::uint64_t>(b, kSearchSectionAt, U64At(b, kSearchSectionAt) + 1); }},
      {"a search entry's range past its table",
       [&](std::string& b) { Put<std::uint32_t>(b, search + kSearchHeadSize + 4, 0xFFFFFFF0u); }},
      {"search entries of other lists",
       [&](std::string& b) { Put<std::uint32_t>(b, search, 0); Put<std::uint32_t>(b, search + 4, 3); }},
  };
  static_assert(kRecordSize == 80);
  for (const auto& c : cases) {
    std::string damaged = *good;
    c.damage(damaged);
    SealIndex(damaged);
    EXPECT_FALSE(ReadsWhole(damaged)) << c.what;
  }
}

TEST(CatalogIndexTest, WritesAndMapsAFile) {
  testing::TempDir dir;
  const auto path = IndexPathFor(dir.path() / "catalog.json");
  EXPECT_EQ(path.filename(), "catalog.index");
  ASSERT_TRUE(WriteIndex(path, Sample(), kSource));
  // Written as it is built, header last: the same bytes as made in memory.
  EXPECT_EQ(testing::ReadFile(path), BuildIndex(Sample(), kSource).value());
  auto index = Index::Open(path);
  ASSERT_TRUE(index) << index.error().Message();
  EXPECT_EQ(types::WriteCatalog(index->ToCatalog().value()), types::WriteCatalog(Sample()));
  EXPECT_FALSE(Index::Open(dir.path() / "missing.index"));
}

// An index whose metadata lies in its catalog file (as a sync makes it):
// built as the sync builds it, from the written form and the places the
// writer reports, it reads as the catalog; it opens only beside the very file
// it names, and a place past that file's end is damage, not a read outside.
TEST(CatalogIndexTest, MetadataInTheCatalogFile) {
  testing::TempDir dir;
  const auto cache = dir.path() / "catalog.json";
  const auto path = IndexPathFor(cache);
  const types::Catalog catalog = Sample();
  std::string written;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  types::CatalogWriter writer([&](std::string_view piece) -> Status {
    written.append(piece);
    return {};
  });
  ASSERT_TRUE(writer.Meta(catalog.Meta));
  auto file = IndexFile::Create(path);
  ASSERT_TRUE(file);
  file->Builder().MetadataInSource();
  ASSERT_TRUE(file->Builder().SetMeta(catalog.Meta));
  for (std::size_t l = 0; l < types::kCatalogLists.size(); ++l) {
    for (const auto& r : catalog.*types::kCatalogLists[l].list) {
      ASSERT_TRUE(writer.Add(l, r));
      spans.push_back(writer.LastMetadata());
      ASSERT_TRUE(file->Builder().Add(l, r));
    }
  }
  ASSERT_TRUE(writer.Finish());
  ASSERT_TRUE(fs::WriteFileAtomic(cache, written));
  const auto source = fs::Identify(cache).value();
  file->Builder().SetMetadataSpans(spans);
  ASSERT_TRUE(file->Commit(source));

  auto index = Index::Open(path);
  ASSERT_TRUE(index) << index.error().Message();
  EXPECT_EQ(types::WriteCatalog(index->ToCatalog().value()), written);
  EXPECT_LT(std::filesystem::file_size(path), BuildIndex(catalog, source).value().size());

  // The same index over other bytes: places past their end are refused.
  const std::string bytes = testing::ReadFile(path);
  auto owner = std::make_shared<std::string>(bytes);
  auto shorter = Index::FromBytes(owner, *owner, std::string_view(written).substr(0, 40));
  ASSERT_TRUE(shorter);
  EXPECT_FALSE(shorter->ToCatalog());

  // Another catalog file beside it (rewritten, so another identity).
  ASSERT_TRUE(fs::WriteFileAtomic(cache, written));
  EXPECT_FALSE(Index::Open(path));
  std::filesystem::remove(cache);
  EXPECT_FALSE(Index::Open(path));
}

// Ranking over the tables read from an index gives the searcher's results
// over the catalog, for every kind of query and option.
TEST(CatalogIndexTest, SearchTablesRankAsTheSearcher) {
  std::ifstream in(ORVO_TEST_DATA "/catalog-2000.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto c = types::ParseCatalog(text.str());
  ASSERT_TRUE(c) << c.error().Message();
  // Some resources of other kinds, with categories, so that kinds are mixed.
  for (std::size_t i = 0; i < 300; i += 3) {
    auto r = c->Skills[i];
    (i % 2 ? c->Agents : c->Sets).push_back(r);
  }
  auto bytes = BuildIndex(*c, kSource);
  ASSERT_TRUE(bytes);
  auto index = Read(*bytes);
  ASSERT_TRUE(index);
  auto tables = index->SearchTables();
  ASSERT_TRUE(tables) << tables.error().Message();
  std::vector<std::unique_ptr<types::Resource>> read;
  search::Index ranked(*tables, [&](std::size_t entry) -> const types::Resource* {
    auto r = index->Resource(index->RecordOfEntry(entry));
    if (!r) return nullptr;
    read.push_back(std::make_unique<types::Resource>(std::move(*r)));
    return read.back().get();
  });

  std::vector<std::string> queries = {"", "a", "the of", "--", "React", "REACT hooks", "zzzz"};
  std::mt19937 rng(5);
  for (int i = 0; i < 12; ++i) {
    const auto& r = c->Skills[rng() % c->Skills.size()];
    auto desc = search::tokenize(r.Description);
    auto name = search::tokenize(search::nameTokenText(r.Name));
    if (desc.size() >= 3) queries.push_back(desc[1] + " " + desc[2] + " " + r.Category);
    if (!name.empty()) queries.push_back(name.back().substr(0, 3) + " " + name.front());
  }
  std::string many;
  for (int i = 0; i < 70; ++i) many += "w" + std::to_string(i) + " ";
  queries.push_back(many + c->Skills[0].Name);

  auto searcher = search::NewSearcher();
  const search::SearchOptions options[] = {
      {.Limit = 30}, {.Type = "agent"}, {.Type = "set", .Limit = 3}, {.Category = "react", .Limit = 5}};
  for (const auto& q : queries) {
    for (const auto& o : options) {
      auto want = searcher->Search(Context::Background(), *c, q, o);
      ASSERT_TRUE(want);
      std::vector<std::string> want_names, got_names;
      for (const auto* r : *want) want_names.push_back(r->Name + "/" + r->Type);
      for (const auto* r : ranked.Search(q, o)) got_names.push_back(r->Name + "/" + r->Type);
      EXPECT_EQ(got_names, want_names) << "query \"" << q << "\" type " << o.Type;
    }
  }
}

}  // namespace
}  // namespace orvo::catalogindex
