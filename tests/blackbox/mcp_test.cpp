#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "standin.hpp"
#include "support/cached_catalog.hpp"
#include "support/run.hpp"
#include "support/standin_env.hpp"

namespace orvo::testing {
namespace {

namespace stdfs = std::filesystem;

// The mcp commands from a project directory, with a temporary HOME holding
// the example catalog in its cache. PATH is a directory of the test's own
// programs, so no real npx ever runs.
class MCPTest : public CachedCatalogTest {
 protected:
  RunResult Orvo(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    env.emplace("PATH", bin_.path().string());
    return CachedCatalogTest::Orvo(std::move(args), std::move(env));
  }
  RunResult Mcp(std::vector<std::string> args) {
    args.insert(args.begin(), "mcp");
    return Orvo(std::move(args));
  }
  // An npx of the test's own that records how it was called.
  void fakeNpx(int exitCode) {
    std::string script = "#!/bin/sh\necho \"npx $*\"\necho \"in $(pwd)\" >&2\necho called > '" +
                         (home_.path() / "npx-called").string() + "'\nexit " +
                         std::to_string(exitCode) + "\n";
    ::chmod(bin_.Write("npx", script).c_str(), 0755);
  }
  std::string projectFile(const char* rel) const { return (project_.path() / rel).string(); }

