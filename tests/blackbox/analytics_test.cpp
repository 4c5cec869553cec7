/*
 * Runs the analytics command and checks its printed text, its exit status and the consent file it
 * keeps under the home directory. The first tests fix the output of the sub-commands and how the
 * consent file is created, read and replaced; another fixes where the API URL comes from. The last
 * one runs a long list of commands against a local server that must receive no request. The tests
 * share the home_ and project_ directories of the base fixture, and within a test the order of
 * runs matters, since one run leaves files for the next.
 */
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "support/cached_catalog.hpp"
#include "support/run.hpp"
#include "support/standin_env.hpp"
#include "test_server.hpp"

namespace orvo::testing {
namespace {

// Holds the URL shown when no environment variable sets one, so it fits only runs made without
// such a variable.
constexpr const char* kNeedsAPI =
    "  This feature requires API integration\n  API URL: http://localhost:3000\n";

class AnalyticsTest : public CachedCatalogTest {};

TEST_F(AnalyticsTest, EachSubCommandSaysWhatItWouldShow) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // The whole output is compared, which shows that --json adds its object after the text instead
  // of replacing it. The cases also cover the default limit of 10, a flag value given as its own
  // word or after "=", an empty startDate when the flag is absent, and an extra word that is
  // ignored.
  const Case cases[] = {
      {{"popular"}, std::string("  Popular resources (limit: 10)\n") + kNeedsAPI},
      {{"popular", "--limit", "3"}, std::string("  Popular resources (limit: 3)\n") + kNeedsAPI},
      {{"popular", "--json"},
       std::string("  Popular resources (limit: 10)\n") + kNeedsAPI +
           "{\n  \"limit\": 10,\n  \"message\": \"API integration required\"\n}\n"},
      {{"trends"}, std::string("  Usage trends\n") + kNeedsAPI},
      {{"trends", "--start-date", "2026-01-01"},
       std::string("  Usage trends\n  Start date: 2026-01-01\n") + kNeedsAPI},
      {{"trends", "--json"},
       std::string("  Usage trends\n") + kNeedsAPI +
           "{\n  \"message\": \"API integration required\",\n  \"startDate\": \"\"\n}\n"},
      {{"trends", "--json", "--start-date=2026-02-03"},
       std::string("  Usage trends\n  Start date: 2026-02-03\n") + kNeedsAPI +
           "{\n  \"message\": \"API integration required\",\n  \"startDate\": \"2026-02-03\"\n}\n"},
      {{"projects"}, std::string("  Project statistics\n") + kNeedsAPI},
      {{"projects", "--json", "extra"},
       std::string("  Project statistics\n") + kNeedsAPI +
           "{\n  \"message\": \"API integration required\"\n}\n"},
      {{"teams"}, std::string("  Team statistics\n") + kNeedsAPI},
      {{"teams", "--json"},
       std::string("  Team statistics\n") + kNeedsAPI +
           "{\n  \"message\": \"API integration required\"\n}\n"},
  };
  for (const Case& c : cases) {
    // Copied because the case is const; after the insert args[1] is the sub-command, which the
    // trace text relies on.
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "analytics");
    SCOPED_TRACE(args[1] + (args.size() > 2 ? " " + args[2] : ""));
    auto r = Orvo(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

// The first run has to come before the file is read, because it creates the file. The user ID
// differs from one home to another, so the expected text is built from the ID found in the file,
// and the later runs must show the same one.
TEST_F(AnalyticsTest, StatsShowsConsentAndCreatesTheConsentFile) {
  auto bare = Orvo({"analytics"});
  ASSERT_EQ(bare.status, 0) << bare.err;
  const std::string consent = ReadFile(home_.path() / ".orvo/analytics-consent.json");
  auto doc = json::Parse(consent);
  ASSERT_TRUE(doc.has_value()) << consent;
  // An assertion, not an expectation, because the next line dereferences both pointers.
  ASSERT_TRUE(doc->Find("userId") && doc->Find("userId")->IsString());
  const std::string user = *doc->Find("userId")->AsString();
  EXPECT_TRUE(std::regex_match(user, std::regex("cli-[0-9]+-[a-z0-9]{9}"))) << user;
  EXPECT_EQ(*doc->Find("enabled"), json::Value(false));

  const std::string want = std::string("  \n") + kNeedsAPI +
                           "\n  Analytics consent: disabled\n  User ID: " + user + "\n";
  EXPECT_EQ(bare.out, want);
  // The sub-command prints the same; --json changes nothing there.
  for (auto args : {std::vector<std::string>{"analytics", "stats"},
                    std::vector<std::string>{"analytics", "stats", "--json"}}) {
    auto r = Orvo(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, want);
  }

  // This ID ends in three characters, not the nine of a generated one, and must still be shown as
  // stored.
  home_.Write(".orvo/analytics-consent.json", R"({"enabled": true, "userId": "cli-1-abc"})");
  EXPECT_NE(Orvo({"analytics"}).out.find("Analytics consent: enabled\n  User ID: cli-1-abc\n"),
            std::string::npos);
}

// A broken file must not make the command fail: consent falls back to disabled, a new ID is made,
// and the file parses again afterwards.
TEST_F(AnalyticsTest, AConsentFileThatIsNotJSONIsRewritten) {
  home_.Write(".orvo/analytics-consent.json", "{ not json");
  auto r = Orvo({"analytics", "stats"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Analytics consent: disabled\n  User ID: cli-"), std::string::npos);
  auto doc = json::Parse(ReadFile(home_.path() / ".orvo/analytics-consent.json"));
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(*doc->Find("enabled"), json::Value(false));
}

TEST_F(AnalyticsTest, TheAPIURLComesFromTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string url;
  };
  // In the third case the empty ORVO_API_URL counts as not set, so SELVANE_API_URL is used.
  const Case cases[] = {
      {{{"ORVO_API_URL", "https://api.example.test"}}, "https://api.example.test"},
      {{{"SELVANE_API_URL", "https://selvane.example.test"}}, "https://selvane.example.test"},
      {{{"ORVO_API_URL", ""}, {"SELVANE_API_URL", "https://second.example.test"}},
       "https://second.example.test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    for (const char* sub : {"stats", "popular", "trends", "projects", "teams"}) {
      auto r = Orvo({"analytics", sub}, c.env);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.out.find("  API URL: " + c.url + "\n"), std::string::npos) << sub;
    }
  }
}

// Whatever the consent says, no command of the program sends an event: the
// analytics service and the metrics endpoints never hear from it.
TEST_F(AnalyticsTest, NoCommandSendsAnything) {
  standin::TestServer analytics;
  // Answers every GET and POST with 200, so that a command which did send something would carry on
  // normally and show up in Requests() at the end.
  analytics.Get(".*", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  analytics.Post(".*", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  ASSERT_TRUE(analytics.Start().has_value());
  StandInFixture platform;
  // The platform's settings are copied first, so that the three URLs set below win over them.
  std::map<std::string, std::string> env = platform.Env();
  env["ANALYTICS_SERVICE_URL"] = analytics.BaseUrl();
  env["API_URL"] = analytics.BaseUrl();
  env["ORVO_API_URL"] = analytics.BaseUrl();
  project_.Write("catalog.json", R"({"meta": {"version": "1"}, "skills": [{"name": "a"}]})");
  project_.Write("package.json", R"({"name": "shop"})");
  // Commands that are expected to fail belong here as well, since they too must send nothing. The
  // mcp remove entry follows the install of the same server.
  const std::vector<std::vector<std::string>> commands = {
      {"catalog", "sync"},
      {"search", "topic:selvane"},
      {"install", "tdd-workflow"},
      {"mcp", "install", "docs-filesystem", "--project"},
      {"mcp", "remove", "docs-filesystem", "--project"},
      {"analytics"},
      {"analytics", "stats", "--json"},
      {"analytics", "popular", "--json"},
      {"analytics", "trends", "--json"},
      {"analytics", "projects", "--json"},
      {"analytics", "teams", "--json"},
      {"catalog", "validate"},
      {"catalog", "validate", "--json"},
      {"catalog", "generate"},  // fails: no generator script
      {"tools", "list"},
      {"tools", "run", "nothing"},
      {"list"},
      {"permissions", "--all"},
      {"permissions", "tdd-workflow"},
      {"tui"},  // fails at once: no terminal
      {"mcp", "list"},
      {"lock", "update"},
      {"lock", "verify"},
      {"help"},
      {"completion", "bash"},
      {"audit"},
      {"audit", "--json", "--catalog", "cached"},
      {"suggest"},  // fails: no LLM program on this PATH
      {"version"},
      {"repo", "list"},  // fails up front: no token
      {"catalog", "version", "r1"},  // likewise
  };
  env["PATH"] = "/usr/bin:/bin";
  env["ORVO_API_TOKEN"] = "";
  env["SELVANE_API_TOKEN"] = "";
  // The empty string leaves the consent file to the program, which starts it as disabled; the
  // second round writes an enabled one. The whole list thus runs with and without consent.
  for (const char* consent : {"", R"({"enabled": true, "userId": "cli-1-abcdefghi"})"}) {
    if (*consent) home_.Write(".orvo/analytics-consent.json", consent);
    for (const auto& args : commands) {
      auto r = Orvo(args, env);
      // Any status but -1 will do, as several entries fail on purpose.
      EXPECT_NE(r.status, -1) << args[0];
    }
  }
  // The message after << is evaluated only when the check fails, so front() is never called on an
  // empty list.
  EXPECT_TRUE(analytics.Requests().empty()) << analytics.Requests().front().Target;
}

}  // namespace
}  // namespace orvo::testing
