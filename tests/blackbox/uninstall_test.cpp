// orvo uninstall: the tree as it was before the install, some platforms
// only, a dry run, files kept (changed by hand, pinned by another entry),
// names and lockfiles refused before anything changes, --global, a lockfile
// of the plain form, and an install running at the same time.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "install/integrity.hpp"
#include "json/json.hpp"
#include "standin.hpp"
#include "support/run.hpp"
#include "test_server.hpp"

namespace orvo::testing {
namespace {

namespace stdfs = std::filesystem;

// Everything below dir: files with their bytes, links with their text,
// folders (empty ones included). Links are not followed.
std::map<std::string, std::string> treeOf(const stdfs::path& dir, bool withLock = true) {
  // A missing directory gives an empty map, just as an empty one does. Keys are paths relative to
  // dir, so two maps are equal when names, bytes and link texts agree, whatever the order of the
  // walk. Pass withLock = false to compare across an install or uninstall, since those change the
  // lockfile.
  std::map<std::string, std::string> out;
  if (!stdfs::exists(dir)) return out;
  for (const auto& e : stdfs::recursive_directory_iterator(dir)) {
    const std::string rel = e.path().lexically_relative(dir).string();
    if (!withLock && (rel == "orvo.lock" || rel == ".orvo.lock.lck")) continue;
    // The link test has to come first. is_directory follows links, so an alias such as skills/tdd
    // would otherwise be recorded as a folder and its text lost.
    if (e.is_symlink()) {
      out[rel] = "link " + stdfs::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      out[rel] = "dir";
    } else {
      out[rel] = "file " + ReadFile(e.path());
    }
  }
  return out;
}

// Looks at the path itself and does not follow a link. stdfs::exists would say false for an alias
// whose target is gone, so a dangling link left behind would go unnoticed. An error other than a
// missing path also counts as present.
bool present(const stdfs::path& p) {
  std::error_code ec;
  return stdfs::symlink_status(p, ec).type() != stdfs::file_type::not_found;
}

// The bytes follow from the repository path, so files differ from each other and a test can work
// out the expected content without keeping a copy.
std::string body(std::string_view file) { return "content of " + std::string(file); }

// The catalog and the lockfiles built by hand take their digests from here. They match the served
// bytes because both sides go through body.
std::string digest(std::string_view file) {
  return install::NewIntegrityVerifier()->ComputeHash(body(file));
}

// Pins nothing but has all four lists. Tests write it before the first project install, so what
// the lockfile pins later comes from the commands under test.
constexpr const char* kEmptyLock =
    R"({"version":"1","generated":"2026-01-01T00:00:00Z","resources":)"
    R"({"skills":[],"commands":[],"rules":[],"agents":[]}})";

// The names a lockfile pins, "kind name", in file order.
std::vector<std::string> pinnedIn(const stdfs::path& lockPath) {
  std::vector<std::string> out;
  auto lock = json::Parse(ReadFile(lockPath));
  // Returned as an entry rather than thrown, so a broken lockfile shows up in the failed
  // comparison as text.
  if (!lock) return {"(not JSON)"};
  // The order is by kind first and by list position second. Installing style before tdd would
  // still give "skills tdd" ahead of "rules style".
  for (const char* kind : {"skills", "commands", "rules", "agents"}) {
    const auto* list = lock->Find("resources")->Find(kind);
    if (list == nullptr || list->AsArray() == nullptr) continue;
    for (const auto& e : *list->AsArray()) out.push_back(std::string(kind) + " " + *e.Find("name")->AsString());
  }
  return out;
}

// One entry of a lockfile as it is written.
const json::Value* entryIn(const json::Value& lock, const char* kind, std::string_view name) {
  // The pointer leads into lock, so lock must outlive it. Null means that no entry of this kind
  // has the name.
  for (const auto& e : *lock.Find("resources")->Find(kind)->AsArray()) {
    if (*e.Find("name")->AsString() == name) return &e;
  }
  return nullptr;
}

// The same, to change it.
json::Value& entryAt(json::Value& lock, const char* kind, std::string_view name) {
  // Returns a reference, so there is no null to give back: an unknown name throws and ends the
  // test.
  for (auto& e : *lock.AsObject()->at("resources").AsObject()->at(kind).AsArray()) {
    if (*e.Find("name")->AsString() == name) return e;
  }
  throw std::runtime_error("no entry " + std::string(name));
}

// Paths as the repository has them, all below .cursor. The catalog in SetUp spreads them over five
// resources, and common.mdc belongs to two of these, style and lint.
const char* const kFiles[] = {
    ".cursor/skills/testing/tdd/SKILL.md", ".cursor/skills/testing/tdd/ref/checklist.md",
    ".cursor/skills/testing/fixtures/SKILL.md", ".cursor/rules/style.mdc",
    ".cursor/rules/lint.mdc", ".cursor/rules/common.mdc", ".cursor/commands/review.md"};

class UninstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stdfs::create_directories(project_);
    data_.Write("github/repos.json", "[]");
    for (const char* f : kFiles) {
      data_.Write(std::string("github/selvane-platform/platform/main/") + f, body(f));
    }
    auto res = [](const char* name, const char* category, std::vector<const char*> files) {
      json::Array list;
      json::Object integrity;
      for (const char* f : files) {
        list.emplace_back(f);
        // The digest is taken from the same body that is served above, so downloads pass the check
        // against the catalog.
        integrity[f] = json::Object{{"sha512", digest(f)}};
      }
      json::Object r{{"path", ""},          {"name", name},
                     {"description", ""},   {"version", "1.0.0"},
                     {"files", std::move(list)},
                     {"metadata", json::Object{{"integrity", std::move(integrity)}}}};
      // The key is left out, not set to an empty text, for entries without a category. A category
      // adds a folder level: tdd lands in skills/testing/tdd.
      if (*category != '\0') r["category"] = category;
      return json::Value(std::move(r));
    };
    json::Object catalog{
        {"skills",
         json::Array{res("tdd", "testing",
                         {".cursor/skills/testing/tdd/SKILL.md",
                          ".cursor/skills/testing/tdd/ref/checklist.md"}),
                     res("fixtures", "testing", {".cursor/skills/testing/fixtures/SKILL.md"})}},
        {"commands", json::Array{res("review", "", {".cursor/commands/review.md"})}},
        {"rules",
         json::Array{res("style", "", {".cursor/rules/style.mdc", ".cursor/rules/common.mdc"}),
                     res("lint", "", {".cursor/rules/lint.mdc", ".cursor/rules/common.mdc"})}}};
    home_.Write(".orvo/catalog.json", json::Dump(catalog));
    auto s = standin::StandIn::Open({.DataDir = data_.path(), .ApiKey = {}, .CatalogFile = {}});
    ASSERT_TRUE(s.has_value()) << s.error().Message();
    s->InstallOn(server_);
    ASSERT_TRUE(server_.Start().has_value());
  }

