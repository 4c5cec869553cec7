#include "repo/resource_loader.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run.hpp"

namespace orvo::repo {
namespace {

namespace stdfs = std::filesystem;

// "type category/name file" per resource, in the order found.
std::vector<std::string> describe(const std::vector<types::Resource>& found) {
  std::vector<std::string> out;
  for (const types::Resource& r : found) {
    std::string line = r.Type + " " + (r.Category.empty() ? "" : r.Category + "/") + r.Name;
    for (const std::string& f : r.Files) line += " " + f;
    EXPECT_EQ(r.Path, "");
    EXPECT_EQ(r.Description, "");
    EXPECT_EQ(r.Version, "");
    EXPECT_TRUE(r.Tags.empty());
    EXPECT_TRUE(r.Metadata.empty());
    out.push_back(line);
  }
  return out;
}

std::vector<std::string> scan(const testing::TempDir& project, std::string_view tree) {
  auto found = NewResourceLoader()->LoadResources(project.path(), tree);
  EXPECT_TRUE(found.has_value()) << found.error().Message();
  return found ? describe(*found) : std::vector<std::string>{};
}

TEST(ResourceLoaderTest, FindsEachKindByItsLayoutAndMarker) {
  struct Case {
    const char* file;      // written below the project
    const char* expected;  // "" when the file marks no resource
  };
  const Case cases[] = {
      {".claude/skills/dev/my-skill/SKILL.md", "skill dev/my-skill .claude/skills/dev/my-skill/SKILL.md"},
      {".claude/rules/style/tabs/RULE.md", "rule style/tabs .claude/rules/style/tabs/RULE.md"},
      {".claude/commands/git/ship/COMMAND.md", "command git/ship .claude/commands/git/ship/COMMAND.md"},
      {".claude/agents/reviewer/AGENT.md", "agent reviewer .claude/agents/reviewer/AGENT.md"},
      // Agents have no category level; the other kinds need one.
      {".claude/agents/dev/reviewer/AGENT.md", ""},
      {".claude/skills/my-skill/SKILL.md", ""},
      // Only the row's own marker counts, and only in a resource directory.
      {".claude/skills/dev/other/RULE.md", ""},
      {".claude/skills/dev/SKILL.md", ""},
      {".claude/skills/SKILL.md", ""},
      // Kinds the scanner does not know.
      {".claude/hooks/pre/h/HOOK.md", ""},
      {".claude/sets/s/SKILL.md", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    testing::TempDir project;
    project.Write(c.file, "body");
    auto found = scan(project, "claude");
    if (*c.expected == '\0') {
      EXPECT_TRUE(found.empty());
    } else {
      EXPECT_EQ(found, std::vector<std::string>{c.expected});
    }
  }
}

TEST(ResourceLoaderTest, OrderWithinAKindIsByName) {
  testing::TempDir project;
  for (const char* f : {".cursor/skills/b/z/SKILL.md", ".cursor/skills/b/a/SKILL.md",
                        ".cursor/skills/a/y/SKILL.md", ".cursor/skills/B/x/SKILL.md"}) {
    project.Write(f, "");
  }
  project.Write(".cursor/skills/b/plain-file", "");
  stdfs::create_directories(project.path() / ".cursor/skills/b/empty");
  EXPECT_EQ(scan(project, "cursor"),
            (std::vector<std::string>{"skill B/x .cursor/skills/B/x/SKILL.md",
                                      "skill a/y .cursor/skills/a/y/SKILL.md",
                                      "skill b/a .cursor/skills/b/a/SKILL.md",
                                      "skill b/z .cursor/skills/b/z/SKILL.md"}));
}

TEST(ResourceLoaderTest, TreeChoiceAndMissingTrees) {
  testing::TempDir project;
  project.Write(".cursor/agents/a/AGENT.md", "");
  // Any word but "claude" names the .cursor tree.
  EXPECT_EQ(scan(project, "cursor").size(), 1u);
  EXPECT_EQ(scan(project, "Claude").size(), 1u);
  EXPECT_EQ(scan(project, "").size(), 1u);

  auto missing = NewResourceLoader()->LoadResources(project.path(), "claude");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(),
            "no .claude/ directory found. Make sure you're in a project with resources");

  testing::TempDir bare;
  missing = NewResourceLoader()->LoadResources(bare.path(), "cursor");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(),
            "no .cursor/ directory found. Make sure you're in a project with resources");

