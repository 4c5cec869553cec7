#include <fmt/format.h>
#include <gtest/gtest.h>

#include "github/client.hpp"
#include "support/env.hpp"
#include "support/run.hpp"
#include "support/canned_server.hpp"
#include "test_server.hpp"

namespace orvo::github {
namespace {

using standin::TestServer;

class GitHubClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ServeCanned(server_, status_, body_);
    ASSERT_TRUE(server_.Start());
  }
  std::unique_ptr<GitHubClient> Client(std::string token = "") {
    return NewClientWith({server_.BaseUrl() + "/api", server_.BaseUrl() + "/raw", std::move(token),
                          {.timeout = std::chrono::seconds(5)}});
  }

  TestServer server_;
  int status_ = 200;
  std::string body_ = "{}";
  Context ctx_ = Context::Background();
};

TEST_F(GitHubClientTest, CheckAccessByStatus) {
  struct Case {
    int status;
    std::optional<bool> reachable;  // nullopt: an error
  };
  for (const auto& c : std::vector<Case>{{200, true}, {403, false}, {404, false}, {500, std::nullopt},
                                         {301, std::nullopt}}) {
    status_ = c.status;
    auto r = Client()->CheckAccess(ctx_, "o", "r");
    if (c.reachable) {
      ASSERT_TRUE(r) << c.status;
      EXPECT_EQ(*r, *c.reachable);
    } else {
      ASSERT_FALSE(r) << c.status;
      EXPECT_EQ(r.error().Message(), fmt::format("unexpected status code: {}", c.status));
    }
  }
  EXPECT_EQ(server_.Requests().front().Target, "/api/repos/o/r");
}

TEST_F(GitHubClientTest, FetchFileIsRawAndUnescaped) {
  body_ = "# Skill\n";
  auto r = Client("t0k")->FetchFile(ctx_, "own", "rep", "main", ".cursor/skills/a b/SKILL.md");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "# Skill\n");
  auto req = server_.Requests().back();
  EXPECT_EQ(req.Path, "/raw/own/rep/main/.cursor/skills/a b/SKILL.md");
  EXPECT_EQ(req.Header("Authorization"), "token t0k");

  ASSERT_TRUE(Client()->FetchCatalog(ctx_, "own", "rep", "dev"));
  EXPECT_EQ(server_.Requests().back().Target, "/raw/own/rep/dev/catalog.json");
  EXPECT_FALSE(server_.Requests().back().HasHeader("Authorization"));

  status_ = 404;
  body_ = "404: Not Found";
  r = Client()->FetchFile(ctx_, "o", "r", "main", "missing.md");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "failed to fetch file: status 404, body: 404: Not Found");
}

TEST_F(GitHubClientTest, SearchRepositories) {
  body_ = R"({"total_count": 42, "incomplete_results": false, "items": [
    {"full_name": "a/b", "name": "b", "description": null, "html_url": "https://x/a/b",
     "stargazers_count": 7, "topics": ["selvane"], "default_branch": "main", "extra": 1},
    {"full_name": "c/d", "name": "d", "stargazers_count": 0}]})";
  auto r = Client()->SearchRepositories(ctx_, "cursor skills");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->TotalCount, 42);
  ASSERT_TRUE(r->Items);
  ASSERT_EQ(r->Items->size(), 2u);
  EXPECT_EQ((*r->Items)[0].Description, "");
  EXPECT_EQ((*r->Items)[0].Topics, std::vector<std::string>{"selvane"});
  EXPECT_FALSE((*r->Items)[1].Topics);
  auto req = server_.Requests().back();
  EXPECT_EQ(req.Target, "/api/search/repositories?q=cursor+skills");
  EXPECT_EQ(req.Header("Accept"), "application/vnd.github.v3+json");

  body_ = R"({"total_count": "many"})";
  r = Client()->SearchRepositories(ctx_, "x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("failed to decode search response: "));

  status_ = 403;
  body_ = R"({"message":"API rate limit exceeded"})";
  r = Client()->SearchRepositories(ctx_, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(),
            "failed to search repositories: status 403, body: {\"message\":\"API rate limit exceeded\"}");
}

TEST_F(GitHubClientTest, RateLimit) {
  body_ = R"({"resources":{"core":{"limit":60,"remaining":59,"reset":1700000000}}})";
  auto r = Client()->GetRateLimit(ctx_);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Limit, 60);
  EXPECT_EQ(r->Remaining, 59);
  EXPECT_EQ(std::chrono::system_clock::to_time_t(r->Reset), 1700000000);
  status_ = 500;
  EXPECT_EQ(Client()->GetRateLimit(ctx_).error().Message(), "unexpected status code: 500");
}

TEST(GitHubRedirectTest, TokenNeverFollowsARedirectToAnotherHost) {
  TestServer other;
  other.Get(".*", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
  ASSERT_TRUE(other.Start());
  TestServer first;
  first.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", other.BaseUrl() + req.path);
  });
  ASSERT_TRUE(first.Start());
  auto c = NewClientWith({first.BaseUrl(), first.BaseUrl(), "secret-token", {}});
  auto r = c->FetchFile(Context::Background(), "o", "r", "main", "f.md");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(first.Requests().at(0).Header("Authorization"), "token secret-token");
  EXPECT_FALSE(other.Requests().at(0).HasHeader("Authorization"));
}

TEST(GitHubTokenTest, EnvironmentThenFile) {
  testing::TempDir home;
  testing::ScopedEnv env;
  env.Set("HOME", home.path().c_str());
  env.Set("GITHUB_TOKEN", "");
  EXPECT_EQ(getGitHubToken(), "");
  home.Write(".orvo/github-token", "from-file");
  EXPECT_EQ(getGitHubToken(), "from-file");
  env.Set("GITHUB_TOKEN", "from-env");
  EXPECT_EQ(getGitHubToken(), "from-env");
}

// Trailing line breaks of the token file are dropped; the rest is the token as it stands.
TEST(GitHubTokenTest, FileWithoutItsLineBreak) {
  testing::TempDir home;
  const int status = 200;
  const std::string body = "content";
  TestServer server;
  testing::ServeCanned(server, status, body);
  ASSERT_TRUE(server.Start());
  testing::ScopedEnv env;
  env.Set("HOME", home.path().c_str());
  env.Set("GITHUB_TOKEN", nullptr);
  env.Set("ORVO_GITHUB_API_BASE", server.BaseUrl().c_str());
  env.Set("ORVO_GITHUB_RAW_BASE", server.BaseUrl().c_str());

  // Other white space is the token's own.
  home.Write(".orvo/github-token", " t0ken \t");
  EXPECT_EQ(getGitHubToken(), " t0ken \t");

  struct Case {
    std::string file;
    std::string header;  // "" for no Authorization header
  };
  for (const auto& c : std::vector<Case>{
           {"t0ken\n", "token t0ken"},
           {"t0ken\r\n", "token t0ken"},
           {"t0ken\r\n\n", "token t0ken"},
           {"t0 ken\n", "token t0 ken"},
           {"\r\n", ""},
       }) {
    home.Write(".orvo/github-token", c.file);
    server.ClearRequests();
    ASSERT_TRUE(NewClient()->FetchFile(Context::Background(), "o", "r", "main", "f.md"));
    auto req = server.Requests().at(0);
    EXPECT_EQ(req.Header("Authorization"), c.header) << c.file;
    EXPECT_EQ(req.HasHeader("Authorization"), !c.header.empty()) << c.file;
  }
}

}  // namespace
}  // namespace orvo::github
