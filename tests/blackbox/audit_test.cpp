/*
 * Runs the audit command on prepared projects and checks its text report, its JSON report, its
 * error output and its exit status. Two tests read a fixed project from the test data; the others
 * work in project_, in most cases on files they write first. A report with findings still ends
 * with status 0, and status 1 is expected where the audit cannot be done, for lack of a cached
 * catalog or of a project directory. Several tests change files between two runs, so their steps
 * depend on the order.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "support/cached_catalog.hpp"
#include "support/run.hpp"

namespace orvo::testing {
namespace {

namespace stdfs = std::filesystem;

// Only read by the tests. The counts, names and paths expected in the first two tests follow from
// the files in it, so a change there has to be matched here.
const stdfs::path kFixture = stdfs::path(ORVO_TEST_DATA) / "audit-project";

// The audit command, run from a project directory with a temporary HOME.
class AuditCommandTest : public CachedCatalogTest {
 protected:
  // With no path among args the audit looks at project_, the working directory of the run.
  RunResult Audit(std::vector<std::string> args) {
    args.insert(args.begin(), "audit");
    return Orvo(std::move(args));
  }
};

// Compares the complete report, so the order of findings, the blank lines and the column widths
// are all fixed. Findings are grouped by severity, errors first, and a severity without findings
// gets no heading: Info is 0 and no INFO block follows.
TEST_F(AuditCommandTest, TextReportOfAProjectWithProblems) {
  const std::string p = kFixture.string();
  // Words after the project directory are ignored.
  const RunResult r = Audit({kFixture.string(), "ignored"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "\U0001F50D AI Setup Audit Results\n"
            "===================================================\n"
            "\n"
            "Project: " + p + "\n"
            "\n"
            "\U0001F4CA Statistics:\n"
            "  Skills:   2\n"
            "  Commands: 1\n"
            "  Agents:   1\n"
            "  Rules:    1\n"
            "  Hooks:    1\n"
            "\n"
            "\u26A0\uFE0F  Issues:\n"
            "  Errors:   2\n"
            "  Warnings: 4\n"
            "  Info:     0\n"
            "\n"
            "\U0001F4CB Detailed Issues:\n"
            "\n"
            "\n"
            "ERROR:\n"
            "  \u274C [duplicate] tdd-workflow\n"
            "     Duplicate name found in: skills/tdd-workflow, commands/tdd-workflow\n"
            "     File: " + p + "/.cursor/skills/tdd-workflow.md\n"
            "\n"
            "  \u274C [custom:no-eval] guard\n"
            "     Hooks must not call eval\n"
            "     File: " + p + "/.cursor/hooks/guard.js\n"
            "\n"
            "\n"
            "WARNING:\n"
            "  \u26A0\uFE0F  [rule-no-scope] style\n"
            "     Rule has no globs and alwaysApply is not set \u2014 it may never be applied\n"
            "     File: " + p + "/.cursor/rules/style.mdc\n"
            "\n"
            "  \u26A0\uFE0F  [semantic-overlap] pdf-tools / reviewer\n"
            "     High semantic overlap (83%) between \"skills/pdf-tools\" and "
            "\"agents/reviewer\" \u2014 consider removing one\n"
            "     File: " + p + "/.cursor/skills/pdf-tools/SKILL.md\n"
            "\n"
            "  \u26A0\uFE0F  [missing-frontmatter] tdd-workflow\n"
            "     Missing YAML frontmatter (---) block\n"
            "     File: " + p + "/.cursor/commands/tdd-workflow.md\n"
            "\n"
            "  \u26A0\uFE0F  [missing-dependency] pdf-tools/xlsx-export\n"
            "     Skill \"pdf-tools\" declares dependency \"xlsx-export\" but it cannot be found\n"
            "     File: " + p + "/.cursor/skills/pdf-tools/SKILL.md\n"
            "\n");
}

TEST_F(AuditCommandTest, JSONReport) {
  const std::string p = kFixture.string();
  const RunResult r = Audit({"--json", kFixture.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(r.out.ends_with("}\n"));
  auto doc = json::Parse(r.out);
  ASSERT_TRUE(doc.has_value()) << r.out;
  const json::Array& issues = *doc->Find("issues")->AsArray();
  // The two errors and four warnings of the text report. It is an assertion because issues[1] is
  // read next.
  ASSERT_EQ(issues.size(), 6u);
  // Once parsed and dumped, the object has its keys in alphabetical order, so this checks the
  // values alone. The order in which the program writes the fields is checked on the raw output
  // below.
  EXPECT_EQ(json::Dump(issues[1]),
            "{\n"
            "  \"filePath\": \"" + p + "/.cursor/hooks/guard.js\",\n"
            "  \"message\": \"Hooks must not call eval\",\n"
            "  \"name\": \"guard\",\n"
            "  \"severity\": \"error\",\n"
            "  \"type\": \"custom:no-eval\"\n"
            "}");
  // Record fields in their order; the file path only where there is one.
  EXPECT_NE(r.out.find("    {\n"
                       "      \"severity\": \"error\",\n"
                       "      \"type\": \"duplicate\",\n"
                       "      \"name\": \"tdd-workflow\",\n"
                       "      \"message\": \"Duplicate name found in: skills/tdd-workflow, "
                       "commands/tdd-workflow\",\n"
                       "      \"filePath\": \"" + p + "/.cursor/skills/tdd-workflow.md\"\n"
                       "    },\n"),
            std::string::npos)
      << r.out;
  // The match runs to the last brace, so projectPath has to be the final member, after the stats.
  EXPECT_NE(r.out.find("  \"stats\": {\n"
                       "    \"skills\": 2,\n"
                       "    \"commands\": 1,\n"
                       "    \"agents\": 1,\n"
                       "    \"rules\": 1,\n"
                       "    \"hooks\": 1,\n"
                       "    \"errors\": 2,\n"
                       "    \"warnings\": 4,\n"
                       "    \"info\": 0\n"
                       "  },\n"
                       "  \"projectPath\": \"" + p + "\"\n"
                       "}\n"),
            std::string::npos)
      << r.out;
}

TEST_F(AuditCommandTest, WorkingDirectoryWithoutSetup) {
  RunResult r = Audit({});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Project: " + project_.path().string() + "\n"), std::string::npos);
  // Matching from the Info line to the end shows that the success line replaces the detailed list
  // and that nothing comes after it.
  EXPECT_TRUE(r.out.ends_with("  Info:     0\n\n\u2705 No issues found! Your AI setup looks good.\n"))
      << r.out;

  r = Audit({"--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  // An audit without findings writes an empty array; the member is neither null nor left out.
  EXPECT_TRUE(r.out.starts_with("{\n  \"issues\": [],\n  \"stats\": {\n")) << r.out;
}

// One skill is in the cached catalog and the other is not, so the check must report local-notes
// alone.
TEST_F(AuditCommandTest, CatalogFlagUsesTheCachedCatalog) {
  project_.Write(".cursor/skills/tdd-workflow.md", "---\nname: tdd-workflow\n---\nRed, green.\n");
  project_.Write(".cursor/skills/local-notes.md", "---\nname: local-notes\n---\nMine only.\n");
  // Without --catalog nothing is compared with the catalog, and even local-notes goes unreported.
  RunResult r = Audit({"--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("not-in-catalog"), std::string::npos);

  // The URL given here serves to turn the check on; the entries come from the cached file in
  // home_. The last run supports this: once that file is removed, the flag leads to a load error.
  r = Audit({"--catalog", "https://example.com/catalog.json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("INFO:\n"
                       "  \u2139\uFE0F  [not-in-catalog] local-notes\n"
                       "     \"local-notes\" (skills) is not in the current catalog \u2014 it may "
                       "be custom or outdated\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("[not-in-catalog] tdd-workflow"), std::string::npos);

  stdfs::remove(home_.path() / ".orvo/catalog.json");
  r = Audit({"--catalog", "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: failed to load catalog: ")) << r.err;
  // The catalog error has to come before any part of the report is printed.
  EXPECT_EQ(r.out, "");
}

TEST_F(AuditCommandTest, TextFromFilesIsNeutralisedOnTheTerminal) {
  project_.Write(".cursor/skills/a.md",
                 "---\nname: evil\x1b[31m\ndescription: caf\xe9 and \xff more words here\n---\n");
  // The description is the same as in a.md, which provokes an overlap finding. Its name joins both
  // skill names and so carries the escape character into the report.
  project_.Write(".cursor/skills/b.md",
                 "---\nname: twin\ndescription: caf\xe9 and \xff more words here\n---\n");
  RunResult r = Audit({});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  // On the terminal a control character is shown as a caret and the character 0x40 above it: 0x1B
  // + 0x40 = 0x5B, which is '['. The escape followed by "[31m" therefore reads "^[[31m".
  EXPECT_NE(r.out.find("[semantic-overlap] evil^[[31m / twin\n"), std::string::npos) << r.out;

  r = Audit({"--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  // JSON keeps the real character in escaped form, so a reader gets the name unchanged. The
  // invalid UTF-8 bytes in the descriptions must not stop the output from parsing either.
  EXPECT_NE(r.out.find("\"name\": \"evil\\u001b[31m / twin\""), std::string::npos) << r.out;
  EXPECT_TRUE(json::Parse(r.out).has_value());
}

// A file name is one line of the report: a name with line feeds cannot
// forge the report's own lines.
TEST_F(AuditCommandTest, FileNamesCannotForgeReportLines) {
  const std::string forged = "\u2705 No issues found! Your AI setup looks good.";
  project_.Write(".cursor/commands/x\n\n" + forged + "\n.md", "no frontmatter here\n");
  const RunResult r = Audit({});
  ASSERT_EQ(r.status, 0) << r.err;
  // Each line feed in the name appears as ^J, since 0x0A + 0x40 = 0x4A, the letter J.
  EXPECT_NE(r.out.find("[missing-frontmatter] x^J^J" + forged + "^J\n"), std::string::npos)
      << r.out;
  // The forged sentence may appear inside a line but not at the start of one, where the real
  // success line would stand.
  EXPECT_EQ(r.out.find("\n" + forged), std::string::npos) << r.out;
}

TEST_F(AuditCommandTest, FilesThatAreNotRegularReadAsEmpty) {
  // A FIFO and a link to an endless device, named like resources: the audit
  // neither waits for a writer nor reads without end.
  project_.Write(".cursor/rules/keep.mdc", "---\nalwaysApply: true\n---\nBody of the rule.\n");
  const stdfs::path fifo = project_.path() / ".cursor/rules/pipe.mdc";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  stdfs::create_directories(project_.path() / ".cursor/skills/zero");
  // SKILL.md is itself a link, so the audit has to judge the file it points to, not the entry in
  // the directory.
  stdfs::create_symlink("/dev/zero", project_.path() / ".cursor/skills/zero/SKILL.md");
  const RunResult r = Audit({"--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  // One finding of this type is enough here. That the run came back at all shows that neither the
  // FIFO nor the device held it up.
  EXPECT_NE(r.out.find("\"type\": \"empty-file\""), std::string::npos) << r.out;
}

TEST_F(AuditCommandTest, AProjectPathThatIsNoDirectoryFails) {
  project_.Write("notes.txt", "text");
  // The arguments are relative, yet the messages must name the full path below project_. A path
  // that does not exist carries the system's error text, while an existing file gets a message of
  // its own.
  const struct {
    std::string arg, message;
  } cases[] = {
      {"missing", "Error: audit failed: stat " + (project_.path() / "missing").string() +
                      ": No such file or directory\n"},
      {"notes.txt", "Error: audit failed: " + (project_.path() / "notes.txt").string() +
                        " is not a directory\n"},
  };
  for (const auto& c : cases) {
    const RunResult r = Audit({c.arg});
    EXPECT_EQ(r.status, 1) << c.arg;
    EXPECT_EQ(r.out, "") << c.arg;
    EXPECT_TRUE(r.err.starts_with(c.message)) << r.err;
  }
}

// A skill that mentions thousands of others, most more than once, and rules
// whose descriptions all end in one long phrase: each missing skill is
// reported once, in the order first mentioned, and only the two pairs of
// rules that say nearly the same thing overlap, not every pair that shares
// the phrase.
TEST_F(AuditCommandTest, ManyMentionsAndASharedPhraseGiveEachFindingOnce) {
  std::string body = "---\nname: main\ndescription: the main skill\n---\nUses @helper";
  // Every third round repeats an earlier mention: i = 9 adds @dep9, then @dep4 and @helper. As i /
  // 2 is never above i, a repeat never names a skill for the first time, and the order of first
  // mention stays dep0 to dep2999.
  for (int i = 0; i < 3000; ++i) {
    body += " @dep" + std::to_string(i);
    if (i % 3 == 0) body += " @dep" + std::to_string(i / 2) + " @helper";
  }
  project_.Write(".cursor/skills/main/SKILL.md", body + "\n");
  // The helper exists, so its 1001 mentions must give no finding, which leaves exactly 3000
  // missing skills.
  project_.Write(".cursor/skills/helper/SKILL.md", "---\nname: helper\n---\nHelps.\n");

  const std::string phrase =
      " follow the shared engineering guidelines of the platform team when you write or review"
      " code in this repository";
  // Pads to three digits, so that 7 becomes "rule-007" and the names sort in number order. i must
  // stay below 1000: with four digits the unsigned 3 - n.size() would wrap around.
  auto ruleName = [](int i) {
    std::string n = std::to_string(i);
    return "rule-" + std::string(3 - n.size(), '0') + n;
  };
  for (int i = 0; i < 300; ++i) {
    std::string own;
    for (int w = 0; w < 18; ++w) {
      // Rules 101 and 201 repeat the words of the rule before, one changed.
      const int from = (i == 101 || i == 201) && w != 9 ? i - 1 : i;
      // Rule 101 gets u100x0 to u100x8, its own u101x9, then u100x10 to u100x17, so 17 of its 18
      // words are those of rule 100. Rule 201 is built from rule 200 in the same way.
      own += " u" + std::to_string(from) + "x" + std::to_string(w);
    }
    // The globs line gives each rule a scope, which avoids 300 rule-no-scope warnings.
    project_.Write(".cursor/rules/" + ruleName(i) + ".mdc",
                   "---\ndescription:" + own + phrase + "\nglobs: src/**\n---\nBody.\n");
  }

  const RunResult r = Audit({"--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto doc = json::Parse(r.out);
  ASSERT_TRUE(doc.has_value());
  std::vector<std::string> missing, overlaps;
  for (const json::Value& issue : *doc->Find("issues")->AsArray()) {
    const std::string& type = *issue.Find("type")->AsString();
    if (type == "missing-dependency") missing.push_back(*issue.Find("name")->AsString());
    if (type == "semantic-overlap") overlaps.push_back(*issue.Find("message")->AsString());
  }
  // Counted before the names are compared, so a repeated or lost finding shows up here first.
  ASSERT_EQ(missing.size(), 3000u);
  for (std::size_t i = 0; i < missing.size(); ++i) {
    EXPECT_EQ(missing[i], "main/dep" + std::to_string(i));
  }
  // The 300 rules form 300 * 299 / 2 = 44850 pairs. Comparing the whole list means that no pair
  // besides these two may be reported.
  EXPECT_EQ(overlaps,
            (std::vector<std::string>{
                "High semantic overlap (94%) between \"rules/rule-100\" and \"rules/rule-101\" "
                "\u2014 consider removing one",
                "High semantic overlap (94%) between \"rules/rule-200\" and \"rules/rule-201\" "
                "\u2014 consider removing one"}));
}

}  // namespace
}  // namespace orvo::testing

namespace orvo::testing {
namespace {

// What an install for Claude Code and Codex leaves: the skill under its
// category with its alias one level deep, and a skill in the shared
// .agents/skills. The alias is no second skill; both directories are read.
TEST_F(AuditCommandTest, AnAliasCountsOnceAndSkillsOnlyDirectoriesAreRead) {
  project_.Write(".claude/skills/testing/tdd/SKILL.md",
                 "---\nname: tdd\ndescription: Red, green, refactor\n---\nTest first.\n");
  // The relative target is resolved from the directory that holds the link, so it leads to
  // .claude/skills/testing/tdd. The file written before has already created .claude/skills, which
  // the link needs.
  stdfs::create_directory_symlink("testing/tdd", project_.path() / ".claude/skills/tdd");
  // The mention of @tdd crosses from one tree to the other. It has to be resolved there, or the
  // issues list below would not be empty.
  project_.Write(".agents/skills/pdf/SKILL.md",
                 "---\nname: pdf\ndescription: Read and fill PDF forms\n---\nUse @tdd.\n");

  // Counting the alias as well would give 3 skills, and leaving out .agents/skills would give 1.
  RunResult r = Audit({"--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("{\n  \"issues\": [],\n  \"stats\": {\n    \"skills\": 2,\n"))
      << r.out;

  r = Audit({});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  Skills:   2\n"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("\u2705 No issues found! Your AI setup looks good.\n")) << r.out;

  // The same skill installed for Codex too is the same skill: counted once;
  // a different skill of that name is a duplicate, as in two trees.
  project_.Write(".agents/skills/tdd/SKILL.md",
                 "---\nname: tdd\ndescription: Red, green, refactor\n---\nTest first.\n");
  // The name now occurs in both trees with the same text, and the count must stay at 2 without a
  // duplicate finding.
  r = Audit({});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  Skills:   2\n"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("\u2705 No issues found! Your AI setup looks good.\n")) << r.out;
  // Same path and name as before but another description and body, which turns the copy into a
  // real duplicate.
  project_.Write(".agents/skills/tdd/SKILL.md",
                 "---\nname: tdd\ndescription: Another way to test\n---\nTest later.\n");
  r = Audit({});
  ASSERT_EQ(r.status, 0) << r.err;
  // Both places read "skills/tdd" because the label is made of kind and name, not of the path. The
  // File line names the copy under .claude by its category path, not by the alias.
  EXPECT_NE(r.out.find("  \u274C [duplicate] tdd\n"
                       "     Duplicate name found in: skills/tdd, skills/tdd\n"
                       "     File: " + project_.path().string() +
                       "/.claude/skills/testing/tdd/SKILL.md\n"),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace orvo::testing