  // Points the API and both GitHub addresses at the one local server, with the temporary home and
  // project, so the tests need no network and leave the real home alone.
  RunResult Orvo(std::vector<std::string> args) const {
    const std::string base = server_.BaseUrl();
    return RunOrvo(args, {.home = home_.path(),
                          .cwd = project_,
                          .env = {{"ORVO_API_BASE", base},
                                  {"ORVO_GITHUB_API_BASE", base},
                                  {"ORVO_GITHUB_RAW_BASE", base}}});
  }

  // Installs and expects success.
  void Install(std::vector<std::string> args) const {
    args.insert(args.begin(), "install");
    // The output is searched for "Failed" as well as the status checked, so an install that
    // reports a failed resource stops here and not in a later, less clear comparison.
    auto r = Orvo(args);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out.find("Failed"), std::string::npos) << r.out;
  }

  RunResult Uninstall(std::vector<std::string> args) const {
    args.insert(args.begin(), "uninstall");
    return Orvo(args);
  }

  TempDir home_;
  TempDir root_;
  TempDir data_;
  // Declared after root_ because it is built from it, and members are initialised in the order of
  // declaration. Being one level below root_ leaves room for files outside the project that are
  // still cleaned up with it.
  const stdfs::path project_ = root_.path() / "proj";
  standin::TestServer server_;
};