  TempDir bin_;
};

TEST_F(MCPTest, ListShowsTheSyncedCatalogServers) {
  StandInFixture standin;
  ASSERT_EQ(Orvo({"catalog", "sync"}, standin.Env()).status, 0);
  auto r = Mcp({"list", "ignored"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "  Available MCP servers (3):\n\n"
            "  docs-filesystem - Read-only file access to the project's docs folder for the "
            "assistant\n"
            "    Category: docs\n"
            "    Command: npx -y @modelcontextprotocol/server-filesystem ./docs\n\n"
            "  issue-tracker - Look up and update tickets in the team's issue tracker\n"
            "    Category: project-management\n"
            "    Command: uvx tracker-mcp --read-only\n\n"
            "  gitnexus - Code graph of the repository for the assistant, built by a local indexer\n"
            "    Category: code-intelligence\n"
            "    Command: npx gitnexus mcp\n\n");

  r = Mcp({"list", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(r.out.ends_with("}\n]\n"));
  auto doc = json::Parse(r.out);
  ASSERT_TRUE(doc.has_value());
  ASSERT_EQ(doc->AsArray()->size(), 3u);
  EXPECT_TRUE(r.out.starts_with("[\n  {\n    \"path\": \"mcps/docs-filesystem\",\n"
                                "    \"name\": \"docs-filesystem\",\n    \"description\": "))
      << r.out;
  EXPECT_NE(r.out.find("      \"env\": {\n        \"TRACKER_TOKEN\": \"${TRACKER_TOKEN}\",\n"
                       "        \"TRACKER_URL\": \"https://tracker.example.com\"\n      },\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("\"command\": \"export TRACKER_TOKEN=\\u003cyour token\\u003e\""),
            std::string::npos);
}

TEST_F(MCPTest, ListOfOtherCatalogs) {
  struct Case {
    const char* catalog;
    const char* text;
    const char* json;  // "" when the JSON form is not checked
  };
  const Case cases[] = {
      {R"({"skills":[{"name":"s"}]})", "  No MCP servers found in catalog\n", "null\n"},
      {R"({"mcps":[{"name":"bare"}]})", "  Available MCP servers (1):\n\n  bare\n\n",
       "[\n  {\n    \"path\": \"\",\n    \"name\": \"bare\",\n    \"description\": \"\"\n  }\n]\n"},
      {R"({"mcps":[{"name":"n","metadata":{"command":"run","args":[1,1.5,1e21,1000000,0.00001,true,null,"x"]}}]})",
       "  Available MCP servers (1):\n\n  n\n    Command: run 1 1.5 1e+21 1e+06 1e-05 true null x\n\n",
       ""},
      {R"({"mcps":[{"name":"n","metadata":{"command":["run"],"args":["a"]}}]})",
       "  Available MCP servers (1):\n\n  n\n\n", ""},
      {R"({"mcps":[{"name":"n","metadata":{"command":"run","args":"a"}}]})",
       "  Available MCP servers (1):\n\n  n\n    Command: run\n\n", ""},
      {R"({"mcps":[{"name":"e\u001b[2J","description":"d\nx","category":"c\u0007","metadata":{"command":"r\u001b","args":["\u001b"]}}]})",
       "  Available MCP servers (1):\n\n  e^[[2J - d^Jx\n    Category: c^G\n    Command: r^[ ^[\n\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.catalog);
    home_.Write(".orvo/catalog.json", c.catalog);
    auto r = Mcp({"list"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.text);
    if (*c.json != '\0') EXPECT_EQ(Mcp({"list", "--json"}).out, c.json);
  }
}

TEST_F(MCPTest, ProjectInstallKeepsTheUsersSettings) {
  const std::string settings = R"js({
  "permissions": {"allow": ["Bash(make test)"], "deny": []},
  "env": {"NODE_OPTIONS": "--max-old-space-size=4096"},
  "mcpServers": {"mine": {"command": "./my-server", "args": []}}
}
)js";
  project_.Write(".claude/settings.json", settings);
  auto r = Mcp({"install", "issue-tracker", "--project"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string cursor = projectFile(".cursor/mcp.json");
  const std::string claude = projectFile(".claude/settings.json");
  EXPECT_EQ(r.out,
            "  [mcp] Wrote cursor config: " + cursor + "\n"
            "  [mcp] Wrote claude config: " + claude + "\n"
            "\n  Post-install steps:\n"
            "    \u2022 Create a personal API token in the tracker's settings\n"
            "      $ export TRACKER_TOKEN=<your token>\n"
            "    \u2022 Check that the tracker answers\n"
            "      $ curl -sf https://tracker.example.com/health\n"
            "\n  \u2713 MCP server 'issue-tracker' installed successfully\n"
            "  Config files written: 2\n"
            "    - " + cursor + "\n"
            "    - " + claude + "\n");
  const std::string entry =
      "    \"issue-tracker\": {\n"
      "      \"args\": [\n        \"tracker-mcp\",\n        \"--read-only\"\n      ],\n"
      "      \"command\": \"uvx\",\n"
      "      \"env\": {\n"
      "        \"TRACKER_TOKEN\": \"${TRACKER_TOKEN}\",\n"
      "        \"TRACKER_URL\": \"https://tracker.example.com\"\n"
      "      }\n"
      "    }";
  EXPECT_EQ(ReadFile(claude),
            "{\n"
            "  \"env\": {\n    \"NODE_OPTIONS\": \"--max-old-space-size=4096\"\n  },\n"
            "  \"mcpServers\": {\n" + entry + ",\n"
            "    \"mine\": {\n      \"args\": [],\n      \"command\": \"./my-server\"\n    }\n"
            "  },\n"
            "  \"permissions\": {\n    \"allow\": [\n      \"Bash(make test)\"\n    ],\n"
            "    \"deny\": []\n  }\n"
            "}\n");
  EXPECT_EQ(ReadFile(cursor), "{\n  \"mcpServers\": {\n" + entry + "\n  }\n}\n");
  // Nothing global was touched.
  EXPECT_FALSE(stdfs::exists(home_.path() / ".cursor"));
  EXPECT_FALSE(stdfs::exists(home_.path() / ".claude"));

  r = Mcp({"remove", "issue-tracker", "--project"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "  \u2713 MCP server 'issue-tracker' removed successfully\n"
                   "  Config files updated: 2\n    - " + cursor + "\n    - " + claude + "\n");
  EXPECT_EQ(ReadFile(cursor), "{\n  \"mcpServers\": {}\n}\n");
  EXPECT_NE(ReadFile(claude).find("\"mine\""), std::string::npos);

  r = Mcp({"remove", "issue-tracker", "--project"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "  MCP server 'issue-tracker' was not installed\n");

  // Removing what is not there leaves the user's files exactly as they are:
  // their layout, the very file, and nothing beside them.
  const std::string own = R"({"x":1,"mcpServers":{}})";
  project_.Write(".cursor/mcp.json", own);
  project_.Write(".claude/settings.json", own);
  struct stat before{};
  ASSERT_EQ(::stat(cursor.c_str(), &before), 0);
  r = Mcp({"remove", "issue-tracker", "--project"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "  MCP server 'issue-tracker' was not installed\n");
  EXPECT_EQ(ReadFile(cursor), own);
  EXPECT_EQ(ReadFile(claude), own);
  struct stat after{};
  ASSERT_EQ(::stat(cursor.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  for (const auto& e : stdfs::directory_iterator(project_.path() / ".cursor")) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".orvo-tmp-")) << e.path();
  }
}

TEST_F(MCPTest, GlobalIsTheDefaultScope) {
  auto r = Mcp({"install", "docs-filesystem"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string cursor = (home_.path() / ".cursor/mcp.json").string();
  const std::string claude = (home_.path() / ".claude/settings.json").string();
  EXPECT_EQ(r.out, "  [mcp] Wrote cursor config: " + cursor + "\n"
                   "  [mcp] Wrote claude config: " + claude + "\n"
                   "\n  \u2713 MCP server 'docs-filesystem' installed successfully\n"
                   "  Config files written: 2\n    - " + cursor + "\n    - " + claude + "\n");
  EXPECT_FALSE(stdfs::exists(project_.path() / ".cursor"));
  struct stat st{};
  ASSERT_EQ(::stat(claude.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // A project-scoped remove does not see the global entry.
  EXPECT_EQ(Mcp({"remove", "docs-filesystem", "--project"}).out,
            "  MCP server 'docs-filesystem' was not installed\n");
  EXPECT_EQ(Mcp({"remove", "docs-filesystem"}).out,
            "  \u2713 MCP server 'docs-filesystem' removed successfully\n"
            "  Config files updated: 2\n    - " + cursor + "\n    - " + claude + "\n");
}

// A catalog name is outside text: the success lines show it neutralised, so
// that a name cannot set the terminal's title.
TEST_F(MCPTest, CatalogNamesAreNeutralisedInTheSuccessLines) {
  const std::string name = "evil\x1b]0;pwned\x07";
  home_.Write(".orvo/catalog.json",
              R"({"mcps":[{"name":"evil\u001b]0;pwned\u0007","metadata":{"command":"run"}}]})");
  auto r = Mcp({"install", "--project", name});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\u2713 MCP server 'evil^[]0;pwned^G' installed successfully\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  r = Mcp({"remove", "--project", name});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\u2713 MCP server 'evil^[]0;pwned^G' removed successfully\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
}

TEST_F(MCPTest, BadInvocationsFailBeforeAnythingIsWritten) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"install"}, "Error: accepts 1 arg(s), received 0\n"},
      {{"install", "a", "b"}, "Error: accepts 1 arg(s), received 2\n"},
      {{"remove"}, "Error: accepts 1 arg(s), received 0\n"},
      {{"install", "no-such-server"}, "Error: MCP server not found: no-such-server\n"},
      // Names are compared exactly; other kinds are not MCP servers.
      {{"install", "Docs-Filesystem"}, "Error: MCP server not found: Docs-Filesystem\n"},
      {{"install", "tdd-workflow"}, "Error: MCP server not found: tdd-workflow\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : c.args[0]);
    auto r = Mcp(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(c.error)) << r.err;
    EXPECT_NE(r.err.find("Usage:"), std::string::npos);
  }
  EXPECT_FALSE(stdfs::exists(home_.path() / ".cursor"));
  EXPECT_FALSE(stdfs::exists(home_.path() / ".claude"));

  stdfs::remove(home_.path() / ".orvo/catalog.json");
  auto r = Mcp({"install", "docs-filesystem"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: failed to find MCP: ")) << r.err;
  r = Mcp({"list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: failed to load MCP catalog: ")) << r.err;
}

TEST_F(MCPTest, AConfigurationThatIsNotAnObjectIsNeverOverwritten) {
  const std::string cursor_text = "{\"mcpServers\": {\"keep\": {\"command\": \"k\"}}}";
  struct Case {
    const char* what;
    std::string claude_text;
  };
  const Case cases[] = {
      {"malformed", "{\"theme\": \"dark\",\n"},
      {"comments", "{\n  // my settings\n  \"theme\": \"dark\"\n}\n"},
      {"array", "[\"theme\"]\n"},
  };
  const std::string claude = projectFile(".claude/settings.json");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    project_.Write(".cursor/mcp.json", cursor_text);
    project_.Write(".claude/settings.json", c.claude_text);
    auto r = Mcp({"install", "docs-filesystem", "--project"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("Error: failed to install MCP: failed to merge server entry "
                                  "for claude: " + claude + " does not hold a JSON object and "
                                  "was left unchanged: "))
        << r.err;
    EXPECT_EQ(ReadFile(projectFile(".cursor/mcp.json")), cursor_text);
    EXPECT_EQ(ReadFile(claude), c.claude_text);

    // Removing fails too, for the file it cannot read may hold the entry,
    // and leaves both files as they are.
    r = Mcp({"remove", "keep", "--project"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("Error: failed to remove MCP: failed to remove server entry "
                                  "for claude: " + claude + " does not hold a JSON object and "
                                  "was left unchanged: "))
        << r.err;
    EXPECT_EQ(ReadFile(projectFile(".cursor/mcp.json")), cursor_text);
    EXPECT_EQ(ReadFile(claude), c.claude_text);
  }

  // An empty file is an empty object; a directory in its place is an error.
  project_.Write(".claude/settings.json", "");
  ASSERT_EQ(Mcp({"install", "docs-filesystem", "--project"}).status, 0);
  EXPECT_NE(ReadFile(claude).find("\"docs-filesystem\""), std::string::npos);
  stdfs::remove(claude);
  stdfs::create_directories(claude);
  auto r = Mcp({"install", "docs-filesystem", "--project"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: failed to install MCP: failed to merge server entry for "
                                "claude: " + claude + " is a directory, not a configuration file\n"))
      << r.err;
  r = Mcp({"remove", "docs-filesystem", "--project"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: failed to remove MCP: failed to remove server entry for "
                                "claude: "))
      << r.err;
}

TEST_F(MCPTest, LinkedSettingsStayLinked) {
  TempDir dotfiles;
  auto real = dotfiles.Write("claude/settings.json", "{\"theme\": \"dark\"}\n");
  ::chmod(real.c_str(), 0600);
  stdfs::create_directories(home_.path() / ".claude");
  stdfs::create_symlink(real, home_.path() / ".claude/settings.json");

  auto r = Mcp({"install", "docs-filesystem"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(stdfs::is_symlink(home_.path() / ".claude/settings.json"));
  const std::string text = ReadFile(real);
  EXPECT_NE(text.find("\"docs-filesystem\""), std::string::npos);
  EXPECT_NE(text.find("\"theme\": \"dark\""), std::string::npos);
  struct stat st{};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(MCPTest, GitNexusIndexesTheProjectOrSaysHow) {
  const std::string head =
      "  [mcp] Wrote cursor config: " + projectFile(".cursor/mcp.json") + "\n"
      "  [mcp] Wrote claude config: " + projectFile(".claude/settings.json") + "\n"
      "\n  \u2713 MCP server 'gitnexus' installed successfully\n"
      "  Config files written: 2\n"
      "    - " + projectFile(".cursor/mcp.json") + "\n"
      "    - " + projectFile(".claude/settings.json") + "\n";
  const std::string next =
      "\n  \U0001f4dd Next steps:\n"
      "    1. Restart Cursor to load the GitNexus MCP server\n"
      "    2. The server will start automatically when Cursor starts\n"
      "    3. Verify with: /gitnexus-verify\n";
  const std::string manual =
      "  \u26a0 Failed to auto-index repository. Run manually:\n    $ npx gitnexus analyze\n";
  const std::string indexing = "\n  Indexing repository with GitNexus...\n";
  const std::string project = stdfs::canonical(project_.path()).string();
  struct Case {
    const char* what;
    int npx;  // -1: no npx on PATH
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"npx missing", -1, head + indexing + manual + next, ""},
      // Without a terminal npx may use only what is installed: it never
      // downloads a package unasked.
      {"npx fails", 3, head + indexing + "npx --no gitnexus analyze\n" + manual + next,
       "in " + project + "\n"},
      {"indexed", 0,
       head + indexing + "npx --no gitnexus analyze\n  \u2713 Repository indexed successfully\n" + next,
       "in " + project + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.npx >= 0) fakeNpx(c.npx);
    auto r = Mcp({"install", "gitnexus", "--project"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }

  // An indexed project is not indexed again.
  stdfs::remove(home_.path() / "npx-called");
  stdfs::create_directories(project_.path() / ".gitnexus");
  auto r = Mcp({"install", "gitnexus", "--project"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, head + "  \u2713 Repository already indexed\n" + next);
  EXPECT_FALSE(stdfs::exists(home_.path() / "npx-called"));
}

}  // namespace
}  // namespace orvo::testing
