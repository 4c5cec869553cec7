/*
 * Runs the orvo program's mcp list, install and remove commands end to end and compares exit
 * status, output and the resulting files, mostly byte for byte. Each test gets a fresh fixture
 * whose temporary home, project and PATH directories are the state the commands share; the catalog
 * is read from a cache file under that home. A typical test seeds configuration files, installs a
 * server, checks the report and the files, then removes the server and checks that the user's
 * content is back. Cases in a loop run against the same directories, so what one leaves behind is
 * there for the next.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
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
  // Every run gets the private PATH unless the caller's env already has one: emplace leaves an
  // existing key alone. The cached catalog and the temporary HOME come from the base class call.
  RunResult Orvo(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    env.emplace("PATH", bin_.path().string());
    return CachedCatalogTest::Orvo(std::move(args), std::move(env));
  }
  // Puts "mcp" in front, so Mcp({"list"}) runs the arguments mcp list. It passes no environment of
  // its own; a test that needs extra variables, as the catalog sync does, has to call Orvo
  // directly.
  RunResult Mcp(std::vector<std::string> args) {
    args.insert(args.begin(), "mcp");
    return Orvo(std::move(args));
  }
  // An npx of the test's own that records how it was called.
  void fakeNpx(int exitCode) {
    // The script leaves three traces: its arguments on stdout, its working directory on stderr,
    // and the marker file npx-called in the home directory, which lets a test prove that npx was
    // not run. The shell is named by absolute path because PATH holds nothing but this directory.
    // The marker's path stands in single quotes, so the home path must not contain one.
    std::string script = "#!/bin/sh\necho \"npx $*\"\necho \"in $(pwd)\" >&2\necho called > '" +
                         (home_.path() / "npx-called").string() + "'\nexit " +
                         std::to_string(exitCode) + "\n";
    ::chmod(bin_.Write("npx", script).c_str(), 0755);
  }
  // Joined but not canonicalised, so the result matches the paths the commands print. Compare with
  // the canonical form used for the working directory in the GitNexus test.
  std::string projectFile(const char* rel) const { return (project_.path() / rel).string(); }

  // Empty until fakeNpx writes into it, so by default a lookup of npx finds nothing.
  TempDir bin_;
};

TEST_F(MCPTest, ListShowsTheSyncedCatalogServers) {
  StandInFixture standin;
  ASSERT_EQ(Orvo({"catalog", "sync"}, standin.Env()).status, 0);
  // The extra positional argument is accepted and changes nothing in the listing.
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

  // The JSON form is checked in pieces: the ending with its final newline, the number of servers,
  // the opening fields in their order, and two fragments whose escaping matters.
  r = Mcp({"list", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(r.out.ends_with("}\n]\n"));
  auto doc = json::Parse(r.out);
  ASSERT_TRUE(doc.has_value());
  ASSERT_EQ(doc->AsArray()->size(), 3u);
  EXPECT_TRUE(r.out.starts_with("[\n  {\n    \"path\": \"mcps/docs-filesystem\",\n"
                                "    \"name\": \"docs-filesystem\",\n    \"description\": "))
      << r.out;
  // The ${TRACKER_TOKEN} placeholder is shown as the catalog has it and is not expanded from the
  // environment.
  EXPECT_NE(r.out.find("      \"env\": {\n        \"TRACKER_TOKEN\": \"${TRACKER_TOKEN}\",\n"
                       "        \"TRACKER_URL\": \"https://tracker.example.com\"\n      },\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("\"command\": \"export TRACKER_TOKEN=\\u003cyour token\\u003e\""),
            std::string::npos);
}

// Feeds hand-written catalogs to the list command to pin down its handling of missing fields,
// unexpected types and control characters.
TEST_F(MCPTest, ListOfOtherCatalogs) {
  struct Case {
    const char* catalog;
    const char* text;
    const char* json;  // "" when the JSON form is not checked
  };
  // Without servers the JSON form is null, not an empty array, and a bare server still gets empty
  // path and description fields. Numeric arguments are printed as floating-point values, so
  // 1000000 becomes 1e+06 and 0.00001 becomes 1e-05. A command that is not a string drops the
  // whole Command line, while args that are not an array are dropped alone. Control characters
  // appear in caret form: escape as ^[, newline as ^J, bell as ^G.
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
    // Replaces the cached catalog, so each case sees its own and nothing of the one before.
    home_.Write(".orvo/catalog.json", c.catalog);
    auto r = Mcp({"list"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.text);
    if (*c.json != '\0') EXPECT_EQ(Mcp({"list", "--json"}).out, c.json);
  }
}

// Follows one server through install, remove, a repeated remove, and a remove against files that
// never held it, all in project scope with no assistant named. That default covers Cursor's one
// file and Claude's two.
TEST_F(MCPTest, ProjectInstallKeepsTheUsersSettings) {
  // The top-level keys are not in alphabetical order here, and one server belongs to the user.
  // Both matter below, where the rewritten file has sorted keys and must still hold that server.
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
  const std::string mcpJson = projectFile(".mcp.json");
  // The report has three parts: a line for each file as it is written, the post-install steps from
  // the catalog, and a summary that lists the same files in the same order.
  EXPECT_EQ(r.out,
            "  [mcp] Wrote cursor config: " + cursor + "\n"
            "  [mcp] Wrote claude config: " + claude + "\n"
            "  [mcp] Wrote claude config: " + mcpJson + "\n"
            "\n  Post-install steps:\n"
            "    \u2022 Create a personal API token in the tracker's settings\n"
            "      $ export TRACKER_TOKEN=<your token>\n"
            "    \u2022 Check that the tracker answers\n"
            "      $ curl -sf https://tracker.example.com/health\n"
            "\n  \u2713 MCP server 'issue-tracker' installed successfully\n"
            "  Config files written: 3\n"
            "    - " + cursor + "\n"
            "    - " + claude + "\n"
            "    - " + mcpJson + "\n");
  // Has no trailing comma or newline, so the same text fits both where another server follows it
  // and where it stands alone. Its keys are sorted, args before command, as the settings file and
  // Cursor's file have them.
  const std::string entry =
      "    \"issue-tracker\": {\n"
      "      \"args\": [\n        \"tracker-mcp\",\n        \"--read-only\"\n      ],\n"
      "      \"command\": \"uvx\",\n"
      "      \"env\": {\n"
      "        \"TRACKER_TOKEN\": \"${TRACKER_TOKEN}\",\n"
      "        \"TRACKER_URL\": \"https://tracker.example.com\"\n"
      "      }\n"
      "    }";
  // This file is laid out anew, not edited in place: the order permissions, env, mcpServers
  // becomes env, mcpServers, permissions, and the one-line objects are spread over several lines.
  // The values must all survive, and issue-tracker sorts before mine, hence the comma after the
  // entry.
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
  // Where Claude Code reads servers, the entry in the order it is told.
  EXPECT_EQ(ReadFile(mcpJson),
            "{\n  \"mcpServers\": {\n"
            "    \"issue-tracker\": {\n"
            "      \"command\": \"uvx\",\n"
            "      \"args\": [\n        \"tracker-mcp\",\n        \"--read-only\"\n      ],\n"
            "      \"env\": {\n"
            "        \"TRACKER_TOKEN\": \"${TRACKER_TOKEN}\",\n"
            "        \"TRACKER_URL\": \"https://tracker.example.com\"\n"
            "      }\n"
            "    }\n  }\n}\n");
  // Nothing global was touched.
  EXPECT_FALSE(stdfs::exists(home_.path() / ".cursor"));
  EXPECT_FALSE(stdfs::exists(home_.path() / ".claude"));
  EXPECT_FALSE(stdfs::exists(home_.path() / ".claude.json"));

  // The count is 3 because each of the three files held the entry. A file that did not would be
  // missing from the list.
  r = Mcp({"remove", "issue-tracker", "--project"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "  \u2713 MCP server 'issue-tracker' removed successfully\n"
                   "  Config files updated: 3\n    - " + cursor + "\n    - " + claude +
                   "\n    - " + mcpJson + "\n");
  // Removing the last server leaves an empty mcpServers object; neither the key nor the file is
  // deleted, even though the install created both.
  EXPECT_EQ(ReadFile(cursor), "{\n  \"mcpServers\": {}\n}\n");
  EXPECT_EQ(ReadFile(mcpJson), "{\n  \"mcpServers\": {}\n}\n");
  EXPECT_NE(ReadFile(claude).find("\"mine\""), std::string::npos);

  // Removing a server that is already gone counts as success: status 0 with a plain message, so
  // the command can be repeated.
  r = Mcp({"remove", "issue-tracker", "--project"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "  MCP server 'issue-tracker' was not installed\n");

  // Removing what is not there leaves the user's files exactly as they are:
  // their layout, the very file, and nothing beside them.
  const std::string own = R"({"x":1,"mcpServers":{}})";
  project_.Write(".cursor/mcp.json", own);
  project_.Write(".claude/settings.json", own);
  project_.Write(".mcp.json", own);
  // The inode number is recorded because equal bytes are not enough: a file written beside the old
  // one and renamed over it would have the same text but a different inode.
  struct stat before{};
  ASSERT_EQ(::stat(cursor.c_str(), &before), 0);
  r = Mcp({"remove", "issue-tracker", "--project"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "  MCP server 'issue-tracker' was not installed\n");
  EXPECT_EQ(ReadFile(cursor), own);
  EXPECT_EQ(ReadFile(claude), own);
  EXPECT_EQ(ReadFile(mcpJson), own);
  struct stat after{};
  ASSERT_EQ(::stat(cursor.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  // No temporary file may be left in the directory either.
  for (const auto& e : stdfs::directory_iterator(project_.path() / ".cursor")) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".orvo-tmp-")) << e.path();
  }
}

// What `after` added to `before`: the text between their common beginning
// and their common end, when every byte of `before` is one of those;
// nullopt when anything of `before` changed or moved.
std::optional<std::string> OnlyInserted(const std::string& before, const std::string& after) {
  // A shorter text cannot contain all of the old one. This check also keeps the index into after
  // within bounds in the loop below, which tests only the length of before.
  if (after.size() < before.size()) return std::nullopt;
  std::size_t head = 0;
  while (head < before.size() && before[head] == after[head]) ++head;
  // The tail may cover only what the head has not, so no byte of before is counted twice. For
  // before "ab" and after "aXb", head is 1 and tail is 1, and the result is "X".
  std::size_t tail = 0;
  while (tail < before.size() - head &&
         before[before.size() - 1 - tail] == after[after.size() - 1 - tail]) {
    ++tail;
  }
  // Some byte of before was matched from neither end. With before "ab" and after "aXc", head is 1
  // and tail is 0, which falls short of 2.
  if (head + tail != before.size()) return std::nullopt;
  // Two equal texts give an empty string, not nullopt. Because the head is matched first and as
  // far as it goes, an insertion that could sit in several places is reported at the last of them.
  return after.substr(head, after.size() - before.size());
}

// A ~/.claude.json as Claude Code keeps it: its own key order, hundreds of
// projects (each with servers of its own, which are not ours), escapes,
// numbers beyond 64 bits, text outside ASCII; with `servers` as the body of
// the top-level "mcpServers" (none when empty).
std::string ClaudeJson(const std::string& servers) {
  // The spellings 1.50 and 1E-7 and the 30-digit integer are ones that parsing and printing the
  // file again would probably change, so a rewrite of the whole file shows up as a difference.
  std::string text =
      "{\n  \"numStartups\": 412,\n  \"installMethod\": \"native\",\n  \"autoUpdates\": false,\n"
      "  \"tipsHistory\": {\n    \"new-user-warmup\": 7,\n    \"memory-command\": 36\n  },\n"
      "  \"userID\": \"9f8e7d6c5b4a39281706f5e4d3c2b1a09f8e7d6c5b4a39281706f5e4d3c2b1a0\",\n"
      "  \"firstStartTime\": \"2026-03-02T08:15:42.123Z\",\n"
      "  \"statsigBig\": 123456789012345678901234567890,\n"
      "  \"costRatio\": 1.50,\n  \"tiny\": 1E-7,\n"
      "  \"projects\": {\n";
  // Each project has its own server called docs-filesystem, the very name the test installs and
  // removes, so an edit that matched the name at the wrong depth would be caught. The history text
  // mixes escaped and raw characters, a surrogate pair and an escaped slash, all of which must
  // keep their spelling.
  for (int i = 0; i < 300; ++i) {
    text += "    \"/home/dev/src/project-" + std::to_string(i) + "\": {\n"
            "      \"allowedTools\": [],\n"
            "      \"history\": [\n        {\n"
            "          \"display\": \"fix the \\\"<flaky>\\\" test & rerun \\u00e9 \u65e5\u672c "
            "\\ud83d\\ude00 C:\\\\tmp\\/x\\u2028\",\n"
            "          \"pastedContents\": {}\n        }\n      ],\n"
            "      \"mcpServers\": {\n        \"docs-filesystem\": {\n"
            "          \"type\": \"stdio\",\n          \"command\": \"local\",\n"
            "          \"args\": []\n        }\n      },\n"
            "      \"lastCost\": 0.12345678901234567890,\n"
            "      \"lastSessionId\": \"a1b2c3d4-" + std::to_string(i) + "\"\n"
            "    }" + (i < 299 ? "," : "") + "\n";
  }
  text += "  },\n";
  // The body is passed without a final newline. An empty argument leaves the key out altogether,
  // which is a different case from an empty mcpServers object.
  if (!servers.empty()) text += "  \"mcpServers\": {\n" + servers + "\n  },\n";
  // These keys come after mcpServers, so existing servers sit in the middle of the file, while a
  // key that the install has to add goes after hasCompletedOnboarding.
  text += "  \"cachedChangelog\": \"# Changelog\\n\\n## 2.0.14\\n\\n- Faster \\t startup\\r\\n\",\n"
          "  \"hasCompletedOnboarding\": true\n}\n";
  return text;
}

// Installs globally, installs again and removes, comparing the whole of ~/.claude.json after each
// step. The other files that a global install writes are not looked at here.
TEST_F(MCPTest, ClaudeJsonGetsTheEntryAndKeepsEveryOtherByte) {
  const std::string entry =
      "    \"docs-filesystem\": {\n"
      "      \"command\": \"npx\",\n"
      "      \"args\": [\n"
      "        \"-y\",\n"
      "        \"@modelcontextprotocol/server-filesystem\",\n"
      "        \"./docs\"\n"
      "      ]\n"
      "    }";
  // The one-line array, the number among the arguments and the escaped ampersand are the user's
  // own style and must come through untouched.
  const std::string mine =
      "    \"mine\": {\n      \"type\": \"stdio\",\n      \"command\": \"/opt/mine\",\n"
      "      \"args\": [\"--port\", 8080],\n      \"env\": {\"K\": \"v\\u0026\"}\n    }";
  // The inserted text starts with the comma that separates it from what stands before it, so the
  // comparison also proves where the entry went.
  struct Case {
    const char* what;
    std::string before;
    std::string inserted;  // what the install adds
  };
  const std::string withMine = ClaudeJson(mine);
  const Case cases[] = {
      // A file of servers gets ours after the last of them; removing it gives
      // back the very file.
      {"servers of the user's", withMine, ",\n" + entry},
      // A file without servers gets the key as its last; removing our server
      // leaves the key, empty.
      {"no servers yet", ClaudeJson(""), ",\n  \"mcpServers\": {\n" + entry + "\n  }"},
  };
  const stdfs::path file = home_.path() / ".claude.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::chmod(home_.Write(".claude.json", c.before).c_str(), 0600);
    auto r = Mcp({"install", "docs-filesystem"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Searched for, not compared with the whole output, because the other default files are
    // reported too.
    EXPECT_NE(r.out.find("  [mcp] Wrote claude config: " + file.string() + "\n"), std::string::npos);
    const std::string after = ReadFile(file);
    const auto inserted = OnlyInserted(c.before, after);
    ASSERT_TRUE(inserted.has_value()) << "the user's bytes changed";
    EXPECT_EQ(*inserted, c.inserted);
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The file was made 0600 above, and the rewrite must keep that mode, not fall back to that of
    // a new file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A second install replaces the entry where it stands.
    ASSERT_EQ(Mcp({"install", "docs-filesystem"}).status, 0);
    // Byte equality shows that the repeated install neither duplicates the entry nor moves it or
    // changes its layout.
    EXPECT_EQ(ReadFile(file), after);

    r = Mcp({"remove", "docs-filesystem"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("    - " + file.string() + "\n"), std::string::npos) << r.out;
    // The remove must also take back the comma the install put after the user's last server, or
    // the text would differ from the original and no longer be valid JSON.
    if (c.before == withMine) {
      EXPECT_EQ(ReadFile(file), c.before);
    } else {
      // The key stays, empty, where the install put it.
      EXPECT_EQ(OnlyInserted(c.before, ReadFile(file)), ",\n  \"mcpServers\": {}");
    }
    // Only the top-level servers are ours: each project keeps its own.
    auto doc = json::Parse(ReadFile(file));
    ASSERT_TRUE(doc.has_value());
    const json::Value* project = doc->Find("projects")->Find("/home/dev/src/project-7");
    ASSERT_NE(project, nullptr);
    EXPECT_NE(project->Find("mcpServers")->Find("docs-filesystem"), nullptr);
  }
}

// Without --assistant a remove takes the server out of every file of the
// two editors, Claude Code's own included; --assistant names other files,
// each laid out as its owner wrote it.
TEST_F(MCPTest, AssistantsFilesInAProject) {
  // The three files differ in layout: four spaces a level, tabs, and everything on one line. Each
  // expected entry below follows the style of its own file.
  const std::string mcpJson =
      "{\n    \"mcpServers\": {\n        \"db\": {\n            \"command\": \"pg-mcp\"\n"
      "        }\n    }\n}\n";
  const std::string vscode =
      "{\n\t\"inputs\": [\n\t\t{\"type\": \"promptString\", \"id\": \"key\", \"password\": true}\n"
      "\t],\n\t\"servers\": {}\n}\n";
  const std::string gemini = "{\"theme\": \"GitHub\", \"mcpServers\": {\"x\": {\"command\": \"y\"}}}";
  project_.Write(".mcp.json", mcpJson);
  project_.Write(".vscode/mcp.json", vscode);
  project_.Write(".gemini/settings.json", gemini);

  // The flags name vscode, claude, gemini, but the report below runs claude, gemini, vscode: files
  // are not handled in the order of the command line.
  auto r = Mcp({"install", "docs-filesystem", "--project", "--assistant", "vscode", "--assistant",
                "claude", "--assistant", "gemini"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string settings = projectFile(".claude/settings.json");
  const std::string dotMcp = projectFile(".mcp.json");
  const std::string code = projectFile(".vscode/mcp.json");
  const std::string gem = projectFile(".gemini/settings.json");
  // Three assistants make four files, since claude stands for both its settings file and
  // .mcp.json.
  EXPECT_EQ(r.out, "  [mcp] Wrote claude config: " + settings + "\n"
                   "  [mcp] Wrote claude config: " + dotMcp + "\n"
                   "  [mcp] Wrote gemini config: " + gem + "\n"
                   "  [mcp] Wrote vscode config: " + code + "\n"
                   "\n  \u2713 MCP server 'docs-filesystem' installed successfully\n"
                   "  Config files written: 4\n    - " + settings + "\n    - " + dotMcp +
                   "\n    - " + gem + "\n    - " + code + "\n");
  // Naming assistants replaces the default pair and does not add to it, so Cursor gets nothing.
  EXPECT_FALSE(stdfs::exists(project_.path() / ".cursor"));
  // The indentation step is taken from the file: the entry starts at 8 spaces, its members at 12
  // and the arguments at 16.
  EXPECT_EQ(OnlyInserted(mcpJson, ReadFile(dotMcp)),
            ",\n        \"docs-filesystem\": {\n            \"command\": \"npx\",\n"
            "            \"args\": [\n                \"-y\",\n"
            "                \"@modelcontextprotocol/server-filesystem\",\n"
            "                \"./docs\"\n            ]\n        }");
  // VS Code's entries say how the server is reached, first.
  EXPECT_EQ(ReadFile(code),
            "{\n\t\"inputs\": [\n\t\t{\"type\": \"promptString\", \"id\": \"key\", \"password\": true}\n"
            "\t],\n\t\"servers\": {\n\t\t\"docs-filesystem\": {\n\t\t\t\"type\": \"stdio\",\n"
            "\t\t\t\"command\": \"npx\",\n\t\t\t\"args\": [\n\t\t\t\t\"-y\",\n"
            "\t\t\t\t\"@modelcontextprotocol/server-filesystem\",\n\t\t\t\t\"./docs\"\n"
            "\t\t\t]\n\t\t}\n\t}\n}\n");
  // In a file without line breaks the entry is written on the same line too, with the user's
  // spacing after commas and colons.
  EXPECT_EQ(OnlyInserted(gemini, ReadFile(gem)),
            ", \"docs-filesystem\": {\"command\": \"npx\", \"args\": [\"-y\", "
            "\"@modelcontextprotocol/server-filesystem\", \"./docs\"]}");

  // The default remove: the two editors' files (Cursor has none here).
  r = Mcp({"remove", "docs-filesystem", "--project"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "  \u2713 MCP server 'docs-filesystem' removed successfully\n"
                   "  Config files updated: 2\n    - " + settings + "\n    - " + dotMcp + "\n");
  // The file is back to its first bytes, including the place where the install had added a comma
  // after db.
  EXPECT_EQ(ReadFile(dotMcp), mcpJson);
  // An entry put there by naming an assistant outlives a remove that does not name it; the next
  // call has to name vscode and gemini.
  EXPECT_NE(ReadFile(code).find("docs-filesystem"), std::string::npos);

  r = Mcp({"remove", "docs-filesystem", "--project", "--assistant", "vscode", "--assistant",
           "gemini"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "  \u2713 MCP server 'docs-filesystem' removed successfully\n"
                   "  Config files updated: 2\n    - " + gem + "\n    - " + code + "\n");
  // The servers object has closed up to {} again, with no blank line left from the entry.
  EXPECT_EQ(ReadFile(code), vscode);
  EXPECT_EQ(ReadFile(gem), gemini);
}

// The user files of the assistants that have one: made when missing, with
// the assistant's servers key.
TEST_F(MCPTest, AssistantsUserFiles) {
  struct Case {
    const char* word;
    const char* rel;
    const char* key;
    const char* type;  // what the entry starts with
  };
  // The word is also the label in the "Wrote ... config" line. Only vscode differs in shape, with
  // the key servers and a type field ahead of command.
  const Case cases[] = {
      {"windsurf", ".codeium/windsurf/mcp_config.json", "mcpServers", ""},
      {"vscode", ".config/Code/User/mcp.json", "servers", "\"type\": \"stdio\",\n      "},
      {"gemini", ".gemini/settings.json", "mcpServers", ""},
      {"cursor", ".cursor/mcp.json", "mcpServers", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    // Naming a single assistant yields a single file, whose missing parent directories are created
    // as well.
    auto r = Mcp({"install", "docs-filesystem", "--assistant", c.word});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string file = (home_.path() / c.rel).string();
    EXPECT_EQ(r.out, "  [mcp] Wrote " + std::string(c.word) + " config: " + file +
                         "\n\n  \u2713 MCP server 'docs-filesystem' installed successfully\n"
                         "  Config files written: 1\n    - " + file + "\n");
    // Cursor's text is left out because its entry has the sorted layout, args before command, as
    // the project test shows. The string_view makes this compare characters, not pointers.
    if (std::string_view(c.word) != "cursor") {
      EXPECT_EQ(ReadFile(file), std::string("{\n  \"") + c.key +
                                    "\": {\n    \"docs-filesystem\": {\n      " + c.type +
                                    "\"command\": \"npx\",\n      \"args\": [\n        \"-y\",\n"
                                    "        \"@modelcontextprotocol/server-filesystem\",\n"
                                    "        \"./docs\"\n      ]\n    }\n  }\n}\n");
    }
    r = Mcp({"remove", "docs-filesystem", "--assistant", c.word});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "  \u2713 MCP server 'docs-filesystem' removed successfully\n"
                     "  Config files updated: 1\n    - " + file + "\n");
    // The file stays behind with an empty servers object, although the install had created it.
    EXPECT_EQ(ReadFile(file), std::string("{\n  \"") + c.key + "\": {}\n}\n");
  }
  EXPECT_FALSE(stdfs::exists(home_.path() / ".claude.json"));
  EXPECT_FALSE(stdfs::exists(home_.path() / ".claude"));
}

// Codex's TOML file is changed line by line: the user's comments and layout
// survive an install and a remove byte for byte.
TEST_F(MCPTest, CodexTablesComeAndGoAndNothingElseMoves) {
  // Mixes a trailing comment, an array over several lines with a comment inside, a sub-table and a
  // single-quoted string, so that a parse and rewrite of the file could not pass unnoticed.
  const std::string config =
      "# my Codex setup\n"
      "model = \"gpt-5\"  # fast enough\n"
      "\n"
      "[mcp_servers.db]\n"
      "command = \"pg-mcp\"\n"
      "args = [\n  \"--read-only\",  # never write\n]\n"
      "\n"
      "[mcp_servers.db.env]\n"
      "PGHOST = 'localhost'\n";
  home_.Write(".codex/config.toml", config);
  const std::string file = (home_.path() / ".codex/config.toml").string();
  auto r = Mcp({"install", "issue-tracker", "--assistant", "codex"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("  [mcp] Wrote codex config: " + file + "\n")) << r.out;
  EXPECT_NE(r.out.find("  Config files written: 1\n    - " + file + "\n"), std::string::npos);
  // The new table goes after the user's text with one blank line between them, and env is an
  // inline table, not a sub-table of its own.
  EXPECT_EQ(ReadFile(file), config +
                                "\n[mcp_servers.issue-tracker]\n"
                                "command = \"uvx\"\n"
                                "args = [\"tracker-mcp\", \"--read-only\"]\n"
                                "env = { TRACKER_TOKEN = \"${TRACKER_TOKEN}\", "
                                "TRACKER_URL = \"https://tracker.example.com\" }\n");
  r = Mcp({"remove", "issue-tracker", "--assistant", "codex"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "  \u2713 MCP server 'issue-tracker' removed successfully\n"
                   "  Config files updated: 1\n    - " + file + "\n");
  // Equality with the original means the separating blank line was removed along with the table.
  EXPECT_EQ(ReadFile(file), config);

  // A file it cannot read safely is refused, and so nothing at all is written.
  const std::string multiline = config + "instructions = \"\"\"\nBe brief.\n\"\"\"\n";
  home_.Write(".codex/config.toml", multiline);
  // Cursor is named first and could be written, yet its directory must not appear: the changes for
  // all the files are worked out before the first one is written.
  r = Mcp({"install", "issue-tracker", "--assistant", "cursor", "--assistant", "codex"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: failed to install MCP: failed to merge server entry for "
                                "codex: " + file + " cannot be changed safely and was left "
                                "unchanged: line 12: multi-line strings are not read\n"))
      << r.err;
  EXPECT_EQ(ReadFile(file), multiline);
  EXPECT_FALSE(stdfs::exists(home_.path() / ".cursor"));
}

// Covers two kinds of refusal, an unknown assistant and a project scope the assistant does not
// have. Both apply to install and remove alike.
TEST_F(MCPTest, AssistantsThatCannotBeWrittenFailBeforeAnythingIs) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // The order is part of the expected message, so a new assistant has to be added here at the same
  // place as in the program.
  const std::string words = "cursor, claude, codex, gemini, windsurf, vscode";
  // One bad name spoils the whole command, even after a valid one such as cursor, and names are
  // case-sensitive, so Claude is refused.
  const Case cases[] = {
      {{"install", "docs-filesystem", "--assistant", "emacs"},
       "Error: assistant must be one of " + words + ", got: emacs\n"},
      {{"install", "docs-filesystem", "--assistant", "cursor", "--assistant", "copilot"},
       "Error: assistant must be one of " + words + ", got: copilot\n"},
      {{"remove", "docs-filesystem", "--assistant", "Claude"},
       "Error: assistant must be one of " + words + ", got: Claude\n"},
      // Checked before the catalog is asked.
      {{"install", "no-such-server", "--assistant", "emacs"},
       "Error: assistant must be one of " + words + ", got: emacs\n"},
      {{"install", "docs-filesystem", "--project", "--assistant", "cursor", "--assistant",
        "windsurf"},
       "Error: Windsurf has no project MCP file; it reads servers only from "
       "~/.codeium/windsurf/mcp_config.json (leave out --project)\n"},
      {{"remove", "docs-filesystem", "--project", "--assistant", "windsurf"},
       "Error: Windsurf has no project MCP file; it reads servers only from "
       "~/.codeium/windsurf/mcp_config.json (leave out --project)\n"},
      {{"install", "docs-filesystem", "--project", "--assistant", "codex"},
       "Error: Codex has no project MCP file; it reads servers only from ~/.codex/config.toml "
       "(leave out --project)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto r = Mcp(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(c.error)) << r.err;
  }
  // Checked once after the loop, as no case may create a file: home holds only the directory of
  // the cached catalog, and the project is still empty.
  for (const auto& e : stdfs::directory_iterator(home_.path())) {
    EXPECT_EQ(e.path().filename(), ".orvo") << e.path();
  }
  EXPECT_TRUE(stdfs::is_empty(project_.path()));
}

// Without --project the files go under the home directory, and ~/.claude.json takes the place that
// .mcp.json has in a project.
TEST_F(MCPTest, GlobalIsTheDefaultScope) {
  auto r = Mcp({"install", "docs-filesystem"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string cursor = (home_.path() / ".cursor/mcp.json").string();
  const std::string claude = (home_.path() / ".claude/settings.json").string();
  const std::string claudeJson = (home_.path() / ".claude.json").string();
  EXPECT_EQ(r.out, "  [mcp] Wrote cursor config: " + cursor + "\n"
                   "  [mcp] Wrote claude config: " + claude + "\n"
                   "  [mcp] Wrote claude config: " + claudeJson + "\n"
                   "\n  \u2713 MCP server 'docs-filesystem' installed successfully\n"
                   "  Config files written: 3\n    - " + cursor + "\n    - " + claude +
                   "\n    - " + claudeJson + "\n");
  EXPECT_FALSE(stdfs::exists(project_.path() / ".cursor"));
  struct stat st{};
  ASSERT_EQ(::stat(claude.c_str(), &st), 0);
  // A settings file that did not exist is created with mode 0644; an existing one keeps its own
  // mode, as other tests check.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // A project-scoped remove does not see the global entry.
  EXPECT_EQ(Mcp({"remove", "docs-filesystem", "--project"}).out,
            "  MCP server 'docs-filesystem' was not installed\n");
  // The count of 3 also confirms that the project-scoped remove just before left the global files
  // alone.
  EXPECT_EQ(Mcp({"remove", "docs-filesystem"}).out,
            "  \u2713 MCP server 'docs-filesystem' removed successfully\n"
            "  Config files updated: 3\n    - " + cursor + "\n    - " + claude + "\n    - " +
            claudeJson + "\n");
}

// A catalog name is outside text: the success lines show it neutralised, so
// that a name cannot set the terminal's title.
TEST_F(MCPTest, CatalogNamesAreNeutralisedInTheSuccessLines) {
  // Holds the raw escape and bell bytes, while the catalog spells them as JSON escapes. Both
  // decode to the same name, which the exact lookup needs. A terminal takes this sequence as an
  // order to set its window title.
  const std::string name = "evil\x1b]0;pwned\x07";
  home_.Write(".orvo/catalog.json",
              R"({"mcps":[{"name":"evil\u001b]0;pwned\u0007","metadata":{"command":"run"}}]})");
  auto r = Mcp({"install", "--project", name});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\u2713 MCP server 'evil^[]0;pwned^G' installed successfully\n"),
            std::string::npos)
      << r.out;
  // Looks through the whole of stdout, so a raw escape byte on any other line fails the test as
  // well.
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  r = Mcp({"remove", "--project", name});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\u2713 MCP server 'evil^[]0;pwned^G' removed successfully\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
}

// Wrong argument counts and unknown names must fail with status 1, an empty stdout and the usage
// text on stderr, with no configuration written.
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

  // With the cached catalog gone, both install and list fail, each with its own prefix. This comes
  // last because the cases above need the catalog in place.
  stdfs::remove(home_.path() / ".orvo/catalog.json");
  auto r = Mcp({"install", "docs-filesystem"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: failed to find MCP: ")) << r.err;
  r = Mcp({"list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: failed to load MCP catalog: ")) << r.err;
}

TEST_F(MCPTest, AConfigurationThatIsNotAnObjectIsNeverOverwritten) {
  // This file is valid and holds the server keep, so both the install and the remove would have
  // something to change in it. That it stays as it is shows that one unreadable file stops the
  // whole command.
  const std::string cursor_text = "{\"mcpServers\": {\"keep\": {\"command\": \"k\"}}}";
  struct Case {
    const char* what;
    std::string claude_text;
  };
  // An unclosed object, an object with comments, and valid JSON of the wrong type: all three get
  // the same refusal, because only a plain JSON object can take an entry.
  const Case cases[] = {
      {"malformed", "{\"theme\": \"dark\",\n"},
      {"comments", "{\n  // my settings\n  \"theme\": \"dark\"\n}\n"},
      {"array", "[\"theme\"]\n"},
  };
  const std::string claude = projectFile(".claude/settings.json");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both files are written afresh for each case, so a change made by an earlier one cannot hide
    // or cause a failure.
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
  // The file has to go first, since a directory cannot be created while a file has its name.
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

// The settings file is a link to a file in another directory, a common way to keep settings under
// version control. The install has to change the target; renaming a new file over the link would
// cut the connection.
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
  // The user's own key must still be there, so the target was merged into and not replaced by a
  // new document.
  EXPECT_NE(text.find("\"theme\": \"dark\""), std::string::npos);
  struct stat st{};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  // The mode checked is that of the target, which was 0600 before the install.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Installing gitnexus has an extra step that runs npx to index the project. A failure of that step
// yields a warning and the manual command, but the install itself still succeeds.
TEST_F(MCPTest, GitNexusIndexesTheProjectOrSaysHow) {
  // The part common to all runs. Even when a repeated install finds its entry already there, it
  // reports the three files as written.
  const std::string head =
      "  [mcp] Wrote cursor config: " + projectFile(".cursor/mcp.json") + "\n"
      "  [mcp] Wrote claude config: " + projectFile(".claude/settings.json") + "\n"
      "  [mcp] Wrote claude config: " + projectFile(".mcp.json") + "\n"
      "\n  \u2713 MCP server 'gitnexus' installed successfully\n"
      "  Config files written: 3\n"
      "    - " + projectFile(".cursor/mcp.json") + "\n"
      "    - " + projectFile(".claude/settings.json") + "\n"
      "    - " + projectFile(".mcp.json") + "\n";
  const std::string next =
      "\n  \U0001f4dd Next steps:\n"
      "    1. Restart Cursor to load the GitNexus MCP server\n"
      "    2. The server will start automatically when Cursor starts\n"
      "    3. Verify with: /gitnexus-verify\n";
  const std::string manual =
      "  \u26a0 Failed to auto-index repository. Run manually:\n    $ npx gitnexus analyze\n";
  const std::string indexing = "\n  Indexing repository with GitNexus...\n";
  // The npx script prints its working directory, which is compared in canonical form, since the
  // temporary directory may be reached through a link. The configuration paths above stay as they
  // were given.
  const std::string project = stdfs::canonical(project_.path()).string();
  struct Case {
    const char* what;
    int npx;  // -1: no npx on PATH
    std::string out;
    std::string err;
  };
  // The order matters: the script stays in the PATH directory once written, so the case without
  // npx has to run first. The two later cases each overwrite it with their own exit status.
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
    // All three cases use the same project. They can each reach the indexing step because the npx
    // script creates no .gitnexus directory, which is what marks a project as indexed below.
    auto r = Mcp({"install", "gitnexus", "--project"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }

  // An indexed project is not indexed again.
  stdfs::remove(home_.path() / "npx-called");
  // An empty directory of this name is enough for the project to count as indexed.
  stdfs::create_directories(project_.path() / ".gitnexus");
  auto r = Mcp({"install", "gitnexus", "--project"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, head + "  \u2713 Repository already indexed\n" + next);
  EXPECT_FALSE(stdfs::exists(home_.path() / "npx-called"));
}

}  // namespace
}  // namespace orvo::testing
