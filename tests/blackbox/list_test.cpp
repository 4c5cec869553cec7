/*
 * Runs `orvo list` against a temporary home directory and compares exit status, stdout and stderr
 * with the wanted text. The fixture writes a small catalog into that home before each test, and
 * its Orvo helper puts the `list` word in front of the arguments a test gives. Tests that need an
 * absent or broken catalog bypass the helper and call RunOrvo with a home of their own.
 */
#include <gtest/gtest.h>

#include "support/run.hpp"

namespace orvo::testing {
namespace {

constexpr const char* kCatalog = R"({
  "meta": {"version": "1", "generated": "2026-01-01T00:00:00Z"},
  "skills": [
    {"path": "p", "name": "code-review", "description": "Reviews code", "type": "skill", "category": "quality"},
    {"path": "p", "name": "test-writer", "description": "Writes tests", "type": "skill", "category": "testing"}
  ],
  "commands": [{"path": "p", "name": "deploy", "description": "", "type": "command"}],
  "rules": [{"path": "p", "name": "no-type", "description": "A rule without a type", "category": "Testing"}],
  "agents": [{"path": "p", "name": "helper", "description": "Bad \u001b[31mred", "type": "agent", "category": "testing"}],
  "sets": [{"path": "p", "name": "starter", "description": "Starter set", "type": "set"}],
  "hooks": [{"path": "p", "name": "pre-commit", "description": "", "type": "hook"}]
})";

class ListTest : public ::testing::Test {
 protected:
  void SetUp() override { home_.Write(".orvo/catalog.json", kCatalog); }
  RunResult Orvo(std::vector<std::string> args) {
    args.insert(args.begin(), "list");
    return RunOrvo(args, {.home = home_.path(), .cwd = home_.path()});
  }
  TempDir home_;
};

// Seven is 2 skills plus one entry from each of the other five sections. An empty description
// prints no second line, a missing type prints as "()", and the ESC byte comes out as the two
// visible characters ^[.
TEST_F(ListTest, ListsEverythingInSearchOrder) {
  auto r = Orvo({});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "Found 7 resource(s):\n\n"
            "  code-review (skill) - quality\n    Reviews code\n\n"
            "  test-writer (skill) - testing\n    Writes tests\n\n"
            "  starter (set)\n    Starter set\n\n"
            "  deploy (command)\n\n"
            "  no-type () - Testing\n    A rule without a type\n\n"
            "  helper (agent) - testing\n    Bad ^[[31mred\n\n"
            "  pre-commit (hook)\n\n");
  // Positional words are accepted and ignored.
  EXPECT_EQ(Orvo({"skills"}).out, r.out);
}

// Both filters match the exact value: "skills" is no type, and "testing" does not find the rule
// filed under "Testing". Given together they must both hold, and finding nothing still exits 0.
TEST_F(ListTest, Filters) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"--type", "skill"},
       "Found 2 resource(s):\n\n  code-review (skill) - quality\n    Reviews code\n\n"
       "  test-writer (skill) - testing\n    Writes tests\n\n"},
      {{"--type", "skills"}, "No resources found\n"},
      {{"--type", "hook"}, "Found 1 resource(s):\n\n  pre-commit (hook)\n\n"},
      {{"--category", "testing"},
       "Found 2 resource(s):\n\n  test-writer (skill) - testing\n    Writes tests\n\n"
       "  helper (agent) - testing\n    Bad ^[[31mred\n\n"},
      {{"--category", "Testing"},
       "Found 1 resource(s):\n\n  no-type () - Testing\n    A rule without a type\n\n"},
      {{"--type", "agent", "--category", "testing"},
       "Found 1 resource(s):\n\n  helper (agent) - testing\n    Bad ^[[31mred\n\n"},
      {{"--type", "agent", "--category", "quality"}, "No resources found\n"},
  };
  for (const auto& c : cases) {
    auto r = Orvo(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    // The message reads two arguments, so a case needs at least two.
    EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.args[1];
  }
}

TEST_F(ListTest, WithoutACatalog) {
  // The fixture has already put a catalog in home_, so a second, empty home is needed.
  TempDir empty;
  auto r = RunOrvo({"list"}, {.home = empty.path(), .cwd = empty.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("Error: failed to load catalog: catalog not found locally. Run "
                                "'orvo catalog sync' to download it\nUsage:\n  orvo list [type]"))
      << r.err;
}

// A cache that is not valid JSON, in any part of it, is no catalog.
TEST_F(ListTest, ACacheThatIsNotJsonIsNoCatalog) {
  // In order: a stray bracket, a second document, a cut-off literal, a lone minus, an unknown
  // escape, a byte that UTF-8 does not allow, and brackets left open. The two bad values sit under
  // "x", a key the other catalogs here do not use.
  const char* const caches[] = {
      R"({"skills":[{"name":"a","description":""}]}])",
      R"({"skills":[{"name":"a","description":""}]}{})",
      R"({"skills":[{"name":"a","description":"","x":nul}]})",
      R"({"skills":[{"name":"a","description":"","x":-}]})",
      R"({"skills":[{"name":"a","description":"\z"}]})",
      "{\"skills\":[{\"name\":\"a\xc0\",\"description\":\"\"}]}",
      R"({"skills":[{"name":"a","description":""})",
  };
  for (const char* cache : caches) {
    TempDir home;
    home.Write(".orvo/catalog.json", cache);
    auto r = RunOrvo({"list"}, {.home = home.path(), .cwd = home.path()});
    EXPECT_EQ(r.status, 1) << cache;
    EXPECT_EQ(r.out, "") << cache;
    EXPECT_TRUE(r.err.starts_with("Error: failed to load catalog: catalog not found locally. Run "
                                  "'orvo catalog sync' to download it\n"))
        << cache << ": " << r.err;
  }
}

TEST_F(ListTest, Help) {
  auto r = Orvo({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with(
      "List all items in the catalog, optionally filtered by type.\n\nExamples:\n"
      "  orvo list              # List all items\n"
      "  orvo list skills      # List only skills\n"
      "  orvo list commands    # List only commands\n"))
      << r.out;
  // The flags are searched for one by one, which leaves the layout of the help text free.
  EXPECT_NE(r.out.find("--type string"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Filter by type (skill, command, rule, agent, set)"), std::string::npos);
  EXPECT_NE(r.out.find("Filter by category"), std::string::npos);
}

}  // namespace
}  // namespace orvo::testing
