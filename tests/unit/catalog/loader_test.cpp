#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "catalog/loader.hpp"
#include "search/index.hpp"
#include "search/searcher.hpp"
#include "catalogindex/index.hpp"
#include "support/run.hpp"
#include "support/canned_server.hpp"
#include "test_server.hpp"

namespace orvo::catalog {
namespace {

using standin::TestServer;
using ::testing::HasSubstr;
using Clock = std::filesystem::file_time_type::clock;

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ServeCanned(server_, status_, body_);
    ASSERT_TRUE(server_.Start());
    hints_ = std::tmpfile();
  }
  void TearDown() override { std::fclose(hints_); }

  std::unique_ptr<CatalogLoader> Loader(Clock::time_point now = Clock::now()) {
    return NewLoaderWithOptions(dir_.path(), std::chrono::seconds(0),
                                platform::NewClientWith(server_.BaseUrl(), "", {}),
                                {.hints = hints_, .now = [now] { return now; }});
  }
  std::string Hints() {
    std::fflush(hints_);
    std::rewind(hints_);
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, hints_)) out += buf;
    return out;
  }
  std::filesystem::path CacheFile() const { return dir_.path() / "catalog.json"; }

  testing::TempDir dir_;
  TestServer server_;
  int status_ = 200;
  std::string body_ = R"({"meta":{"version":"1","generated":"g"},"skills":[{"name":"s","x":1}]})";
  std::FILE* hints_ = nullptr;
  Context ctx_ = Context::Background();
};

TEST_F(LoaderTest, RefreshWritesTheIndentedCatalogWithoutUnknownKeys) {
  ASSERT_TRUE(Loader()->Refresh(ctx_));
  EXPECT_EQ(testing::ReadFile(CacheFile()),
            "{\n  \"meta\": {\n    \"version\": \"1\",\n    \"generated\": \"g\"\n  },\n"
            "  \"skills\": [\n    {\n      \"path\": \"\",\n      \"name\": \"s\",\n"
            "      \"description\": \"\"\n    }\n  ]\n}");
  auto c = Loader()->Load(ctx_, {});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Skills.at(0).Name, "s");
  EXPECT_EQ(Hints(), "");
}

TEST_F(LoaderTest, RefreshRewritesACatalogInAnyOrder) {
  body_ = R"({"rules":[{"name":"r"}],"skills":[{"name":"s","metadata":{"b":1,"a":2}}],
             "meta":{"generated":"g","version":"1"}})";
  ASSERT_TRUE(Loader()->Refresh(ctx_));
  auto parsed = types::ParseCatalog(body_);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(testing::ReadFile(CacheFile()), types::WriteCatalog(*parsed));
  EXPECT_TRUE(testing::ReadFile(CacheFile()).starts_with("{\n  \"meta\": {\n    \"version\": \"1\""));
}

// A body of several MiB, read a window at a time: its pages are given back
// behind the reading, and the index points at metadata written across many
// pieces of the cache; with meta last it is found out of order only once
// much of it is gone, and is fetched again for the long reading. Either way
// the cache is the catalog's written form, and the index reads as it.
TEST_F(LoaderTest, RefreshOfALargeBodyInAndOutOfOrder) {
  std::string resources;
  for (int i = 0; i < 8000; ++i) {
    resources += fmt::format(
        R"({}{{"name":"r{}","description":"{}","files":["f{}"],)"
        R"("metadata":{{"integrity":{{"f{}":{{"sha512":"{:0>128}"}}}}}}}})",
        i == 0 ? "" : ",", i, std::string(static_cast<std::size_t>(900 + i % 80), 'd'), i, i, i);
  }
  const std::string meta = R"("meta":{"version":"1","generated":"g"})";
  for (const std::string& body : {"{" + meta + R"(,"skills":[)" + resources + "]}",
                                  R"({"skills":[)" + resources + "]," + meta + "}"}) {
    body_ = body;
    ASSERT_GT(body_.size(), std::size_t{8} << 20);
    auto refreshed = Loader()->Refresh(ctx_);
    ASSERT_TRUE(refreshed) << refreshed.error().Message();
    // Compared whole, without a diff of megabytes of text on failure.
    const std::string want = types::WriteCatalog(types::ParseCatalog(body_).value());
    EXPECT_TRUE(testing::ReadFile(CacheFile()) == want) << "the cache";
    auto loaded = Loader()->Load(ctx_, {});
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(types::WriteCatalog(*loaded) == want) << "the catalog read through the index";
  }
}

