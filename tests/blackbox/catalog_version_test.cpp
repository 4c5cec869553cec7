/*
 * Runs the `catalog version` command as a process against a local HTTP server and checks the
 * request it sends, what it prints or saves, and how it fails. The fixture's catch-all handler
 * answers with the status and body held in the fixture, so a test sets those two fields and then
 * runs the command. The home directory is temporary, doubles as the working directory and carries
 * the config that points at the server. Requests are recorded by the server, which lets a test
 * check the exact target, or that nothing was sent at all.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "support/run.hpp"
#include "test_server.hpp"

namespace orvo::testing {
namespace {

// `catalog version` against a platform that answers what the test says; the
// URL comes from config.json, the token from the environment.
class CatalogVersionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler reads status_ and body_ at request time, so assigning them between two runs
    // changes the next answer.
    server_.Get(".*", [this](const httplib::Request&, httplib::Response& res) {
      res.status = status_;
      res.set_content(body_, "application/json");
    });
    ASSERT_TRUE(server_.Start().has_value());
    home_.Write(".orvo/config.json", json::Dump(json::Object{{"apiUrl", server_.BaseUrl()}}));
  }
  RunResult Orvo(std::vector<std::string> args, std::string token = "tok") {
    args.insert(args.begin(), {"catalog", "version"});
    return RunOrvo(args, {.home = home_.path(), .cwd = home_.path(), .env = {{"ORVO_API_TOKEN", token}}});
  }
  // The last recorded request decides; with none recorded the result is empty, so a comparison
  // fails instead of reading past an empty list.
  std::string target() { return server_.Requests().empty() ? "" : server_.Requests().back().Target; }

  TempDir home_;
  standin::TestServer server_;
  int status_ = 200;
  std::string body_ = R"({"data":{"skills":[{"name":"s","files":["a<b"]}],"meta":{"version":"1.0"}}})";
};

TEST_F(CatalogVersionTest, VersionFromArgumentOrFlag) {
  struct Case {
    std::vector<std::string> args;
    const char* target;
  };
  // No version, "latest" and an empty flag all leave the query out, and a positional version wins
  // over the flag: "v2" with --version v1 asks for v2.
  const std::vector<Case> cases = {
      {{"my-repo"}, "/api/v1/repositories/my-repo/catalog"},
      {{"my-repo", "latest"}, "/api/v1/repositories/my-repo/catalog"},
      {{"my-repo", "--version", ""}, "/api/v1/repositories/my-repo/catalog"},
      {{"my-repo", "v1.2.0"}, "/api/v1/repositories/my-repo/catalog?version=v1.2.0"},
      {{"my-repo", "--version", "v1.2.0"}, "/api/v1/repositories/my-repo/catalog?version=v1.2.0"},
      {{"my-repo", "v2", "--version", "v1"}, "/api/v1/repositories/my-repo/catalog?version=v2"},
      // Identifiers and versions cannot change the request.
      {{"a/../auth", "v1&x=1#y"}, "/api/v1/repositories/a%2F..%2Fauth/catalog?version=v1%26x%3D1%23y"},
  };
  for (const Case& c : cases) {
    auto r = Orvo(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(target(), c.target);
  }
  auto r = Orvo({"my-repo"});
  EXPECT_EQ(r.out,
            "{\n  \"meta\": {\n    \"version\": \"1.0\"\n  },\n  \"skills\": [\n    {\n      \"files\": [\n"
            "        \"a\\u003cb\"\n      ],\n      \"name\": \"s\"\n    }\n  ]\n}\n");
}

TEST_F(CatalogVersionTest, OutFileAndOddAnswers) {
  auto r = Orvo({"r", "--out", "sub/catalog.json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\u2713 Saved catalog to sub/catalog.json\n");
  const std::string saved = ReadFile(home_.path() / "sub/catalog.json");
  EXPECT_TRUE(saved.starts_with("{\n  \"meta\"")) << saved;
  // The saved file ends at the closing brace, while standard output above adds a newline.
  EXPECT_TRUE(saved.ends_with("]\n}")) << saved;
  struct stat st{};
  ASSERT_EQ(::stat((home_.path() / "sub/catalog.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // A "data" key holding null is a valid answer and prints null; a body without the key is an
  // error.
  body_ = R"({"data":null})";
  EXPECT_EQ(Orvo({"r"}).out, "null\n");
  body_ = R"({"catalog":{}})";
  r = Orvo({"r"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: no catalog data in response\n")) << r.err;
  status_ = 404;
  body_ = R"({"error":{"message":"version not found"}})";
  r = Orvo({"r", "v9"});
  EXPECT_TRUE(r.err.starts_with("Error: failed to get catalog: API error (404): version not found\n")) << r.err;
}

TEST_F(CatalogVersionTest, TokenAndArgumentsAreCheckedFirst) {
  // An empty token counts as no token.
  auto r = Orvo({"r"}, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: not authenticated. Set ORVO_API_TOKEN or SELVANE_API_TOKEN "
                                "or run 'orvo login'\n"))
      << r.err;
  r = Orvo({"a", "b", "c"});
  EXPECT_TRUE(r.err.starts_with("Error: accepts between 1 and 2 arg(s), received 3\n")) << r.err;
  r = Orvo({});
  EXPECT_TRUE(r.err.starts_with("Error: accepts between 1 and 2 arg(s), received 0\n")) << r.err;
  // Covers all three runs above: each one failed before contacting the server.
  EXPECT_TRUE(server_.Requests().empty());
}

}  // namespace
}  // namespace orvo::testing
