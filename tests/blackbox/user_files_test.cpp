// Files that are not orvo's own: what a command reads must be a regular file
// of a sensible size, and what it rewrites keeps what the user set up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "json/json.hpp"
#include "support/cached_catalog.hpp"
#include "support/run.hpp"

namespace orvo::testing {
namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Something a hostile repository (or a user switching a file off) can put
// where a file is expected.
enum class Odd { Fifo, DevZero };

// Returns void because ASSERT_EQ needs that. A failed assertion ends only this helper, and the
// calling test carries on.
void PutOdd(const stdfs::path& path, Odd odd) {
  std::error_code ec;
  // mkfifo and create_symlink both fail when the name is already taken, so whatever stands there
  // goes first. Removing a symlink takes away the link, not its target.
  stdfs::remove(path, ec);
  stdfs::create_directories(path.parent_path());
  // Opening a FIFO for reading blocks until a writer turns up, and none ever does here. /dev/zero
  // opens at once but never reaches an end, so a read-to-the-end loop would not finish.
  if (odd == Odd::Fifo) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
  } else {
    stdfs::create_symlink("/dev/zero", path);
  }
}

class UserFilesTest : public CachedCatalogTest {
 protected:
  void SetUp() override {
    CachedCatalogTest::SetUp();
    project_.Write(".cursor/manifests/skills/testing-tdd-workflow.json",
                   R"({"permissions": {"network": true}})");
    project_.Write("tools/x.js", "// A tool\n");
  }
  // No program of the machine's PATH (no npx) is ever run.
  RunResult Orvo(std::vector<std::string> args) {
    // PATH holds just bin_, which no test here fills. The API address is a loopback port where
    // nothing is expected to listen, so a command cannot depend on a real server. The timeout
    // turns a hang into a failed run.
    return RunOrvo(args, {.home = home_.path(),
                          .cwd = project_.path(),
                          .env = {{"PATH", bin_.path().string()},
                                  {"ORVO_API_URL", "http://127.0.0.1:1"}},
                          .timeoutSeconds = 60});
  }
  // rel must be relative: joining an absolute path with operator/ would drop the temporary
  // directory and point at the real file system.
  stdfs::path Project(const char* rel) const { return project_.path() / rel; }
  stdfs::path Home(const char* rel) const { return home_.path() / rel; }

  TempDir bin_;
};

