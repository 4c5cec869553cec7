/*
 * Checks the closing text of an install run, which FormatReach builds from one TargetReach per
 * assistant. MergeReach adds the results of one flow to those gathered so far, and the second test
 * checks it through the text FormatReach makes of the merged list. The helpers reachOf and skill
 * build the input, so each case states only what matters to it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "install/service.hpp"

namespace orvo::install {
namespace {

// Both count lists default to empty: kinds is what was installed besides skills, notTaken what the
// assistant refused.
TargetReach reachOf(std::string_view word, std::vector<SkillReach> skills,
                    std::vector<std::pair<std::string, int>> kinds = {},
                    std::vector<std::pair<std::string, int>> notTaken = {}) {
  return {.Assistant = assistants::Find(word),
          .Skills = std::move(skills),
          .Kinds = std::move(kinds),
          .NotTaken = std::move(notTaken)};
}

SkillReach skill(std::string name, bool visible = true) {
  // The name is copied, not moved, into Name because Path still reads it.
  return {.Name = name, .Path = "x/" + name, .Visible = visible};
}

// The closing lines, one case per shape of what an assistant got.
TEST(ReachTextTest, OneLinePerAssistantAndKindOfPlace) {
  struct Case {
    std::string name;
    std::vector<TargetReach> reach;
    bool dryRun;
    bool global;
    // Put in front of each printed directory, so "sub/" gives sub/.cursor/skills. The directory
    // itself depends on global: codex prints .codex/skills there, but .agents/skills in a project.
    std::string shown;
    std::string text;
  };
  // Hidden skills still count: one hidden and one visible print as "2 skills", with the hidden one
  // named apart. Names carry a slash for claude and cursor but not for codex and gemini. Six names
  // print as five and "...". A dry run replaces the visibility note, so the hidden skill in that
  // case is not mentioned. An assistant that got nothing still has a line, while an empty list
  // gives empty text.
  const std::vector<Case> cases = {
      {"editor tree", {reachOf("claude", {skill("tdd"), skill("pdf")}, {{"rule", 2}, {"mcp", 1}})},
       false, false, "",
       "claude: 2 skills in .claude/skills (visible as /tdd, /pdf)\n"
       "claude: 2 rules, 1 MCP server in .claude\n"},
      {"hidden behind a clash", {reachOf("cursor", {skill("a", false), skill("b")})}, false, false,
       "sub/", "cursor: 2 skills in sub/.cursor/skills (visible as /b; not visible: a)\n"},
      {"many names",
       {reachOf("codex", {skill("a"), skill("b"), skill("c"), skill("d"), skill("e"), skill("f")})},
       false, true, "~/", "codex: 6 skills in ~/.codex/skills (visible as a, b, c, d, e, ...)\n"},
      {"skills only, the rest refused",
       {reachOf("gemini", {skill("a")}, {}, {{"command", 1}, {"rule", 3}})}, false, false, "",
       "gemini: 1 skill in .agents/skills (visible as a)\n"
       "gemini: not installed: 1 command, 3 rules (Gemini CLI takes only skills)\n"},
      {"dry run", {reachOf("claude", {skill("a", false)}, {{"agent", 1}})}, true, true, "~/",
       "claude: 1 skill would go to ~/.claude/skills (dry run: nothing written)\n"
       "claude: 1 agent would go to ~/.claude (dry run: nothing written)\n"},
      {"nothing", {reachOf("amp", {})}, false, false, "", "amp: nothing installed\n"},
      {"no flow", {}, false, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatReach(c.reach, c.dryRun, c.global, c.shown), c.text);
  }
}

// Flows of one run add up: a skill placed by two flows counts once.
TEST(ReachTextTest, FlowsOfARunAddUp) {
  std::vector<TargetReach> run;
  MergeReach(run, {reachOf("claude", {skill("tdd")}, {{"rule", 1}}), reachOf("codex", {skill("tdd")})});
  // Skills are matched by identity, so tdd from both flows and the new pdf make 2. Other kinds are
  // bare counts and are summed: rule 1 + 1 = 2, with command added at 1. Codex brings no skill
  // this time but keeps its earlier one and gains the refused rule.
  MergeReach(run, {reachOf("claude", {skill("tdd"), skill("pdf")}, {{"rule", 1}, {"command", 1}}),
                   reachOf("codex", {}, {}, {{"rule", 1}})});
  EXPECT_EQ(FormatReach(run, false, false, ""),
            "claude: 2 skills in .claude/skills (visible as /tdd, /pdf)\n"
            "claude: 2 rules, 1 command in .claude\n"
            "codex: 1 skill in .agents/skills (visible as tdd)\n"
            "codex: not installed: 1 rule (Codex takes only skills)\n");
}

}  // namespace
}  // namespace orvo::install
