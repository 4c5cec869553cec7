/*
 * Checks how dependency names are drawn from a markdown file, stage by stage. Frontmatter is split
 * into a map, one value of it into a list, the text is scanned for links, bare names and mentions,
 * and both sources are merged into optional lists. Most tests walk a table and print the case's
 * label on a mismatch. The later ones go through the public functions, from text or from a file on
 * disk and out to JSON, and the last compares the merge with a simple model on seeded random
 * input.
 */
#include "tools/extract_dependencies.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/run.hpp"

namespace orvo::tools {
namespace {

using Map = std::map<std::string, std::string>;
using List = std::vector<std::string>;
using Opt = std::optional<List>;

// Values stay flat strings: a block list is folded into one "- " line per item, the shape the
// block list cases of parseArray split again. Quotes go one per side, so ""x"" keeps an inner
// pair. Keys with nothing left are absent from the map, not present and empty.
TEST(ParseFrontmatter, Table) {
  const struct {
    const char* what;
    std::string content;
    Map want;
  } cases[] = {
      {"no frontmatter", "# Title\nname: x\n", {}},
      {"not at the first byte", "\n---\nname: x\n---\n", {}},
      {"unclosed", "---\nname: x\n", {}},
      {"scalars trimmed, first colon splits", "---\nname:  pdf-tools \nurl: http://x:1\n---\n",
       {{"name", "pdf-tools"}, {"url", "http://x:1"}}},
      {"carriage returns", "---\r\nname: x\r\n---\r\n", {{"name", "x"}}},
      {"four dashes close it", "---\nname: x\n----\nbody", {{"name", "x"}}},
      {"one quote each side removed", "---\na: \"q\"\nb: 'it''s'\nc: \"\"x\"\"\n---",
       {{"a", "q"}, {"b", "it''s"}, {"c", "\"x\""}}},
      {"empty values and keys dropped", "---\na:\n: v\nb: \"\"\n---", {}},
      {"block scalar marker dropped", "---\na: | text\nb: >\nc: |\n  more: x\n---",
       {{"a", "text"}, {"more", "x"}}},
      {"later key wins", "---\na: 1\na: 2\n---", {{"a", "2"}}},
      {"lines without colon skipped", "---\njust text\na: 1\n---", {{"a", "1"}}},
      {"block list with quotes", "---\ndeps:\n  - \"one\"\n  - 'two'\n  -   three  \n---",
       {{"deps", "- one\n- two\n- three"}}},
      {"empty line inside a list", "---\ndeps:\n  - a\n\n  - b\nname: n\n---",
       {{"deps", "- a\n- b"}, {"name", "n"}}},
      {"item without space ends the list", "---\ndeps:\n  - a\n  -b: x\n---",
       {{"deps", "- a"}, {"-b", "x"}}},
      {"empty items only: a scalar, walk goes on with the next line",
       "---\ndeps:\n  - \"\"\nname: n\n---", {{"name", "n"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseFrontmatter(c.content), c.want) << c.what;
  }
}

// JSON is taken whole or not at all: one number in ["a", 1] sends the entire value to comma
// splitting, which leaves brackets and quotes in the parts. JSON strings keep their blanks and
// empty entries, while comma parts are trimmed and empty ones dropped. In a block list a line
// counts only with a space after the dash, so "-c" is passed over.
TEST(ParseArray, Table) {
  const struct {
    const char* what;
    std::string value;
    List want;
  } cases[] = {
      {"empty", "", {}},
      {"JSON array kept as it is", R"(["a", " b ", ""])", {"a", " b ", ""}},
      {"JSON null element reads as empty", R"(["a", null])", {"a", ""}},
      {"JSON with a number falls back to commas", R"(["a", 1])", {"[\"a\"", "1]"}},
      {"flow list that is not JSON", "[a, b]", {"[a", "b]"}},
      {"commas", "a, b,, c ", {"a", "b", "c"}},
      {"block list", "- a\n- 'b'\n-c\nx", {"a", "b"}},
      {"block list empty items dropped", "- \"\"\n- a", {"a"}},
      {"one name", "solo", {"solo"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseArray(c.value), c.want) << c.what;
  }
}

// Expected names per kind, in order. A case that leaves out trailing lists gets them empty, which
// here means nothing of that kind was found.
struct Lists {
  List skills, rules, commands, agents;
};

// Links count anywhere, but bare .mdc names count only under a related or references heading of
// level one or two; a level three heading neither opens nor ends such a section. A skill link is
// named by the directory above SKILL.md, so a link without one yields nothing. The order follows
// the passes, not the text: beta.mdc stands before the alpha link, yet alpha comes out first.
TEST(ExtractFromMarkdown, Table) {
  const struct {
    const char* what;
    std::string content;
    Lists want;
  } cases[] = {
      {"related rules section with a bare rule name",
       "# T\n\n## Related Rules\nsee typescript-standards.mdc\n",
       {{}, {"typescript-standards"}, {}, {}}},
      {"bare name outside a related section", "## Overview\nsee typescript-standards.mdc\n", {}},
      {"links count under any heading",
       "## Overview\n[ts](../rules/typescript-standards.mdc) [p](skills/pdf-tools/SKILL.md) "
       "[s](SKILL.md) [e](/SKILL.md) [o](https://x.org)\n",
       {{"pdf-tools"}, {"typescript-standards"}, {}, {}}},
      {"level three heading is no boundary",
       "## References and links\n### Deeper\nbase.mdc\n## Other\nlate.mdc\n",
       {{}, {"base"}, {}, {}}},
      {"level three heading alone", "### Related Rules\nbase.mdc\n", {}},
      {"related heading case and suffix", "# related skillsets\nx.mdc\n", {{}, {"x"}, {}, {}}},
      {"heading must start its line", "text ## Related Rules\nx.mdc\n", {}},
      {"mentions", "@SkillWriter @rules @commandRunner @agentX @reviewer a@b @SkillWriter",
       {{"SkillWriter", "reviewer", "b"}, {"rules"}, {"commandRunner"}, {"agentX"}}},
      {"frontmatter is scanned too", "---\nsee: [r](a/b.mdc)\n---\n", {{}, {"b"}, {}, {}}},
      {"section links, then section names, then every link",
       "## Related Rules\nbeta.mdc [a](r/alpha.mdc)\n## Other\n[g](gamma.mdc) delta.mdc\n",
       {{}, {"alpha", "beta", "gamma"}, {}, {}}},
  };
  for (const auto& c : cases) {
    const Dependencies d = extractFromMarkdown(c.content);
    // This stage sets all four lists even when they are empty, unlike the merged result, and the
    // dereferences below rely on it.
    ASSERT_TRUE(d.Skills && d.Rules && d.Commands && d.Agents) << c.what;
    EXPECT_EQ(*d.Skills, c.want.skills) << c.what;
    EXPECT_EQ(*d.Rules, c.want.rules) << c.what;
    EXPECT_EQ(*d.Commands, c.want.commands) << c.what;
    EXPECT_EQ(*d.Agents, c.want.agents) << c.what;
  }
}

TEST(ExtractDependencies, MergeTable) {
  const struct {
    const char* what;
    std::string content;
    // Unset and empty are different here: kinds a case leaves out are nullopt, and an empty list
    // in the result would not compare equal to that.
    Opt skills, rules, commands, agents;
  } cases[] = {
      {"JSON array", "---\ndependencies: [\"a\", \"b\"]\n---\n", List{"a", "b"}},
      {"commas", "---\ndependencies: a, b\n---\n", List{"a", "b"}},
      {"block list with quotes", "---\ndependencies:\n  - \"a\"\n  - 'b'\n---\n", List{"a", "b"}},
      {"only a block marker", "---\ndependencies: |\n---\nplain body\n", std::nullopt},
      {"rule files among declared entries",
       "---\ndependencies: [\"Skill-Foo.mdc\", \"skill-foo.mdc\", \"rules/Base.mdc\", "
       "\"SKILL_12-.mdc\", \"x/Skill.mdc\"]\n---\n",
       List{"foo", "skill-foo", "SKILL_12-", "Skill"}, List{"Base"}},
      {"body first, declared once",
       "---\ndependencies: [\"b\", \"a\"]\n---\n## Related Skills\n[a](s/a/SKILL.md)\n",
       List{"a", "b"}},
      {"only rules", "see [r](base.mdc)", std::nullopt, List{"base"}},
      {"mentions of every kind", "@commandX @agentY", std::nullopt, std::nullopt, List{"commandX"},
       List{"agentY"}},
      {"nothing at all", "# Plain\n\nNo links here.\n", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto d = ExtractDependenciesFromContent(c.content);
    // When no kind is expected, the whole result must be absent rather than a value with four
    // unset lists.
    const bool none = !c.skills && !c.rules && !c.commands && !c.agents;
    ASSERT_EQ(d.has_value(), !none) << c.what;
    if (!d) continue;
    EXPECT_EQ(d->Skills, c.skills) << c.what;
    EXPECT_EQ(d->Rules, c.rules) << c.what;
    EXPECT_EQ(d->Commands, c.commands) << c.what;
    EXPECT_EQ(d->Agents, c.agents) << c.what;
  }
}

// The result has two layers: the outer one tells whether the file could be read, the inner
// optional whether it names any dependency. A readable file without names is therefore a success
// holding nothing.
TEST(ExtractDependencies, ReadsTheFileAndReportsWhyNot) {
  testing::TempDir dir;
  const auto skill = dir.Write("SKILL.md", "---\ndependencies: pdf\n---\n");
  auto d = ExtractDependencies(skill);
  ASSERT_TRUE(d.has_value()) << d.error().Message();
  ASSERT_TRUE(d->has_value());
  EXPECT_EQ((*d)->Skills, Opt(List{"pdf"}));

  auto plain = ExtractDependencies(dir.Write("plain.md", "nothing"));
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(plain->has_value());

  auto missing = ExtractDependencies(dir.path() / "missing.md");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Message().starts_with("file does not exist: ")) << missing.error().Message();

  // A directory can be examined but not read.
  auto unreadable = ExtractDependencies(dir.path());
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_TRUE(unreadable.error().Message().starts_with("failed to read file: "))
      << unreadable.error().Message();
}

// Kinds that are unset lose their key altogether; they are not written as null or as an empty
// array.
TEST(ExtractDependencies, JSONHoldsOnlyTheListsPresent) {
  const auto d = ExtractDependenciesFromContent("@reviewer");
  ASSERT_TRUE(d.has_value());
  std::string out;
  json::Writer w(out, 2);
  WriteDependencies(w, *d);
  EXPECT_EQ(out, "{\n  \"skills\": [\n    \"reviewer\"\n  ]\n}");
}

// Many mentions, repeated and differing only in case, against the plain
// first-seen list: each value once, at the place it was first found, and a
// declared entry the body already holds is not added again.
TEST(ExtractDependencies, ManyMentionsKeepTheFirstOccurrenceInOrder) {
  // Fifty mentions over 5 words are mostly repeats, while 5000 over 5000 bring many distinct
  // names, so both short and long lists are exercised.
  const struct {
    unsigned seed;
    std::size_t mentions;
    std::size_t vocabulary;
  } cases[] = {{1, 50, 5}, {2, 2000, 300}, {3, 5000, 5000}, {4, 3000, 40}};
  const char* const prefixes[] = {"", "skill", "Rule", "command", "AGENT", "x"};
  for (const auto& c : cases) {
    // The standard fixes the output of mt19937 for a given seed, and plain % keeps it so; the
    // library's distributions may differ between implementations.
    std::mt19937 rng(c.seed);
    auto word = [&] {
      const std::size_t n = rng() % c.vocabulary;
      // For n = 14 this gives "Rule" and 14 / 6 = 2, so "Rule2", or "Rule2Z" about one time in
      // four.
      return prefixes[n % 6] + std::to_string(n / 6) + (rng() % 4 == 0 ? "Z" : "");
    };
    std::vector<std::string> declared;
    for (int i = 0; i < 30; ++i) declared.push_back(word());
    std::string content = "---\ndependencies:\n";
    for (const std::string& d : declared) content += "  - " + d + "\n";
    content += "---\n";
    // The plain reference: a linear search before every addition.
    Lists want;
    // The comparison is exact, so spellings that differ in case or by the final Z stay separate
    // entries.
    auto add = [](List& list, const std::string& v) {
      if (std::find(list.begin(), list.end(), v) == list.end()) list.push_back(v);
    };
    for (std::size_t i = 0; i < c.mentions; ++i) {
      const std::string w = word();
      // Every seventh mention starts a line and the others follow a space, so both positions are
      // covered.
      content += (i % 7 == 0 ? "\n@" : " @") + w;
      std::string lower = w;
      // Only the copy is lowered, to pick the list; the name is stored as spelled. The cast
      // matters because tolower is undefined for negative char values.
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (lower.starts_with("skill")) add(want.skills, w);
      else if (lower.starts_with("rule")) add(want.rules, w);
      else if (lower.starts_with("command")) add(want.commands, w);
      else if (lower.starts_with("agent")) add(want.agents, w);
      else add(want.skills, w);
    }
    // Declared names come after all mentions and go to skills whatever their prefix: a declared
    // Rule2 is a skill, while @Rule2 is a rule.
    for (const std::string& d : declared) add(want.skills, d);

    const auto d = ExtractDependenciesFromContent(content);
    ASSERT_TRUE(d.has_value()) << c.seed;
    // The merged result leaves a kind unset when it has no names, so an empty model list has to
    // become nullopt before comparing.
    auto opt = [](const List& l) { return l.empty() ? Opt() : Opt(l); };
    EXPECT_EQ(d->Skills, opt(want.skills)) << c.seed;
    EXPECT_EQ(d->Rules, opt(want.rules)) << c.seed;
    EXPECT_EQ(d->Commands, opt(want.commands)) << c.seed;
    EXPECT_EQ(d->Agents, opt(want.agents)) << c.seed;
  }
}

}  // namespace
}  // namespace orvo::tools
