#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "install/integrity.hpp"
#include "json/json.hpp"
#include "standin.hpp"
#include "support/run.hpp"
#include "test_server.hpp"
#include "util/fs.hpp"

namespace orvo::testing {
namespace {

namespace stdfs = std::filesystem;

const stdfs::path kExamples = standin::ExampleDataDir();

// Every regular file below dir, relative to it.
std::set<std::string> filesBelow(const stdfs::path& dir) {
  std::set<std::string> out;
  // recursive_directory_iterator throws on a missing directory; an empty set lets a test assert
  // that nothing was written even where the directory was never made.
  if (!stdfs::exists(dir)) return out;
  for (const auto& e : stdfs::recursive_directory_iterator(dir)) {
    // is_directory() follows links, so a link to a directory is left out, and the iterator does
    // not descend into it either. Files reached through such a link are therefore not listed
    // twice.
    if (!e.is_directory()) out.insert(e.path().lexically_relative(dir).string());
  }
  return out;
}

// The digest comes from the project's own verifier, so a test built on it shows how digests are
// compared and recorded, not that the hash itself is right.
std::string sha512(std::string_view data) {
  return install::NewIntegrityVerifier()->ComputeHash(data);
}

// Runs orvo against a stand-in on loopback, from a project directory, with
// the example catalog in the cache.
class InstallTest : public ::testing::Test {
 protected:
  // The project directory has to exist because it is the child's working directory. With the
  // catalog already in the cache, plain resource names resolve without a request, which the tests
  // that expect an empty request log rely on.
  void SetUp() override {
    stdfs::create_directories(project_);
    useCatalog(ReadFile(kExamples / "platform/catalog.json"));
  }

  // Serves the stand-in data of dir (the examples by default).
  void serve(const stdfs::path& dir = kExamples) {
    auto s = standin::StandIn::Open({.DataDir = dir, .ApiKey = {}, .CatalogFile = {}});
    ASSERT_TRUE(s.has_value()) << s.error().Message();
    // Routes go in before the server starts, so no request can arrive ahead of its handler.
    s->InstallOn(server_);
    ASSERT_TRUE(server_.Start().has_value());
  }

  void useCatalog(std::string_view text) { home_.Write(".orvo/catalog.json", text); }

  RunResult Orvo(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    // A server that has not been started has no port yet; the run then gets a fixed loopback
    // address, so these three variables never point it at a real host.
    const std::string base = server_.Port() > 0 ? server_.BaseUrl() : "http://127.0.0.1:9";
    // emplace leaves a key that is already there alone, so a value passed in by the test wins over
    // these defaults.
    env.emplace("ORVO_API_BASE", base);
    env.emplace("ORVO_GITHUB_API_BASE", base);
    env.emplace("ORVO_GITHUB_RAW_BASE", base);
    return RunOrvo(args, {.home = home_.path(), .cwd = project_, .env = env});
  }

  RunResult Install(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    args.insert(args.begin(), "install");
    return Orvo(std::move(args), std::move(env));
  }

  // Request targets as the server logged them, with the query and its percent-encoding intact.
  // Comparing the list in order suits runs whose requests follow one another, such as catalog
  // fetches or a single file; several files fetched at once have no fixed order.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : server_.Requests()) out.push_back(r.Target);
    return out;
  }