TEST_F(UserFilesTest, AFifoOrAnEndlessDeviceIsNeverReadAsAFile) {
  struct Case {
    const char* what;
    bool inHome;
    const char* rel;
    std::vector<std::string> args;
    // False fits files the command can do without: status and messages are then left unchecked,
    // apart from the kill status.
    bool refused;  // the command fails naming the file; otherwise it only must not hang
    const char* says = nullptr;  // what it says instead of naming the file
  };
  // One file may appear in several rows because different commands read it: .orvo/config.json is
  // tried through version, repo and login.
  const Case cases[] = {
      {"a manifest", false, ".cursor/manifests/skills/testing-tdd-workflow.json",
       {"permissions", "tdd-workflow"}, true},
      {"local overrides", false, ".cursor/manifests/local-overrides.json",
       {"permissions", "--all"}, false},
      {"project config", false, "project-config.json", {"permissions", "tdd-workflow"}, false},
      {"cursor config", false, ".cursor/mcp.json", {"mcp", "install", "docs-filesystem", "--project"},
       true},
      {"claude config", false, ".claude/settings.json",
       {"mcp", "remove", "docs-filesystem", "--project"}, true},
      {"home claude config", true, ".claude/settings.json", {"mcp", "install", "docs-filesystem"},
       true},
      {"orvo config, version", true, ".orvo/config.json", {"version", "tdd-workflow"}, false},
      {"orvo config, repo", true, ".orvo/config.json", {"repo", "list"}, false},
      {"orvo config, login", true, ".orvo/config.json",
       {"login", "--api-url", "http://127.0.0.1:1", "--token", "t0ken-of-a-test"}, false},
      {"a tool", false, "tools/x.js", {"tools", "list"}, false},
      {"package.json", false, "package.json", {"analytics", "stats"}, false},
      {"analytics project config", false, "project-config.json", {"analytics", "stats"}, false},
      {"catalog cache", true, ".orvo/catalog.json", {"list", "--type", "mcp"}, true,
       "Error: failed to load catalog: catalog not found locally."},
      {"catalog index", true, ".orvo/catalog.index", {"list", "--type", "mcp"}, false},
  };
  // Kept in memory because the catalog cache row replaces and then deletes the file, while the
  // other rows still need it.
  const std::string catalog = ReadFile(Home(".orvo/catalog.json"));
  for (Odd odd : {Odd::Fifo, Odd::DevZero}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (odd == Odd::Fifo ? " as a FIFO" : " as /dev/zero"));
      const stdfs::path path = (c.inHome ? home_.path() : project_.path()) / c.rel;
      PutOdd(path, odd);
      auto r = Orvo(c.args);
      // Status -1 is taken as a run killed at the timeout. This check applies to every row,
      // refused or not.
      ASSERT_NE(r.status, -1) << "hung until killed";
      if (c.refused) {
        EXPECT_EQ(r.status, 1) << r.out;
        if (c.says != nullptr) {
          EXPECT_THAT(r.err, StartsWith(c.says));
        } else {
          EXPECT_THAT(r.err, HasSubstr(path.string()));
          EXPECT_THAT(r.err, HasSubstr("not a regular file"));
        }
      }
      // The odd file has to go before the catalog is written back. In the catalog cache row both
      // are the same path, and writing there would go into the FIFO or the device instead of a
      // fresh regular file.
      stdfs::remove(path);
      home_.Write(".orvo/catalog.json", catalog);
    }
  }
}

// ---- rewriting the editors' files ----------------------------------------

TEST_F(UserFilesTest, ALinkToADeviceIsRefusedAndNothingIsWritten) {
  stdfs::create_directories(Project(".claude"));
  // /dev/null reads as an empty file, so looking at content alone would not tell it from a new
  // settings file.
  stdfs::create_symlink("/dev/null", Project(".claude/settings.json"));
  auto r = Orvo({"mcp", "install", "docs-filesystem", "--project"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: failed to install MCP: failed to merge server entry for "
                                "claude: " +
                                Project(".claude/settings.json").string() +
                                " (a link to /dev/null) is not a regular file\n"));
  // Writing a new file and renaming it over the path would have replaced the link; doing the same
  // to the resolved target would have replaced the device.
  EXPECT_TRUE(stdfs::is_symlink(Project(".claude/settings.json")));
  EXPECT_TRUE(stdfs::is_character_file("/dev/null"));
  // The file did not exist at the start, so finding it would mean one target was written before
  // the other was refused.
  EXPECT_FALSE(stdfs::exists(Project(".cursor/mcp.json")));
}

// The cursor file could take the entry without trouble; only the claude file is read-only.
// Unchanged cursor text therefore shows that the refusal came before the first write. Root may
// write to a 0444 file, so a run as root gets this message only if the mode itself is looked at.
TEST_F(UserFilesTest, EveryTargetIsCheckedBeforeAnyIsWritten) {
  const std::string cursor = R"({"mcpServers": {}})";
  project_.Write(".cursor/mcp.json", cursor);
  const std::string claude = R"({"theme": "dark"})";
  ::chmod(project_.Write(".claude/settings.json", claude).c_str(), 0444);
  auto r = Orvo({"mcp", "install", "docs-filesystem", "--project"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: failed to install MCP: failed to merge server entry for "
                                "claude: " +
                                Project(".claude/settings.json").string() + " is read-only\n"));
  EXPECT_EQ(ReadFile(Project(".cursor/mcp.json")), cursor);
  EXPECT_EQ(ReadFile(Project(".claude/settings.json")), claude);
}

