/*
 * Tests the audit of a project's installed skills, commands, agents, rules and hooks. The fixture
 * writes files into a temporary project, readInstalledItems turns them into an Items value grouped
 * by kind, and the separate checks turn that into lists of Issue; a few tests run the whole
 * auditor for the combined result and its counters. Overlap search and issue sorting are also
 * compared with simple reference loops on seeded random data. Expected lists fix the order as well
 * as the content: items come by kind, then by directory tree, then by path.
 */
#include "audit/audit.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "audit/checks.hpp"
#include "support/run.hpp"

namespace orvo::audit {
namespace {

namespace stdfs = std::filesystem;

// A project directory the tests fill with installed files.
class AuditTest : public ::testing::Test {
 protected:
  // The path is relative to the project root, and tests pass nested paths without creating the
  // directories first.
  stdfs::path write(const std::string& rel, std::string_view text) {
    return project_.Write(rel, text);
  }
  // Reads the disk again on each call, so a test can change files and ask once more.
  Items items() const { return readInstalledItems(project_.path()); }
  // Reduces issues to "type name" strings in their given order, so one comparison checks content
  // and order together.
  std::vector<std::string> types(const std::vector<Issue>& issues) const {
    std::vector<std::string> out;
    for (const Issue& i : issues) out.push_back(i.Type + " " + i.Name);
    return out;
  }
  // Uses EXPECT because ASSERT needs a function returning void. After a failure the caller gets an
  // empty result instead of a dereferenced error.
  AuditResult audit(const types::Catalog* catalog = nullptr) {
    auto r = NewAuditor()->AuditProject(Context::Background(), project_.path().string(), catalog);
    EXPECT_TRUE(r.has_value());
    return r ? *r : AuditResult{};
  }
  testing::TempDir project_;
};

// The values go in unquoted, so each must stay on one line. An empty description still writes the
// key, which is not the same as leaving the key out.
std::string skill(std::string_view name, std::string_view description, std::string_view body = "") {
  return "---\nname: " + std::string(name) + "\ndescription: " + std::string(description) +
         "\n---\n" + std::string(body) + "\n";
}

using Strings = std::vector<std::string>;

// Depth counts from the directory handed to walkFiles: 1/2/3/4 is four levels down and its file is
// found, while the file in 5 is not. The extension filter drops notes.txt, and '1' sorts before
// the letters.
TEST_F(AuditTest, WalkSortsByNameAndStopsBelowFourLevels) {
  write(".cursor/skills/b.md", "x");
  write(".cursor/skills/a/SKILL.md", "x");
  write(".cursor/skills/a/notes.txt", "x");
  write(".cursor/skills/1/2/3/4/deep.md", "x");
  write(".cursor/skills/1/2/3/4/5/deeper.md", "x");
  Strings found;
  for (const auto& p : walkFiles(project_.path() / ".cursor/skills", ".md")) {
    found.push_back(p.lexically_relative(project_.path() / ".cursor/skills").string());
  }
  EXPECT_EQ(found, (Strings{"1/2/3/4/deep.md", "a/SKILL.md", "b.md"}));
}

TEST_F(AuditTest, WalkEndsInASymbolicLinkLoopAndFollowsOtherLinks) {
  write(".cursor/skills/a/SKILL.md", "x");
  write("shared/tool/SKILL.md", "x");
  // A relative link target is resolved from the directory holding the link, so ".." leads to
  // skills and "." to a itself. Following either without a loop check would list a/SKILL.md again
  // under longer paths.
  stdfs::create_directory_symlink("..", project_.path() / ".cursor/skills/a/up");
  stdfs::create_directory_symlink(".", project_.path() / ".cursor/skills/a/self");
  // This link leaves the skills directory but forms no loop, so its file is listed under the
  // link's name, not under shared/.
  stdfs::create_directory_symlink(project_.path() / "shared/tool",
                                  project_.path() / ".cursor/skills/tool");
  // A link without a target is still listed, so whoever reads the walk's result must cope with a
  // file that cannot be opened.
  stdfs::create_symlink("missing.md", project_.path() / ".cursor/skills/dangling.md");
  Strings found;
  for (const auto& p : walkFiles(project_.path() / ".cursor/skills", ".md")) {
    found.push_back(p.lexically_relative(project_.path() / ".cursor/skills").string());
  }
  EXPECT_EQ(found, (Strings{"a/SKILL.md", "dangling.md", "tool/SKILL.md"}));
}

TEST_F(AuditTest, UnreadableDirectoriesAndFilesAreNoError) {
  write(".cursor/skills/ok.md", skill("ok", "fine"));
  stdfs::create_symlink("nowhere.md", project_.path() / ".cursor/skills/gone.md");
  const Items found = items();
  ASSERT_EQ(found.of(Kind::Skills).size(), 2u);
  EXPECT_EQ(found.of(Kind::Skills)[0].Name, "gone");  // unreadable: empty text
  EXPECT_TRUE(found.of(Kind::Skills)[0].IsEmpty);

  // A regular file in the place of a kind's directory must read as no items, not as an error.
  write(".cursor/agents", "a file where a directory belongs");
  EXPECT_TRUE(items().of(Kind::Agents).empty());

  write(".cursor/rules/hidden/r.mdc", "---\nglobs: x\n---\n");
  ::chmod((project_.path() / ".cursor/rules/hidden").c_str(), 0);
  // Root can read a directory whatever its mode, so the check is skipped for root. The mode is
  // restored afterwards because an ordinary user cannot empty a directory with mode 0.
  if (::geteuid() != 0) EXPECT_TRUE(items().of(Kind::Rules).empty());
  ::chmod((project_.path() / ".cursor/rules/hidden").c_str(), 0755);
}

TEST(AuditFrontmatter, Table) {
  using Map = std::map<std::string, std::string, std::less<>>;
  const struct {
    const char* what;
    std::string content;
    // No value means there is no front matter, which differs from a map without entries. The
    // opening fence must start at the first byte, so one leading space is enough to miss it. A
    // value runs from the first colon to the end of the line, so "c: x: y" gives "x: y", and the
    // closing fence needs no newline after it.
    std::optional<Map> want;
  } cases[] = {
      {"none", "# x\n", std::nullopt},
      {"not at the first byte", " ---\na: b\n---\n", std::nullopt},
      {"empty values kept, quotes kept", "---\na:\nb: \"true\"\nc: x: y\n---",
       Map{{"a", ""}, {"b", "\"true\""}, {"c", "x: y"}}},
      {"later key wins; lists not recognised", "---\na: 1\na: 2\nl:\n  - x\n---",
       Map{{"a", "2"}, {"l", ""}}},
      {"non-UTF-8 bytes", "---\ndescription: caf\xe9 \xff\n---\n",
       Map{{"description", "caf\xe9 \xff"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseFrontmatter(c.content), c.want) << c.what;
}

TEST_F(AuditTest, ReadsEveryKindFromBothTreesInOrder) {
  write(".claude/skills/pdf.md", skill("pdf", "PDF files"));
  write(".cursor/skills/pdf/SKILL.md", "---\ndescription: no name key\n---\n");
  write(".cursor/skills/pdf/reference.md", "---\nname:\n---\ncompanion");
  write(".cursor/commands/ship.md", "# Ship it\nno frontmatter");
  write(".cursor/agents/reviewer.md", skill("Reviewer", "reviews"));
  write(".cursor/rules/ts.mdc", "---\ndescription: TS\nglobs: *.ts\nalwaysApply: true\n---\n");
  write(".cursor/hooks/pre.js", "---\nname: not-read\n---\nmodule.exports = {}");
  write(".cursor/hooks/readme.md", "not a hook");

  const Items found = items();
  const auto& skills = found.of(Kind::Skills);
  ASSERT_EQ(skills.size(), 3u);
  // 'S' sorts before 'r' in byte order, so SKILL.md precedes reference.md. Without a name key the
  // name is the file's stem, hence "SKILL" and not the directory name "pdf".
  EXPECT_EQ(skills[0].Name, "SKILL");
  EXPECT_EQ(skills[0].Description, "no name key");
  EXPECT_EQ(skills[1].Name, "");  // the key is there, empty
  // The .claude tree is read after .cursor, so this item comes last.
  EXPECT_EQ(skills[2].Name, "pdf");
  EXPECT_EQ(skills[2].FilePath, (project_.path() / ".claude/skills/pdf.md").string());
  ASSERT_EQ(found.of(Kind::Commands).size(), 1u);
  EXPECT_EQ(found.of(Kind::Commands)[0].Name, "ship");
  EXPECT_FALSE(found.of(Kind::Commands)[0].HasFrontmatter);
  ASSERT_EQ(found.of(Kind::Agents).size(), 1u);
  EXPECT_EQ(found.of(Kind::Agents)[0].Name, "Reviewer");
  ASSERT_EQ(found.of(Kind::Rules).size(), 1u);
  const InstalledItem& rule = found.of(Kind::Rules)[0];
  EXPECT_EQ(rule.Name, "ts");
  EXPECT_EQ(rule.Globs, "*.ts");
  EXPECT_TRUE(rule.AlwaysApply);
  ASSERT_EQ(found.of(Kind::Hooks).size(), 1u);
  // Hooks take their name from the file: the name key in pre.js is ignored, and so is the .md file
  // beside it.
  EXPECT_EQ(found.of(Kind::Hooks)[0].Name, "pre");
  EXPECT_FALSE(found.of(Kind::Hooks)[0].HasFrontmatter);
  EXPECT_EQ(found.of(Kind::Hooks)[0].Description, "");
}

TEST_F(AuditTest, DuplicatesAcrossKindsTreesAndCase) {
  write(".cursor/skills/deploy.md", skill("deploy", "one"));
  write(".claude/skills/deploy.md", skill("deploy", "two"));
  write(".cursor/commands/Deploy.md", "---\ndescription: three\n---\n");
  write(".cursor/agents/unique.md", skill("unique", "four"));
  const auto issues = checkDuplicates(items());
  // One issue covers the whole group, not one per pair. The command has no name key, so its stem
  // "Deploy" is used and matches "deploy" without regard to case; the message keeps each item's
  // own spelling.
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].Severity, "error");
  EXPECT_EQ(issues[0].Name, "deploy");
  EXPECT_EQ(issues[0].Message,
            "Duplicate name found in: skills/deploy, skills/deploy, commands/Deploy");
  // The path is that of the first item read, here the one in the .cursor tree.
  EXPECT_EQ(issues[0].FilePath, (project_.path() / ".cursor/skills/deploy.md").string());
}

TEST_F(AuditTest, FormatIssues) {
  write(".cursor/skills/nine.md", "123456789");
  write(".cursor/skills/ten.md", "1234567890");
  write(".cursor/hooks/plain.js", "console.log(1)");
  write(".cursor/hooks/empty.js", "");
  write(".cursor/rules/noscope.mdc", "---\ndescription: d\n---\n");
  write(".cursor/rules/emptyglobs.mdc", "---\nglobs:\nalwaysApply: false\n---\n");
  write(".cursor/rules/quoted.mdc", "---\nalwaysApply: \"true\"\n---\n");
  write(".cursor/rules/always.mdc", "---\nalwaysApply: true\n---\n");
  write(".cursor/rules/bare.mdc", "no frontmatter in this rule");
  // Nine characters count as an empty file and ten do not, and an empty file is not also reported
  // for missing front matter. A hook without front matter is accepted. A rule has a scope only
  // through non-empty globs or an unquoted alwaysApply of true, so the quoted "true" is reported,
  // and the bare rule gets two issues.
  EXPECT_EQ(types(checkFormatIssues(items())),
            (Strings{"empty-file nine", "missing-frontmatter ten", "missing-frontmatter bare",
                     "rule-no-scope bare", "rule-no-scope emptyglobs", "rule-no-scope noscope",
                     "rule-no-scope quoted", "empty-file empty"}));
}

TEST_F(AuditTest, SemanticOverlap) {
  write(".cursor/skills/a.md", skill("a", "Format code with prettier rules"));
  write(".cursor/skills/b.md", skill("b", "Format code with prettier settings"));
  write(".cursor/rules/same.mdc", "---\ndescription: Write unit tests first\n---\n");
  write(".cursor/agents/same.md", skill("same-b", "write UNIT tests, first!"));
  write(".cursor/hooks/x.js", "module.exports = 1;");
  write(".cursor/commands/x.md", skill("x", ""));  // single words never overlap
  // The descriptions of a and b have four word pairs each and share three of them (format:code,
  // code:with and with:prettier), which gives 3 / 4 = 75% and passes 0.55.
  const auto issues = checkSemanticOverlap(items(), 0.55);
  ASSERT_EQ(issues.size(), 2u);
  EXPECT_EQ(issues[0].Name, "a / b");
  EXPECT_EQ(issues[0].Message,
            "High semantic overlap (75%) between \"skills/a\" and \"skills/b\" \u2014 consider "
            "removing one");
  EXPECT_EQ(issues[0].FilePath, (project_.path() / ".cursor/skills/a.md").string());
  // Agents come before rules in the order of kinds, so the agent is named first. Case and
  // punctuation do not count, which makes the two texts equal.
  EXPECT_EQ(issues[1].Name, "same-b / same");
  EXPECT_NE(issues[1].Message.find("(100%) between \"agents/same-b\" and \"rules/same\""),
            std::string::npos);
  // Taken literally, a threshold of 0 would report all 15 pairs of the six items.
  EXPECT_EQ(checkSemanticOverlap(items(), 0).size(), 2u);  // 0 means the default
}

TEST(Bigrams, Table) {
  // The text is lower-cased and split at characters that are not ASCII letters or digits, so é
  // breaks "héllo" into "h" and "llo". Neighbouring words are joined by a colon and the pairs come
  // out sorted.
  EXPECT_EQ(bigrams("Hello, World! héllo"), (Strings{"h:llo", "hello:world", "world:h"}));
  EXPECT_EQ(bigrams("one"), Strings{});
  // The pairs are a:b, b:a and a:b again; a repeated pair is kept once.
  EXPECT_EQ(bigrams("a b a b"), (Strings{"a:b", "b:a"}));
  // An empty side scores 0, so texts of a single word cannot overlap and no division by zero
  // arises.
  EXPECT_DOUBLE_EQ(bigramOverlap(bigrams("x y z"), {}), 0);
  EXPECT_DOUBLE_EQ(bigramOverlap(bigrams("Format code with prettier rules"),
                                 bigrams("Format code with prettier settings")),
                   0.75);
}

// The plain loop over every pair, as the issues must come out.
std::vector<Issue> allPairs(const Items& items, double threshold) {
  struct cand {
    Kind kind;
    const InstalledItem* item;
    Strings pairs;
  };
  std::vector<cand> cands;
  // Candidates are gathered in the order of kKinds, which decides which item of a pair is named
  // first and whose path the issue carries.
  for (Kind k : kKinds) {
    for (const InstalledItem& it : items.of(k)) {
      if (it.Description.empty() && it.Name.empty()) continue;
      // An empty description is replaced by the name. The stored pointer refers into items, which
      // must outlive cands.
      cands.push_back({k, &it, bigrams(it.Description.empty() ? it.Name : it.Description)});
    }
  }
  std::vector<Issue> out;
  for (std::size_t i = 0; i < cands.size(); ++i) {
    for (std::size_t j = i + 1; j < cands.size(); ++j) {
      const double s = bigramOverlap(cands[i].pairs, cands[j].pairs);
      // A score equal to the threshold still counts. With a negative threshold pairs sharing
      // nothing are reported too, as the row with -1 needs.
      if (s < threshold) continue;
      out.push_back({"warning", "semantic-overlap",
                     cands[i].item->Name + " / " + cands[j].item->Name,
                     fmt::format("High semantic overlap ({:.0f}%) between \"{}/{}\" and \"{}/{}\" "
                                 "\u2014 consider removing one",
                                 s * 100, label(cands[i].kind), cands[i].item->Name,
                                 label(cands[j].kind), cands[j].item->Name),
                     cands[i].item->FilePath});
    }
  }
  return out;
}

// Items whose descriptions are drawn from a small vocabulary, so that many
// pairs come near the threshold.
Items generated(unsigned seed, std::size_t count, std::size_t vocabulary) {
  // The standard fixes the number sequence of mt19937 for a given seed, and taking remainders
  // avoids library distributions, whose results may differ between implementations. A failing seed
  // can therefore be run again.
  std::mt19937 rng(seed);
  Items items;
  std::vector<std::string> base;
  for (std::size_t i = 0; i < count; ++i) {
    std::string text;
    // The emptiness test must come first, because the remainder by base.size() would otherwise
    // divide by zero.
    if (!base.empty() && rng() % 3 == 0) {
      // A variant of an earlier text: a word changed, added or dropped.
      text = base[rng() % base.size()];
      // Each word carries a leading space, so cutting at the last space drops one whole word. A
      // text of one word has that space at position 0 and becomes empty before the new word is
      // added.
      const auto cut = text.rfind(' ');
      if (cut != std::string::npos && rng() % 2 == 0) text.resize(cut);
      text += " w" + std::to_string(rng() % vocabulary);
    } else {
      const std::size_t words = rng() % 9;
      // Fresh texts use a capital W and variants append a small w, so matches between them depend
      // on case being ignored. The word count runs from 0 to 8, and 0 leaves the description
      // empty.
      for (std::size_t w = 0; w < words; ++w) text += " W" + std::to_string(rng() % vocabulary);
    }
    base.push_back(text);
    InstalledItem item;
    item.Name = "item" + std::to_string(i);
    // About one item in ten loses its description and falls back to its name, which is a single
    // word and so has no pairs.
    item.Description = rng() % 10 == 0 ? "" : text;
    item.FilePath = "/p/" + item.Name;
    // The index picks one of the five kinds, so pairs are formed within a kind and across kinds.
    items.lists[rng() % 5].push_back(item);
  }
  return items;
}

TEST(SemanticOverlapJoin, EqualsTheAllPairsLoop) {
  // Small vocabularies make shared pairs common. The thresholds run from -1, where each pair of
  // items is reported, up to 1.0, where only a full overlap is.
  const struct {
    unsigned seed;
    std::size_t count;
    std::size_t vocabulary;
    double threshold;
  } cases[] = {
      {1, 50, 5, 0.55},   {2, 200, 8, 0.55},   {3, 300, 20, 0.55}, {4, 300, 6, 0.3},
      {5, 300, 6, 0.9},   {6, 150, 4, 1.0},    {7, 100, 3, 0.05},  {8, 80, 5, -1},
      {9, 400, 12, 0.75}, {10, 250, 3, 0.55},
  };
  for (const auto& c : cases) {
    const Items items = generated(c.seed, c.count, c.vocabulary);
    // The reference loop takes its threshold as given while the check reads 0 as 0.55, so a row
    // with 0 needs this swap to compare like with like.
    const auto want = allPairs(items, c.threshold == 0 ? 0.55 : c.threshold);
    const auto got = checkSemanticOverlap(items, c.threshold);
    // The sizes are compared separately so that a failure prints two numbers. The full comparison
    // below reports only the seed instead of dumping hundreds of issues.
    EXPECT_EQ(got.size(), want.size()) << "seed " << c.seed;
    EXPECT_TRUE(got == want) << "seed " << c.seed;
  }
}

// Items whose descriptions share long phrases, a few words before and after
// each, so that very common word pairs meet texts of every size around the
// threshold.
Items sharedPhrases(unsigned seed, std::size_t count, std::size_t phrases, std::size_t extra,
                    std::size_t vocabulary) {
  std::mt19937 rng(seed);
  std::vector<std::string> phrase(phrases);
  for (std::string& p : phrase) {
    // A phrase has 2 to 21 words and so at least one word pair.
    const std::size_t words = 2 + rng() % 20;
    for (std::size_t w = 0; w < words; ++w) p += " p" + std::to_string(rng() % 30);
  }
  auto some = [&] {
    std::string text;
    // The + 1 lets the count reach extra itself and avoids a remainder by zero when extra is 0.
    const std::size_t words = rng() % (extra + 1);
    for (std::size_t w = 0; w < words; ++w) text += " w" + std::to_string(rng() % vocabulary);
    return text;
  };
  Items items;
  for (std::size_t i = 0; i < count; ++i) {
    InstalledItem item;
    item.Name = "item" + std::to_string(i);
    // Two items with the same phrase share all of its word pairs, while the words around it lower
    // the score by varying amounts. That is what places many scores on both sides of the
    // threshold.
    item.Description = some() + phrase[rng() % phrases] + some();
    item.FilePath = "/p/" + item.Name;
    items.lists[rng() % 5].push_back(item);
  }
  return items;
}

TEST(SemanticOverlapJoin, SharedPhrasesEqualTheAllPairsLoop) {
  // Rows with one phrase give all items the same common pairs, so a search cannot discard
  // candidates just because they share none.
  const struct {
    unsigned seed;
    std::size_t count, phrases, extra, vocabulary;
    double threshold;
  } cases[] = {
      {1, 200, 1, 20, 1000, 0.55}, {2, 150, 3, 12, 50, 0.55}, {3, 200, 2, 30, 10, 0.55},
      {4, 150, 1, 25, 1000, 0.3},  {5, 150, 2, 15, 100, 0.8}, {6, 100, 1, 3, 5, 1.0},
      {7, 100, 4, 25, 20, 0.1},    {8, 200, 1, 40, 100000, 0.55},
  };
  for (const auto& c : cases) {
    const Items items = sharedPhrases(c.seed, c.count, c.phrases, c.extra, c.vocabulary);
    const auto want = allPairs(items, c.threshold);
    const auto got = checkSemanticOverlap(items, c.threshold);
    EXPECT_EQ(got.size(), want.size()) << "seed " << c.seed;
    EXPECT_TRUE(got == want) << "seed " << c.seed;
  }
}

// Builds a catalog with the given skills, one rule "TS" and one set "starter", whose metadata
// comes from JSON text so that tests can give it odd shapes.
types::Catalog catalogWith(std::vector<std::string> skills, std::string setMetadata) {
  types::Catalog c;
  for (auto& s : skills) c.Skills.push_back({.Name = s});
  c.Rules.push_back({.Name = "TS"});
  auto meta = json::Parse(setMetadata);
  types::Resource set{.Name = "starter"};
  // Text that does not parse, or is not an object, leaves the set without metadata.
  if (meta && meta->AsObject()) set.Metadata = types::Metadata(*meta->AsObject());
  c.Sets.push_back(set);
  return c;
}

TEST_F(AuditTest, StaleInstallsAndOrphanedSetMembersNeedACatalog) {
  write(".cursor/skills/known.md", skill("Known", "d"));
  write(".cursor/skills/local.md", skill("local", "d"));
  write(".cursor/rules/ts.mdc", "---\nglobs: x\n---\n");
  write(".cursor/hooks/h.js", "module.exports = 1;");
  const auto catalog = catalogWith(
      {"known"}, R"({"dependencies": {"skills": ["LOCAL", "known", "ghost", 7, null]}})");
  const Items found = items();
  const auto stale = checkStaleInstalls(found, &catalog);
  // Names match the catalog without regard to case, so "Known" and "ts" are found. Only the local
  // skill and the hook remain, in the order of kinds.
  EXPECT_EQ(types(stale), (Strings{"not-in-catalog local", "not-in-catalog h"}));
  EXPECT_EQ(stale[0].Message,
            "\"local\" (skills) is not in the current catalog \u2014 it may be custom or outdated");
  const auto orphans = checkOrphanedSetReferences(found, &catalog);
  // "LOCAL" is missing from the catalog but installed, so it is no orphan. The 7 and the null are
  // passed over, which leaves "ghost".
  ASSERT_EQ(orphans.size(), 1u);
  EXPECT_EQ(orphans[0].Name, "starter/ghost");
  EXPECT_EQ(orphans[0].Message,
            "Set \"starter\" references skill \"ghost\" which does not exist in catalog or "
            "installed items");
  // The set comes from the catalog, so there is no installed file to point at.
  EXPECT_EQ(orphans[0].FilePath, "");
  // An array in place of the object, or a string in place of the list, is ignored and not
  // reported.
  for (const char* meta : {R"({"dependencies": ["ghost"]})", R"({"dependencies": {"skills": "ghost"}})"}) {
    const auto other = catalogWith({}, meta);
    EXPECT_TRUE(checkOrphanedSetReferences(found, &other).empty()) << meta;
  }
  EXPECT_TRUE(checkStaleInstalls(found, nullptr).empty());
  EXPECT_TRUE(checkOrphanedSetReferences(found, nullptr).empty());
}

TEST_F(AuditTest, CustomRules) {
  write(".cursor/hooks/danger.js", "module.exports = () => eval(input);");
  write(".cursor/hooks/safe.js", "module.exports = () => 1;");
  write(".cursor/skills/doc.md", skill("doc", "mentions EVAL( in prose"));
  // The '!' keeps $ from matching right after the run of a's, so a backtracking engine would try
  // an exponential number of ways to split the run. The last row finishes only if matching takes
  // linear time.
  write(".cursor/skills/long.md", skill("long", "d", std::string(100000, 'a') + "!"));
  // At the top level the rules file is all or nothing: broken JSON, a value that is not an array
  // or a stray 3 gives no rules at all. Null elements and objects with unusable fields are passed
  // over one at a time. A type that is not a string counts as unset, so "ok" applies to every
  // kind; it also matches safe.js, whose text lacks the word, so more than the file's text is
  // searched.
  const struct {
    const char* what;
    std::string file;  // "" leaves no file
    Strings want;
  } cases[] = {
      {"no file", "", {}},
      {"not JSON", "[{\"name\": ", {}},
      {"not an array", R"({"name": "x", "pattern": "eval"})", {}},
      {"an element that is not an object", R"([{"name": "x", "pattern": "eval"}, 3])", {}},
      {"hooks only", R"([{"name": "no-eval", "pattern": "eval\\(", "type": "hooks"}])",
       {"warning custom:no-eval danger Matched custom rule \"no-eval\""}},
      {"every kind, case-insensitive",
       R"([{"name": "e", "pattern": "eval\\(", "severity": "critical", "message": "m"}])",
       {"critical custom:e doc m", "critical custom:e danger m"}},
      {"singular type matches nothing", R"([{"name": "e", "pattern": "eval", "type": "hook"}])",
       {}},
      {"invalid pattern, missing name or pattern, null and wrong types passed over",
       R"([{"name": "bad", "pattern": "(eval"}, {"pattern": "eval"}, {"name": "np"}, null,
           {"name": 5, "pattern": "eval"}, {"name": "ok", "pattern": "safe|doc", "type": 1}])",
       {"warning custom:ok doc Matched custom rule \"ok\"",
        "warning custom:ok safe Matched custom rule \"ok\""}},
      {"a pattern that backtracks elsewhere runs in linear time",
       R"([{"name": "slow", "pattern": "(a+)+$"}])", {}},
  };
  for (const auto& c : cases) {
    // Clears the rules of the previous row; otherwise a row without a file would still find them.
    stdfs::remove_all(project_.path() / ".orvo");
    if (!c.file.empty()) write(".orvo/audit-rules.json", c.file);
    Strings got;
    for (const Issue& i : checkCustomRules(items(), loadCustomRules(project_.path()))) {
      got.push_back(i.Severity + " " + i.Type + " " + i.Name + " " + i.Message);
    }
    EXPECT_EQ(got, c.want) << c.what;
  }
}

TEST_F(AuditTest, SkillDependencies) {
  write(".cursor/skills/app.md",
        "---\nname: app\ndependencies: [\"pdf\", \"repo:other\", \"App\", \"xlsx-reader\", "
        "\"Docs\"]\n---\n");
  write(".cursor/skills/pdf-a.md", skill("pdf-a", "d"));
  write(".cursor/skills/pdf-b.md", skill("pdf-b", "d"));
  write(".cursor/skills/pdf-c.md", skill("PDF-c", "d"));
  write(".cursor/skills/pdf-d.md", skill("pdf-d", "d"));
  write(".cursor/skills/docs.md", skill("docs", "d"));
  // "repo:other" and "Docs" raise no issue, the latter because docs is installed and case is
  // ignored. The other three dependencies give one issue each, in the order they are declared.
  const auto issues = checkSkillDependencies(items());
  ASSERT_EQ(issues.size(), 3u);
  EXPECT_EQ(issues[0].Type, "missing-dependency");
  EXPECT_EQ(issues[0].Name, "app/pdf");
  // Four installed names contain "pdf" but only the first three are suggested, in lower case, so
  // PDF-c appears as pdf-c.
  EXPECT_EQ(issues[0].Message,
            "Skill \"app\" declares dependency \"pdf\" but it cannot be found. Did you mean: "
            "pdf-a, pdf-b, pdf-c?");
  EXPECT_EQ(issues[0].FilePath, (project_.path() / ".cursor/skills/app.md").string());
  EXPECT_EQ(issues[1].Type, "circular-dependency");
  EXPECT_EQ(issues[1].Message, "Skill \"app\" declares a circular dependency on itself");
  // No installed name resembles this one, so the sentence ends without a suggestion.
  EXPECT_EQ(issues[2].Message,
            "Skill \"app\" declares dependency \"xlsx-reader\" but it cannot be found");
}

// The exchange sort as written: compare each position with every later one.
std::vector<Issue> exchangeSort(std::vector<Issue> v) {
  // Writing i + 1 < size keeps the loop correct for an empty vector, where size - 1 would wrap to
  // a huge number.
  for (std::size_t i = 0; i + 1 < v.size(); ++i) {
    for (std::size_t j = i + 1; j < v.size(); ++j) {
      // The swap can move an issue past others of its own rank, so this sort is not stable.
      // Warning A, warning B, error C becomes C, B, A. A plain stable sort would give C, A, B and
      // fail the comparison.
      if (severityRank(v[j].Severity) < severityRank(v[i].Severity)) std::swap(v[i], v[j]);
    }
  }
  return v;
}

TEST(SortIssues, EqualsTheExchangeSort) {
  const char* const severities[] = {"error", "warning", "info", "critical"};
  for (unsigned seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    std::vector<Issue> issues(rng() % 200);
    for (std::size_t k = 0; k < issues.size(); ++k) {
      issues[k].Severity = severities[rng() % 4];
      // The name records the starting position, so issues of equal severity can be told apart and
      // their final order is compared too.
      issues[k].Name = std::to_string(k);
    }
    EXPECT_TRUE(sortIssues(issues) == exchangeSort(issues)) << "seed " << seed;
  }
}

TEST_F(AuditTest, EmptyProjectHasNoIssues) {
  const AuditResult r = audit();
  EXPECT_TRUE(r.Issues.empty());
  EXPECT_EQ(r.Stats.Skills + r.Stats.Commands + r.Stats.Agents + r.Stats.Rules + r.Stats.Hooks, 0);
  EXPECT_EQ(r.ProjectPath, project_.path().string());
  std::string out;
  json::Writer w(out, 2);
  WriteAuditResult(w, r);
  // An empty list must be written as [] and not as null or a missing member.
  EXPECT_NE(out.find("\"issues\": [],"), std::string::npos) << out;
}

TEST_F(AuditTest, ProjectPathIsMadeAbsoluteAndCounted) {
  write(".cursor/skills/x.md", "123");
  write(".orvo/audit-rules.json", R"([{"name": "any", "pattern": "x", "severity": "note"}])");
  // The working directory belongs to the whole process. It is put back before the first ASSERT,
  // which could leave the test early and disturb the tests that follow.
  const stdfs::path old = stdfs::current_path();
  stdfs::current_path(project_.path().parent_path());
  // The project is named relative to its parent and ends in "/./", yet the result must carry the
  // absolute path without that ending.
  auto r = NewAuditor()->AuditProject(Context::Background(),
                                      project_.path().filename().string() + "/./", nullptr);
  stdfs::current_path(old);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->ProjectPath, project_.path().string());
  EXPECT_EQ(r->Stats.Skills, 1);
  EXPECT_EQ(r->Stats.Errors, 1);  // empty-file; the "note" counts nowhere
  EXPECT_EQ(r->Stats.Warnings + r->Stats.Info, 0);
  // The list still holds the "note" issue, so it can be longer than the sum of the three severity
  // counters.
  EXPECT_EQ(r->Issues.size(), 2u);
}

// The decision rests on the link's text: a category followed by the link's own name, exactly two
// parts. A leading "./" or a trailing slash is tolerated, as for tdd2, but "./dot" has no
// category, "a/b/deep" has one part too many, and absolute or climbing targets do not qualify.
TEST(SkillAlias, Table) {
  testing::TempDir dir;
  const stdfs::path skills = dir.path() / "skills";
  stdfs::create_directories(skills / "testing/tdd");
  const struct {
    const char* name;
    const char* target;  // nullptr: a directory, no link
    bool alias;
  } cases[] = {
      {"tdd", "testing/tdd", true},
      {"pdf", "docs/pdf", true},  // dangling: still the install's alias form
      {"tdd2", "./testing/tdd2/", true},
      {"other", "testing/tdd", false},  // another name
      {"deep", "a/b/deep", false},
      {"up", "../up", false},
      {"dot", "./dot", false},
      {"abs", "/tmp/x/abs", false},
      {"plain", nullptr, false},
  };
  for (const auto& c : cases) {
    if (c.target == nullptr) {
      stdfs::create_directories(skills / c.name);
    } else {
      stdfs::create_directory_symlink(c.target, skills / c.name);
    }
    EXPECT_EQ(isSkillAlias(skills, c.name), c.alias) << c.name;
  }
  // A name that does not exist is simply no alias, not an error.
  EXPECT_FALSE(isSkillAlias(skills, "missing"));
}

// An installed skill and its alias <tree>/skills/<name> -> <category>/<name>
// are one skill, found under its category; other links count as before.
TEST_F(AuditTest, ASkillAliasCountsOnceUnderItsCategory) {
  // A second temporary directory, so that the category linked below really lies outside the
  // project.
  testing::TempDir outside;
  write(".claude/skills/testing/tdd/SKILL.md", skill("tdd", "test first"));
  write(".claude/skills/testing/tdd/checklist.md", skill("tdd-checklist", "steps"));
  // Only reachable through the alias: five levels below skills/.
  write(".claude/skills/testing/tdd/a/b/c/deep.md", skill("tdd-deep", "deep notes"));
  const stdfs::path skills = project_.path() / ".claude/skills";
  stdfs::create_directory_symlink("testing/tdd", skills / "tdd");
  // A category that is itself a link (out of the tree), with an alias into it.
  outside.Write("cat/pdf/SKILL.md", skill("pdf", "read pdfs"));
  stdfs::create_directory_symlink(outside.path() / "cat", skills / "docs");
  // This alias passes through a category that is itself a link, and the skill must still be listed
  // once.
  stdfs::create_directory_symlink("docs/pdf", skills / "pdf");
  auto skillPaths = [&] {
    Strings found;
    const Items all = items();
    for (const InstalledItem& item : all.of(Kind::Skills)) {
      // The relative path is computed from the text alone, so links are not resolved and the
      // result shows by which path the walk reached a file.
      found.push_back(stdfs::path(item.FilePath).lexically_relative(skills).string());
    }
    return found;
  };
  // The two files directly in tdd are listed under testing/ and not again under the alias. By its
  // category path deep.md lies in testing/tdd/a/b/c, one level past the walk's limit, while
  // tdd/a/b/c is four levels, so it is kept under the alias.
  EXPECT_EQ(skillPaths(), (Strings{"docs/pdf/SKILL.md", "tdd/a/b/c/deep.md",
                                   "testing/tdd/SKILL.md", "testing/tdd/checklist.md"}));
  const AuditResult r = audit();
  EXPECT_EQ(r.Stats.Skills, 4);
  // No issues at all, so the alias does not cause a duplicate-name error.
  EXPECT_EQ(types(r.Issues), Strings{});

  // A link of another form counts as the walk finds it: a second time here.
  stdfs::remove_all(skills / "testing/tdd/a");
  // The link's name differs from the last part of its target, so it is not an alias, and both
  // files appear under each path.
  stdfs::create_directory_symlink("testing/tdd", skills / "tdd-again");
  EXPECT_EQ(skillPaths(),
            (Strings{"docs/pdf/SKILL.md", "tdd-again/SKILL.md", "tdd-again/checklist.md",
                     "testing/tdd/SKILL.md", "testing/tdd/checklist.md"}));
}

// Skills installed for the assistants that load skills only are skills of
// the project too, read after the editor trees, each directory once.
TEST_F(AuditTest, ReadsTheSkillsDirectoriesOfSkillsOnlyAssistants) {
  write(".claude/skills/testing/tdd/SKILL.md", skill("tdd", "test first"));
  write(".agents/skills/pdf/SKILL.md", skill("pdf", "read pdfs"));
  write(".agents/skills/pdf/reference.md", skill("pdf-reference", "the format"));
  write(".windsurf/skills/tdd/SKILL.md", skill("tdd", "test first again"));
  // A skills directory without .md files adds nothing.
  write(".goose/skills/notes.txt", "not a skill");
  // Only skills are read from this tree, so the command must not turn up.
  write(".agents/commands/ship.md", skill("ship", "no commands here"));

  Strings found;
  const Items all = items();
  for (const InstalledItem& item : all.of(Kind::Skills)) {
    found.push_back(stdfs::path(item.FilePath).lexically_relative(project_.path()).string());
  }
  // The order follows the sequence in which the directories are read, not the alphabet: .agents
  // comes after .claude.
  EXPECT_EQ(found, (Strings{".claude/skills/testing/tdd/SKILL.md", ".agents/skills/pdf/SKILL.md",
                            ".agents/skills/pdf/reference.md", ".windsurf/skills/tdd/SKILL.md"}));
  EXPECT_TRUE(items().of(Kind::Commands).empty());

  // The same name in two assistants' directories is a duplicate, as in both trees.
  const auto issues = checkDuplicates(items());
  // The two tdd files have different descriptions, so neither is dropped as a copy and the shared
  // name is reported.
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].Message, "Duplicate name found in: skills/tdd, skills/tdd");
}

// One skill installed for Claude Code and for the assistants of .agents/skills
// is one skill: the copy with the same bytes is not a second item, while a
// different skill of that name still is.
TEST_F(AuditTest, TheSameSkillInstalledForSeveralAssistantsCountsOnce) {
  write(".claude/skills/testing/tdd/SKILL.md", skill("tdd", "test first"));
  // These are the same bytes as the file above, though the path has no category. The copy read
  // later is the one dropped, so the .claude path remains.
  write(".agents/skills/tdd/SKILL.md", skill("tdd", "test first"));
  write(".agents/skills/pdf/SKILL.md", skill("pdf", "read pdfs"));
  write(".windsurf/skills/pdf/SKILL.md", skill("pdf", "read pdfs, another way"));

  Strings found;
  const Items all = items();
  for (const InstalledItem& item : all.of(Kind::Skills)) {
    found.push_back(stdfs::path(item.FilePath).lexically_relative(project_.path()).string());
  }
  EXPECT_EQ(found, (Strings{".claude/skills/testing/tdd/SKILL.md", ".agents/skills/pdf/SKILL.md",
                            ".windsurf/skills/pdf/SKILL.md"}));
  // Only the pdf pair is reported: its files differ in their description and both stay, while the
  // tdd copy was dropped on reading and never reaches this check.
  const auto issues = checkDuplicates(items());
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].Message, "Duplicate name found in: skills/pdf, skills/pdf");
}

}  // namespace
}  // namespace orvo::audit