  TempDir home_;
  TempDir root_;
  // Must stay below root_, because members are initialised in declaration order and this one reads
  // root_.path(). Being one level down, it lets filesBelow(root_.path()) also catch a file written
  // beside the project.
  const stdfs::path project_ = root_.path() / "proj";
  standin::TestServer server_;
};

// The arguments name the catalog resource first and the platform repository last, yet the output
// runs platform, GitHub, catalog names: the kind of source sets the order, not the command line.
TEST_F(InstallTest, RepositoriesFirstThenCatalogNames) {
  serve();
  auto r = Install({"tdd-workflow", "github:acme/agent-kit", "acme/tools"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The listed paths are the catalog's, not the destinations: commands/db-seed.md lands in
  // .cursor/commands/db-seed.md, while a path that already starts with .cursor/ does not get the
  // prefix twice.
  EXPECT_EQ(r.out,
            "\u2713 Installed resources from platform:acme/tools\n"
            "\u2713 Installed 3 file(s)\n"
            "  - database/sql-migration-review:.cursor/skills/sql-migration-review/SKILL.md\n"
            "  - database/db-seed:commands/db-seed.md\n"
            "  - go/go-errors:.cursor/rules/go-errors.mdc\n"
            "\u2713 Installed resources from github:acme/agent-kit@main\n"
            "\u2713 Installed 4 file(s)\n"
            "  - ops/log-triage:skills/log-triage/SKILL.md\n"
            "  - ops/log-triage:skills/log-triage/patterns.md\n"
            "  - standup-notes:.cursor/commands/standup-notes.md\n"
            "  - python/python-typing:rules/python-typing.mdc\n"
            "\u2713 Installed 2 file(s)\n"
            "  - testing/tdd-workflow:.cursor/skills/testing/tdd-workflow/SKILL.md\n"
            "  - testing/tdd-workflow:.cursor/skills/testing/tdd-workflow/checklist.md\n"
            // What the assistant now sees, after the flows' own lines.
            "cursor: 3 skills in .cursor/skills (visible as /sql-migration-review, /log-triage, "
            "/tdd-workflow)\n"
            "cursor: 2 commands, 2 rules in .cursor\n");
  EXPECT_EQ(r.err, "");
  // The skill below a category folder is also found at .cursor/skills/<name>.
  EXPECT_EQ(stdfs::read_symlink(project_ / ".cursor/skills/tdd-workflow"), "testing/tdd-workflow");
  // Nine files, the 3 + 4 + 2 the output counts. The tdd-workflow link is not among them, since it
  // leads to a directory.
  EXPECT_EQ(filesBelow(project_),
            (std::set<std::string>{
                ".cursor/skills/sql-migration-review/SKILL.md", ".cursor/commands/db-seed.md",
                ".cursor/rules/go-errors.mdc", ".cursor/skills/log-triage/SKILL.md",
                ".cursor/skills/log-triage/patterns.md", ".cursor/commands/standup-notes.md",
                ".cursor/rules/python-typing.mdc", ".cursor/skills/testing/tdd-workflow/SKILL.md",
                ".cursor/skills/testing/tdd-workflow/checklist.md"}));
  EXPECT_EQ(ReadFile(project_ / ".cursor/commands/db-seed.md"),
            ReadFile(kExamples / "platform/repositories/acme/tools/files/commands/db-seed.md"));
  EXPECT_EQ(ReadFile(project_ / ".cursor/skills/log-triage/patterns.md"),
            ReadFile(kExamples / "github/acme/agent-kit/main/skills/log-triage/patterns.md"));
  EXPECT_EQ(ReadFile(project_ / ".cursor/skills/testing/tdd-workflow/SKILL.md"),
            ReadFile(kExamples / "github/selvane-platform/platform/main/.cursor/skills/testing/"
                                 "tdd-workflow/SKILL.md"));

  // Again: every file exists, so nothing is fetched but the two catalogs, and
  // the repository headings still show.
  server_.ClearRequests();
  r = Install({"tdd-workflow", "github:acme/agent-kit", "acme/tools"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "\u2713 Installed resources from platform:acme/tools\n"
            "\u2298 Skipped 3 file(s)\n"
            "\u2713 Installed resources from github:acme/agent-kit@main\n"
            "\u2298 Skipped 4 file(s)\n"
            "\u2298 Skipped 2 file(s)\n"
            "cursor: 3 skills in .cursor/skills (visible as /sql-migration-review, /log-triage, "
            "/tdd-workflow)\n"
            "cursor: 2 commands, 2 rules in .cursor\n");
  // The platform repository costs one request and the GitHub one two, the repository itself and
  // then its catalog on main. tdd-workflow costs none, because its entry comes from the cached
  // catalog.
  EXPECT_EQ(targets(), (std::vector<std::string>{"/api/v1/repositories/acme/tools/catalog",
                                                 "/repos/acme/agent-kit",
                                                 "/acme/agent-kit/main/catalog.json"}));
  // No lockfile existed, so none is written.
  EXPECT_FALSE(stdfs::exists(project_ / "orvo.lock"));
}

TEST_F(InstallTest, ForceDryRunPlatformAndDir) {
  serve();
  // --dry-run wins over --force: the three files, two of tdd-workflow and one of release-manager,
  // are counted as skipped although none exists yet.
  auto r = Install({"tdd-workflow", "release-manager", "--dry-run", "--force"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "\u2298 Skipped 3 file(s)\n"
            "cursor: 1 skill would go to .cursor/skills (dry run: nothing written)\n"
            "cursor: 1 agent would go to .cursor (dry run: nothing written)\n");
  EXPECT_TRUE(server_.Requests().empty());
  // Looks from the temporary root, so a file written next to the project would be noticed as well.
  EXPECT_TRUE(filesBelow(root_.path()).empty());

  // A relative --dir is taken from the working directory; claude's tree.
  r = Install({"release-manager", "tdd-workflow", "--platform", "claude", "--dir", "sub"});
  // The platform decides the top folder: tdd-workflow's catalog paths begin with .cursor/, but its
  // files land below sub/.claude/.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(filesBelow(project_),
            (std::set<std::string>{"sub/.claude/agents/release-manager.md",
                                   "sub/.claude/skills/testing/tdd-workflow/SKILL.md",
                                   "sub/.claude/skills/testing/tdd-workflow/checklist.md"}));

  const stdfs::path agent = project_ / "sub/.claude/agents/release-manager.md";
  { auto s = fs::WriteFileAtomic(agent, "local edit"); ASSERT_TRUE(s.has_value()); }
  // Whether the file exists decides, not its content: the edited agent is skipped and keeps its
  // text, and only --force below brings back the repository's bytes.
  r = Install({"release-manager", "--platform", "claude", "--dir", "sub"});
  EXPECT_EQ(r.out, "\u2298 Skipped 1 file(s)\nclaude: 1 agent in sub/.claude\n");
  EXPECT_EQ(ReadFile(agent), "local edit");
  r = Install({"release-manager", "--platform", "claude", "--dir", "sub", "--force"});
  EXPECT_EQ(r.out,
            "\u2713 Installed 1 file(s)\n  - release/release-manager:.claude/agents/release-manager.md\n"
            "claude: 1 agent in sub/.claude\n");
  EXPECT_EQ(ReadFile(agent), ReadFile(kExamples / "github/selvane-platform/platform/main/.claude/"
                                                  "agents/release-manager.md"));
}

TEST_F(InstallTest, BadArgumentsWriteNothing) {
  serve();
  struct Case {
    std::vector<std::string> args;
    std::string error;
    bool requests;  // whether the run may reach the server before failing
  };
  // Several cases put a good argument before the bad one. That nothing is requested or written for
  // them shows that the repository arguments are all parsed before the first is fetched, and that
  // names are looked up before any of their files is installed. Names match by case, and
  // acme/tools/extra, with two slashes and no prefix, is taken as a name, while the prefixed
  // platform:a/b/c@v1 is a format error.
  const std::vector<Case> cases = {
      {{}, "at least one resource name is required", false},
      // VS Code takes MCP servers only: not a platform.
      {{"tdd-workflow", "--platform", "vscode"},
       "platform must be one of cursor, claude, codex, gemini, copilot, opencode, windsurf, cline, "
       "roo, goose, amp, got: vscode",
       false},
      {{"acme/tools", "platform:acme"},
       "invalid platform repository format: invalid format: expected 'platform:org/repo' or "
       "'org/repo' or 'platform:org/repo@version'",
       false},
      {{"acme/tools", "platform:a/b/c@v1"},
       "invalid platform repository format: invalid format: expected 'platform:org/repo' or "
       "'org/repo' or 'platform:org/repo@version'",
       false},
      {{"acme/tools", "github:acme"},
       "invalid GitHub repository format: invalid format: expected 'github:owner/repo' or "
       "'github:owner/repo@version'",
       false},
      {{"no-such-skill"}, "resource not found: no-such-skill", false},
      {{"acme/tools/extra"}, "resource not found: acme/tools/extra", false},
      {{"tdd-workflow", "Tdd-Workflow"}, "resource not found: Tdd-Workflow", false},
      {{"github:acme/internal-tools"},
       "failed to install from GitHub: repository acme/internal-tools not found or access denied",
       true},
      {{"github:acme/agent-kit", "--branch", "dev"},
       "failed to install from GitHub: failed to fetch catalog from GitHub: failed to fetch "
       "file: status 404, body: 404: Not Found",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    server_.ClearRequests();
    auto r = Install(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Compares only the start, up to the first usage line, so the flag list that follows can
    // change without touching this test.
    EXPECT_TRUE(r.err.starts_with("Error: " + c.error + "\nUsage:\n  orvo install [resource...]"))
        << r.err;
    EXPECT_TRUE(filesBelow(root_.path()).empty());
    // A true flag permits requests but does not demand them; a false one means the arguments alone
    // must be enough to refuse the run.
    if (!c.requests) {
      EXPECT_TRUE(server_.Requests().empty());
    }
  }
}

TEST_F(InstallTest, ARepositoryFailureStopsTheRunAfterEarlierRepositories) {
  serve();
  // Repositories are handled one after another with no rollback: the files of acme/tools stay when
  // acme/missing answers 404, and the catalog name, whose turn comes last, is never installed.
  auto r = Install({"acme/tools", "acme/missing", "tdd-workflow"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.starts_with("\u2713 Installed resources from platform:acme/tools\n")) << r.out;
  EXPECT_TRUE(r.err.starts_with("Error: failed to install from platform: failed to fetch catalog "
                                "from platform: failed to fetch catalog: status 404, body: "))
      << r.err;
  EXPECT_TRUE(stdfs::exists(project_ / ".cursor/commands/db-seed.md"));
  EXPECT_FALSE(stdfs::exists(project_ / ".cursor/skills/testing"));

  // An unknown name fails after the repositories are in.
  stdfs::remove_all(project_ / ".cursor");
  // nope comes first on the command line, but catalog names are resolved after the repositories,
  // so the GitHub files are already on disk when the lookup fails.
  r = Install({"nope", "github:acme/agent-kit"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: resource not found: nope\n")) << r.err;
  EXPECT_TRUE(stdfs::exists(project_ / ".cursor/rules/python-typing.mdc"));
}

TEST_F(InstallTest, BranchReplacesRepositoryVersions) {
  serve();
  // --branch overrides the @v2 in the argument, which then shows up neither in the heading nor in
  // a request.
  auto r = Install({"platform:acme/tools@v2", "--branch", "v1.0.0"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "\u2713 Installed resources from platform:acme/tools@v1.0.0\n"
            "\u2713 Installed 1 file(s)\n"
            "  - database/sql-migration-review:.cursor/skills/sql-migration-review/SKILL.md\n"
            "cursor: 1 skill in .cursor/skills (visible as /sql-migration-review)\n");
  // The version goes out as "version" with the catalog and as "ref" with the file. Slashes inside
  // the path parameter are encoded as %2F. One file request is enough because the v1.0.0 catalog
  // yields a single file, where the unversioned one gives three.
  EXPECT_EQ(targets(),
            (std::vector<std::string>{
                "/api/v1/repositories/acme/tools/catalog?version=v1.0.0",
                "/api/v1/repositories/acme/tools/git/file?path=.cursor%2Fskills%2Fsql-migration-"
                "review%2FSKILL.md&ref=v1.0.0"}));
  EXPECT_EQ(ReadFile(project_ / ".cursor/skills/sql-migration-review/SKILL.md"),
            ReadFile(kExamples / "platform/repositories/acme/tools/versions/v1.0.0/files/.cursor/"
                                 "skills/sql-migration-review/SKILL.md"));
}

// A catalog built for the faults: each resource exercises one.
class InstallFaultsTest : public InstallTest {
 protected:
  // The base SetUp runs first, since it creates the project and writes the example catalog that
  // useCatalog replaces further down. The server starts last, when the files it serves are in
  // place.
  void SetUp() override {
    InstallTest::SetUp();
    const stdfs::path files = data_.path() / "github/selvane-platform/platform/main";
    data_.Write("github/repos.json", "[]");
    // Each text names its own file, so a digest can be worked out from the path alone. p/2.md is
    // absent from the list: the resource "partial" names it and so meets a 404 between two files
    // that do arrive.
    for (const char* f : {"ok/a.md", "bad/a.md", "upper/a.md", "p/1.md", "p/3.md", "odd/a.md",
                          "dual/skill.md", "dual/command.md", "twin/1.md", "twin/2.md"}) {
      data_.Write(files.lexically_relative(data_.path()) / f, std::string("content of ") + f);
    }
    // SHA-256 of this text.
    data_.Write(files.lexically_relative(data_.path()) / "sha256/a.md", "body of rules/a.md");
    // Written out because the helper above gives SHA-512 only. The resource that carries it has no
    // sha512 entry, and the tests expect it to install.
    const std::string sha256 = "1de5c70c6a13453e0bf9d0079482d31464dffe476a960612bdb44b4af7f76173";
    std::string upper = sha512("content of upper/a.md");
    // The same digest with its letters in upper case, which the tests expect to be refused as a
    // mismatch. The cast to unsigned char is needed because toupper is undefined for negative
    // values other than EOF.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    // Builds one integrity entry, file to algorithm to hex digest, for example {"ok/a.md":
    // {"sha512": "..."}}.
    auto hash = [](const char* file, const char* algo, std::string hex) {
      return json::Object{{file, json::Object{{algo, std::move(hex)}}}};
    };
    // Leaves the metadata key out when there is none, so partial, escape and dual carry no digest
    // at all. Files without one are accepted as they come: p/1.md and p/3.md still install.
    auto res = [](const char* name, json::Array files, json::Object metadata = {}) {
      json::Object r{{"path", ""}, {"name", name}, {"description", ""}, {"files", files}};
      if (!metadata.empty()) r["metadata"] = std::move(metadata);
      return json::Value(std::move(r));
    };
    // Each twin lists a different file together with that file's digest and a version, so the
    // lockfile entry alone tells which of the two was taken.
    auto twin = [&](const char* version, const char* file) {
      json::Value r = res("twin", {file}, {{"integrity", hash(file, "sha512",
                                                                sha512(std::string("content of ") + file))}});
      r.AsObject()->insert_or_assign("version", version);
      return r;
    };
    // The 128 f's have the length of a SHA-512 digest in hex (512 bits at 4 per digit), so
    // tampered fails on the comparison and not on a malformed value. odd-metadata has an array
    // where an object belongs, and it installs as if it had no digests. The NUL path is given with
    // its length, 3, because a plain literal would end at "a".
    json::Array skills = {
        res("ok", {"ok/a.md"}, {{"integrity", hash("ok/a.md", "sha512", sha512("content of ok/a.md"))}}),
        res("tampered", {"bad/a.md"}, {{"integrity", hash("bad/a.md", "sha512", std::string(128, 'f'))}}),
        res("shouting", {"upper/a.md"}, {{"integrity", hash("upper/a.md", "sha512", upper)}}),
        res("sha256-only", {"sha256/a.md"}, {{"integrity", hash("sha256/a.md", "sha256", sha256)}}),
        res("odd-metadata", {"odd/a.md"}, {{"integrity", json::Array{"odd/a.md"}}}),
        res("partial", {"p/1.md", "p/2.md", "p/3.md"}),
        res("escape", {"../x", ".cursor/../../x", "/etc/x", ".cursor/", std::string("a\0b", 3),
                       "skills/../../x"}),
        res("dual", {"dual/skill.md"}),
        // Two skills of one name: install takes the first.
        twin("1.0.0", "twin/1.md"),
        twin("2.0.0", "twin/2.md"),
    };
    // A command sharing its name with a skill: asking for dual must give the skill, so
    // dual/command.md is never installed.
    json::Array commands = {res("dual", {"dual/command.md"})};
    useCatalog(json::Dump(json::Object{{"skills", skills}, {"commands", commands}}));
    serve(data_.path());
  }

  TempDir data_;
};

TEST_F(InstallFaultsTest, EachFileEndsInExactlyOneList) {
  // These arguments name 16 files in all, counting dual twice, and the lists below add up to the
  // same: 6 installed, 1 skipped, 9 failed. The skipped one is the second dual, whose file the
  // first has just written.
  auto r = Install({"ok", "tampered", "shouting", "sha256-only", "odd-metadata", "partial", "escape",
                 "dual", "dual"});
  // Files that fail do not fail the run: the status stays 0 with nine of them reported.
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string mismatch =
      ": install error [integrity_check]: integrity verification failed: hash mismatch (expected: ";
  std::string upper = sha512("content of upper/a.md");
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Within a list the order is that of the arguments and then of the resource's files. The NUL
  // byte is printed as ^@, so it never reaches the output raw.
  EXPECT_EQ(r.out,
            "\u2713 Installed 6 file(s)\n"
            "  - ok:ok/a.md\n"
            "  - sha256-only:sha256/a.md\n"
            "  - odd-metadata:odd/a.md\n"
            "  - partial:p/1.md\n"
            "  - partial:p/3.md\n"
            "  - dual:dual/skill.md\n"
            "\u2298 Skipped 1 file(s)\n"
            "\u2717 Failed 9 file(s)\n"
            "  - tampered:bad/a.md: integrity verification failed for bad/a.md" + mismatch +
                std::string(128, 'f') + ", got: " + sha512("content of bad/a.md") + ")\n" +
            "  - shouting:upper/a.md: integrity verification failed for upper/a.md" + mismatch +
                upper + ", got: " + sha512("content of upper/a.md") + ")\n" +
            "  - partial:p/2.md: failed to download p/2.md: failed to fetch file: status 404, "
            "body: 404: Not Found\n"
            "  - escape:../x: file path \"../x\" leaves the install directory\n"
            "  - escape:.cursor/../../x: file path \".cursor/../../x\" leaves the install "
            "directory\n"
            // Requested as it stands (and not served); it would land below .cursor/.
            "  - escape:/etc/x: failed to download /etc/x: failed to fetch file: status 404, body: "
            "404: Not Found\n"
            "  - escape:.cursor/: file path \".cursor/\" does not name a file in the install "
            "directory\n"
            "  - escape:a^@b: file path \"a^@b\" contains a NUL byte\n"
            "  - escape:skills/../../x: file path \"skills/../../x\" leaves the install "
            "directory\n"
            // Skills without a SKILL.md: no assistant discovers them.
            "cursor: 5 skills in .cursor/skills (not visible: ok, sha256-only, odd-metadata, "
            "partial, dual)\n");
  // Counted from the temporary root, above the project, so a file that one of the escape paths put
  // beside the project would make it seven.
  EXPECT_EQ(filesBelow(root_.path()).size(), 6u);
  EXPECT_FALSE(stdfs::exists("/etc/x"));
}

TEST_F(InstallTest, KeepsAnExistingLockfileUpToDate) {
  serve();
  // Creates orvo.lock first, because install maintains a lockfile only where one exists.
  auto r = Orvo({"lock", "update"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string before = ReadFile(project_ / "orvo.lock");

  // A dry run leaves it alone.
  r = Install({"tdd-workflow", "--dry-run"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(project_ / "orvo.lock"), before);

  // All three sources feed one lockfile here. backend-starter and docs-filesystem install without
  // adding to any of the four lists checked below.
  r = Install({"tdd-workflow", "backend-starter", "docs-filesystem", "acme/tools",
            "github:acme/agent-kit"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lock = json::Parse(ReadFile(project_ / "orvo.lock"));
  ASSERT_TRUE(lock.has_value());
  // Renders each entry as "name@version from source" in the order stored. The expected lists are
  // sorted by name and not by order of installation: log-triage precedes sql-migration-review
  // although platform repositories are installed before GitHub ones.
  auto pinned = [&](const char* kind) {
    std::vector<std::string> out;
    for (const auto& e : *lock->Find("resources")->Find(kind)->AsArray()) {
      out.push_back(*e.Find("name")->AsString() + "@" + *e.Find("version")->AsString() + " from " +
                    *e.Find("source")->AsString());
    }
    return out;
  };
  EXPECT_EQ(pinned("skills"),
            (std::vector<std::string>{"log-triage@0.4.0 from acme/agent-kit",
                                      "sql-migration-review@1.1.0 from acme/tools",
                                      "tdd-workflow@1.2.0 from selvane-platform/platform"}));
  EXPECT_EQ(pinned("commands"), (std::vector<std::string>{"db-seed@1.0.0 from acme/tools",
                                                          "standup-notes@0.1.0 from acme/agent-kit"}));
  EXPECT_EQ(pinned("rules"), (std::vector<std::string>{"go-errors@1.0.0 from acme/tools",
                                                       "python-typing@0.2.0 from acme/agent-kit"}));
  EXPECT_EQ(pinned("agents"), std::vector<std::string>{});
  // Index 2 is tdd-workflow, by the order just checked. Its digests are keyed by the catalog's
  // path, not by the place the file was installed to.
  const json::Value* integrity = (*lock->Find("resources")->Find("skills")->AsArray())[2].Find("integrity");
  ASSERT_NE(integrity, nullptr);
  EXPECT_NE(integrity->Find(".cursor/skills/testing/tdd-workflow/SKILL.md"), nullptr);
}

TEST_F(InstallFaultsTest, ResourcesWithAFailedFileAreNotPinned) {
  // An empty object is enough to count as an existing lockfile; the run adds the "resources" part
  // itself.
  ASSERT_TRUE(fs::WriteFileAtomic(project_ / "orvo.lock", "{}").has_value());
  auto r = Install({"ok", "tampered", "partial", "odd-metadata", "dual"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lock = json::Parse(ReadFile(project_ / "orvo.lock"));
  ASSERT_TRUE(lock.has_value());
  std::vector<std::string> names;
  for (const auto& e : *lock->Find("resources")->Find("skills")->AsArray()) {
    names.push_back(*e.Find("name")->AsString());
  }
  // partial is missing although two of its three files were written: an entry needs every file of
  // the resource. odd-metadata is pinned even without usable digests.
  EXPECT_EQ(names, (std::vector<std::string>{"dual", "odd-metadata", "ok"}));
  EXPECT_EQ(*lock->Find("version")->AsString(), "");  // kept as it was
}

// The lockfile pins the resource that was installed, not a later one of the
// same name, so it verifies against what is on disk.
TEST_F(InstallFaultsTest, TheLockfilePinsTheResourceThatWasInstalled) {
  ASSERT_TRUE(fs::WriteFileAtomic(project_ / "orvo.lock", "{}").has_value());
  // Both twins are in the cached catalog, so this fails if either the install or the later
  // lockfile update picks the second.
  auto r = Install({"twin"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\u2713 Installed 1 file(s)\n  - twin:twin/1.md\n"
                   "cursor: 1 skill in .cursor/skills (not visible: twin)\n");
  auto lock = json::Parse(ReadFile(project_ / "orvo.lock"));
  ASSERT_TRUE(lock.has_value());
  const json::Array& skills = *lock->Find("resources")->Find("skills")->AsArray();
  ASSERT_EQ(skills.size(), 1u);
  EXPECT_EQ(*skills[0].Find("version")->AsString(), "1.0.0");
  const json::Value* integrity = skills[0].Find("integrity");
  ASSERT_NE(integrity, nullptr);
  EXPECT_EQ(*integrity->Find("twin/1.md")->Find("sha512")->AsString(),
            sha512("content of twin/1.md"));
  // Digests of the other twin must not be mixed into the entry, even though the two share a name.
  EXPECT_EQ(integrity->Find("twin/2.md"), nullptr);
}

// Installs running at once into one project each add their entry: the
// lockfile is read and rewritten under a lock.
TEST_F(InstallTest, ConcurrentInstallsKeepEveryEntry) {
  constexpr int kRuns = 8;
  TempDir data;
  data.Write("github/repos.json", "[]");
  json::Array skills;
  for (int i = 0; i < kRuns; ++i) {
    const std::string file = "c/" + std::to_string(i) + ".md";
    data.Write("github/selvane-platform/platform/main/" + file, "content " + std::to_string(i));
    skills.push_back(json::Object{{"path", ""}, {"name", "skill-" + std::to_string(i)},
                                  {"description", ""}, {"version", "1.0.0"},
                                  {"files", json::Array{file}}});
  }
  useCatalog(json::Dump(json::Object{{"skills", skills}}));
  serve(data.path());
  // The lockfile has to exist before the threads start; otherwise the installs would write none
  // and there would be nothing to compete for.
  auto r = Orvo({"lock", "update"});
  ASSERT_EQ(r.status, 0) << r.err;

  // Sized up front so that each thread writes to an element of its own and the vector never
  // reallocates while they run.
  std::vector<RunResult> results(kRuns);
  std::vector<std::thread> runs;
  for (int i = 0; i < kRuns; ++i) {
    // The index is captured by value because the loop goes on changing it; the results are read
    // only after every thread has been joined.
    runs.emplace_back([&, i] { results[i] = Install({"skill-" + std::to_string(i)}); });
  }
  for (auto& t : runs) t.join();
  for (const auto& res : results) EXPECT_EQ(res.status, 0) << res.err;

  auto lock = json::Parse(ReadFile(project_ / "orvo.lock"));
  ASSERT_TRUE(lock.has_value());
  std::set<std::string> names;
  for (const auto& e : *lock->Find("resources")->Find("skills")->AsArray()) {
    names.insert(*e.Find("name")->AsString());
  }
  // A run that overwrote the file with a stale copy would drop another's entry and leave fewer
  // than eight distinct names.
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kRuns));
  // Counts below .cursor only, since the project directory also holds the lockfile.
  EXPECT_EQ(filesBelow(project_ / ".cursor").size(), static_cast<std::size_t>(kRuns));
}

TEST_F(InstallTest, AnUnreadableLockfileStopsTheRunUntouched) {
  serve();
  ASSERT_TRUE(fs::WriteFileAtomic(project_ / "orvo.lock", "not json {").has_value());
  // The lockfile is parsed before the first repository is contacted, so the run ends with no
  // request sent and no resource written, even though the error speaks of an update.
  auto r = Install({"tdd-workflow", "acme/tools"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: failed to update lockfile: failed to parse lockfile: "))
      << r.err;
  EXPECT_EQ(ReadFile(project_ / "orvo.lock"), "not json {");
  // Nothing but the lock taken to read it.
  EXPECT_EQ(filesBelow(project_), (std::set<std::string>{"orvo.lock", ".orvo.lock.lck"}));
  EXPECT_TRUE(server_.Requests().empty());
}

// A raw server that sends one file on to another host.
TEST_F(InstallTest, NoTokenTravelsToAnotherHostOnRedirect) {
  // Plays the other host: a second server, listening beside the first at an address of its own.
  standin::TestServer other;
  other.Get("/elsewhere/x.md", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("moved content", "text/plain");
  });
  ASSERT_TRUE(other.Start().has_value());
  const std::string catalog =
      R"({"skills": [{"name": "x", "path": "", "description": "", "files": ["skills/x.md"]}]})";
  // The answer names no default branch, and the run goes on to ask for files on main, the only
  // branch with handlers here.
  server_.Get("/repos/acme/kit", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  server_.Get("/acme/kit/main/catalog.json",
              [&](const httplib::Request&, httplib::Response& res) {
                res.set_content(catalog, "application/json");
              });
  // The handlers hold this and the catalog text by reference, so both have to live until the run
  // is over.
  const std::string target = other.BaseUrl() + "/elsewhere/x.md";
  server_.Get("/acme/kit/main/skills/x.md", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(target, 302);
  });
  ASSERT_TRUE(server_.Start().has_value());

  auto r = Install({"github:acme/kit"}, {{"GITHUB_TOKEN", "secret-token"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(project_ / ".cursor/skills/x.md"), "moved content");
  auto first = server_.Requests();
  // Repository, catalog and file: all three requests to the first server carry the token. The
  // fourth, made by following the redirect, goes to the other server and must come without it,
  // while its content is still what gets installed.
  ASSERT_EQ(first.size(), 3u);
  for (const auto& req : first) EXPECT_EQ(req.Header("Authorization"), "token secret-token");
  auto second = other.Requests();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_FALSE(second[0].HasHeader("Authorization"));
}

// Repository catalogs are read as strictly as the cache: one that is not
// JSON stops the run before any file is fetched or written.
TEST_F(InstallTest, RepositoryCatalogsThatAreNotJsonAreRefused) {
  // A complete, valid catalog followed by a second object. A parser that stopped after the first
  // value would accept it and go on to fetch x.md.
  const std::string catalog =
      R"({"skills": [{"name": "x", "path": "", "description": "", "files": ["x.md"]}]} {"more": 1})";
  auto serveCatalog = [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(catalog, "application/json");
  };
  server_.Get("/repos/acme/kit", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  server_.Get("/acme/kit/main/catalog.json", serveCatalog);
  server_.Get("/api/v1/repositories/acme/tools/catalog", serveCatalog);
  ASSERT_TRUE(server_.Start().has_value());
  for (const char* repo : {"github:acme/kit", "platform:acme/tools"}) {
    server_.ClearRequests();
    auto r = Install({repo});
    EXPECT_EQ(r.status, 1) << repo;
    EXPECT_NE(r.err.find("failed to parse catalog.json: invalid JSON: "), std::string::npos)
        << repo << ": " << r.err;
    EXPECT_TRUE(filesBelow(project_).empty()) << repo;
    // The catalog request itself is expected, so the check looks for the file's name in each
    // target instead of asking for an empty log.
    for (const auto& t : targets()) EXPECT_EQ(t.find("x.md"), std::string::npos) << repo << ": " << t;
  }
}

// Metadata values that no number type holds exactly travel through the sync
// as the catalog spells them, and the integrity entry beside them still
// guards the install.
TEST_F(InstallTest, IntegrityTravelsWithMetadataBeyondNumberRange) {
  // 1e-400 lies below the smallest double and would turn into 0, and the 30-digit integer exceeds
  // 64 bits, so converting either to a number would change its spelling. x/a.md has its true
  // digest and x/b.md a wrong one.
  const std::string catalog =
      R"({"skills": [{"name": "wide", "path": "", "description": "", "files": ["x/a.md", "x/b.md"],
          "metadata": {"tiny": 1e-400, "big": 123456789012345678901234567890, "integrity": {
            "x/a.md": {"sha512": ")" + sha512("content of a") + R"("},
            "x/b.md": {"sha512": ")" + std::string(128, 'f') + R"("}}}}]})";
  server_.Get("/api/v1/catalog", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(catalog, "application/json");
  });
  server_.Get(R"(/selvane-platform/platform/main/x/(a|b)\.md)",
              [](const httplib::Request& req, httplib::Response& res) {
                // matches[1] is the letter the route captured, so x/a.md is served as "content of
                // a", the text its digest was made from.
                res.set_content("content of " + std::string(req.matches[1]), "text/plain");
              });
  ASSERT_TRUE(server_.Start().has_value());

  // The sync replaces the example catalog that SetUp put in the cache, so the install below reads
  // what the sync wrote.
  auto r = Orvo({"catalog", "sync"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string cached = ReadFile(home_.path() / ".orvo/catalog.json");
  // The line ends are part of the check: in the cached copy big is followed by a comma and tiny
  // closes its object, although the served catalog has tiny first.
  EXPECT_NE(cached.find("\"big\": 123456789012345678901234567890,\n"), std::string::npos) << cached;
  EXPECT_NE(cached.find("\"tiny\": 1e-400\n"), std::string::npos) << cached;

  // x/b.md failing is the proof that the digests came through the sync: had they been lost, both
  // files would have been installed.
  r = Install({"wide"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("\u2713 Installed 1 file(s)\n  - wide:x/a.md\n\u2717 Failed 1 file(s)\n"
                                "  - wide:x/b.md: integrity verification failed for x/b.md"))
      << r.out;
  EXPECT_EQ(filesBelow(project_), std::set<std::string>{".cursor/x/a.md"});
}

// Each TCP connection has its own client port, so the number of distinct ports seen by the handler
// tells how many connections the run opened.
TEST_F(InstallTest, OneConnectionServesTheFilesOfARun) {
  std::mutex mu;
  std::set<int> ports;
  server_.Get(R"(/selvane-platform/platform/main/(.+))",
              [&](const httplib::Request& req, httplib::Response& res) {
                {
                  // Handlers run on the server's threads, so the set shared with the test needs
                  // the mutex.
                  std::lock_guard lock(mu);
                  ports.insert(req.remote_port);
                }
                res.set_content("file", "text/plain");
              });
  ASSERT_TRUE(server_.Start().has_value());
  useCatalog(R"({"skills": [{"name": "four", "path": "", "description": "",
                 "files": ["a.md", "b.md", "c.md", "d.md"]}]})");
  // One job is essential here, as files fetched in parallel travel over one connection per thread.
  auto r = Install({"four", "--jobs", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Four files make four requests; the catalog adds none because it is read from the cache.
  EXPECT_EQ(server_.Requests().size(), 4u);
  EXPECT_EQ(ports.size(), 1u);
}

}  // namespace
}  // namespace orvo::testing