TEST_F(LoaderTest, FailedRefreshLeavesTheCacheByteForByte) {
  ASSERT_TRUE(Loader()->Refresh(ctx_));
  const std::string before = testing::ReadFile(CacheFile());
  struct Case {
    int status;
    std::string body;
    std::string message_start;
  };
  for (const auto& c : std::vector<Case>{
           {500, "boom", "failed to sync catalog: failed to fetch aggregated catalog: status 500, body: boom\n\n"
                         "Make sure you are logged in: 'orvo login'"},
           {404, "{\"error\":\"nope\"}", "failed to sync catalog: failed to fetch aggregated catalog: status 404"},
           {200, "<html>", "invalid catalog data received from platform: "},
           {200, "[1,2]", "invalid catalog data received from platform: "},
           {200, R"({"skills":"x"})", "invalid catalog data received from platform: "},
           // Refused at its start, while most of it is still to come.
           {200, R"({"skills":[{"name":1})" + std::string(std::size_t{16} << 20, ' ') + "]}",
            "invalid catalog data received from platform: "},
       }) {
    status_ = c.status;
    body_ = c.body;
    auto s = Loader()->Refresh(ctx_);
    ASSERT_FALSE(s) << c.body;
    EXPECT_TRUE(s.error().Message().starts_with(c.message_start)) << s.error().Message();
    EXPECT_EQ(testing::ReadFile(CacheFile()), before);
  }
}

// A body cut off partway, an answer that ends before its stated length, is
// the fetch's failure, reported as such although the reading had begun on
// it (it would otherwise fail as a catalog cut short); the cache stays.
TEST_F(LoaderTest, ABodyCutOffPartwayIsTheFetchsFailure) {
  ASSERT_TRUE(Loader()->Refresh(ctx_));
  const std::string before = testing::ReadFile(CacheFile());
  std::string whole = R"({"skills":[)";
  for (int i = 0; i < 20000; ++i) whole += fmt::format(R"({}{{"name":"r{}"}})", i == 0 ? "" : ",", i);
  whole += "]}";
  const std::size_t sent = whole.size() / 2;
  TestServer cut;
  cut.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(whole.size(), "application/json",
                             [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset >= sent) return false;
                               const std::size_t n = std::min<std::size_t>(4096, sent - offset);
                               return sink.write(whole.data() + offset, n);
                             });
  });
  ASSERT_TRUE(cut.Start());
  auto loader = NewLoaderWithOptions(dir_.path(), std::chrono::seconds(0),
                                     platform::NewClientWith(cut.BaseUrl(), "", {}), {.hints = hints_});
  auto s = loader->Refresh(ctx_);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Message().starts_with("failed to sync catalog: failed to fetch aggregated catalog: "))
      << s.error().Message();
  EXPECT_EQ(testing::ReadFile(CacheFile()), before);
}

TEST_F(LoaderTest, LoadFailures) {
  auto r = Loader()->Load(ctx_, {.Force = true});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "use 'orvo catalog sync' to download the latest catalog from the platform");

  r = Loader()->Load(ctx_, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "catalog not found locally. Run 'orvo catalog sync' to download it");

  dir_.Write("catalog.json", "{broken");
  r = Loader()->Load(ctx_, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "catalog not found locally. Run 'orvo catalog sync' to download it");
}

TEST_F(LoaderTest, StalenessHintAfterStrictlyMoreThanADay) {
  ASSERT_TRUE(Loader()->Refresh(ctx_));
  auto mtime = std::filesystem::last_write_time(CacheFile());
  ASSERT_TRUE(Loader(mtime + std::chrono::hours(24))->Load(ctx_, {}));
  EXPECT_EQ(Hints(), "");
  ASSERT_TRUE(Loader(mtime + std::chrono::hours(24) + std::chrono::seconds(1))->Load(ctx_, {}));
  EXPECT_EQ(Hints(), "hint: your catalog may be outdated \u2014 run 'orvo catalog sync' to refresh\n");
}

