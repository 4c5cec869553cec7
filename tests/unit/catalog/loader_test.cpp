#include <gtest/gtest.h>

#include <cstdio>

#include "catalog/loader.hpp"
#include "support/run.hpp"
#include "support/canned_server.hpp"
#include "test_server.hpp"

namespace orvo::catalog {
namespace {

using standin::TestServer;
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
       }) {
    status_ = c.status;
    body_ = c.body;
    auto s = Loader()->Refresh(ctx_);
    ASSERT_FALSE(s) << c.body;
    EXPECT_TRUE(s.error().Message().starts_with(c.message_start)) << s.error().Message();
    EXPECT_EQ(testing::ReadFile(CacheFile()), before);
  }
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

}  // namespace
}  // namespace orvo::catalog