  // Empty type directories: an empty list, no error.
  testing::TempDir empty;
  for (const char* d : {".claude/skills", ".claude/rules", ".claude/commands", ".claude/agents"}) {
    stdfs::create_directories(empty.path() / d);
  }
  EXPECT_TRUE(scan(empty, "claude").empty());
}

TEST(ResourceLoaderTest, ATypeDirectoryThatCannotBeListedFailsTheLoad) {
  testing::TempDir project;
  project.Write(".claude/agents/a/AGENT.md", "");
  project.Write(".claude/rules", "not a directory");
  auto found = NewResourceLoader()->LoadResources(project.path(), "claude");
  ASSERT_FALSE(found.has_value());
  EXPECT_TRUE(found.error().Message().starts_with("failed to scan rule: open "))
      << found.error().Message();
  EXPECT_TRUE(found.error().Message().ends_with("Not a directory"));
}

TEST(ResourceLoaderTest, SymbolicLinks) {
  testing::TempDir outside;
  outside.Write("skills/cat/leak/SKILL.md", "");
  outside.Write("SKILL.md", "");
  outside.Write("agents/away/AGENT.md", "");

  testing::TempDir project;
  const stdfs::path tree = project.path() / ".claude";
  project.Write(".claude/skills/real/inside/SKILL.md", "");
  // A category or resource directory that is a link is not walked into.
  stdfs::create_directory_symlink(outside.path() / "skills/cat", tree / "skills/linked-cat");
  stdfs::create_directories(tree / "skills/real");
  stdfs::create_directory_symlink(outside.path() / "skills/cat/leak", tree / "skills/real/linked");
  // Marker files that are links: inside the tree they count, outside not,
  // dangling ones do not exist.
  project.Write(".claude/skills/real/via-inside/.keep", "");
  stdfs::create_symlink(tree / "skills/real/inside/SKILL.md",
                        tree / "skills/real/via-inside/SKILL.md");
  project.Write(".claude/skills/real/via-outside/.keep", "");
  stdfs::create_symlink(outside.path() / "SKILL.md", tree / "skills/real/via-outside/SKILL.md");
  project.Write(".claude/skills/real/dangling/.keep", "");
  stdfs::create_symlink(tree / "nowhere", tree / "skills/real/dangling/SKILL.md");
  // A whole type directory that leads out of the tree.
  stdfs::create_directory_symlink(outside.path() / "agents", tree / "agents");

  EXPECT_EQ(scan(project, "claude"),
            (std::vector<std::string>{"skill real/inside .claude/skills/real/inside/SKILL.md",
                                      "skill real/via-inside .claude/skills/real/via-inside/SKILL.md"}));
}

// An install makes <tree>/skills/<name> a link to <category>/<name> so that
// assistants find the skill one level deep: the scanner counts the skill
// once, under its category.
TEST(ResourceLoaderTest, ASkillAliasIsTheSameSkill) {
  testing::TempDir project;
  project.Write(".claude/skills/testing/tdd/SKILL.md", "");
  project.Write(".claude/skills/docs/pdf/SKILL.md", "");
  const stdfs::path skills = project.path() / ".claude/skills";
  stdfs::create_directory_symlink("testing/tdd", skills / "tdd");
  stdfs::create_directory_symlink("docs/pdf", skills / "pdf");
  EXPECT_EQ(scan(project, "claude"),
            (std::vector<std::string>{"skill docs/pdf .claude/skills/docs/pdf/SKILL.md",
                                      "skill testing/tdd .claude/skills/testing/tdd/SKILL.md"}));
}

TEST(ResourceLoaderTest, TheTreeItselfMayBeALink) {
  testing::TempDir dotfiles;
  dotfiles.Write("claude/agents/helper/AGENT.md", "");
  dotfiles.Write("claude/skills/s/own/SKILL.md", "");
  testing::TempDir project;
  stdfs::create_directory_symlink(dotfiles.path() / "claude", project.path() / ".claude");
  EXPECT_EQ(scan(project, "claude"),
            (std::vector<std::string>{"skill s/own .claude/skills/s/own/SKILL.md",
                                      "agent helper .claude/agents/helper/AGENT.md"}));
}

TEST(ResourceLoaderTest, AnUnreadableCategoryIsSkipped) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  testing::TempDir project;
  project.Write(".claude/skills/open/a/SKILL.md", "");
  project.Write(".claude/skills/shut/b/SKILL.md", "");
  const auto shut = project.path() / ".claude/skills/shut";
  ::chmod(shut.c_str(), 0);
  auto found = scan(project, "claude");
  ::chmod(shut.c_str(), 0755);
  EXPECT_EQ(found, std::vector<std::string>{"skill open/a .claude/skills/open/a/SKILL.md"});
}

}  // namespace
}  // namespace orvo::repo