// The binary index beside the cache: written by the first load, read by the
// next ones while it names the cache as it is, passed over otherwise.
class LoaderIndexTest : public LoaderTest {
 public:
  // For the cases that spoil the cache or its index.
  using LoaderTest::CacheFile;
  using LoaderTest::dir_;
  std::filesystem::path IndexFile() const { return dir_.path() / "catalog.index"; }

 protected:
  std::string Names() {
    auto c = Loader()->Load(ctx_, {});
    if (!c) return "error: " + c.error().Message();
    std::string out;
    for (const auto& r : c->Skills) out += r.Name + ";";
    return out;
  }
  // The names a prepared ranking finds for query, as "a;b;".
  std::string Ranked(std::string_view query) {
    auto prepared = Loader()->LoadPrepared(ctx_);
    if (!prepared) return "error: " + prepared.error().Message();
    auto found = (*prepared)->Search(query, {});
    if (!found) return "error: " + found.error().Message();
    std::string out;
    for (const auto* r : *found) out += r->Name + ";";
    return out;
  }
  // An index of another catalog, made to look current: shows whether a load
  // read the index or the JSON.
  void PlantIndexOf(std::string_view catalog_text) {
    auto other = types::ParseCatalog(catalog_text);
    ASSERT_TRUE(other);
    auto id = fs::Identify(CacheFile());
    ASSERT_TRUE(id);
    ASSERT_TRUE(catalogindex::WriteIndex(IndexFile(), *other, *id));
  }
};

TEST_F(LoaderIndexTest, FirstLoadWritesTheIndexAndLaterLoadsReadIt) {
  dir_.Write("catalog.json", R"({"skills":[{"name":"a"},{"name":"b"}]})");
  EXPECT_EQ(Names(), "a;b;");
  auto index = catalogindex::Index::Open(IndexFile());
  ASSERT_TRUE(index);
  EXPECT_EQ(index->Source(), *fs::Identify(CacheFile()));
  PlantIndexOf(R"({"skills":[{"name":"from-index"}]})");
  EXPECT_EQ(Names(), "from-index;");
}

