/*
 * Checks the path rules that decide where a resource's files land for an assistant. SkillDirs
 * reduces a file list to its skill folders, and Destination takes that list to turn one entry into
 * a root and a relative path, or into nothing. AliasFor and DirectlyVisible are checked side by
 * side on the same skill folder, and Takes on a resource type plus whether the resource has
 * skills. The tables contrast assistants that keep the whole tree, such as claude and cursor, with
 * those that take only skills, such as codex.
 */
#include "install/layout.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orvo::install::layout {
namespace {

// Words in the tables must be ones Find knows, because the pointer is dereferenced. The check is
// an EXPECT since GoogleTest's ASSERT macros cannot be used in a function that returns a value.
const assistants::Assistant& row(std::string_view word) {
  const assistants::Assistant* a = assistants::Find(word);
  EXPECT_NE(a, nullptr) << word;
  return *a;
}

TEST(LayoutTest, SkillFoldersAreTheFoldersHoldingASkillFile) {
  // A folder counts when it directly holds a file named exactly SKILL.md, so checklist.md and
  // SKILL.md.bak add nothing. The bare SKILL.md has no folder and the path with ".." is dropped.
  // Backslashes become slashes, the repeated tdd entry is reported once, and the result keeps the
  // order of first appearance. A skill folder inside another one is listed as well as its parent.
  const std::vector<std::string> files = {
      ".cursor/skills/testing/tdd/SKILL.md", ".cursor/skills/testing/tdd/checklist.md",
      "sets/starter/README.md",              "skills\\pdf\\SKILL.md",
      "SKILL.md",                            "x/../SKILL.md",
      "skills/tdd/SKILL.md.bak",             "nested/outer/SKILL.md",
      "nested/outer/inner/SKILL.md",         ".cursor/skills/testing/tdd/SKILL.md"};
  EXPECT_EQ(SkillDirs(files),
            (std::vector<std::string>{".cursor/skills/testing/tdd", "skills/pdf", "nested/outer",
                                      "nested/outer/inner"}));
}

// Each entry of a resource, for each kind of assistant: where it lands
// (root and path below it), or nowhere.
TEST(LayoutTest, DestinationsPerAssistant) {
  const std::vector<std::string> files = {
      ".cursor/skills/testing/tdd/SKILL.md", ".cursor/skills/testing/tdd/ref/a.md",
      "skills/pdf/SKILL.md", "nested/outer/SKILL.md", "nested/outer/inner/SKILL.md",
      "nested/outer/inner/x.md", ".cursor/manifests/skills/tdd.json",
      ".cursor/skills/pdf/pdf/SKILL.md"};
  // Shared by all rows. It holds both nested/outer and nested/outer/inner, so a file in the inner
  // folder matches two entries and Destination has to choose between them.
  const std::vector<std::string> dirs = SkillDirs(files);
  struct Case {
    std::string word;
    bool global;
    std::string entry;
    std::optional<std::string> dest;  // root + " | " + rel
  };
  // Tree assistants swap a leading .cursor for their own root and keep the category. Skills-only
  // assistants drop everything above the skill folder: for codex,
  // .cursor/skills/testing/tdd/ref/a.md lies in the folder .cursor/skills/testing/tdd, so it
  // becomes tdd/ref/a.md, under .agents/skills in a project and under .codex/skills when global.
  // An entry without the .cursor prefix, such as rules\style.mdc, keeps its whole path with the
  // slashes normalised.
  const std::vector<Case> cases = {
      {"cursor", false, ".cursor/skills/testing/tdd/SKILL.md", ".cursor | skills/testing/tdd/SKILL.md"},
      {"claude", false, ".cursor/skills/testing/tdd/SKILL.md", ".claude | skills/testing/tdd/SKILL.md"},
      {"claude", true, ".cursor/skills/testing/tdd/SKILL.md", ".claude | skills/testing/tdd/SKILL.md"},
      {"claude", false, ".cursor/manifests/skills/tdd.json", ".claude | manifests/skills/tdd.json"},
      {"cursor", false, "rules\\style.mdc", ".cursor | rules/style.mdc"},
      {"codex", false, ".cursor/skills/testing/tdd/SKILL.md", ".agents/skills | tdd/SKILL.md"},
      {"codex", false, ".cursor/skills/testing/tdd/ref/a.md", ".agents/skills | tdd/ref/a.md"},
      {"codex", true, ".cursor/skills/testing/tdd/ref/a.md", ".codex/skills | tdd/ref/a.md"},
      {"gemini", true, "skills/pdf/SKILL.md", ".gemini/skills | pdf/SKILL.md"},
      {"opencode", true, "skills/pdf/SKILL.md", ".config/opencode/skills | pdf/SKILL.md"},
      {"windsurf", false, "skills/pdf/SKILL.md", ".windsurf/skills | pdf/SKILL.md"},
      {"windsurf", true, "skills/pdf/SKILL.md", ".codeium/windsurf/skills | pdf/SKILL.md"},
      {"goose", true, "skills/pdf/SKILL.md", ".config/goose/skills | pdf/SKILL.md"},
      {"amp", true, "skills/pdf/SKILL.md", ".config/agents/skills | pdf/SKILL.md"},
      // A category named as its skill.
      {"codex", false, ".cursor/skills/pdf/pdf/SKILL.md", ".agents/skills | pdf/SKILL.md"},
      // The deepest skill folder holding the file names it.
      {"roo", false, "nested/outer/inner/x.md", ".roo/skills | inner/x.md"},
      {"cline", false, "nested/outer/SKILL.md", ".cline/skills | outer/SKILL.md"},
      // A manifest goes beside the skills directory, where permissions reads it.
      {"copilot", false, ".cursor/manifests/skills/tdd.json", ".agents | manifests/skills/tdd.json"},
      {"windsurf", true, ".cursor/manifests/skills/tdd.json",
       ".codeium/windsurf | manifests/skills/tdd.json"},
      // Any other file outside every skill folder: not for a skills-only assistant.
      {"copilot", false, "skills/pdf", std::nullopt},
      {"copilot", false, "README.md", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word + (c.global ? " global " : " project ") + c.entry);
    auto d = Destination(row(c.word), c.global, c.entry, dirs);
    // A row without a destination expects an empty result, and the loop moves on before anything
    // is dereferenced.
    if (!c.dest) {
      EXPECT_FALSE(d.has_value());
      continue;
    }
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->Root + " | " + d->Rel, *c.dest);
  }
}

