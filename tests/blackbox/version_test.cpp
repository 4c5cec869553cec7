#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run.hpp"
#include "support/standin_env.hpp"
#include "test_server.hpp"

namespace orvo::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kToken = "orvo-standin-token-ada";

class VersionTest : public ::testing::Test {
 protected:
  void SetUp() override { LogIn(kToken); }
  // What `login` stores: the token with the address it was obtained from.
  void LogIn(const std::string& token, std::string url = {}) {
    if (url.empty()) url = standin_.server().BaseUrl();
    // Both values are pasted into the JSON unescaped, so they must hold no quote or backslash.
    // Each call replaces the whole file.
    home_.Write(".orvo/config.json",
                R"({"apiToken":")" + token + R"(","apiUrl":")" + url + R"("})");
  }
  RunResult Orvo(std::vector<std::string> args, std::string url = {}) {
    if (url.empty()) url = standin_.server().BaseUrl();
    return RunOrvo(args,
                   {.home = home_.path(), .cwd = home_.path(), .env = {{"ORVO_API_URL", url}}});
  }

  TempDir home_;
  StandInFixture standin_;
};

TEST_F(VersionTest, ProgramVersionAlone) {
  // Without a name or --list, --json makes no difference: both runs must print the same plain
  // line.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"version"}, {"version", "--json"}}) {
    auto r = Orvo(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "orvo version 1.11.2\n");
    EXPECT_EQ(r.err, "");
  }
  // Covers both runs above: the program's own version is printed without a request to the
  // platform.
  EXPECT_TRUE(standin_.server().Requests().empty());
}

TEST_F(VersionTest, Listing) {
  // A name given before --list does not narrow the listing, so both forms expect the same text.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"version", "--list"}, {"version", "x", "--list"}}) {
    auto r = Orvo(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "\n  Version History\n"
              "  Use: version <resource-name> to view version history for a specific resource\n"
              "  Resources with version history (2):\n"
              "    - commit-messages\n"
              "    - tdd-workflow\n");
    // Requests pile up over the loop, so the last one belongs to the run just made.
    auto req = standin_.server().Requests().back();
    EXPECT_EQ(req.Path, "/api/v1/resources/versions");
    EXPECT_EQ(req.Header("Authorization"), "Bearer " + std::string(kToken));
  }
  // With --json the heading, the hint and the count are gone, and only an array of names is left.
  auto r = Orvo({"version", "--list", "--json"});
  EXPECT_EQ(r.out, "[\n  \"commit-messages\",\n  \"tdd-workflow\"\n]\n");
}