TEST_F(LoaderIndexTest, AnIndexThatDoesNotFitIsPassedOverAndRewritten) {
  struct Case {
    const char* what;
    const char* names;  // what the JSON then holds
    std::function<void(LoaderIndexTest&)> spoil;
  } cases[] = {
      {"catalog edited in place, same size", "x;y;",
       [](LoaderIndexTest& t) {
         // Kept apart from the first write so the modification time moves.
         std::this_thread::sleep_for(std::chrono::milliseconds(20));
         std::ofstream(t.CacheFile(), std::ios::in | std::ios::out) << R"({"skills":[{"name":"x"},{"name":"y"}]})";
       }},
      {"catalog replaced by a file of the same size", "x;y;",
       [](LoaderIndexTest& t) {
         t.dir_.Write("replacement", R"({"skills":[{"name":"x"},{"name":"y"}]})");
         std::filesystem::rename(t.dir_.path() / "replacement", t.CacheFile());
       }},
      {"index truncated", "a;b;",
       [](LoaderIndexTest& t) {
         std::filesystem::resize_file(t.IndexFile(), std::filesystem::file_size(t.IndexFile()) / 2);
       }},
      {"index emptied", "a;b;", [](LoaderIndexTest& t) { t.dir_.Write("catalog.index", ""); }},
      {"index of another format version", "a;b;",
       [](LoaderIndexTest& t) {
         std::fstream f(t.IndexFile(), std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(8);
         const std::uint32_t version = catalogindex::kFormatVersion + 1;
         f.write(reinterpret_cast<const char*>(&version), sizeof version);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.Write("catalog.json", R"({"skills":[{"name":"a"},{"name":"b"}]})");
    std::filesystem::remove(IndexFile());
    ASSERT_EQ(Names(), "a;b;");
    c.spoil(*this);
    EXPECT_EQ(Names(), c.names);
    auto index = catalogindex::Index::Open(IndexFile());
    ASSERT_TRUE(index);
    EXPECT_EQ(index->Source(), *fs::Identify(CacheFile()));
    EXPECT_EQ(Names(), c.names);
  }
}

TEST_F(LoaderIndexTest, AnIndexThatCannotBeWrittenIsNoError) {
  dir_.Write("catalog.json", R"({"skills":[{"name":"a"}]})");
  std::filesystem::create_directory(IndexFile());
  EXPECT_EQ(Names(), "a;");
  EXPECT_EQ(Names(), "a;");
  EXPECT_TRUE(std::filesystem::is_directory(IndexFile()));
}

// A load narrowed to some lists or names hands out the same records whether
// it read the index or the JSON.
TEST_F(LoaderIndexTest, NarrowedLoadsAreTheSameFromTheIndexAndTheJSON) {
  dir_.Write("catalog.json", R"({"meta":{"version":"v"},"skills":[{"name":"a"},{"name":"b"},{"name":"a",
    "category":"x"}],"rules":[{"name":"b"}],"agents":[{"name":"c"}],"mcps":[{"name":"a"}]})");
  struct Case {
    const char* what;
    LoadOptions opts;
  };
  const std::vector<Case> cases = {
      {"agents", {.Lists = types::ListsOfType("agent")}},
      {"no list", {.Lists = 0}},
      {"unknown kind", {.Lists = types::ListsOfType("agents")}},
      {"one name in three lists", {.Names = std::vector<std::string>{"a"}}},
      {"names twice, one missing", {.Names = std::vector<std::string>{"b", "zz", "b", "c"}}},
      {"no names", {.Names = std::vector<std::string>{}}},
      {"names in some lists", {.Lists = types::ListsOfType("skill"),
                               .Names = std::vector<std::string>{"a", "b"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(IndexFile());
    auto from_json = Loader()->Load(ctx_, c.opts);
    ASSERT_TRUE(from_json);
    ASSERT_TRUE(std::filesystem::exists(IndexFile()));
    auto from_index = Loader()->Load(ctx_, c.opts);
    ASSERT_TRUE(from_index);
    EXPECT_EQ(types::WriteCatalog(*from_index), types::WriteCatalog(*from_json));
    EXPECT_EQ(from_index->Meta.Version, "v");
  }
  auto one = Loader()->Load(ctx_, {.Names = std::vector<std::string>{"a"}});
  ASSERT_TRUE(one);
  EXPECT_EQ(types::WriteCatalog(*one),
            types::WriteCatalog(*types::ParseCatalog(
                R"({"meta":{"version":"v"},"skills":[{"name":"a"},{"name":"a","category":"x"}],
                    "mcps":[{"name":"a"}]})")));
}

// Both rankings of the catalog, the browser's index and the searcher, give
// the same results over a catalog read from the index as from the JSON.
TEST_F(LoaderIndexTest, SearchRanksTheSameFromTheIndexAndTheJSON) {
  dir_.Write("catalog.json", R"({"skills":[
      {"name":"code-review","description":"Reviews code for bugs","tags":["review","quality"],
       "category":"quality"},
      {"name":"react-component-review","description":"Reviews React components",
       "tags":["react"],"category":"react"},
      {"name":"test-writer","description":"Writes unit tests","tags":["testing"]}],
    "rules":[{"name":"lint","description":"Lint rules for review"}],
    "agents":[{"name":"test-triager","description":"Triages failing tests","category":"testing"},
              {"name":"api-guard","description":"Checks API error handling","tags":["api"]}],
    "mcps":[{"name":"review-server","description":"An MCP server for code review"}]})");
  std::filesystem::remove(IndexFile());
  auto from_json = Loader()->Load(ctx_, {});
  ASSERT_TRUE(from_json);
  ASSERT_TRUE(std::filesystem::exists(IndexFile()));
  auto from_index = Loader()->Load(ctx_, {});
  ASSERT_TRUE(from_index);
  auto names = [](const search::Results& results) {
    std::string out;
    for (const auto* r : results) out += r->Name + ";";
    return out;
  };
  auto searcher = search::NewSearcher();
  search::Index json_index(*from_json);
  search::Index index_index(*from_index);
  // Prepared over the index's search tables, and (the index gone) over the JSON.
  auto prepared_index = Loader()->LoadPrepared(ctx_);
  ASSERT_TRUE(prepared_index);
  // A directory in the index's place: it cannot be written, so the JSON is read.
  std::filesystem::remove(IndexFile());
  std::filesystem::create_directory(IndexFile());
  auto prepared_json = Loader()->LoadPrepared(ctx_);
  ASSERT_TRUE(prepared_json);
  for (const char* query : {"review", "react component", "test", "api error", "zzz", ""}) {
    for (const char* type : {"", "agent"}) {
      SCOPED_TRACE(std::string(query) + " / " + type);
      const search::SearchOptions opts{.Type = type, .Category = "", .Limit = 0};
      auto p = (*prepared_index)->Search(query, opts);
      auto q = (*prepared_json)->Search(query, opts);
      ASSERT_TRUE(p && q);
      EXPECT_EQ(names(*p), names(json_index.Search(query, opts)));
      EXPECT_EQ(names(*q), names(json_index.Search(query, opts)));
      for (const char* category : {"react", "testing"}) {
        const search::SearchOptions in{.Type = type, .Category = category, .Limit = 2};
        auto pc = (*prepared_index)->Search(query, in);
        ASSERT_TRUE(pc);
        EXPECT_EQ(names(*pc), names(json_index.Search(query, in)));
      }
      auto a = searcher->Search(ctx_, *from_json, query, opts);
      auto b = searcher->Search(ctx_, *from_index, query, opts);
      ASSERT_TRUE(a && b);
      EXPECT_EQ(names(*b), names(*a));
      if (std::string_view(query) == "review" && *type == '\0') EXPECT_NE(names(*a), "");
      EXPECT_EQ(names(index_index.Search(query, opts)), names(json_index.Search(query, opts)));
      if (*query != '\0') EXPECT_EQ(names(index_index.Search(query, opts)), names(*a));
    }
  }
}

// A current index is ranked over without reading the JSON: an index of
// another catalog, made to look current, decides what is found.
TEST_F(LoaderIndexTest, PreparedRankingReadsACurrentIndex) {
  dir_.Write("catalog.json", R"({"skills":[{"name":"from-json","description":"Writes tests"}]})");
  PlantIndexOf(R"({"skills":[{"name":"from-index","description":"Writes tests"}]})");
  EXPECT_EQ(Ranked("tests"), "from-index;");
}

// Search tables that fail their checks are never ranked over: the browser's
// catalog comes from the JSON, and the index is rewritten whole.
TEST_F(LoaderIndexTest, DamagedSearchTablesAreReadFromTheJSONAndRewritten) {
  dir_.Write("catalog.json", R"({"skills":[{"name":"code-review","description":"Reviews code"},
      {"name":"test-writer","description":"Writes tests"}]})");
  std::filesystem::remove(IndexFile());
  ASSERT_EQ(Names(), "code-review;test-writer;");
  std::string bytes;
  {
    std::ifstream in(IndexFile(), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::uint64_t search_at = 0;
  std::memcpy(&search_at, bytes.data() + 248, sizeof search_at);  // the search section's offset
  ASSERT_LT(search_at + 60, bytes.size());
  bytes[search_at + 60] ^= 0x01;  // inside the first search entry
  dir_.Write("catalog.index", bytes);
  // Written in place, so the index still names the cache it was made from.
  auto damaged = catalogindex::Index::Open(IndexFile());
  ASSERT_TRUE(damaged);
  EXPECT_FALSE(damaged->SearchTables());

  EXPECT_EQ(Ranked("tests"), "test-writer;");
  auto rewritten = catalogindex::Index::Open(IndexFile());
  ASSERT_TRUE(rewritten);
  EXPECT_TRUE(rewritten->SearchTables());
}

// A record that fails its checks only when a search returns it (here its
// metadata, which the search tables do not cover) turns the ranking over to
// the JSON for that search and every later one, and the index is rewritten:
// the browser never shows a short, unfiltered or damaged list.
TEST_F(LoaderIndexTest, ADamagedRecordFoundByASearchTurnsTheRankingToTheJSON) {
  dir_.Write("catalog.json", R"({"skills":[{"name":"code-review","description":"Reviews code"},
      {"name":"test-writer","description":"Writes tests","metadata":{"command":"npx"}}]})");
  std::filesystem::remove(IndexFile());
  ASSERT_EQ(Names(), "code-review;test-writer;");
  std::string bytes;
  {
    std::ifstream in(IndexFile(), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::string good = bytes;
  std::uint64_t metadata_at = 0;
  std::memcpy(&metadata_at, bytes.data() + 216, sizeof metadata_at);  // the metadata section's offset
  ASSERT_EQ(bytes.substr(metadata_at, 17), R"({"command":"npx"})");
  bytes[metadata_at + 14] = 'z';  // "npz": still JSON
  dir_.Write("catalog.index", bytes);
  auto damaged = catalogindex::Index::Open(IndexFile());
  ASSERT_TRUE(damaged);
  ASSERT_TRUE(damaged->SearchTables());

  auto prepared = Loader()->LoadPrepared(ctx_);
  ASSERT_TRUE(prepared);
  for (std::string_view query : {"tests", "writer", "code"}) {
    SCOPED_TRACE(query);
    auto found = (*prepared)->Search(query, {});
    ASSERT_TRUE(found) << found.error().Message();
    ASSERT_EQ(found->size(), 1u);
    const types::Resource& r = *found->front();
    if (r.Name == "test-writer") {
      ASSERT_NE(r.Metadata.Find("command"), nullptr);
      EXPECT_EQ(*r.Metadata.Find("command")->AsString(), "npx");
    } else {
      EXPECT_EQ(r.Name, "code-review");
    }
  }
  std::string rewritten;
  {
    std::ifstream in(IndexFile(), std::ios::binary);
    rewritten.assign(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_EQ(rewritten, good);
}

TEST_F(LoaderIndexTest, SyncLeavesAMatchingPair) {
  ASSERT_TRUE(Loader()->Refresh(ctx_));
  EXPECT_EQ(Names(), "s;");
  auto index = catalogindex::Index::Open(IndexFile());
  ASSERT_TRUE(index);
  EXPECT_EQ(index->Source(), *fs::Identify(CacheFile()));
}

// The sync writes the index itself, from the records it saved, and counts
// from them: no load is needed to get either.
TEST_F(LoaderIndexTest, RefreshWritesTheIndexAndCountsFromOneReading) {
  body_ = R"({"skills":[{"name":"s1"},{"name":"s2"}],"rules":[{"name":"r"}],
             "hooks":[{"name":"h"}],"projects":[{"name":"p"}]})";
  auto counts = Loader()->Refresh(ctx_);
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->Total, 5u);
  EXPECT_EQ(counts->Skills, 2u);
  EXPECT_EQ(counts->Commands, 0u);
  EXPECT_EQ(counts->Rules, 1u);
  EXPECT_EQ(counts->Agents, 0u);
  auto index = catalogindex::Index::Open(IndexFile());
  ASSERT_TRUE(index);
  EXPECT_EQ(index->Source(), *fs::Identify(CacheFile()));
  EXPECT_EQ(types::WriteCatalog(index->ToCatalog().value()), testing::ReadFile(CacheFile()));
}

// A catalog of many resources goes through the sync in many batches: the
// cache is what reading then writing the body gives, the index reads back
// the same catalog, and the counts are right.
TEST_F(LoaderIndexTest, ALargeSyncIsTheSameAsReadingThenWriting) {
  std::string body = R"({"meta":{"version":"9","generated":"g"})";
  std::size_t total = 0;
  for (const char* list : {"skills", "commands", "agents", "mcps"}) {
    body += fmt::format(R"(,"{}":[)", list);
    for (int i = 0; i < 1500; ++i) {
      body += fmt::format(
          R"({}{{"name":"{}-{}","description":"d \u00e9 \"{}\"","tags":["t{}"],"files":["f/{}"],)"
          R"("metadata":{{"z":{},"a":{{"b":[1,"x"]}}}}}})",
          i == 0 ? "" : ",", list, i % 700, i, i % 7, i, i);
      ++total;
    }
    body += "]";
  }
  body += "}";
  body_ = body;
  auto counts = Loader()->Refresh(ctx_);
  ASSERT_TRUE(counts) << counts.error().Message();
  EXPECT_EQ(counts->Total, total);
  EXPECT_EQ(counts->Skills, 1500u);
  EXPECT_EQ(counts->Agents, 1500u);
  auto parsed = types::ParseCatalog(body);
  ASSERT_TRUE(parsed);
  const std::string written = types::WriteCatalog(*parsed);
  EXPECT_EQ(testing::ReadFile(CacheFile()), written);
  auto index = catalogindex::Index::Open(IndexFile());
  ASSERT_TRUE(index);
  EXPECT_EQ(index->Source(), *fs::Identify(CacheFile()));
  EXPECT_EQ(types::WriteCatalog(index->ToCatalog().value()), written);
  EXPECT_EQ(index->FindByName("agents-3").value().size(), 3u);
}

