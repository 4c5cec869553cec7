#include <gtest/gtest.h>

#include "support/run.hpp"
#include "support/standin_env.hpp"

namespace orvo::testing {
namespace {

class SearchTest : public ::testing::Test {
 protected:
  RunResult Orvo(std::vector<std::string> args) {
    auto env = standin_.Env();
    return RunOrvo(args, {.home = home_.path(), .cwd = home_.path(), .env = env});
  }
  // The query as GitHub received it.
  std::string SentQuery() {
    // Takes the latest request of the whole test, not of the latest run. The targets in the table
    // below all differ, so a run that sent nothing would leave the previous case's target here and
    // fail the comparison.
    auto reqs = standin_.server().Requests();
    return reqs.empty() ? "" : reqs.back().Target;
  }
  TempDir home_;
  StandInFixture standin_;
};

TEST_F(SearchTest, QueryGetsTheTopicUnlessItAlreadySaysMore) {
  struct Case {
    std::vector<std::string> args;
    std::string target;
  };
  // A plain word gets " topic:selvane" added, and --topic replaces that default. A query with a
  // slash, a space or a qualifier of its own is sent unchanged. In the targets "+" is a space, %3A
  // a colon and %2F a slash.
  for (const auto& c : std::vector<Case>{
           {{"search", "react"}, "/search/repositories?q=react+topic%3Aselvane"},
           {{"search", "react", "--topic", "cursor"}, "/search/repositories?q=react+topic%3Acursor"},
           {{"search", "acme/agent-kit"}, "/search/repositories?q=acme%2Fagent-kit"},
           {{"search", "cursor skills"}, "/search/repositories?q=cursor+skills"},
           {{"search", "topic:go"}, "/search/repositories?q=topic%3Ago"},
       }) {
    auto r = Orvo(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(SentQuery(), c.target);
  }
  // Without quotes these are two arguments, which is an error; the quoted "cursor skills" above is
  // one.
  auto r = Orvo({"search", "cursor", "skills"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: accepts 1 arg(s), received 2\n")) << r.err;
}

TEST_F(SearchTest, TextOutput) {
  auto r = Orvo({"search", "topic:selvane"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The third repository has an empty description, as the JSON test shows, so its entry goes
  // straight from the name to the address with no blank line between.
  EXPECT_EQ(r.out,
            "Found 3 repository(ies) (showing 3):\n\n"
            "1. \x1b[1mselvane-platform/platform\x1b[0m\n"
            "   The public catalog: skills, rules, commands, agents and sets for AI coding assistants\n"
            "   https://github.com/selvane-platform/platform\n"
            "   \u2b50 412 stars\n"
            "   Topics: selvane, catalog, cursor, claude-code\n\n"
            "2. \x1b[1macme/agent-kit\x1b[0m\n"
            "   Cursor skills and rules for log triage, standups and Python typing\n"
            "   https://github.com/acme/agent-kit\n"
            "   \u2b50 37 stars\n"
            "   Topics: selvane, cursor, python\n\n"
            "3. \x1b[1mkestrel-dev/go-guidelines\x1b[0m\n"
            "   https://github.com/kestrel-dev/go-guidelines\n"
            "   \u2b50 5 stars\n"
            "   Topics: selvane, go\n\n");

  r = Orvo({"search", "react-skills", "--topic", "react"});
  EXPECT_EQ(r.out, "No repositories found.\n");
  r = Orvo({"search", "nordlight/react-skills"});
  // This entry ends after the address: no line for stars or topics is printed.
  EXPECT_EQ(r.out,
            "Found 1 repository(ies) (showing 1):\n\n"
            "1. \x1b[1mnordlight/react-skills\x1b[0m\n"
            "   React component review skills for the Cursor editor\n"
            "   https://github.com/nordlight/react-skills\n\n");
}

TEST_F(SearchTest, LimitKeepsTheTotal) {
  auto r = Orvo({"search", "topic:selvane", "--limit", "1"});
  ASSERT_EQ(r.status, 0);
  // The first number counts the matches and the second the entries printed, so a limit of 1 leaves
  // the total at 3.
  EXPECT_TRUE(r.out.starts_with("Found 3 repository(ies) (showing 1):\n\n1. ")) << r.out;
  EXPECT_EQ(r.out.find("2. "), std::string::npos);
  // A limit of 0 is valid and reads as an empty result in text, while a negative limit fails.
  r = Orvo({"search", "topic:selvane", "--limit", "0"});
  EXPECT_EQ(r.out, "No repositories found.\n");
  r = Orvo({"search", "topic:selvane", "--limit", "-1"});
  EXPECT_EQ(r.status, 1);
}

TEST_F(SearchTest, JsonOutput) {
  auto r = Orvo({"search", "kestrel-dev/go-guidelines", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  // JSON keeps the empty description as a field, where the text output leaves the line out.
  EXPECT_EQ(r.out, R"({
  "items": [
    {
      "full_name": "kestrel-dev/go-guidelines",
      "name": "go-guidelines",
      "description": "",
      "html_url": "https://github.com/kestrel-dev/go-guidelines",
      "stargazers_count": 5,
      "topics": [
        "selvane",
        "go"
      ],
      "default_branch": "trunk"
    }
  ],
  "total_count": 1
}
)");
  r = Orvo({"search", "topic:selvane", "--json", "--limit=0"});
  // With nothing to show, "items" is an empty array and not null, and the total still reports the
  // 3 matches.
  EXPECT_EQ(r.out, "{\n  \"items\": [],\n  \"total_count\": 3\n}\n");
}

TEST(SearchFailureTest, ErrorsAreWrapped) {
  TempDir home;
  standin::TestServer server;
  // The pattern matches every path, so the test does not depend on which address orvo asks for.
  server.Get(".*", [](const httplib::Request&, httplib::Response& res) {
    res.status = 403;
    res.set_content(R"({"message":"API rate limit exceeded"})", "application/json");
  });
  ASSERT_TRUE(server.Start());
  auto r = RunOrvo({"search", "x"}, {.home = home.path(), .env = {{"ORVO_GITHUB_API_BASE", server.BaseUrl()}}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Two layers each add their own prefix, and the server's status and body follow unchanged at the
  // end.
  EXPECT_TRUE(r.err.starts_with("Error: failed to search GitHub repositories: failed to search repositories: "
                                "status 403, body: {\"message\":\"API rate limit exceeded\"}\n"))
      << r.err;
}

}  // namespace
}  // namespace orvo::testing