TEST_F(VersionTest, History) {
  // Only the first word after `version` names the resource; the second is dropped without an
  // error.
  auto r = Orvo({"version", "tdd-workflow", "ignored"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The time with the offset +01:00 is expected as it stands, not turned into UTC, and the entry
  // for 1.0.0 has neither an Updated nor a Changes line.
  EXPECT_EQ(r.out,
            "\n  Version History: tdd-workflow\n\n"
            "  Version: 1.2.0\n"
            "    Created: 2026-03-02T09:30:00Z\n"
            "    Updated: 2026-03-04T16:45:12+01:00\n"
            "    Changes:\n"
            "      - Refactoring step after every green test\n"
            "      - Examples for property-based tests\n\n"
            "  Version: 1.1.0\n"
            "    Created: 2025-11-20T14:00:00Z\n"
            "    Updated: 2025-11-20T14:00:00Z\n"
            "    Changes:\n"
            "      - Checklist for test names\n\n"
            "  Version: 1.0.0\n"
            "    Created: 2025-09-01T08:00:00Z\n\n");

  // The JSON form keeps the fraction of a second, here .123456, in both times.
  r = Orvo({"version", "commit-messages", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      r.out,
      "{\n  \"resource\": \"commit-messages\",\n  \"versions\": [\n    {\n"
      "      \"version\": \"0.3.1\",\n"
      "      \"createdAt\": \"2026-01-15T11:20:30.123456Z\",\n"
      "      \"updatedAt\": \"2026-01-15T11:20:30.123456Z\",\n"
      "      \"changes\": [\n        \"Scope names in lower case\"\n      ]\n    }\n  ]\n}\n");
}

TEST_F(VersionTest, PlatformErrors) {
  // The message grows from the inside out: the platform's own words come last, after the status
  // and the two steps that failed. StartsWith leaves open what may follow the first line.
  auto r = Orvo({"version", "no-such-skill"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: failed to get version history: failed to get resource "
                                "versions: API error (404): resource not found: no-such-skill\n"));

  LogIn("expired");
  r = Orvo({"version", "--list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: failed to list resources: failed to list resources with "
                                "versions: API error (401): invalid or missing token\n"));
}

TEST_F(VersionTest, OddAnswers) {
  standin::TestServer odd;
  std::string body;
  // The handler holds body by reference and reads it at each request. Orvo() returns only after
  // the child has ended, so assigning body between two runs sets the answer for the next one.
  odd.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    res.status = 200;
    res.set_content(body, "application/json");
    // A platform that quotes the request's headers in its answers.
    if (req.path.find("echo") != std::string::npos) res.status = 500;
    // The second set_content replaces the JSON set above, so the answer is plain text with the
    // caller's token in it.
    if (res.status == 500)
      res.set_content("seen: " + req.get_header_value("Authorization"), "text/plain");
  });
  ASSERT_TRUE(odd.Start());

  // An object where an array of versions is expected counts as no history, even though it has a
  // key that looks like a version.
  body = R"({"versions":{"1.0.0":{}}})";
  auto r = Orvo({"version", "x"}, odd.BaseUrl());
  EXPECT_THAT(r.err, StartsWith("Error: no version history found for 'x'\n"));

  // A number in createdAt is not taken as a time, while the rest of the entry is kept. The text
  // form drops the Created line and still prints Updated.
  body =
      R"({"versions":[{"version":"1.0.0","createdAt":1700000000,"updatedAt":"2026-01-01T00:00:00Z"}]})";
  r = Orvo({"version", "x"}, odd.BaseUrl());
  EXPECT_EQ(r.out,
            "\n  Version History: x\n\n  Version: 1.0.0\n    Updated: 2026-01-01T00:00:00Z\n\n");
  // For the same answer the JSON form always has a createdAt, filled with the zero time of year 1,
  // but leaves "changes" out when the entry has none.
  r = Orvo({"version", "x", "--json"}, odd.BaseUrl());
  EXPECT_THAT(r.out, HasSubstr("\"createdAt\": \"0001-01-01T00:00:00Z\""));
  EXPECT_THAT(r.out, Not(HasSubstr("changes")));

  // The 7 is skipped because it is not a string, and the count covers only the names kept: 2, not
  // 3.
  body = R"({"resources":["a",7,"b"]})";
  r = Orvo({"version", "--list"}, odd.BaseUrl());
  EXPECT_THAT(r.out, HasSubstr("  Resources with version history (2):\n    - a\n    - b\n"));
  body = R"({"resources":[]})";
  r = Orvo({"version", "--list"}, odd.BaseUrl());
  EXPECT_THAT(r.out, HasSubstr("  No resources with version history found\n"));

  // The stored token never reaches the terminal.
  LogIn(kToken, odd.BaseUrl());
  // The name ends up in the request path, so "echo" makes the handler answer 500 with the token.
  // LogIn has to store the odd server's address first: otherwise no token would be sent and there
  // would be nothing to mask.
  r = Orvo({"version", "echo"}, odd.BaseUrl());
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("API error: seen: Bearer *** (status: 500)"));
  EXPECT_THAT(r.err, Not(HasSubstr(kToken)));
  // Nor the JSON output, however the platform spells it.
  body = R"({"versions":[{"version":"orvo-standin-token-ada","changes":["orvo\u002dstandin-token-ada"]}]})";
  r = Orvo({"version", "x", "--json"}, odd.BaseUrl());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("\"version\": \"***\""));
  EXPECT_THAT(r.out, HasSubstr("\"changes\": [\n        \"***\"\n      ]"));
  // Looking for the tail alone also catches a token that was masked only in part.
  EXPECT_THAT(r.out, Not(HasSubstr("token-ada")));
  // Stopped while body, which the handler refers to, still exists.
  odd.Stop();
}

// A resource's name is one path segment: it can add no step, no step up, no
// query and no fragment to the request that carries the token.
TEST_F(VersionTest, TheNameIsOnePathSegment) {
  // The name is what the user types; the target is the request target with its escapes still in
  // place.
  struct Case {
    std::string name;
    std::string target;
  };
  // Put in unescaped, the first name would give /api/v1/resources/a/../../auth/me, with
  // "/versions" cut off as a fragment, and that resolves to /api/v1/auth/me. In the second case
  // the dots themselves must be escaped, since a bare ".." is a step up even without a slash.
  const Case cases[] = {
      {"a/../../auth/me#", "/api/v1/resources/a%2F..%2F..%2Fauth%2Fme%23/versions"},
      {"..", "/api/v1/resources/%2E%2E/versions"},
      {"x?echo=1", "/api/v1/resources/x%3Fecho%3D1/versions"},
      {"tdd workflow", "/api/v1/resources/tdd%20workflow/versions"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The result is dropped because only the request counts here, whether or not such a resource
    // exists.
    Orvo({"version", c.name});
    auto requests = standin_.server().Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().Target, c.target);
    // Goes through the requests of the earlier cases too, since they are not cleared in between.
    for (const auto& req : requests) EXPECT_NE(req.Path, "/api/v1/auth/me");
  }
}