TEST_F(LoaderIndexTest, ASyncWhoseIndexCannotBeWrittenStillSucceeds) {
  std::filesystem::create_directory(IndexFile());
  auto counts = Loader()->Refresh(ctx_);
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->Skills, 1u);
  EXPECT_EQ(Names(), "s;");
  EXPECT_TRUE(std::filesystem::is_directory(IndexFile()));
}

// Two syncs at once each put whole files in place; whatever index is left
// either names the cache it was made from or is passed over.
TEST_F(LoaderIndexTest, ConcurrentSyncsLeaveAConsistentPair) {
  std::thread other([&] {
    for (int i = 0; i < 20; ++i) (void)Loader()->Refresh(ctx_);
  });
  for (int i = 0; i < 20; ++i) {
    auto counts = Loader()->Refresh(ctx_);
    ASSERT_TRUE(counts) << counts.error().Message();
  }
  other.join();
  auto id = fs::Identify(CacheFile());
  ASSERT_TRUE(id) << id.error().Message();
  // The last index put in place may be of the other sync's cache: opening
  // it then refuses it, and the loader reads the JSON.
  auto index = catalogindex::Index::Open(IndexFile());
  if (!index) {
    EXPECT_THAT(index.error().Message(), HasSubstr("made from another catalog file"));
  } else if (index->Source() == *id) {
    EXPECT_EQ(types::WriteCatalog(index->ToCatalog().value()), testing::ReadFile(CacheFile()));
  }
  EXPECT_EQ(Names(), "s;");
}

