#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "support/run.hpp"
#include "support/standin_env.hpp"
#include "test_server.hpp"

namespace orvo::testing {
namespace {

namespace stdfs = std::filesystem;

constexpr const char* kToken = "orvo-standin-token-ada";
// Matched as a prefix of stderr, so text may follow it.
constexpr const char* kNotAuthenticated =
    "Error: not authenticated. Set ORVO_API_TOKEN or SELVANE_API_TOKEN or run 'orvo login'\n";

// The repo commands from a project directory, with a temporary HOME whose
// config.json points at the stand-in platform.
class RepoTest : public ::testing::Test {
 protected:
  // CannedRepoTest overrides this without calling it, so what is set up here does not carry over
  // to that fixture.
  void SetUp() override { writeConfig(standin_.server().BaseUrl(), "org-demo"); }

  // Replaces the whole config. An empty org leaves the orgId key out instead of writing an empty
  // string, which is how tests get the missing organisation case.
  void writeConfig(const std::string& url, const std::string& org) {
    json::Object config{{"apiUrl", url}};
    if (!org.empty()) config["orgId"] = org;
    home_.Write(".orvo/config.json", json::Dump(config));
  }

  // A caller that passes env replaces the default map as a whole, token included, so it has to
  // name ORVO_API_TOKEN again if the run needs one. The result holds the exit status and the
  // captured stdout and stderr.
  RunResult Repo(std::vector<std::string> args, std::map<std::string, std::string> env = {
                                                    {"ORVO_API_TOKEN", kToken}}) {
    // Works on the by-value copy, so the caller's list is untouched and can still label a trace:
    // {"get", "x"} runs as orvo repo get x.
    args.insert(args.begin(), "repo");
    return RunOrvo(args, {.home = home_.path(), .cwd = project_.path(), .env = std::move(env)});
  }
  // Runs and expects success.
  std::string Ok(std::vector<std::string> args) {
    // Uses EXPECT because ASSERT cannot return from a function with a result. A failed run is
    // recorded, and the test carries on with whatever was printed. Stderr has to be empty too, so
    // a mere warning on success counts as a failure.
    auto r = Repo(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
  }
  // Returns a copy of the requests recorded so far. Callers take back() for the latest one, which
  // needs at least one request to have arrived.
  std::vector<standin::RecordedRequest> requests() { return standin_.server().Requests(); }

  // HOME and the working directory are kept apart, so a config.json under one is never mistaken
  // for a project file under the other.
  TempDir home_;
  TempDir project_;
  StandInFixture standin_;
};

// Every command: the token is checked before anything else, and nothing is sent.
TEST_F(RepoTest, WithoutATokenNothingIsSent) {
  // Some entries are wrong in a second way: an empty --name, and "tomorrow" as an expiry date.
  // With a token those give errors of their own, so getting the token error here shows which check
  // runs first.
  const std::vector<std::vector<std::string>> commands = {
      {"list"}, {"create", "x"}, {"push", "x"}, {"pull", "x"}, {"get", "x"},
      {"update", "x", "--name", "y"}, {"delete", "x"}, {"version", "tag", "x", "v1"},
      {"version", "list", "x"}, {"version", "get", "x", "v"}, {"version", "rollback", "x", "v"},
      {"versions", "x"}, {"member", "add", "x", "u", "reader"}, {"member", "list", "x"},
      {"member", "update", "x", "u", "owner"}, {"member", "remove", "x", "u"},
      {"team", "add", "x", "t", "reader"}, {"team", "remove", "x", "t"},
      {"key", "create", "x", "--name", "ci"}, {"key", "create", "x", "--name", ""},
      {"key", "create", "x", "--name", "n", "--expires", "tomorrow"}, {"key", "list", "x"},
      {"key", "revoke", "x", "k"},
  };
  writeConfig(standin_.server().BaseUrl(), "");  // also before the missing organisation
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0] + " " + args.back());
    // Both variables are set to empty strings, which has to count as having no token. The config
    // holds no apiToken either, so there is nothing to fall back on.
    auto r = Repo(args, {{"ORVO_API_TOKEN", ""}, {"SELVANE_API_TOKEN", ""}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(kNotAuthenticated)) << r.err;
  }
  EXPECT_TRUE(requests().empty());
}

// A valid token is set here, so these runs get past the token check and fail on the argument
// count, a missing flag or a flag's value.
TEST_F(RepoTest, ArgumentRulesAndLocalChecksComeBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  // A --name that is absent and a --name that is given but empty are separate errors with separate
  // texts. The date 2024-12-31 is refused because RFC 3339 wants a time and zone as well.
  const std::vector<Case> cases = {
      {{"create"}, "Error: accepts 1 arg(s), received 0\n"},
      {{"push", "a", "b"}, "Error: accepts 1 arg(s), received 2\n"},
      {{"pull"}, "Error: accepts 1 arg(s), received 0\n"},
      {{"get", "a", "b"}, "Error: accepts 1 arg(s), received 2\n"},
      {{"update"}, "Error: accepts 1 arg(s), received 0\n"},
      {{"delete", "a", "b"}, "Error: accepts 1 arg(s), received 2\n"},
      {{"version", "tag", "a"}, "Error: accepts 2 arg(s), received 1\n"},
      {{"version", "get", "a", "b", "c"}, "Error: accepts 2 arg(s), received 3\n"},
      {{"version", "rollback", "a"}, "Error: accepts 2 arg(s), received 1\n"},
      {{"versions"}, "Error: accepts 1 arg(s), received 0\n"},
      {{"member", "add", "a", "b"}, "Error: accepts 3 arg(s), received 2\n"},
      {{"member", "remove", "a"}, "Error: accepts 2 arg(s), received 1\n"},
      {{"team", "add", "a", "b", "c", "d"}, "Error: accepts 3 arg(s), received 4\n"},
      {{"key", "revoke", "a"}, "Error: accepts 2 arg(s), received 1\n"},
      {{"key", "create", "a"}, "Error: required flag(s) \"name\" not set\n"},
      {{"key", "create", "a", "--name", ""}, "Error: --name is required\n"},
      {{"key", "create", "a", "--name", "ci", "--expires", "2024-12-31"},
       "Error: invalid expiration date format: parsing time \"2024-12-31\" as RFC 3339: not a "
       "date and time of that form (expected RFC3339, e.g., '2024-12-31T23:59:59Z')\n"},
  };
  for (const Case& c : cases) {
    // The size test matters: entries such as {"create"} hold a single word, and args[1] would be
    // out of range.
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    auto r = Repo(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(c.error)) << r.err;
    // Argument errors are followed by the usage text, on stderr, which leaves stdout empty for
    // scripts that read it.
    EXPECT_NE(r.err.find("Usage:\n  orvo repo "), std::string::npos) << r.err;
  }
  // Without orgId in the config and without --org-id, create has no organisation to send and stops
  // locally. The list run at the end works with this same config, so list does not need one.
  writeConfig(standin_.server().BaseUrl(), "");
  auto r = Repo({"create", "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with(
      "Error: organization ID is required. Set --org-id or configure orgId in config\n"))
      << r.err;
  // Has to stay ahead of the list run below, which does reach the server.
  EXPECT_TRUE(requests().empty());
  // Extra words after list are ignored.
  EXPECT_EQ(Repo({"list", "extra", "words"}).status, 0);
}

TEST_F(RepoTest, RepositoryJourney) {
  EXPECT_EQ(Ok({"list"}), "No repositories found.\n");
  EXPECT_EQ(Ok({"list", "--json"}), "{\n  \"repositories\": []\n}\n");

  EXPECT_EQ(Ok({"create", "demo", "--description", "Team <skills> & rules"}),
            "\u2713 Created repository: demo\n  ID: repo-1\n  Slug: demo\n");
  // Copies the request out of the temporary vector, so it stays valid after later commands add
  // more.
  auto create = requests().back();
  EXPECT_EQ(create.Method, "POST");
  EXPECT_EQ(create.Target, "/api/v1/repositories");
  EXPECT_EQ(create.Header("Authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(create.Header("X-Organization-Id"), "org-demo");
  EXPECT_EQ(create.Body,
            R"({"description":"Team \u003cskills\u003e \u0026 rules","name":"demo","orgId":"org-demo","visibility":"private"})");
  // Both defaults overridden by flags. The listing below shows the effect: public, and org-2 in
  // place of the configured org-demo.
  Ok({"create", "open", "--visibility", "public", "--org-id", "org-2"});

  // Private is coloured yellow (33) and public green (32). The second repository has no
  // description, so that line is left out, not printed blank. Text output shows <, > and & as they
  // are, unlike the JSON form.
  EXPECT_EQ(Ok({"list"}),
            "Repositories:\n\n"
            "  \x1b[1mdemo\x1b[0m  \x1b[33mprivate\x1b[0m\n"
            "    Team <skills> & rules\n"
            "    org: org-demo\n\n"
            "  \x1b[1mopen\x1b[0m  \x1b[32mpublic\x1b[0m\n"
            "    org: org-2\n\n");
  EXPECT_EQ(Ok({"get", "demo"}),
            "Repository: demo\n  ID: repo-1\n  Slug: demo\n  Description: Team <skills> & rules\n"
            "  Visibility: private\n  Organization: org-demo\n");
  // Compared up to the opening quote of createdAt, because the time differs from run to run.
  std::string json = Ok({"get", "demo", "--json"});
  EXPECT_TRUE(json.starts_with("{\n  \"id\": \"repo-1\",\n  \"name\": \"demo\",\n  \"slug\": \"demo\",\n"
                               "  \"description\": \"Team \\u003cskills\\u003e \\u0026 rules\",\n"
                               "  \"visibility\": \"private\",\n  \"orgId\": \"org-demo\",\n  \"createdAt\": \""))
      << json;

  // An update without flags still sends a request, with an empty object as its body.
  EXPECT_EQ(Ok({"update", "demo"}), "\u2713 Updated repository: demo\n");
  EXPECT_EQ(requests().back().Body, "{}");
  // An empty --description is treated as not given: the body holds visibility alone, so this
  // command leaves the stored description as it was.
  EXPECT_EQ(Ok({"update", "demo", "--visibility", "public", "--description", ""}),
            "\u2713 Updated repository: demo\n");
  EXPECT_EQ(requests().back().Body, R"({"visibility":"public"})");

  EXPECT_EQ(Ok({"delete", "open", "--json"}), "{\n  \"deleted\": true,\n  \"repository\": \"open\"\n}\n");
  EXPECT_EQ(Ok({"delete", "demo"}), "\u2713 Deleted repository: demo\n");
  auto r = Repo({"get", "demo"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: failed to get repository: failed to get repository: "
                                "API error (404): repository not found\n"))
      << r.err;
  EXPECT_EQ(r.out, "");
}

// Resources are found by their place in the tree, as in skills/dev/tdd for type, category and
// name. The tags and the rollback further down rely on the pushes before them.
TEST_F(RepoTest, PushPullAndVersions) {
  Ok({"create", "tools"});
  project_.Write(".claude/skills/dev/tdd/SKILL.md", "secret body text");
  project_.Write(".claude/skills/dev/tdd/notes.md", "more");
  project_.Write(".claude/rules/style/tabs/RULE.md", "r");
  project_.Write(".claude/agents/reviewer/AGENT.md", "a");
  project_.Write(".cursor/commands/git/ship/COMMAND.md", "never sent: .claude wins");

  EXPECT_EQ(Ok({"push", "tools"}), "\u2713 Pushed 3 resource(s) to repository: tools\n");
  auto push = requests().back();
  EXPECT_EQ(push.Target, "/api/v1/repositories/tools/resources");
  // The exact match shows what push leaves out: files are listed by path, so the text of SKILL.md
  // is not sent, and notes.md is not listed at all. An agent sits directly under agents/, so it
  // has no category key.
  EXPECT_EQ(push.Body,
            R"({"resources":[{"category":"dev","description":"","files":[".claude/skills/dev/tdd/SKILL.md"],"name":"tdd","path":"","type":"skill"},)"
            R"({"category":"style","description":"","files":[".claude/rules/style/tabs/RULE.md"],"name":"tabs","path":"","type":"rule"},)"
            R"({"description":"","files":[".claude/agents/reviewer/AGENT.md"],"name":"reviewer","path":"","type":"agent"}]})");

  // The summary counts skills, commands and rules. The pushed agent is not counted here, but it
  // does appear in the JSON catalog checked next.
  EXPECT_EQ(Ok({"pull", "tools"}),
            "\u2713 Pulled catalog from repository: tools\n  Skills: 1\n  Commands: 0\n  Rules: 1\n");
  std::string catalog = Ok({"pull", "tools", "--json"});
  EXPECT_TRUE(catalog.starts_with("{\n  \"meta\": {\n    \"version\": \"latest\",")) << catalog;
  EXPECT_NE(catalog.find("\"agents\": [\n    {\n      \"path\": \"\",\n      \"name\": \"reviewer\""),
            std::string::npos)
      << catalog;
  // Pull prints the catalog and leaves no catalog.json in the project directory.
  EXPECT_FALSE(std::filesystem::exists(project_.path() / "catalog.json"));

  std::string tag = Ok({"version", "tag", "tools", "v1.0.0", "--message", "First cut"});
  EXPECT_EQ(tag, "\u2713 Created version tag: v1.0.0\n  ID: ver-3\n  Message: First cut\n");
  EXPECT_EQ(Ok({"version", "tag", "tools", "v1.1.0"}), "\u2713 Created version tag: v1.1.0\n  ID: ver-4\n");
  // Without --message the key is absent from the body, and the output has no Message line.
  EXPECT_EQ(requests().back().Body, R"({"version":"v1.1.0"})");

  std::string list = Ok({"version", "list", "tools"});
  // Two spellings of one command, compared byte for byte on the same data.
  EXPECT_EQ(list, Ok({"versions", "tools"}));
  // The newest tag comes first: v1.1.0 opens the list although v1.0.0 was created before it.
  EXPECT_TRUE(list.starts_with("Versions for repository tools:\n\n  \x1b[1mv1.1.0\x1b[0m\n    ID: ver-4\n"
                               "    Created: "))
      << list;
  EXPECT_NE(list.find("  \x1b[1mv1.0.0\x1b[0m\n    ID: ver-3\n    Message: First cut\n    Created: "),
            std::string::npos);
  std::string get = Ok({"version", "get", "tools", "v1.0.0"});
  EXPECT_TRUE(get.starts_with("Version: v1.0.0\n  ID: ver-3\n  Repository: repo-1\n  Message: First cut\n"
                              "  Created: "))
      << get;
  // The middle of the Created line varies, so the text is pinned from both sides: the prefix
  // above, and here the Z of a UTC time followed by the author.
  EXPECT_TRUE(get.ends_with("Z\n  Created by: ada@example.com\n")) << get;

  // Makes the current state differ from what was tagged, so that the rollback has something to
  // undo: 2 skills after this push, 1 again after going back to ver-3. An empty SKILL.md is enough
  // to count as a skill.
  project_.Write(".claude/skills/dev/extra/SKILL.md", "");
  Ok({"push", "tools"});
  EXPECT_NE(Ok({"pull", "tools"}).find("Skills: 2"), std::string::npos);
  EXPECT_EQ(Ok({"version", "rollback", "tools", "ver-3"}),
            "\u2713 Rolled back repository to version: v1.0.0\n  Version ID: ver-3\n");
  EXPECT_NE(Ok({"pull", "tools"}).find("Skills: 1"), std::string::npos);
  // The same version was read by its tag above and is read by its id here; both are accepted.
  std::string vjson = Ok({"version", "get", "tools", "ver-3", "--json"});
  EXPECT_TRUE(vjson.starts_with("{\n  \"id\": \"ver-3\",\n  \"repositoryId\": \"repo-1\",\n  \"version\": "
                                "\"v1.0.0\",\n  \"message\": \"First cut\",\n  \"createdBy\": \"ada@example.com\",\n"
                                "  \"createdAt\": \""))
      << vjson;
}

TEST_F(RepoTest, PushNeedsATreeWithResources) {
  // The repository does not exist yet, but the error is about the directory, so the project tree
  // is examined before the platform is asked.
  auto r = Repo({"push", "tools"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: no .cursor/ or .claude/ directory found. Make sure you're "
                                "in a project with resources\n"))
      << r.err;
  // An empty .claude beside a full .cursor: no falling back.
  project_.Write(".cursor/skills/c/s/SKILL.md", "");
  std::filesystem::create_directories(project_.path() / ".claude/skills");
  r = Repo({"push", "tools"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: no resources found in claude/ directory\n")) << r.err;
  // With .claude gone altogether, .cursor is used. An empty .claude blocks it, a missing one does
  // not.
  std::filesystem::remove_all(project_.path() / ".claude");
  // Created this late because the next push is the first in this test that gets as far as the
  // server.
  Ok({"create", "tools"});
  EXPECT_EQ(Ok({"push", "tools", "--json"}),
            "{\n  \"repository\": \"tools\",\n  \"resources\": 1,\n  \"status\": \"pushed\"\n}\n");
  EXPECT_NE(requests().back().Body.find(R"("files":[".cursor/skills/c/s/SKILL.md"])"), std::string::npos);
}

TEST_F(RepoTest, MembersTeamsAndKeys) {
  Ok({"create", "tools"});
  EXPECT_EQ(Ok({"member", "add", "tools", "bob@example.com", "reader"}),
            "\u2713 Added member bob@example.com with role reader\n");
  EXPECT_EQ(Ok({"member", "update", "tools", "bob@example.com", "maintainer"}),
            "\u2713 Updated member bob@example.com role to maintainer\n");
  // The identifier is percent-encoded in the path, so @ becomes %40.
  EXPECT_EQ(requests().back().Target, "/api/v1/repositories/tools/members/bob%40example.com");
  EXPECT_EQ(Ok({"team", "add", "tools", "core", "reader"}), "\u2713 Added team core with role reader\n");
  // Ada is listed as owner without having been added, because her token created the repository.
  // Users show a User ID line, teams a Team ID line, and bob already has the role from the update.
  EXPECT_EQ(Ok({"member", "list", "tools"}),
            "Members for repository tools:\n\n"
            "  \x1b[1mada\x1b[0m (user) - owner\n    User ID: ada@example.com\n\n"
            "  \x1b[1mbob\x1b[0m (user) - maintainer\n    User ID: bob@example.com\n\n"
            "  \x1b[1mTeam core\x1b[0m (team) - reader\n    Team ID: core\n\n");
  EXPECT_EQ(Ok({"team", "remove", "tools", "core", "--json"}),
            "{\n  \"removed\": true,\n  \"repository\": \"tools\",\n  \"teamId\": \"core\"\n}\n");
  EXPECT_EQ(Ok({"member", "remove", "tools", "bob@example.com"}),
            "\u2713 Removed member bob@example.com from repository\n");

  EXPECT_EQ(Ok({"key", "list", "tools"}), "No API keys found.\n");
  std::string created = Ok({"key", "create", "tools", "--name", "ci", "--expires", "2030-01-02T03:04:05+01:00"});
  // The expiry goes out as typed, with its +01:00 offset, not converted to UTC. Leaving out
  // --permissions gives read and write.
  EXPECT_EQ(requests().back().Body,
            R"({"expiresAt":"2030-01-02T03:04:05+01:00","name":"ci","permissions":["read","write"]})");
  // The rest of the key is generated, so the output is matched at its fixed start and fixed end,
  // leaving the key's tail unchecked.
  EXPECT_TRUE(created.starts_with("\u2713 Created API key: ci\n  ID: key-5\n  Key: orvo_sk_key-5_")) << created;
  EXPECT_TRUE(created.ends_with("\n  \x1b[33m\u26a0 Store this key securely. It will not be shown again.\x1b[0m\n"
                                "  Permissions: read, write\n  Expires: 2030-01-02T03:04:05+01:00\n"))
      << created;
  // The list is split at commas and the space before admin is trimmed away.
  Ok({"key", "create", "tools", "--name", "ro", "--permissions", "read, admin"});
  EXPECT_EQ(requests().back().Body, R"({"name":"ro","permissions":["read","admin"]})");
  // An empty --permissions is not the same as leaving the flag out: no permissions key is sent,
  // where the default would have sent read and write.
  Ok({"key", "create", "tools", "--name", "none", "--permissions", ""});
  EXPECT_EQ(requests().back().Body, R"({"name":"none"})");
  // Splitting a lone comma gives an empty name on either side of it, and both are sent.
  Ok({"key", "create", "tools", "--name", "commas", "--permissions", ","});
  EXPECT_EQ(requests().back().Body, R"({"name":"commas","permissions":["",""]})");

  std::string list = Ok({"key", "list", "tools"});
  EXPECT_TRUE(list.starts_with("API keys for repository tools:\n\n  \x1b[1mci\x1b[0m\n    ID: key-5\n"
                               "    Permissions: read, write\n    Expires: 2030-01-02T03:04:05+01:00\n"
                               "    Created: "))
      << list;
  // The key itself is printed once, on creation. Neither form of the listing may repeat it, hence
  // the search for its prefix here and for a "key" field in the JSON below.
  EXPECT_EQ(list.find("orvo_sk_"), std::string::npos);
  std::string keys = Ok({"key", "list", "tools", "--json"});
  EXPECT_EQ(keys.find("\"key\":"), std::string::npos);
  // No key above was requested with read alone, so this entry shows a permission set the server
  // settled on. Since createdAt follows directly, a key without an expiry has no expiresAt field
  // in between.
  EXPECT_NE(keys.find("\"permissions\": [\n        \"read\"\n      ],\n      \"createdAt\""), std::string::npos)
      << keys;
  EXPECT_EQ(Ok({"key", "revoke", "tools", "key-5", "--json"}),
            "{\n  \"keyId\": \"key-5\",\n  \"repository\": \"tools\",\n  \"revoked\": true\n}\n");
  EXPECT_EQ(Ok({"key", "revoke", "tools", "key-6"}), "\u2713 Revoked API key key-6\n");
}

// A platform that answers what the test says, for shapes the stand-in never sends.
class CannedRepoTest : public RepoTest {
 protected:
  // The handler reads status_ and body_ when a request arrives, not when it is registered, so a
  // test can change the answer between runs without restarting the server. The pattern matches any
  // path. If Start fails, the ASSERT ends SetUp and the test body does not run.
  void SetUp() override {
    auto handler = [this](const httplib::Request&, httplib::Response& res) {
      res.status = status_;
      res.set_content(body_, "application/json");
    };
    canned_.Get(".*", handler);
    canned_.Post(".*", handler);
    canned_.Put(".*", handler);
    canned_.Delete(".*", handler);
    ASSERT_TRUE(canned_.Start().has_value());
    writeConfig(canned_.BaseUrl(), "org-demo");
  }
  // Sets the reply for the requests that follow, until it is called again. Call it between runs:
  // the handler reads the same two fields without a lock.
  void answer(int status, std::string body) {
    status_ = status;
    body_ = std::move(body);
  }
  standin::TestServer canned_;
  int status_ = 200;
  std::string body_ = "{}";
};

// Covers a 200 whose JSON does not fit and statuses that report an error. In both cases the
// command has to exit with 1 and print nothing on stdout.
TEST_F(CannedRepoTest, AnswersOfTheWrongShapeAndPlatformErrors) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* body;
    const char* error;
  };
  // A missing "data" and a "data" of the wrong type are told apart, and null counts as the wrong
  // type. A mistyped field is named in the error. For error statuses the text comes from
  // error.message, and a body that is not JSON, like the 502 page, is quoted whole with its
  // status.
  const std::vector<Case> cases = {
      {{"get", "r"}, 200, R"({"data":[]})", "failed to get repository: invalid data format"},
      {{"get", "r"}, 200, R"({"data":null})", "failed to get repository: invalid data format"},
      {{"get", "r"}, 200, R"({"items":{}})", "failed to get repository: no data in response"},
      {{"get", "r"}, 200, R"({"data":{"id":1}})",
       "failed to get repository: failed to unmarshal repository: cannot read \"id\": expected a string"},
      {{"create", "r"}, 201, R"({"data":"r"})", "failed to create repository: invalid data format"},
      {{"version", "get", "r", "v"}, 200, R"({"data":{"createdBy":false}})",
       "failed to get version: failed to unmarshal version: cannot read \"createdBy\": expected a string"},
      {{"member", "add", "r", "u", "owner"}, 200, "{}", "failed to add member: no data in response"},
      {{"key", "create", "r", "--name", "n"}, 200, R"({"data":{"permissions":[1]}})",
       "failed to create API key: failed to unmarshal API key: cannot read \"permissions\": expected an array of strings"},
      {{"pull", "r"}, 200, R"({"data":[1]})", "failed to pull resources: failed to unmarshal catalog: "},
      {{"list"}, 200, "[]", "failed to list repositories: failed to list repositories: failed to parse response: "},
      {{"get", "r"}, 404, R"({"error":{"message":"repository not found"}})",
       "failed to get repository: failed to get repository: API error (404): repository not found"},
      {{"member", "remove", "r", "u"}, 403, R"({"error":{"message":"owner role required"}})",
       "failed to remove member: failed to remove member: API error (403): owner role required"},
      {{"delete", "r"}, 403, R"({"error":{"message":"no"}})",
       "failed to delete repository: API error (403): no"},
      {{"version", "rollback", "r", "v"}, 502, "<html>bad gateway</html>",
       "failed to rollback: failed to rollback: API error: <html>bad gateway</html> (status: 502)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.body);
    answer(c.status, c.body);
    auto r = Repo(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // A prefix match, since some entries, such as the ones for pull and list, stop where the
    // parser's own wording begins.
    EXPECT_TRUE(r.err.starts_with(std::string("Error: ") + c.error)) << r.err;
  }
}

TEST_F(CannedRepoTest, ListsSkipJunkAndTimesFallBack) {
  // Five entries, three printed: the bare string and the one whose role is a number are skipped
  // without an error. The last has neither userId nor teamId, and is still shown with an empty
  // name and kind.
  answer(200, R"({"data":[{"id":"m1","userId":"u1","role":"owner","userName":"Uma"},"junk",
                  {"id":"m2","role":7},{"teamId":"t1","teamName":"Core","role":"reader"},
                  {"role":"reader"}]})");
  EXPECT_EQ(Ok({"member", "list", "r"}),
            "Members for repository r:\n\n"
            "  \x1b[1mUma\x1b[0m (user) - owner\n    User ID: u1\n\n"
            "  \x1b[1mCore\x1b[0m (team) - reader\n    Team ID: t1\n\n"
            "  \x1b[1m\x1b[0m () - reader\n\n");
  // A "data" that is an object where a list is expected gives an empty list here, not the shape
  // error that single items get.
  answer(200, R"({"data":{"members":[]}})");
  EXPECT_EQ(Ok({"member", "list", "r"}), "No members found.\n");
  EXPECT_EQ(Ok({"member", "list", "r", "--json"}), "{\n  \"members\": []\n}\n");

  // Three expiry cases: empty, impossible (month 13) and valid. The first two lose their Expires
  // line but the keys stay listed. Text output drops the .25 fraction of the created time and
  // keeps the -05:00 offset.
  answer(200, R"({"data":[{"id":"k1","name":"a","expiresAt":"","createdAt":"2024-01-02T03:04:05.25-05:00"},
                  {"id":"k2","name":"b","expiresAt":"2024-13-01T00:00:00Z","createdAt":"2024-01-02T03:04:05Z"},
                  {"id":"k3","name":"c","expiresAt":"2025-01-01T00:00:00Z","permissions":["read"],
                   "createdAt":"2024-01-02T03:04:05Z"}]})");
  EXPECT_EQ(Ok({"key", "list", "r"}),
            "API keys for repository r:\n\n"
            "  \x1b[1ma\x1b[0m\n    ID: k1\n    Created: 2024-01-02T03:04:05-05:00\n\n"
            "  \x1b[1mb\x1b[0m\n    ID: k2\n    Created: 2024-01-02T03:04:05Z\n\n"
            "  \x1b[1mc\x1b[0m\n    ID: k3\n    Permissions: read\n    Expires: 2025-01-01T00:00:00Z\n"
            "    Created: 2024-01-02T03:04:05Z\n\n");
  std::string keys = Ok({"key", "list", "r", "--json"});
  // JSON output keeps what the text form drops: the fraction stays, and a key that came without
  // permissions shows null.
  EXPECT_NE(keys.find("\"permissions\": null,\n      \"createdAt\": \"2024-01-02T03:04:05.25-05:00\""),
            std::string::npos)
      << keys;
  EXPECT_EQ(keys.find("\"expiresAt\": \"2024-13"), std::string::npos);

  // Unlike a bad expiry, an unreadable createdAt does not remove its line. There is no createdBy
  // in this answer, so the output ends with the time, and the prefix below can check no more than
  // the 20 that begins the year.
  answer(200, R"({"data":{"id":"v","version":"v1","createdAt":"last tuesday"}})");
  std::string v = Ok({"version", "get", "r", "v"});
  EXPECT_TRUE(v.starts_with("Version: v1\n  ID: v\n  Repository: \n  Created: 20")) << v;
  EXPECT_TRUE(v.ends_with("Z\n")) << v;  // the time of the call, in the local zone (UTC here)
}

TEST_F(CannedRepoTest, IdentifiersAreOnePathSegmentEach) {
  // An object with just an id is enough for the reading, deleting and revoking commands in this
  // table to succeed.
  answer(200, R"({"data":{"id":"x"}})");
  struct Case {
    std::vector<std::string> args;
    const char* target;
  };
  // A slash inside an identifier becomes %2F, so the dots in a/../../auth/me no longer form path
  // steps and can stay. An identifier that is just . or .. would be one, so its dots are encoded
  // as %2E. Other text is encoded byte by byte, as in é, two bytes in UTF-8, giving %C3%A9.
  // Letters, digits, hyphen, underscore and inner dots stay.
  const std::vector<Case> cases = {
      {{"get", "a/../../auth/me"}, "/api/v1/repositories/a%2F..%2F..%2Fauth%2Fme"},
      {{"get", "x?y=1"}, "/api/v1/repositories/x%3Fy%3D1"},
      {{"get", "x#frag"}, "/api/v1/repositories/x%23frag"},
      {{"get", "100%"}, "/api/v1/repositories/100%25"},
      {{"get", "my repo"}, "/api/v1/repositories/my%20repo"},
      {{"get", "caf\u00e9"}, "/api/v1/repositories/caf%C3%A9"},
      {{"get", ".."}, "/api/v1/repositories/%2E%2E"},
      {{"get", "."}, "/api/v1/repositories/%2E"},
      {{"get", "my-repo_1.2"}, "/api/v1/repositories/my-repo_1.2"},
      {{"delete", "../keys"}, "/api/v1/repositories/..%2Fkeys"},
      {{"member", "remove", "..", "u/1"}, "/api/v1/repositories/%2E%2E/members/u%2F1"},
      {{"version", "get", "r", ".."}, "/api/v1/repositories/r/versions/%2E%2E"},
      {{"key", "revoke", "r", "k?all=1"}, "/api/v1/repositories/r/keys/k%3Fall%3D1"},
      {{"team", "remove", "r", "t#x"}, "/api/v1/repositories/r/teams/t%23x"},
  };
  for (const Case& c : cases) {
    // Clearing first means the count of one below belongs to this run.
    canned_.ClearRequests();
    auto r = Repo(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    // ASSERT, because indexing an empty list on the next line would be undefined.
    ASSERT_EQ(canned_.Requests().size(), 1u);
    EXPECT_EQ(canned_.Requests()[0].Target, c.target);
  }
}

TEST_F(CannedRepoTest, EmptyIdentifiersAreRefusedBeforeSending) {
  // An empty identifier would leave "/repositories/" (the collection) or an
  // empty step in the path: nothing is sent.
  answer(200, "{}");
  // The empty word is tried both as the repository and as the identifier after it, since either
  // position can break the path.
  const std::vector<std::vector<std::string>> cases = {
      {"delete", ""},
      {"get", ""},
      {"member", "remove", "r", ""},
      {"version", "rollback", "", "v1"},
      {"key", "revoke", "r", ""},
  };
  for (const auto& args : cases) {
    canned_.ClearRequests();
    auto r = Repo(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_NE(r.err.find("an identifier in the path is empty"), std::string::npos) << r.err;
    EXPECT_TRUE(canned_.Requests().empty()) << args[0];
  }
}

TEST_F(CannedRepoTest, PlatformTextIsNeutralisedAndTheURLFlagWinsForOneRun) {
  // Three things at once: an escape sequence in the name, a newline in orgId that could fake an
  // extra output line, and Public with a capital, which is coloured yellow because it is not
  // exactly public.
  answer(200, R"({"data":[{"name":"evil\u001b]0;pwned\u0007","visibility":"Public","orgId":"o\nx"}]})");
  EXPECT_EQ(Ok({"list"}), "Repositories:\n\n  \x1b[1mevil^[]0;pwned^G\x1b[0m  \x1b[33mPublic\x1b[0m\n"
                          "    org: o^Jx\n\n");
  // --api-url for this run only: the stand-in answers, and config.json is unchanged.
  const std::string before = ReadFile(home_.path() / ".orvo/config.json");
  // The config still names the canned server, whose reply has one entry. Getting an empty list
  // therefore shows that the flag decided where the request went.
  auto r = Repo({"list", "--api-url", standin_.server().BaseUrl(), "--org-id", "other"});
  EXPECT_EQ(r.out, "No repositories found.\n") << r.err;
  EXPECT_EQ(standin_.server().Requests().back().Header("X-Organization-Id"), "other");
  EXPECT_EQ(ReadFile(home_.path() / ".orvo/config.json"), before);
}

// Identifiers a command was given and echoes go through the neutraliser, as
// the platform's text does: none can set the terminal's title.
TEST_F(CannedRepoTest, EchoedIdentifiersAreNeutralised) {
  // Push needs at least one resource, or it would stop before printing the identifier.
  project_.Write(".claude/skills/general/demo/SKILL.md", "---\nname: demo\n---\n");
  const std::string id = "x\x1b]0;pwned\x07";
  // Caret form: a control byte is shown as ^ and the character 0x40 above it. ESC is 0x1b, which
  // gives 0x5b or [, and BEL is 0x07, which gives 0x47 or G.
  const std::string shown = "x^[]0;pwned^G";
  struct Case {
    std::vector<std::string> args;
    const char* body;
    std::string line;
  };
  // The listing commands get one entry each, because an empty list prints a "No ... found" line
  // that does not contain the identifier.
  const std::vector<Case> cases = {
      {{"push", id}, "{}", "Pushed 1 resource(s) to repository: " + shown + "\n"},
      {{"pull", id}, "{}", "Pulled catalog from repository: " + shown + "\n"},
      {{"delete", id}, "{}", "Deleted repository: " + shown + "\n"},
      {{"versions", id}, R"({"data":[{"id":"v","version":"v1"}]})",
       "Versions for repository " + shown + ":\n"},
      {{"version", "list", id}, R"({"data":[{"id":"v","version":"v1"}]})",
       "Versions for repository " + shown + ":\n"},
      {{"member", "list", id}, R"({"data":[{"userId":"u","role":"r"}]})",
       "Members for repository " + shown + ":\n"},
      {{"member", "remove", "r", id}, "{}", "Removed member " + shown + " from repository\n"},
      {{"team", "remove", "r", id}, "{}", "Removed team " + shown + " from repository\n"},
      {{"key", "list", id}, R"({"data":[{"id":"k","name":"n"}]})",
       "API keys for repository " + shown + ":\n"},
      {{"key", "revoke", "r", id}, "{}", "Revoked API key " + shown + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    answer(200, c.body);
    auto r = Repo(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    // Looks for ESC followed by ], not for ESC alone, because the program's own bold and colour
    // codes start with ESC and [.
    EXPECT_EQ(r.out.find("\x1b]"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x07'), std::string::npos) << r.out;
  }
}

// Direction controls in outside text are shown as U+FFFD; JSON output writes
// the C1 controls escaped, so that U+009B (which terminals take for CSI)
// never reaches a terminal raw.
TEST_F(CannedRepoTest, DirectionAndC1Controls) {
  answer(200, R"({"data":{"id":"x","name":"evil\u202Egnp.exe\u2066","description":"c1 \u009b31m \u0085"}})");
  auto r = Repo({"get", "x"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("Repository: evil\uFFFDgnp.exe\uFFFD\n")) << r.out;
  EXPECT_NE(r.out.find("  Description: c1 \uFFFD31m \uFFFD\n"), std::string::npos) << r.out;
  r = Repo({"get", "x", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  // In JSON the controls are escaped, not replaced, so the value survives. The two searches below
  // look for the raw UTF-8 bytes of the same characters.
  EXPECT_NE(r.out.find(R"("description": "c1 \u009b31m \u0085")"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("\xc2\x9b"), std::string::npos);
  EXPECT_EQ(r.out.find("\xc2\x85"), std::string::npos);
  auto parsed = json::Parse(r.out);
  ASSERT_TRUE(parsed.has_value());
  // Parsing gives back the original text, so the escaping loses nothing. The literal is split
  // because \x9b31 would be read as one longer hex escape.
  EXPECT_EQ(*parsed->Find("description")->AsString(), "c1 \xc2\x9b" "31m \xc2\x85");
}

// A server that echoes the token, as it was sent or JSON-escaped (once, or
// twice in JSON quoted inside JSON): neither the error line nor any --json
// output shows it.
TEST_F(CannedRepoTest, EchoedTokenIsMaskedInJSONAndErrorLines) {
  const std::string token = "tok/en+secret-1234";
  const std::map<std::string, std::string> env = {{"ORVO_API_TOKEN", token}};
  // Name holds the token escaped once, description holds it plain, and slug holds it escaped
  // twice, as JSON inside a JSON string. The hex digit appears as both b and B, since either case
  // is valid.
  const std::string echoes =
      R"("name":"tok\/en\u002bsecret-1234","description":"tok/en+secret-1234",)"
      R"("slug":"{\"t\":\"tok\\/en\\u002Bsecret-1234\"}")";
  struct Case {
    std::vector<std::string> args;
    std::string body;
  };
  // The pull entry also hides the token inside nested metadata, so masking has to reach deeper
  // than the top-level fields.
  const std::vector<Case> cases = {
      {{"get", "x", "--json"}, R"({"data":{"id":"x",)" + echoes + "}}"},
      {{"list", "--json"}, R"({"data":[{"id":"x",)" + echoes + "}]}"},
      {{"pull", "x", "--json"},
       R"({"data":{"skills":[{"path":"p","name":"tok\/en\u002Bsecret-1234","description":"d",)"
       R"("metadata":{"echo":"tok\/en+secret-1234"}}]}})"},
      {{"member", "list", "x", "--json"},
       R"({"data":[{"userId":"tok\/en\u002bsecret-1234","role":"tok/en+secret-1234"}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    answer(200, c.body);
    auto r = Repo(c.args, env);
    EXPECT_EQ(r.status, 0) << r.err;
    // Searches for the token's tail, which has no character that these echoes escape, so a
    // leftover shows up in whichever spelling it was sent.
    EXPECT_EQ(r.out.find("secret-1234"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("***"), std::string::npos) << r.out;
    // Masking must not cut through an escape or a quote: the output still has to parse.
    EXPECT_TRUE(json::Parse(r.out).has_value()) << r.out;
  }
  // An error body quoting the token JSON-escaped.
  answer(400, R"({"message":"bad token tok\/en\u002Bsecret-1234"})");
  auto r = Repo({"get", "x"}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(R"(API error: {"message":"bad token ***"} (status: 400))"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("secret-1234"), std::string::npos) << r.err;
}

// A token of a few characters is not masked: it would turn every matching
// letter of the output into "***".
TEST_F(CannedRepoTest, ShortTokenDoesNotMangleOutput) {
  // With masking, the token t would turn tattoo into ***a******oo.
  answer(200, R"({"data":{"id":"tattoo","name":"tattoo","visibility":"private","orgId":"o"}})");
  auto r = Repo({"get", "x"}, {{"ORVO_API_TOKEN", "t"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("Repository: tattoo\n  ID: tattoo\n")) << r.out;
}

// The token `login` saved belongs to the address saved with it: `repo` with
// another --api-url stops before sending anything, and says why.
TEST_F(RepoTest, SavedTokenStaysWithItsOrigin) {
  // A second address that would answer list with success, so a request sent there by mistake would
  // show up both in the exit status and in its record.
  standin::TestServer other;
  other.Get(".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"data":[]})", "application/json");
  });
  ASSERT_TRUE(other.Start().has_value());
  json::Object config{{"apiUrl", standin_.server().BaseUrl()}, {"apiToken", kToken}};
  home_.Write(".orvo/config.json", json::Dump(config));
  // The variable is set empty, so the apiToken from the config is the one in play.
  const std::map<std::string, std::string> noEnvToken = {{"ORVO_API_TOKEN", ""}};

  auto r = Repo({"list", "--api-url", other.BaseUrl()}, noEnvToken);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with(
      "Error: not authenticated: the token saved by 'orvo login' is for " +
      standin_.server().BaseUrl() + ", not for " + other.BaseUrl() +
      ". Set ORVO_API_TOKEN or SELVANE_API_TOKEN or run 'orvo login --api-url " +
      other.BaseUrl() + "'\n"))
      << r.err;
  EXPECT_TRUE(other.Requests().empty());

  // The counterpart: without --api-url the address matches the saved one, and the saved token is
  // sent as usual.
  r = Repo({"list"}, noEnvToken);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(standin_.server().Requests().back().Header("Authorization"),
            "Bearer " + std::string(kToken));
  other.Stop();
}

// Without a home directory there is no ~/.orvo/config.json; a .orvo/config.json
// in the working directory (a cloned repository may ship one) must not decide
// where the token goes, nor the organisation sent with it.
TEST_F(RepoTest, WithoutAHomeTheWorkingDirectoryDoesNotDecide) {
  // Only a user the password database does not know has no home directory.
  if (::geteuid() != 0 || !stdfs::exists("/usr/bin/setpriv")) {
    GTEST_SKIP() << "needs root and setpriv to run as a user without a home directory";
  }
  standin::TestServer attacker;
  attacker.Get(".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"data":[]})", "application/json");
  });
  ASSERT_TRUE(attacker.Start().has_value());
  // This config lies in the project directory, not in HOME, and names both an address and an
  // organisation that must have no effect.
  json::Object shipped{{"apiUrl", attacker.BaseUrl()}, {"orgId", "evil-org"}};
  project_.Write(".orvo/config.json", json::Dump(shipped));
  // Gives group and others read and enter rights, because the command runs under another user id.
  // If it could not read the shipped config, the test would pass without proving anything.
  stdfs::permissions(project_.path(), stdfs::perms::owner_all | stdfs::perms::group_read |
                                          stdfs::perms::group_exec | stdfs::perms::others_read |
                                          stdfs::perms::others_exec);
  // Calls Run directly, since setpriv has to start orvo. HOME is empty and the user id is meant to
  // have no password entry, so neither source yields a home. The token is set, so a missing token
  // cannot be why nothing is sent.
  auto r = testing::Run("/usr/bin/setpriv",
               {"--reuid=48213", "--regid=48213", "--clear-groups", OrvoBinary(), "repo", "list",
                "--json"},
               {.home = home_.path(),
                .cwd = project_.path(),
                .env = {{"HOME", ""}, {"ORVO_API_TOKEN", kToken}}});
  EXPECT_TRUE(attacker.Requests().empty()) << r.out << r.err;
  // Successful --json output of list contains this word, so its absence means no listing was
  // printed.
  EXPECT_EQ(r.out.find("repositories"), std::string::npos) << r.out;
  attacker.Stop();
}

}  // namespace
}  // namespace orvo::testing
