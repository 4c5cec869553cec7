// Installs for every assistant of the table: where a skill lands, the alias
// that makes a skill below a category folder discoverable, name clashes,
// several assistants in one run, skills-only assistants, and --global.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "assistants/assistants.hpp"
#include "install/integrity.hpp"
#include "json/json.hpp"
#include "standin.hpp"
#include "support/run.hpp"
#include "test_server.hpp"

namespace orvo::testing {
namespace {

namespace stdfs = std::filesystem;

// Every regular file below dir, relative to it (links are not followed).
std::set<std::string> filesBelow(const stdfs::path& dir) {
  // A sorted set, so comparisons do not depend on the order in which the directory is walked. A
  // missing directory yields an empty set, which lets callers use this for "nothing was written"
  // too.
  std::set<std::string> out;
  if (!stdfs::exists(dir)) return out;
  for (const auto& e : stdfs::recursive_directory_iterator(dir)) {
    // is_regular_file follows links, so links to files need the second test. The iterator does not
    // descend into linked directories by default; a skill reachable through an alias is thus
    // counted once, under its real folder.
    if (e.is_regular_file() && !e.is_symlink()) {
      out.insert(e.path().lexically_relative(dir).string());
    }
  }
  return out;
}

// Returns the text stored in the link, unresolved, so a relative target can be told from an
// absolute one and a link to nothing is still reported. A missing path gives "(no link)", as does
// an ordinary folder.
std::string linkTarget(const stdfs::path& p) {
  std::error_code ec;
  if (!stdfs::is_symlink(stdfs::symlink_status(p, ec))) return "(no link)";
  return stdfs::read_symlink(p, ec).string();
}

// Paths as they stand in the repository. The same list feeds both the GitHub tree and the acme/kit
// repository, and the catalog in SetUp refers to these names.
const char* const kFiles[] = {
    ".cursor/skills/testing/tdd/SKILL.md", ".cursor/skills/testing/tdd/ref/checklist.md",
    "skills/pdf/SKILL.md", ".cursor/rules/style.mdc", "sets/starter/README.md",
    "skills/writing/notes/SKILL.md", "sets/empty/README.md"};

// The content is derived from the repository path, so a file that lands in the wrong place, or is
// swapped with another, fails the content comparison.
std::string body(std::string_view file) { return "content of " + std::string(file); }

// Gives each test a home with a cached catalog, an empty project and a local server that delivers
// the files. Tests act through Install() and then look at the disk, the output and the requests
// the server has recorded.
class ReachTest : public ::testing::Test {
 protected:
  // The order matters: the data folder is filled before StandIn::Open is given it, and the routes
  // are installed before the server starts. Install() needs the server running, because it passes
  // on the server's address.
  void SetUp() override {
    stdfs::create_directories(project_);
    data_.Write("github/repos.json", "[]");
    for (const char* f : kFiles) {
      // Every file is stored twice: under the GitHub layout, from which installs by catalog name
      // fetch, and under the layout of the acme/kit repository, which the repository test installs
      // as a whole.
      data_.Write(std::string("github/selvane-platform/platform/main/") + f, body(f));
      data_.Write(std::string("platform/repositories/acme/kit/files/") + f, body(f));
    }
    // Builds one catalog entry. An empty category is left out of the object altogether, so those
    // entries have no "category" key instead of an empty one.
    auto res = [](const char* name, const char* category, json::Array files) {
      json::Object r{{"path", ""}, {"name", name}, {"description", ""}, {"version", "1.0.0"},
                     {"files", std::move(files)}};
      if (*category != '\0') r["category"] = category;
      return json::Value(std::move(r));
    };
    // Adds a SHA-512 digest for a single file and returns the changed entry. With it the installer
    // can tell whether a SKILL.md already on disk is the catalog's or the user's.
    auto withDigest = [](json::Value r, const char* file) {
      r.AsObject()->insert_or_assign(
          "metadata",
          json::Object{{"integrity",
                        json::Object{{file, json::Object{{"sha512", install::NewIntegrityVerifier()
                                                                        ->ComputeHash(body(file))}}}}}});
      return r;
    };
    // tdd is the one entry with a category and a digest. The set "starter" brings in a skill,
    // notes, that has no entry of its own, and "empty" holds a README and no skill; the tests of
    // skills-only assistants rely on both.
    json::Object catalog{
        {"skills", json::Array{withDigest(res("tdd", "testing",
                                              {".cursor/skills/testing/tdd/SKILL.md",
                                               ".cursor/skills/testing/tdd/ref/checklist.md"}),
                                          ".cursor/skills/testing/tdd/SKILL.md"),
                               res("pdf", "", {"skills/pdf/SKILL.md"})}},
        {"rules", json::Array{res("style", "", {".cursor/rules/style.mdc"})}},
        {"sets", json::Array{res("starter", "", {"sets/starter/README.md",
                                                 "skills/writing/notes/SKILL.md"}),
                             res("empty", "", {"sets/empty/README.md"})}}};
    // The same catalog serves as the cached copy in the home directory and as the catalog of
    // acme/kit, so both kinds of install know the same resources.
    home_.Write(".orvo/catalog.json", json::Dump(catalog));
    data_.Write("platform/repositories/acme/kit/catalog.json", json::Dump(catalog));
    auto s = standin::StandIn::Open({.DataDir = data_.path(), .ApiKey = {}, .CatalogFile = {}});
    ASSERT_TRUE(s.has_value()) << s.error().Message();
    s->InstallOn(server_);
    ASSERT_TRUE(server_.Start().has_value());
  }