// Readers racing a writer that keeps replacing the cache: whatever index is
// left names the file it was made from, and reads as that file does.
TEST_F(LoaderIndexTest, ReadersRacingReplacementsLeaveAConsistentPair) {
  auto variant = [](int i) {
    return fmt::format(R"({{"skills":[{{"name":"v{}"}},{{"name":"w{}"}}]}})", i, i);
  };
  dir_.Write("catalog.json", variant(0));
  std::atomic<bool> done = false;
  std::thread writer([&] {
    for (int i = 1; i <= 200; ++i) {
      dir_.Write("next.json", variant(i));
      std::filesystem::rename(dir_.path() / "next.json", CacheFile());
    }
    done = true;
  });
  std::thread reader([&] {
    while (!done) (void)Loader()->Load(ctx_, {});
  });
  writer.join();
  reader.join();
  auto id = fs::Identify(CacheFile());
  ASSERT_TRUE(id);
  if (auto index = catalogindex::Index::Open(IndexFile()); index && index->Source() == *id) {
    EXPECT_EQ(types::WriteCatalog(index->ToCatalog().value()),
              types::WriteCatalog(*types::ParseCatalog(testing::ReadFile(CacheFile()))));
  }
  EXPECT_EQ(Names(), "v200;w200;");
}

}  // namespace
}  // namespace orvo::catalog