TEST(LayoutTest, AliasesOnlyForASkillBelowACategoryInATree) {
  struct Case {
    std::string word;
    std::string dir;
    std::optional<std::string> alias;  // rel -> target
    bool direct;
  };
  // The target is relative to the directory that holds the alias: .cursor/skills/testing/tdd gives
  // skills/tdd pointing at testing/tdd, with no skills/ in the target. Exactly one category level
  // is needed, so skills/a/b/c is too deep and .cursor/skills/pdf has nothing to shorten. A path
  // with ".." or outside a skills directory gets no alias, and neither does codex, whose layout
  // already drops the category.
  const std::vector<Case> cases = {
      {"claude", ".cursor/skills/testing/tdd", "skills/tdd -> testing/tdd", false},
      {"cursor", ".claude/skills/testing/tdd", "skills/tdd -> testing/tdd", false},
      {"cursor", "skills\\ops\\triage", "skills/triage -> ops/triage", false},
      {"claude", ".cursor/skills/pdf", std::nullopt, true},
      {"claude", "skills/a/b/c", std::nullopt, false},
      {"claude", "skills/../tdd", std::nullopt, false},
      {"claude", "other/testing/tdd", std::nullopt, false},
      {"codex", ".cursor/skills/testing/tdd", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word + " " + c.dir);
    auto a = AliasFor(row(c.word), c.dir);
    EXPECT_EQ(a ? std::optional(a->Rel + " -> " + a->Target) : std::nullopt, c.alias);
    // Not simply the opposite of having an alias: skills/a/b/c has no alias and is not directly
    // visible either.
    EXPECT_EQ(DirectlyVisible(row(c.word), c.dir), c.direct);
  }
}

TEST(LayoutTest, SkillsOnlyAssistantsTakeSkillsAndSetsWithSkills) {
  struct Case {
    std::string word;
    std::string type;
    bool hasSkills;
    bool takes;
  };
  // In these rows claude and cursor take a rule or an mcp without any skills. The others need both
  // conditions: a type of skill, set or empty, and hasSkills true. So codex refuses a set without
  // skills, and amp refuses a command even though it has some.
  const std::vector<Case> cases = {
      {"claude", "rule", false, true},  {"cursor", "mcp", false, true},
      {"codex", "skill", true, true},   {"codex", "set", true, true},
      {"codex", "", true, true},        {"codex", "set", false, false},
      {"codex", "skill", false, false}, {"gemini", "rule", false, false},
      {"amp", "command", true, false},  {"goose", "project", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word + " " + c.type);
    EXPECT_EQ(Takes(row(c.word), c.type, c.hasSkills), c.takes);
  }
}

}  // namespace
}  // namespace orvo::install::layout