// A refusal without a body says what to do; a page of HTML in its place is
// quoted in part.
TEST_F(VersionTest, RefusalsWithoutWordsAndPagesOfHTML) {
  standin::TestServer odd;
  // The markup before the filler is 70 bytes long, so the 200 bytes quoted below are that markup
  // and 130 times 'x'. All of it is ASCII, so bytes and characters agree.
  const std::string page = "<!DOCTYPE html><html><head><title>502 Bad Gateway</title></head><body>" +
                           std::string(5000, 'x') + "</body></html>";
  // The resource name picks the answer: r401 gives the path /api/v1/resources/r401/versions. The
  // 401 and 403 answers are left without a body.
  odd.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.path.find("/r401/") != std::string::npos) res.status = 401;
    if (req.path.find("/r403/") != std::string::npos) res.status = 403;
    if (req.path.find("/html/") != std::string::npos) {
      res.status = 502;
      res.set_content(page, "text/html");
    }
  });
  ASSERT_TRUE(odd.Start());
  struct Case {
    std::string name;
    std::string message;
  };
  const Case cases[] = {
      {"r401", "API error (401): not authenticated; log in again with 'orvo login'"},
      {"r403", "API error (403): access denied; log in again with 'orvo login'"},
      {"html", "API error: " + page.substr(0, 200) + "\u2026 (status: 502)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Orvo({"version", c.name}, odd.BaseUrl());
    EXPECT_EQ(r.status, 1);
    // The newline after the message makes sure that nothing more is printed on that line, such as
    // the rest of the page.
    EXPECT_THAT(r.err, StartsWith("Error: failed to get version history: failed to get resource "
                                  "versions: " +
                                  c.message + "\n"));
  }
  odd.Stop();
}

// The token `login` stored goes only to the origin stored with it: after a
// login at one address, a history read from another one carries no token.
TEST_F(VersionTest, StoredTokenGoesOnlyToItsOrigin) {
  standin::TestServer other;  // another port of the same host: another origin
  other.Get(".*", [](const httplib::Request&, httplib::Response& res) {
    res.status = 401;
    res.set_content(R"({"error":{"message":"who are you?"}})", "application/json");
  });
  ASSERT_TRUE(other.Start());
  // A real login in the same HOME, so the test rests on what the command stores and not on the
  // file SetUp wrote.
  auto login = RunOrvo({"login", "--api-url", standin_.server().BaseUrl(), "--token", kToken},
                       {.home = home_.path(), .cwd = home_.path()});
  ASSERT_EQ(login.status, 0) << login.err;

  auto r = Orvo({"version", "tdd-workflow"}, other.BaseUrl());
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("API error (401): who are you?"));
  // Exactly one request: orvo did not try again with the token after the 401. The check also
  // guards the index below.
  ASSERT_EQ(other.Requests().size(), 1u);
  EXPECT_FALSE(other.Requests()[0].HasHeader("Authorization"));

  // The same host under another name, or another scheme, is another origin too.
  const std::string byName = "http://localhost:" + std::to_string(other.Port());
  r = Orvo({"version", "--list"}, byName);
  ASSERT_EQ(other.Requests().size(), 2u);
  EXPECT_FALSE(other.Requests()[1].HasHeader("Authorization"));

  // Its own origin still gets it.
  r = Orvo({"version", "--list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(standin_.server().Requests().back().Header("Authorization"),
            "Bearer " + std::string(kToken));
  // A token from the environment goes where the command sends it.
  r = RunOrvo({"version", "--list"}, {.home = home_.path(),
                                      .cwd = home_.path(),
                                      .env = {{"ORVO_API_URL", other.BaseUrl()},
                                              {"ORVO_API_TOKEN", "env-token-for-other"}}});
  // The token from the environment wins over the stored one and is sent although the stored
  // address is a different one.
  EXPECT_EQ(other.Requests().back().Header("Authorization"), "Bearer env-token-for-other");
  other.Stop();
}

TEST_F(VersionTest, DefaultAddressIgnoresTheConfigFile) {
  home_.Write(".orvo/config.json", R"({"apiUrl":")" + standin_.server().BaseUrl() + R"("})");
  auto r = RunOrvo({"version", "--list"}, {.home = home_.path(), .cwd = home_.path()});
  // Whatever may listen on that port of this machine, the stand-in is not asked.
  EXPECT_TRUE(standin_.server().Requests().empty());
  // The address shows up in the error only when the request failed, so the check is skipped if
  // something answers on that port.
  if (r.err.find("request failed") != std::string::npos) {
    EXPECT_THAT(r.err, HasSubstr("Get \"http://localhost:3000/api/v1/resources/versions\""));
  }
}

}  // namespace
}  // namespace orvo::testing