  // Runs the install command in the project with all three base addresses pointing at the local
  // server, so its recorded requests show what a run fetched.
  RunResult Install(std::vector<std::string> args) {
    args.insert(args.begin(), "install");
    const std::string base = server_.BaseUrl();
    return RunOrvo(args, {.home = home_.path(),
                          .cwd = project_,
                          .env = {{"ORVO_API_BASE", base},
                                  {"ORVO_GITHUB_API_BASE", base},
                                  {"ORVO_GITHUB_RAW_BASE", base}}});
  }

  // Request paths as the server recorded them. Files may be fetched in any order, so a test that
  // compares the whole list sorts it first.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : server_.Requests()) out.push_back(r.Target);
    return out;
  }

  // Members are destroyed in reverse order, so the server goes before the folder it serves from.
  // project_ is initialised from root_ and has to stay below it. As a subfolder of root_, it also
  // lets a test notice files written beside the project.
  TempDir home_;
  TempDir root_;
  TempDir data_;
  const stdfs::path project_ = root_.path() / "proj";
  standin::TestServer server_;
};

// For every --platform word: where the skill's folder is in a project and in
// the home directory, and the summary line. The skill is found at
// <skills dir>/tdd/SKILL.md, through the alias for the two editors.
TEST_F(ReachTest, EveryPlatformWordPlacesASkillWhereItsAssistantLoadsIt) {
  // One row per word. The directories are relative to the project or to the home directory, and
  // alias tells the two layouts apart.
  struct Case {
    std::string word;
    std::string projectDir;  // the assistant's skills directory
    std::string userDir;
    bool alias;  // the real folder is <dir>/testing/tdd, <dir>/tdd links to it
  };
  // The two directories can differ for one assistant: codex uses .agents/skills in a project but
  // .codex/skills at home. Five words share .agents/skills in projects, yet each has a home folder
  // of its own.
  const std::vector<Case> cases = {
      {"cursor", ".cursor/skills", ".cursor/skills", true},
      {"claude", ".claude/skills", ".claude/skills", true},
      {"codex", ".agents/skills", ".codex/skills", false},
      {"gemini", ".agents/skills", ".gemini/skills", false},
      {"copilot", ".agents/skills", ".copilot/skills", false},
      {"opencode", ".agents/skills", ".config/opencode/skills", false},
      {"windsurf", ".windsurf/skills", ".codeium/windsurf/skills", false},
      {"cline", ".cline/skills", ".cline/skills", false},
      {"roo", ".roo/skills", ".roo/skills", false},
      {"goose", ".goose/skills", ".config/goose/skills", false},
      {"amp", ".agents/skills", ".config/agents/skills", false},
  };
  // Compares the rows with the words the program accepts, in both directions. A new assistant
  // without a row fails here, as does a row whose word is gone.
  std::set<std::string> covered;
  for (const Case& c : cases) covered.insert(c.word);
  std::set<std::string> words;
  for (auto w : assistants::PlatformWords()) words.insert(std::string(w));
  EXPECT_EQ(covered, words);

  for (const Case& c : cases) {
    for (bool global : {false, true}) {
      SCOPED_TRACE(c.word + (global ? " --global" : ""));
      // Project and home folders are cleared for each run, since a copy left by an earlier word
      // would be reported as skipped instead of installed. .orvo is not in the list because the
      // cached catalog lives there.
      stdfs::remove_all(project_);
      stdfs::create_directories(project_);
      for (const char* d : {".cursor", ".claude", ".agents", ".codex", ".gemini", ".copilot",
                            ".config", ".windsurf", ".codeium", ".cline", ".roo", ".goose"}) {
        stdfs::remove_all(home_.path() / d);
      }
      std::vector<std::string> args = {"tdd", "--platform", c.word};
      if (global) args.emplace_back("--global");
      auto r = Install(args);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      const stdfs::path base = global ? home_.path() : project_;
      const stdfs::path dir = base / (global ? c.userDir : c.projectDir);
      const std::string shownDir = (global ? "~/" : "") + (global ? c.userDir : c.projectDir);
      // Reading through <dir>/tdd works for both layouts: it is either the real folder or a link
      // that leads to it.
      EXPECT_EQ(ReadFile(dir / "tdd/SKILL.md"), body(".cursor/skills/testing/tdd/SKILL.md"));
      EXPECT_EQ(ReadFile(dir / "tdd/ref/checklist.md"),
                body(".cursor/skills/testing/tdd/ref/checklist.md"));
      if (c.alias) {
        // The target is relative to the skills directory, so the alias does not contain the
        // location of the project or home.
        EXPECT_EQ(linkTarget(dir / "tdd"), "testing/tdd");
        // Links are not followed by filesBelow, so this set shows that the skill exists once and
        // the alias is not a second copy.
        EXPECT_EQ(filesBelow(dir), (std::set<std::string>{"testing/tdd/SKILL.md",
                                                          "testing/tdd/ref/checklist.md"}));
      } else {
        EXPECT_EQ(linkTarget(dir / "tdd"), "(no link)");
      }
      // The summary shows names with a slash for cursor and claude, the two assistants with an
      // alias, and without one for the others.
      const std::string mark = c.alias ? "/" : "";
      EXPECT_EQ(r.out, "\u2713 Installed 2 file(s)\n"
                       "  - testing/tdd:.cursor/skills/testing/tdd/SKILL.md\n"
                       "  - testing/tdd:.cursor/skills/testing/tdd/ref/checklist.md\n" +
                           c.word + ": 1 skill in " + shownDir + " (visible as " + mark + "tdd)\n");
      // A global run must leave the project untouched, and a project run must not put a lockfile
      // into the home directory.
      if (global) {
        EXPECT_TRUE(filesBelow(project_).empty());
      } else {
        EXPECT_FALSE(stdfs::exists(home_.path() / "orvo.lock"));
      }
    }
  }
}

// The user's own skill of the same name stays byte for byte; the catalog's
// skill is still installed below its category, with a warning naming both.
TEST_F(ReachTest, ANameClashKeepsTheUsersFolder) {
  const stdfs::path own = project_ / ".claude/skills/tdd";
  root_.Write("proj/.claude/skills/tdd/SKILL.md", "---\nname: tdd\n---\nmine\n");
  root_.Write("proj/.claude/skills/tdd/notes/a.md", "my notes");
  // Taken before the install so that a file added to the user's folder is noticed as well as one
  // removed.
  const auto before = filesBelow(own);

  // pdf has no category, so its real folder is already .claude/skills/pdf and needs no alias. It
  // stays visible although tdd, in the same run, does not.
  auto r = Install({"tdd", "pdf", "--platform", "claude"});
  ASSERT_EQ(r.status, 0) << r.err;
  // A clash is a warning: the status stays 0 and the files are installed below the category, where
  // the assistant does not find them by name.
  EXPECT_EQ(r.err,
            "Warning: .claude/skills/tdd already exists and is kept: .claude/skills/testing/tdd is "
            "not discoverable as tdd\n");
  EXPECT_TRUE(r.out.ends_with("claude: 2 skills in .claude/skills (visible as /pdf; not visible: "
                              "tdd)\n"))
      << r.out;
  EXPECT_EQ(filesBelow(own), before);
  EXPECT_EQ(ReadFile(own / "SKILL.md"), "---\nname: tdd\n---\nmine\n");
  EXPECT_EQ(ReadFile(own / "notes/a.md"), "my notes");
  EXPECT_FALSE(stdfs::is_symlink(stdfs::symlink_status(own)));
  EXPECT_EQ(ReadFile(project_ / ".claude/skills/testing/tdd/SKILL.md"),
            body(".cursor/skills/testing/tdd/SKILL.md"));

  // A link of the user's to somewhere else is kept as well; orvo's own
  // alias from an earlier install is no clash.
  stdfs::remove_all(own);
  // The target does not exist, so this link is dangling. It still counts as present and must not
  // be replaced; a check that followed the link would take the name for free.
  stdfs::create_directory_symlink("elsewhere", own);
  // Clashes are judged per assistant: claude's alias is blocked, while cursor gets its own in the
  // same run.
  r = Install({"tdd", "--platform", "claude", "--platform", "cursor"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "Warning: .claude/skills/tdd already exists and is kept: .claude/skills/testing/tdd is "
            "not discoverable as tdd\n");
  EXPECT_EQ(linkTarget(own), "elsewhere");
  EXPECT_EQ(linkTarget(project_ / ".cursor/skills/tdd"), "testing/tdd");
  r = Install({"tdd", "--platform", "cursor"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // On the second run the files are skipped, yet the summary still reports the skill as visible,
  // because the alias already points where it should.
  EXPECT_EQ(r.out, "\u2298 Skipped 2 file(s)\ncursor: 1 skill in .cursor/skills (visible as /tdd)\n");
}

// A skills-only assistant's folder of that name that already holds a
// SKILL.md gets nothing added; when it is not the catalog's (its digest
// differs) a warning says so.
TEST_F(ReachTest, AnExistingSkillFolderOfASkillsOnlyAssistantIsKept) {
  // This text does not match the digest in the catalog entry, which marks the folder as the
  // user's.
  root_.Write("proj/.agents/skills/tdd/SKILL.md", "---\nname: tdd\n---\nmine\n");
  auto r = Install({"tdd", "--platform", "codex", "--platform", "claude"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "Warning: .agents/skills/tdd already exists and is kept: tdd of the catalog is not "
            "installed there\n");
  // Only codex is affected. claude has no folder of that name and gets the skill as usual, in the
  // same run.
  EXPECT_TRUE(r.out.ends_with("codex: 1 skill in .agents/skills (not visible: tdd)\n"
                              "claude: 1 skill in .claude/skills (visible as /tdd)\n"))
      << r.out;
  // Neither the SKILL.md nor ref/checklist.md of the catalog may be mixed into the user's folder;
  // an incomplete blend of two skills would be the result.
  EXPECT_EQ(filesBelow(project_ / ".agents"), std::set<std::string>{"skills/tdd/SKILL.md"});
  EXPECT_EQ(ReadFile(project_ / ".agents/skills/tdd/SKILL.md"), "---\nname: tdd\n---\nmine\n");

  // The catalog's own copy from an earlier run is no clash; a missing
  // companion file comes back with --force.
  stdfs::remove_all(project_ / ".agents");
  ASSERT_EQ(Install({"tdd", "--platform", "codex"}).status, 0);
  stdfs::remove(project_ / ".agents/skills/tdd/ref/checklist.md");
  // SKILL.md decides for the whole folder: it is present and matches, so both files count as
  // skipped and the removed checklist stays away until --force is given.
  r = Install({"tdd", "--platform", "codex"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "\u2298 Skipped 2 file(s)\ncodex: 1 skill in .agents/skills (visible as tdd)\n");
  r = Install({"tdd", "--platform", "codex", "--force"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFile(project_ / ".agents/skills/tdd/ref/checklist.md"),
            body(".cursor/skills/testing/tdd/ref/checklist.md"));
}

// Three assistants, two of which share .agents/skills: each file is fetched
// once and written to every distinct place; one result line per entry.
TEST_F(ReachTest, SeveralPlatformsFetchEachFileOnce) {
  // codex is named twice but must give one summary line. claude, .agents and roo make three
  // distinct places, so three files in the output stand for nine on disk.
  auto r = Install({"tdd", "pdf", "--platform", "claude", "--platform", "codex", "--platform",
                    "gemini", "--platform", "codex", "--platform", "roo"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "\u2713 Installed 3 file(s)\n"
            "  - testing/tdd:.cursor/skills/testing/tdd/SKILL.md\n"
            "  - testing/tdd:.cursor/skills/testing/tdd/ref/checklist.md\n"
            "  - pdf:skills/pdf/SKILL.md\n"
            "claude: 2 skills in .claude/skills (visible as /tdd, /pdf)\n"
            "codex: 2 skills in .agents/skills (visible as tdd, pdf)\n"
            "gemini: 2 skills in .agents/skills (visible as tdd, pdf)\n"
            "roo: 2 skills in .roo/skills (visible as tdd, pdf)\n");
  std::vector<std::string> fetched = targets();
  std::ranges::sort(fetched);
  // Three requests for nine written files: the number of assistants does not multiply the
  // downloads.
  EXPECT_EQ(fetched, (std::vector<std::string>{
                         "/selvane-platform/platform/main/.cursor/skills/testing/tdd/SKILL.md",
                         "/selvane-platform/platform/main/.cursor/skills/testing/tdd/ref/checklist.md",
                         "/selvane-platform/platform/main/skills/pdf/SKILL.md"}));
  EXPECT_EQ(filesBelow(project_),
            (std::set<std::string>{".claude/skills/testing/tdd/SKILL.md",
                                   ".claude/skills/testing/tdd/ref/checklist.md",
                                   ".claude/skills/pdf/SKILL.md", ".agents/skills/tdd/SKILL.md",
                                   ".agents/skills/tdd/ref/checklist.md",
                                   ".agents/skills/pdf/SKILL.md", ".roo/skills/tdd/SKILL.md",
                                   ".roo/skills/tdd/ref/checklist.md", ".roo/skills/pdf/SKILL.md"}));

  // A place that is missing is filled without touching the others.
  stdfs::remove_all(project_ / ".roo");
  // Drops the requests of the first run, so that the count below covers the second run alone.
  server_.ClearRequests();
  r = Install({"pdf", "--platform", "claude", "--platform", "roo"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("\u2713 Installed 1 file(s)\n  - pdf:skills/pdf/SKILL.md\n")) << r.out;
  // claude still has pdf and roo does not, so one file is fetched for the one missing place.
  EXPECT_EQ(targets().size(), 1u);
  EXPECT_EQ(ReadFile(project_ / ".roo/skills/pdf/SKILL.md"), body("skills/pdf/SKILL.md"));
}

// A skills-only assistant refuses what is not a skill before anything is
// fetched or written, and takes the skills of a set.
TEST_F(ReachTest, SkillsOnlyAssistantsTakeSkillsAndTheSkillsOfSets) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // In the first row claude could take the rule, but one assistant that cannot is enough to refuse
  // the whole run, including tdd. The second row shows that a set counts as skills only if it
  // contains one.
  const std::vector<Case> cases = {
      {{"tdd", "style", "--platform", "claude", "--platform", "codex"},
       "cannot install rule style for codex: Codex takes only skills (folders with a SKILL.md) "
       "and the skills of a set"},
      {{"empty", "--platform", "goose"},
       "cannot install set empty for goose: Goose takes only skills (folders with a SKILL.md) and "
       "the skills of a set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    server_.ClearRequests();
    auto r = Install(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The error ends with a line break in the comparison, so the message must be complete; further
    // text may follow it.
    EXPECT_TRUE(r.err.starts_with("Error: " + c.error + "\n")) << r.err;
    EXPECT_TRUE(filesBelow(project_).empty());
    EXPECT_TRUE(server_.Requests().empty());
  }

  auto r = Install({"starter", "--platform", "codex", "--platform", "cursor"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The README is listed as installed because cursor has a place for it, even though codex does
  // not take it. Both summaries count one skill, notes.
  EXPECT_EQ(r.out,
            "\u2713 Installed 2 file(s)\n"
            "  - starter:sets/starter/README.md\n"
            "  - starter:skills/writing/notes/SKILL.md\n"
            "codex: 1 skill in .agents/skills (visible as notes)\n"
            "cursor: 1 skill in .cursor/skills (visible as /notes)\n");
  // The set names no category for notes. For cursor it keeps "writing" from its repository path
  // and gets an alias; for codex it goes directly under its own name.
  EXPECT_EQ(filesBelow(project_),
            (std::set<std::string>{".agents/skills/notes/SKILL.md", ".cursor/sets/starter/README.md",
                                   ".cursor/skills/writing/notes/SKILL.md"}));
  EXPECT_EQ(linkTarget(project_ / ".cursor/skills/notes"), "writing/notes");

  // Only codex: the set's README has no place there.
  stdfs::remove_all(project_);
  stdfs::create_directories(project_);
  r = Install({"starter", "--platform", "codex", "--dry-run"});
  ASSERT_EQ(r.status, 0) << r.err;
  // A dry run counts both files as skipped and words the summary as a plan. The check below
  // confirms that the project is still empty.
  EXPECT_EQ(r.out, "\u2298 Skipped 2 file(s)\n"
                   "codex: 1 skill would go to .agents/skills (dry run: nothing written)\n");
  EXPECT_TRUE(filesBelow(project_).empty());
}

// A repository's resources: the skills go to a skills-only assistant, the
// rest is named as not installed for it (and not pinned for it).
TEST_F(ReachTest, RepositoryFlowsInstallTheSkillsForASkillsOnlyAssistant) {
  // The existing lockfile is what makes this project run record its pins; the test of several
  // platforms starts without one and ends without one.
  root_.Write("proj/orvo.lock", "{}");
  auto r = Install({"acme/kit", "--platform", "codex"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Four files: two of tdd, one of pdf and one from starter. starter counts through its skill
  // notes, so the one set named as not installed is "empty", beside the rule style.
  EXPECT_EQ(r.out,
            "\u2713 Installed resources from platform:acme/kit\n"
            "\u2713 Installed 4 file(s)\n"
            "  - testing/tdd:.cursor/skills/testing/tdd/SKILL.md\n"
            "  - testing/tdd:.cursor/skills/testing/tdd/ref/checklist.md\n"
            "  - pdf:skills/pdf/SKILL.md\n"
            "  - starter:skills/writing/notes/SKILL.md\n"
            "\u2298 Skipped 1 file(s)\n"
            "codex: 3 skills in .agents/skills (visible as tdd, pdf, notes)\n"
            "codex: not installed: 1 rule, 1 set (Codex takes only skills)\n");
  EXPECT_EQ(filesBelow(project_),
            (std::set<std::string>{"orvo.lock", ".orvo.lock.lck", ".agents/skills/tdd/SKILL.md",
                                   ".agents/skills/tdd/ref/checklist.md",
                                   ".agents/skills/pdf/SKILL.md", ".agents/skills/notes/SKILL.md"}));
  // The rule must not even be requested; fetching it and then dropping it would pass the check of
  // files on disk but fail here.
  for (const auto& t : targets()) EXPECT_EQ(t.find("style"), std::string::npos) << t;
  auto lock = json::Parse(ReadFile(project_ / "orvo.lock"));
  ASSERT_TRUE(lock.has_value());
  // Collects "kind name" pairs from the lockfile. The lookups are dereferenced without a check, so
  // "rules" has to be present in the lockfile even when it is an empty list.
  std::vector<std::string> pinned;
  for (const char* kind : {"skills", "rules"}) {
    for (const auto& e : *lock->Find("resources")->Find(kind)->AsArray()) {
      pinned.push_back(std::string(kind) + " " + *e.Find("name")->AsString());
    }
  }
  // No rule is pinned for an assistant that did not receive it. notes is missing from the skills
  // because it came with a set and is no skill entry of the catalog.
  EXPECT_EQ(pinned, (std::vector<std::string>{"skills pdf", "skills tdd"}));
}

TEST_F(ReachTest, GlobalInstallsGoToTheHomeDirectoryAndItsLockfile) {
  auto r = Install({"tdd", "style", "--global", "--platform", "claude"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Skills and rules get separate summary lines, and the folders are shown with ~ in place of the
  // home path.
  EXPECT_EQ(r.out,
            "\u2713 Installed 3 file(s)\n"
            "  - testing/tdd:.cursor/skills/testing/tdd/SKILL.md\n"
            "  - testing/tdd:.cursor/skills/testing/tdd/ref/checklist.md\n"
            "  - style:.cursor/rules/style.mdc\n"
            "claude: 1 skill in ~/.claude/skills (visible as /tdd)\n"
            "claude: 1 rule in ~/.claude\n");
  EXPECT_TRUE(filesBelow(project_).empty());
  EXPECT_EQ(ReadFile(home_.path() / ".claude/rules/style.mdc"), body(".cursor/rules/style.mdc"));
  EXPECT_EQ(linkTarget(home_.path() / ".claude/skills/tdd"), "testing/tdd");
  // A global install keeps its lockfile in .orvo and not directly in the home directory. It is
  // created without one being there beforehand, unlike in a project.
  EXPECT_FALSE(stdfs::exists(home_.path() / "orvo.lock"));
  auto lock = json::Parse(ReadFile(home_.path() / ".orvo/orvo.lock"));
  ASSERT_TRUE(lock.has_value());
  std::vector<std::string> pinned;
  for (const char* kind : {"skills", "rules"}) {
    for (const auto& e : *lock->Find("resources")->Find(kind)->AsArray()) {
      pinned.push_back(std::string(kind) + " " + *e.Find("name")->AsString());
    }
  }
  EXPECT_EQ(pinned, (std::vector<std::string>{"skills tdd", "rules style"}));

  // Again: skipped, nothing fetched, the lockfile kept in step.
  server_.ClearRequests();
  r = Install({"tdd", "--global", "--platform", "claude", "--platform", "codex"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "\u2713 Installed 2 file(s)\n"
            "  - testing/tdd:.cursor/skills/testing/tdd/SKILL.md\n"
            "  - testing/tdd:.cursor/skills/testing/tdd/ref/checklist.md\n"
            "claude: 1 skill in ~/.claude/skills (visible as /tdd)\n"
            "codex: 1 skill in ~/.codex/skills (visible as tdd)\n");
  // claude already has both files but codex's home folder does not, so the two files of tdd are
  // fetched again, each once. The rule style is not part of this run.
  EXPECT_EQ(targets().size(), 2u);
  EXPECT_EQ(ReadFile(home_.path() / ".codex/skills/tdd/SKILL.md"),
            body(".cursor/skills/testing/tdd/SKILL.md"));
  EXPECT_TRUE(filesBelow(project_).empty());
}

TEST_F(ReachTest, BadPlatformsAndGlobalWithDirAreRefusedBeforeAnything) {
  // Joined in the order PlatformWords() returns, with a comma and a space, because the error
  // prints the same list.
  std::string words;
  for (auto w : assistants::PlatformWords()) words += (words.empty() ? "" : ", ") + std::string(w);
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // In the second row the valid claude does not help: one unknown word stops the run before
  // claude's part is done. vscode is refused here just as by the permissions command.
  const std::vector<Case> cases = {
      {{"tdd", "--platform", "nope"}, "platform must be one of " + words + ", got: nope"},
      {{"tdd", "--platform", "claude", "--platform", "vscode"},
       "platform must be one of " + words + ", got: vscode"},
      {{"tdd", "--global", "--dir", "sub"},
       "--dir cannot be used with --global (a global install goes to the home directory)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = Install(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("Error: " + c.error + "\nUsage:\n  orvo install")) << r.err;
    // Looks at the parent of the project, not only the project, so a file written beside it would
    // be noticed too.
    EXPECT_TRUE(filesBelow(root_.path()).empty());
    EXPECT_TRUE(server_.Requests().empty());
  }
}

}  // namespace
}  // namespace orvo::testing