TEST_F(UserFilesTest, OwnerGroupAndModeAreKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  for (const char* rel : {".cursor/mcp.json", ".claude/settings.json"}) {
    const auto path = project_.Write(rel, "{}");
    // The ids need not belong to any account. They differ from each other so that swapping owner
    // and group would show.
    ASSERT_EQ(::chown(path.c_str(), 4242, 4343), 0);
    ::chmod(path.c_str(), 0600);
  }
  auto r = Orvo({"mcp", "install", "docs-filesystem", "--project"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* rel : {".cursor/mcp.json", ".claude/settings.json"}) {
    SCOPED_TRACE(rel);
    struct stat st{};
    ASSERT_EQ(::stat(Project(rel).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4242u);
    EXPECT_EQ(st.st_gid, 4343u);
    // The mask drops the file type bits and keeps the permission, setuid, setgid and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Shows that the file really was rewritten; an untouched file would keep its owner and mode
    // trivially.
    EXPECT_THAT(ReadFile(Project(rel)), HasSubstr("docs-filesystem"));
  }
}

TEST_F(UserFilesTest, AShapeThatCannotBeKeptIsRefusedUntouched) {
  struct Case {
    const char* what;
    std::string text;
    std::string problem;
  };
  // With a repeated key, a parser that keeps one value would lose server "a" or server "b" on
  // writing back. An array has no place for an entry keyed by server name.
  const Case cases[] = {
      {"two servers blocks", R"({"mcpServers": {"a": {}}, "mcpServers": {"b": {}}})",
       " cannot be written back as it is and was left unchanged: the key \"mcpServers\" appears "
       "twice in one object\n"},
      {"servers as an array", R"({"mcpServers": [{"name": "a"}]})",
       " holds \"mcpServers\" as an array, not an object, and was left unchanged\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    project_.Write(".claude/settings.json", c.text);
    // Both verbs run on the same text without rewriting it in between, which works because each
    // must leave the file as it was.
    for (const char* verb : {"install", "remove"}) {
      auto r = Orvo({"mcp", verb, "docs-filesystem", "--project"});
      EXPECT_EQ(r.status, 1);
      EXPECT_THAT(r.err, HasSubstr(Project(".claude/settings.json").string() + c.problem));
      EXPECT_EQ(ReadFile(Project(".claude/settings.json")), c.text);
      EXPECT_FALSE(stdfs::exists(Project(".cursor/mcp.json")));
    }
  }
}

TEST_F(UserFilesTest, RemoveOnAFileItCannotReadFails) {
  const std::string cursor = R"({"mcpServers": {"docs-filesystem": {"command": "npx"}}})";
  project_.Write(".cursor/mcp.json", cursor);
  // The // line is not valid JSON, though the server to remove is plainly there. The cursor file
  // is valid and holds the same server, so a removal done target by target would have altered it
  // before failing here.
  const std::string claude =
      "{\n  // mine\n  \"mcpServers\": {\"docs-filesystem\": {\"command\": \"npx\"}}\n}\n";
  project_.Write(".claude/settings.json", claude);
  auto r = Orvo({"mcp", "remove", "docs-filesystem", "--project"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The expected text stops at the colon, leaving the parser's own reason open.
  EXPECT_THAT(r.err, StartsWith("Error: failed to remove MCP: failed to remove server entry for "
                                "claude: " +
                                Project(".claude/settings.json").string() +
                                " does not hold a JSON object and was left unchanged: "));
  EXPECT_EQ(ReadFile(Project(".cursor/mcp.json")), cursor);
  EXPECT_EQ(ReadFile(Project(".claude/settings.json")), claude);
}

TEST_F(UserFilesTest, NumbersBeyondSixtyFourBitsSurviveExactly) {
  // In the catalog's arguments, and in the user's own settings.
  std::string catalog = ReadFile(Home(".orvo/catalog.json"));
  // The quotes are part of the search text, so the replacement keeps the argument and adds two
  // bare numbers after it in the same array.
  const std::string args = "\"./docs\"";
  const auto at = catalog.find(args);
  ASSERT_NE(at, std::string::npos);
  // 12345678901234567890 is above the signed 64-bit maximum, 9223372036854775807, but still fits
  // unsigned. The limit 98765432109876543210 below fits neither. A double would round both, and
  // would turn 1.10 into 1.1.
  catalog.replace(at, args.size(), "\"./docs\", 12345678901234567890, 1.10");
  home_.Write(".orvo/catalog.json", catalog);
  // An index left from the earlier catalog must not answer in place of the edited one.
  stdfs::remove(Home(".orvo/catalog.index"));
  project_.Write(".cursor/mcp.json", R"({"limit": 98765432109876543210, "mcpServers": {}})");
  auto r = Orvo({"mcp", "install", "docs-filesystem", "--project"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* rel : {".cursor/mcp.json", ".claude/settings.json"}) {
    SCOPED_TRACE(rel);
    const std::string text = ReadFile(Project(rel));
    // Matches the layout as well as the digits: one argument per line, eight spaces deep, with no
    // comma after 1.10 because it is the last.
    EXPECT_THAT(text, HasSubstr("        \"./docs\",\n        12345678901234567890,\n        1.10\n"));
  }
  EXPECT_THAT(ReadFile(Project(".cursor/mcp.json")), HasSubstr("\"limit\": 98765432109876543210,"));
}

TEST_F(UserFilesTest, ConcurrentInstallsKeepEveryServer) {
  // Eight servers of one catalog, installed at once by eight processes.
  constexpr int kServers = 8;
  std::string mcps;
  for (int i = 0; i < kServers; ++i) {
    if (i > 0) mcps += ",";
    // For i = 0 this yields path "mcps/s0" and name "s0"; the install commands below use the same
    // names.
    mcps += R"({"path": "mcps/s)" + std::to_string(i) + R"(", "name": "s)" + std::to_string(i) +
            R"(", "description": "d", "version": "1.0.0", "type": "mcp", "category": "c",
               "tags": [], "metadata": {"command": "cmd", "args": ["a"]}})";
  }
  home_.Write(".orvo/catalog.json",
              R"({"meta": {"version": "1.0.0", "generated": "2026-01-15T09:30:00Z"},
                  "skills": [], "commands": [], "rules": [], "agents": [], "sets": [],
                  "mcps": [)" + mcps + "]}");
  ASSERT_EQ(Orvo({"mcp", "list"}).status, 0);  // the index, made once beforehand
  // Sized up front so that each thread assigns its own element: the vector never reallocates and
  // needs no lock.
  std::vector<RunResult> results(kServers);
  std::vector<std::thread> threads;
  for (int i = 0; i < kServers; ++i) {
    // i is captured by value because the loop changes it while threads are running.
    threads.emplace_back([this, i, &results] {
      results[i] = Orvo({"mcp", "install", "s" + std::to_string(i), "--project"});
    });
  }
  // All threads are joined before any assertion. An ASSERT returning early would destroy joinable
  // threads, which calls std::terminate, and the results are not settled until then.
  for (auto& t : threads) t.join();
  for (const RunResult& r : results) ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> servers[3];
  int file = 0;
  for (const char* rel : {".cursor/mcp.json", ".claude/settings.json", ".mcp.json"}) {
    auto doc = json::Parse(ReadFile(Project(rel)));
    ASSERT_TRUE(doc.has_value()) << rel;
    const json::Value* entries = doc->Find("mcpServers");
    ASSERT_TRUE(entries != nullptr && entries->IsObject()) << rel;
    // Names are collected in the order the parsed object yields them, one list per file.
    for (const auto& [name, entry] : *entries->AsObject()) servers[file].push_back(name);
    ++file;
  }
  // An install that read the file before another one wrote it would overwrite that server's entry,
  // leaving fewer than eight.
  EXPECT_EQ(servers[0].size(), std::size_t{kServers});
  // Vector equality compares order too, so the three files must list the servers in the same
  // sequence, not merely hold the same set.
  EXPECT_EQ(servers[0], servers[1]);
  EXPECT_EQ(servers[0], servers[2]);
}

}  // namespace
}  // namespace orvo::testing