// Installed for Claude Code and Cursor, then uninstalled: the tree is as it
// was (the user's own skill and the kinds' folders stay), the alias is gone
// and orvo.lock pins nothing.
TEST_F(UninstallTest, TakesBackExactlyWhatTheInstallPlaced) {
  root_.Write("proj/orvo.lock", kEmptyLock);
  root_.Write("proj/.claude/skills/mine/SKILL.md", "my own skill");
  // Made beforehand, so .cursor/skills is already part of the tree to return to. The rules folders
  // are not made here, which is why they are taken out of the comparison below.
  stdfs::create_directories(project_ / ".cursor/skills");
  const auto before = treeOf(project_, false);

  Install({"tdd", "style", "--platform", "claude", "--platform", "cursor"});
  ASSERT_EQ(pinnedIn(project_ / "orvo.lock"),
            (std::vector<std::string>{"skills tdd", "rules style"}));
  // A skill with a category also gets a link one level higher, relative to the skills folder, so
  // skills/tdd leads to skills/testing/tdd.
  ASSERT_EQ(stdfs::read_symlink(project_ / ".claude/skills/tdd"), "testing/tdd");

  auto r = Uninstall({"tdd", "style"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Resources come in the order named. Within each one, files are sorted by path, then emptied
  // folders go from the inside out, then links. The total counts files only: tdd has 2 and style
  // 2, each on two platforms, so 8.
  EXPECT_EQ(r.out,
            "Uninstalled skill tdd\n"
            "  removed .claude/skills/testing/tdd/SKILL.md\n"
            "  removed .claude/skills/testing/tdd/ref/checklist.md\n"
            "  removed .cursor/skills/testing/tdd/SKILL.md\n"
            "  removed .cursor/skills/testing/tdd/ref/checklist.md\n"
            "  removed .claude/skills/testing/tdd/ref/ (left empty)\n"
            "  removed .claude/skills/testing/tdd/ (left empty)\n"
            "  removed .claude/skills/testing/ (left empty)\n"
            "  removed .cursor/skills/testing/tdd/ref/ (left empty)\n"
            "  removed .cursor/skills/testing/tdd/ (left empty)\n"
            "  removed .cursor/skills/testing/ (left empty)\n"
            "  removed .claude/skills/tdd (link to testing/tdd)\n"
            "  removed .cursor/skills/tdd (link to testing/tdd)\n"
            "Uninstalled rule style\n"
            "  removed .claude/rules/common.mdc\n"
            "  removed .claude/rules/style.mdc\n"
            "  removed .cursor/rules/common.mdc\n"
            "  removed .cursor/rules/style.mdc\n"
            "\u2713 Uninstalled 2 resources: 8 files removed, 0 kept\n");
  auto after = treeOf(project_, false);
  // The kinds' folders the install made stay.
  for (const char* kept : {".claude/rules", ".cursor/rules"}) {
    // Indexing a missing key adds an empty text, so a folder that was wrongly removed fails here.
    // Erasing the key afterwards leaves just what existed before the install.
    EXPECT_EQ(after[kept], "dir") << kept;
    after.erase(kept);
  }
  EXPECT_EQ(after, before);
  EXPECT_EQ(pinnedIn(project_ / "orvo.lock"), std::vector<std::string>{});
}

// --platform takes the resource from those assistants only: the entry keeps
// the others and their files; a skills-only assistant's folder goes, never
// its skills directory; the last platform takes the entry.
TEST_F(UninstallTest, PlatformTakesTheResourceFromSomeAssistantsOnly) {
  root_.Write("proj/orvo.lock", kEmptyLock);
  Install({"tdd", "fixtures", "--platform", "cursor", "--platform", "claude", "--platform",
           "codex"});
  const auto claudeBefore = treeOf(project_ / ".claude");

  auto r = Uninstall({"tdd", "--platform", "codex", "--platform", "cursor"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The platforms are not listed in the order given on the command line. For codex the skill lies
  // straight in .agents/skills/tdd, without category folder or link. .cursor/skills/testing is not
  // in the list because fixtures still lives there.
  EXPECT_EQ(r.out,
            "Uninstalled skill tdd from cursor, codex (still installed for claude)\n"
            "  removed .agents/skills/tdd/SKILL.md\n"
            "  removed .agents/skills/tdd/ref/checklist.md\n"
            "  removed .cursor/skills/testing/tdd/SKILL.md\n"
            "  removed .cursor/skills/testing/tdd/ref/checklist.md\n"
            "  removed .agents/skills/tdd/ref/ (left empty)\n"
            "  removed .agents/skills/tdd/ (left empty)\n"
            "  removed .cursor/skills/testing/tdd/ref/ (left empty)\n"
            "  removed .cursor/skills/testing/tdd/ (left empty)\n"
            "  removed .cursor/skills/tdd (link to testing/tdd)\n"
            "\u2713 Uninstalled 1 resource: 4 files removed, 0 kept\n");
  EXPECT_EQ(treeOf(project_ / ".claude"), claudeBefore);
  EXPECT_TRUE(stdfs::exists(project_ / ".agents/skills/fixtures/SKILL.md"));
  EXPECT_TRUE(stdfs::exists(project_ / ".cursor/skills/testing/fixtures/SKILL.md"));
  // present is needed here: the link's target is gone too, so stdfs::exists would be false even if
  // the link had been left.
  EXPECT_FALSE(present(project_ / ".cursor/skills/tdd"));

  auto lock = json::Parse(ReadFile(project_ / "orvo.lock"));
  ASSERT_TRUE(lock.has_value());
  const json::Value* tdd = entryIn(*lock, "skills", "tdd");
  ASSERT_NE(tdd, nullptr);
  std::vector<std::string> platforms;
  for (const auto& w : *tdd->Find("platforms")->AsArray()) platforms.push_back(*w.AsString());
  // Both parts of the entry must shrink together. A path left in files for a platform no longer
  // listed would still be pinned.
  EXPECT_EQ(platforms, std::vector<std::string>{"claude"});
  std::vector<std::string> files;
  for (const auto& [path, _] : *tdd->Find("files")->AsObject()) files.push_back(path);
  EXPECT_EQ(files, (std::vector<std::string>{".claude/skills/testing/tdd/SKILL.md",
                                             ".claude/skills/testing/tdd/ref/checklist.md"}));

  // A platform it is no longer installed for is refused.
  r = Uninstall({"tdd", "--platform", "cursor"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("skill tdd is not installed for cursor (it is for claude)"),
            std::string::npos)
      << r.err;

  r = Uninstall({"tdd", "--platform", "claude"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The heading no longer has a "from" part, which marks the removal of the entry as a whole.
  EXPECT_TRUE(r.out.starts_with("Uninstalled skill tdd\n")) << r.out;
  EXPECT_FALSE(present(project_ / ".claude/skills/testing/tdd"));
  EXPECT_FALSE(present(project_ / ".claude/skills/tdd"));
  // The category folder still holds another skill.
  EXPECT_TRUE(stdfs::exists(project_ / ".claude/skills/testing/fixtures/SKILL.md"));
  EXPECT_EQ(pinnedIn(project_ / "orvo.lock"), std::vector<std::string>{"skills fixtures"});
}

// Codex and Gemini CLI load skills from the same project folder: taking
// the skill from one leaves it for the other, the last one takes it.
TEST_F(UninstallTest, AFolderTwoAssistantsShareStaysWhileOneIsLeft) {
  root_.Write("proj/orvo.lock", kEmptyLock);
  Install({"tdd", "--platform", "codex", "--platform", "gemini"});
  // Taken without the lockfile, which does change: its entry loses codex while the files on disk
  // stay as they are.
  const auto before = treeOf(project_, false);

  auto r = Uninstall({"tdd", "--platform", "codex"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Uninstalled skill tdd from codex (still installed for gemini)\n"
            "\u2713 Uninstalled 1 resource: 0 files removed, 0 kept\n");
  EXPECT_EQ(treeOf(project_, false), before);

  r = Uninstall({"tdd", "--platform", "gemini"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Two files, not four, although two platforms had the skill: both were served by the same copies
  // in .agents/skills.
  EXPECT_EQ(r.out,
            "Uninstalled skill tdd\n"
            "  removed .agents/skills/tdd/SKILL.md\n"
            "  removed .agents/skills/tdd/ref/checklist.md\n"
            "  removed .agents/skills/tdd/ref/ (left empty)\n"
            "  removed .agents/skills/tdd/ (left empty)\n"
            "\u2713 Uninstalled 1 resource: 2 files removed, 0 kept\n");
  EXPECT_TRUE(stdfs::is_directory(project_ / ".agents/skills"));
  EXPECT_EQ(pinnedIn(project_ / "orvo.lock"), std::vector<std::string>{});
}

// A dry run says what would go and what would stay, and changes no byte,
// orvo.lock included.
TEST_F(UninstallTest, DryRunChangesNothing) {
  root_.Write("proj/orvo.lock", kEmptyLock);
  Install({"tdd", "--platform", "claude"});
  root_.Write("proj/.claude/skills/testing/tdd/ref/checklist.md", "changed by hand");
  // Not even the lock's own file is made.
  stdfs::remove(project_ / ".orvo.lock.lck");
  // Includes orvo.lock this time, and would also reveal a newly made .orvo.lock.lck, since treeOf
  // leaves neither out by default.
  const auto before = treeOf(project_);

  auto r = Uninstall({"tdd", "--dry-run"});
  ASSERT_EQ(r.status, 0) << r.err;
  // No folder or link is listed: the kept checklist.md holds ref/ and everything above it in
  // place, and the alias has to stay with them.
  EXPECT_EQ(r.out,
            "Would uninstall skill tdd\n"
            "  would remove .claude/skills/testing/tdd/SKILL.md\n"
            "  would keep .claude/skills/testing/tdd/ref/checklist.md (modified; --force removes "
            "it)\n"
            "Dry run: 1 resource to uninstall, 1 file to remove, 1 kept; nothing was changed\n");
  EXPECT_EQ(treeOf(project_), before);

  r = Uninstall({"tdd", "--dry-run", "--force"});
  ASSERT_EQ(r.status, 0) << r.err;
  // With --force nothing is left to hold the folders, so the plan goes on through ref/, tdd/ and
  // testing/ to the link. The changed file is still marked as modified.
  EXPECT_EQ(r.out,
            "Would uninstall skill tdd\n"
            "  would remove .claude/skills/testing/tdd/SKILL.md\n"
            "  would remove .claude/skills/testing/tdd/ref/checklist.md (modified)\n"
            "  would remove .claude/skills/testing/tdd/ref/ (left empty)\n"
            "  would remove .claude/skills/testing/tdd/ (left empty)\n"
            "  would remove .claude/skills/testing/ (left empty)\n"
            "  would remove .claude/skills/tdd (link to testing/tdd)\n"
            "Dry run: 1 resource to uninstall, 2 files to remove, 0 kept; nothing was changed\n");
  EXPECT_EQ(treeOf(project_), before);
}

// A file changed by hand stays, with its folder and the alias that makes the
// skill visible; --force takes it too. The entry goes either way.
TEST_F(UninstallTest, KeepsAModifiedFileUnlessForced) {
  for (bool force : {false, true}) {
    SCOPED_TRACE(force ? "--force" : "without --force");
    // The first round leaves the changed file and its alias behind, so the second must start from
    // an empty project.
    stdfs::remove_all(project_);
    root_.Write("proj/orvo.lock", kEmptyLock);
    Install({"tdd", "--platform", "claude"});
    root_.Write("proj/.claude/skills/testing/tdd/SKILL.md", "changed by hand");
    std::vector<std::string> args = {"tdd"};
    if (force) args.emplace_back("--force");

    auto r = Uninstall(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(pinnedIn(project_ / "orvo.lock"), std::vector<std::string>{});
    // True in both rounds, because checklist.md still matches its digest and goes even when
    // SKILL.md is kept.
    EXPECT_FALSE(present(project_ / ".claude/skills/testing/tdd/ref"));
    if (force) {
      EXPECT_NE(r.out.find("  removed .claude/skills/testing/tdd/SKILL.md (modified)\n"),
                std::string::npos)
          << r.out;
      EXPECT_FALSE(present(project_ / ".claude/skills/testing"));
      EXPECT_FALSE(present(project_ / ".claude/skills/tdd"));
    } else {
      EXPECT_EQ(r.out,
                "Uninstalled skill tdd\n"
                "  kept .claude/skills/testing/tdd/SKILL.md (modified; --force removes it)\n"
                "  removed .claude/skills/testing/tdd/ref/checklist.md\n"
                "  removed .claude/skills/testing/tdd/ref/ (left empty)\n"
                "\u2713 Uninstalled 1 resource: 1 file removed, 1 kept\n");
      EXPECT_EQ(ReadFile(project_ / ".claude/skills/testing/tdd/SKILL.md"), "changed by hand");
      // The link is read as well as the file, since a kept skill without its alias would be on
      // disk but no longer visible.
      EXPECT_EQ(stdfs::read_symlink(project_ / ".claude/skills/tdd"), "testing/tdd");
    }
  }
}

// A file two entries pin stays while one of them is left, and goes with the
// last; a link or a folder where a file was pinned is never removed.
TEST_F(UninstallTest, KeepsWhatAnotherEntryOrTheUserHolds) {
  root_.Write("proj/orvo.lock", kEmptyLock);
  // style and lint both list common.mdc, so from here on that file is pinned by two entries.
  Install({"style", "lint", "review", "--platform", "cursor"});

  auto r = Uninstall({"style"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The reason names the other entry. --force is not offered, as it is for a modified file.
  EXPECT_EQ(r.out,
            "Uninstalled rule style\n"
            "  kept .cursor/rules/common.mdc (also pinned by rule lint)\n"
            "  removed .cursor/rules/style.mdc\n"
            "\u2713 Uninstalled 1 resource: 1 file removed, 1 kept\n");
  EXPECT_EQ(ReadFile(project_ / ".cursor/rules/common.mdc"), body(".cursor/rules/common.mdc"));

  r = Uninstall({"lint"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Uninstalled rule lint\n"
            "  removed .cursor/rules/common.mdc\n"
            "  removed .cursor/rules/lint.mdc\n"
            "\u2713 Uninstalled 1 resource: 2 files removed, 0 kept\n");

  // The command file replaced by a link to a file outside the project: the
  // link stays and the file it leads to is untouched.
  const stdfs::path outside = root_.Write("outside.md", "not orvo's");
  // create_symlink fails if the name is taken, so the installed file has to go first.
  stdfs::remove(project_ / ".cursor/commands/review.md");
  stdfs::create_symlink(outside, project_ / ".cursor/commands/review.md");
  r = Uninstall({"review"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Uninstalled command review\n"
            "  kept .cursor/commands/review.md (a symbolic link, not the installed file)\n"
            "\u2713 Uninstalled 1 resource: 0 files removed, 1 kept\n");
  EXPECT_EQ(ReadFile(outside), "not orvo's");
  EXPECT_TRUE(stdfs::is_symlink(project_ / ".cursor/commands/review.md"));
  // Keeping a file does not keep the entry: review is no longer pinned, and the link is now the
  // user's own matter.
  EXPECT_EQ(pinnedIn(project_ / "orvo.lock"), std::vector<std::string>{});

  // Both entries named at once: the file they share goes, said once.
  Install({"style", "lint", "--platform", "cursor"});
  r = Uninstall({"style", "lint"});
  ASSERT_EQ(r.status, 0) << r.err;
  // common.mdc is listed under style, the first of the two named, and not again under lint. That
  // makes 3 files in total, where adding up the two lists would give 4.
  EXPECT_EQ(r.out,
            "Uninstalled rule style\n"
            "  removed .cursor/rules/common.mdc\n"
            "  removed .cursor/rules/style.mdc\n"
            "Uninstalled rule lint\n"
            "  removed .cursor/rules/lint.mdc\n"
            "\u2713 Uninstalled 2 resources: 3 files removed, 0 kept\n");
  EXPECT_FALSE(present(project_ / ".cursor/rules/common.mdc"));
}

// Names that cannot be uninstalled fail before anything changes.
TEST_F(UninstallTest, RefusesNamesBeforeChangingAnything) {
  root_.Write("proj/orvo.lock", kEmptyLock);
  Install({"tdd", "review", "--platform", "cursor"});
  const auto before = treeOf(project_);

  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The first case is the important one: tdd alone could be uninstalled, but a bad name beside it
  // must stop both. fixtures is in the catalog but was not installed, so being known is not
  // enough. For vscode only the start of the message is fixed.
  const std::vector<Case> cases = {
      {{"tdd", "nosuch"}, "Error: nosuch is not pinned in orvo.lock\n"},
      {{"fixtures"}, "Error: fixtures is not pinned in orvo.lock\n"},
      {{"tdd", "--type", "rule"}, "Error: tdd is not pinned as a rule in orvo.lock\n"},
      {{"tdd", "--type", "set"}, "Error: --type must be skill, command, rule or agent, got: set\n"},
      {{"tdd", "--platform", "vscode"}, "Error: "},
      {{"tdd", "--platform", "claude"},
       "Error: skill tdd is not installed for claude (it is for cursor)\n"},
      {{"tdd", "--global", "--dir", "x"}, "Error: --dir cannot be used with --global"},
      {{}, "Error: at least one resource name is required\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = Uninstall(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with(c.message)) << r.err;
    // Empty output shows that no resource was even reported as started before the refusal.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(treeOf(project_), before);
  }

  // No lockfile at all.
  stdfs::remove(project_ / "orvo.lock");
  auto r = Uninstall({"tdd"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: no orvo.lock in " + project_.string() +
                                ": nothing is pinned there\n"))
      << r.err;
  // Without a lockfile orvo cannot tell that the files are its own, so they stay.
  EXPECT_TRUE(stdfs::exists(project_ / ".cursor/skills/testing/tdd/SKILL.md"));
}

// A name pinned in two kinds needs --type, which then takes only that one.
TEST_F(UninstallTest, ANamePinnedAsTwoKindsNeedsType) {
  root_.Write("proj/orvo.lock", kEmptyLock);
  Install({"review", "--platform", "cursor"});
  // The same name pinned as a rule too (a file of its own).
  auto lock = json::Parse(ReadFile(project_ / "orvo.lock"));
  ASSERT_TRUE(lock.has_value());
  // The command's entry is copied to get one of the right form, then given its own file. The
  // integrity keys are dropped because they describe the command's file.
  json::Value rule = *entryIn(*lock, "commands", "review");
  rule.AsObject()->erase("integrity");
  rule.AsObject()->insert_or_assign(
      "files", json::Object{{".cursor/rules/review.mdc",
                             json::Object{{"sha512", digest(".cursor/rules/review.mdc")}}}});
  lock->AsObject()->at("resources").AsObject()->at("rules").AsArray()->push_back(rule);
  root_.Write("proj/orvo.lock", json::Dump(*lock));
  // The content matches the digest pinned above; otherwise the file would count as modified and be
  // kept.
  root_.Write("proj/.cursor/rules/review.mdc", body(".cursor/rules/review.mdc"));
  const auto before = treeOf(project_);

  auto r = Uninstall({"review"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: review is pinned as a command and a rule: say which with "
                                "--type\n"))
      << r.err;
  EXPECT_EQ(treeOf(project_), before);

  // The command with the same name must survive, entry and file, which the last two checks
  // confirm.
  r = Uninstall({"review", "--type", "rule"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Uninstalled rule review\n"
            "  removed .cursor/rules/review.mdc\n"
            "\u2713 Uninstalled 1 resource: 1 file removed, 0 kept\n");
  EXPECT_EQ(pinnedIn(project_ / "orvo.lock"), std::vector<std::string>{"commands review"});
  EXPECT_TRUE(stdfs::exists(project_ / ".cursor/commands/review.md"));
}

// A lockfile that cannot be trusted is refused, naming it, and nothing is
// removed.
TEST_F(UninstallTest, RefusesABadLockfileAndRemovesNothing) {
  root_.Write("proj/orvo.lock", kEmptyLock);
  Install({"tdd", "--platform", "cursor"});
  auto good = json::Parse(ReadFile(project_ / "orvo.lock"));
  ASSERT_TRUE(good.has_value());

  // Adds one more path to a copy of the good lockfile, so that path is the only thing wrong with
  // it. The digest is that of body("x"), the same bytes outside.md gets below, so a differing
  // digest cannot be what protects the file.
  auto withFile = [&](const std::string& path) {
    json::Value lock = *good;
    entryAt(lock, "skills", "tdd")
        .AsObject()
        ->at("files")
        .AsObject()
        ->insert_or_assign(path, json::Object{{"sha512", digest("x")}});
    return json::Dump(lock);
  };
  json::Value twice = *good;
  // Adds the same skill entry again, so the name tdd no longer points to a single one.
  twice.AsObject()->at("resources").AsObject()->at("skills").AsArray()->push_back(
      *entryIn(*good, "skills", "tdd"));

  struct Case {
    std::string name;
    std::string text;
  };
  // The path that climbs midway leads back to the project's root, not above it, and is expected to
  // be refused all the same.
  const std::vector<Case> cases = {
      {"not JSON", "{\"version\": \"1\", \"resources\": "},
      {"a name twice", json::Dump(twice)},
      {"a path climbing out", withFile("../outside.md")},
      {"a path climbing out midway", withFile(".cursor/skills/../../outside.md")},
      {"an absolute path", withFile((root_.path() / "outside.md").string())},
  };
  const stdfs::path outside = root_.Write("outside.md", body("x"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    root_.Write("proj/orvo.lock", c.text);
    const auto before = treeOf(project_);
    auto r = Uninstall({"tdd"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
    // The message must name the lockfile, so the user knows which file to look at.
    EXPECT_NE(r.err.find("orvo.lock"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(treeOf(project_), before);
    // Checked separately because this file lies next to the project, where treeOf(project_) does
    // not look.
    EXPECT_EQ(ReadFile(outside), body("x"));
  }
}

// --global acts on the home directory and ~/.orvo/orvo.lock; the project is
// not touched.
TEST_F(UninstallTest, GlobalUninstallsFromTheHomeDirectory) {
  root_.Write("proj/orvo.lock", kEmptyLock);
  Install({"tdd", "--platform", "claude"});
  // The same skill is now installed twice, in the project and in the home directory, each with its
  // own lockfile. Only the second copy may go.
  Install({"tdd", "style", "--global", "--platform", "claude"});
  const auto project = treeOf(project_);
  ASSERT_EQ(pinnedIn(home_.path() / ".orvo/orvo.lock"),
            (std::vector<std::string>{"skills tdd", "rules style"}));

  auto r = Uninstall({"tdd", "--global"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Paths are shown from the home directory with ~/, where a project uninstall shows them relative
  // to the project.
  EXPECT_EQ(r.out,
            "Uninstalled skill tdd\n"
            "  removed ~/.claude/skills/testing/tdd/SKILL.md\n"
            "  removed ~/.claude/skills/testing/tdd/ref/checklist.md\n"
            "  removed ~/.claude/skills/testing/tdd/ref/ (left empty)\n"
            "  removed ~/.claude/skills/testing/tdd/ (left empty)\n"
            "  removed ~/.claude/skills/testing/ (left empty)\n"
            "  removed ~/.claude/skills/tdd (link to testing/tdd)\n"
            "\u2713 Uninstalled 1 resource: 2 files removed, 0 kept\n");
  EXPECT_TRUE(stdfs::is_directory(home_.path() / ".claude/skills"));
  EXPECT_FALSE(present(home_.path() / ".claude/skills/tdd"));
  EXPECT_TRUE(stdfs::exists(home_.path() / ".claude/rules/style.mdc"));
  // style was installed with the same command but not named here, so its entry and files must
  // remain.
  EXPECT_EQ(pinnedIn(home_.path() / ".orvo/orvo.lock"), std::vector<std::string>{"rules style"});
  EXPECT_EQ(treeOf(project_), project);
  EXPECT_EQ(pinnedIn(project_ / "orvo.lock"), std::vector<std::string>{"skills tdd"});
}

// A lockfile of the plain form (no "platforms", no "files"): the places come
// from the catalog's file list and the editor trees that hold them, the
// digests from the pinned integrity keys; without those nothing can tell the
// files are as installed, so they stay.
TEST_F(UninstallTest, DerivesThePlacesOfAPlainEntry) {
  // Overwrites the lockfile the install has just written while its files stay on disk, which gives
  // a real installation with a plain entry. The integrity flag decides whether the digests are
  // there.
  auto plainLock = [&](bool integrity) {
    json::Object entry{{"name", "tdd"},
                       {"version", "1.0.0"},
                       {"source", "selvane-platform/platform"},
                       {"installedAt", "2026-01-01T00:00:00Z"},
                       {"category", "testing"}};
    if (integrity) {
      json::Object keys;
      for (const char* f : {".cursor/skills/testing/tdd/SKILL.md",
                            ".cursor/skills/testing/tdd/ref/checklist.md"}) {
        // The keys are repository paths below .cursor. They have to serve for the copies in
        // .claude as well, as the first part of the test installs both.
        keys[f] = json::Object{{"sha512", digest(f)}};
      }
      entry["integrity"] = std::move(keys);
    }
    json::Object resources{{"skills", json::Array{json::Value(std::move(entry))}},
                           {"commands", json::Array{}},
                           {"rules", json::Array{}},
                           {"agents", json::Array{}}};
    root_.Write("proj/orvo.lock",
                json::Dump(json::Object{{"version", "1"},
                                        {"generated", "2026-01-01T00:00:00Z"},
                                        {"resources", std::move(resources)}}));
  };

  Install({"tdd", "--platform", "claude", "--platform", "cursor"});
  plainLock(true);
  auto r = Uninstall({"tdd"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Two files in each of two editor trees make 4, so both trees were found without a list of
  // platforms in the entry.
  EXPECT_TRUE(r.out.ends_with("\u2713 Uninstalled 1 resource: 4 files removed, 0 kept\n"))
      << r.out;
  for (const char* tree : {".claude", ".cursor"}) {
    EXPECT_FALSE(present(project_ / tree / "skills/testing")) << tree;
    EXPECT_FALSE(present(project_ / tree / "skills/tdd")) << tree;
    EXPECT_TRUE(stdfs::is_directory(project_ / tree / "skills")) << tree;
  }
  EXPECT_EQ(pinnedIn(project_ / "orvo.lock"), std::vector<std::string>{});

  // Without integrity keys: the files stay, saying why; --force takes them.
  for (bool force : {false, true}) {
    // In the second round this installs over the files the first one kept, while the entry is
    // already gone.
    Install({"tdd", "--platform", "cursor"});
    plainLock(false);
    std::vector<std::string> args = {"tdd"};
    if (force) args.emplace_back("--force");
    r = Uninstall(args);
    ASSERT_EQ(r.status, 0) << r.err;
    if (force) {
      EXPECT_NE(r.out.find("  removed .cursor/skills/testing/tdd/SKILL.md (no pinned digest)\n"),
                std::string::npos)
          << r.out;
      EXPECT_FALSE(present(project_ / ".cursor/skills/testing"));
    } else {
      // Neither file was changed, but without a digest that cannot be known, so both are kept and
      // the message gives that reason instead of "modified".
      EXPECT_EQ(r.out,
                "Uninstalled skill tdd\n"
                "  kept .cursor/skills/testing/tdd/SKILL.md (no pinned digest to check it "
                "against; --force removes it)\n"
                "  kept .cursor/skills/testing/tdd/ref/checklist.md (no pinned digest to check it "
                "against; --force removes it)\n"
                "\u2713 Uninstalled 1 resource: 0 files removed, 2 kept\n");
      EXPECT_TRUE(stdfs::exists(project_ / ".cursor/skills/testing/tdd/SKILL.md"));
    }
    // Holds in both rounds: the entry goes even when its files stay.
    EXPECT_EQ(pinnedIn(project_ / "orvo.lock"), std::vector<std::string>{});
  }
}

// An install and an uninstall at the same time wait for each other: the
// lockfile ends with the installed entry and without the uninstalled one.
TEST_F(UninstallTest, ConcurrentInstallAndUninstallKeepEveryEntry) {
  // How the two commands overlap differs from run to run, so several rounds give a clash more
  // chances to show.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    stdfs::remove_all(project_);
    root_.Write("proj/orvo.lock", kEmptyLock);
    Install({"tdd", "--platform", "cursor"});
    RunResult installed;
    RunResult uninstalled;
    // Each thread writes only its own result, and both are read after the joins. The assertions
    // also wait until then, so that a failure cannot leave the test with a thread still running.
    std::thread a([&] { installed = Orvo({"install", "style", "--platform", "cursor"}); });
    std::thread b([&] { uninstalled = Uninstall({"tdd"}); });
    a.join();
    b.join();
    ASSERT_EQ(installed.status, 0) << installed.err;
    ASSERT_EQ(uninstalled.status, 0) << uninstalled.err;
    // If both commands read the lockfile before either wrote it, the later one would undo the
    // other's change: tdd would be back, or style would be missing.
    EXPECT_EQ(pinnedIn(project_ / "orvo.lock"), std::vector<std::string>{"rules style"});
    EXPECT_TRUE(stdfs::exists(project_ / ".cursor/rules/style.mdc"));
    EXPECT_FALSE(present(project_ / ".cursor/skills/testing"));
  }
}

// An editor folder that is a link into the user's dotfiles, as the install
// accepts it: checked, reproduced and uninstalled through the link; the
// folders it leads to stay.
TEST_F(UninstallTest, AnEditorFolderThatIsALinkIsFollowedByEveryCommand) {
  root_.Write("proj/orvo.lock", kEmptyLock);
  const stdfs::path dots = root_.path() / "dotfiles/claude";
  stdfs::create_directories(dots);
  // The install writes through this link, so the files really lie in dotfiles/claude, outside the
  // project. This is a link above the pinned files, unlike one in the place of a file, which is
  // kept.
  stdfs::create_symlink(dots, project_ / ".claude");
  Install({"tdd", "--platform", "claude"});
  ASSERT_TRUE(stdfs::exists(dots / "skills/testing/tdd/SKILL.md"));

  auto check = Orvo({"lock", "check"});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  // Removes the file through its real path. ci then has to put it back by way of the link, from
  // what the lockfile pins.
  stdfs::remove(dots / "skills/testing/tdd/SKILL.md");
  auto ci = Orvo({"ci"});
  EXPECT_EQ(ci.status, 0) << ci.out << ci.err;
  // The content names the .cursor path because that is where the repository has the file, although
  // it is installed below .claude.
  EXPECT_EQ(ReadFile(dots / "skills/testing/tdd/SKILL.md"),
            body(".cursor/skills/testing/tdd/SKILL.md"));

  auto r = Uninstall({"tdd"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("  kept "), std::string::npos) << r.out;
  EXPECT_TRUE(stdfs::is_symlink(project_ / ".claude"));
  // Only the skills folder is left: the skill, its category folder and its alias are gone, and the
  // link .claude itself was not taken for something to remove.
  EXPECT_EQ(treeOf(dots), (std::map<std::string, std::string>{{"skills", "dir"}}));
}

}  // namespace
}  // namespace orvo::testing
