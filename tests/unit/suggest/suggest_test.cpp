/*
 * Checks how a setup suggestion is made: a catalog and a project summary become a prompt, a client
 * answers it, and the answer becomes a Suggestion. The first tests look at the text builders and
 * member readers alone. Later ones run SuggestSetup whole on a temporary project, with fakeClient
 * giving a fixed answer in place of a model and capturing the prompt. The rest deals with size:
 * fitCatalogSummary is tested on exact byte budgets, then through a catalog too large for one
 * prompt, whose omissions must be reported on the hints stream.
 */
#include "suggest/suggest.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include <fmt/format.h>

#include "support/run.hpp"

namespace orvo::suggest {
namespace {

using Names = std::vector<std::string>;
using orvo::testing::TempDir;

// Metadata is given as JSON text and must be a valid object, as the results of parsing are
// dereferenced without a check. An empty string leaves the member at its default.
types::Resource resource(std::string name, std::string description, std::string category = "",
                         std::string metadata = "") {
  types::Resource r{.Name = std::move(name), .Description = std::move(description),
                    .Category = std::move(category)};
  if (!metadata.empty()) r.Metadata = *json::Parse(metadata)->AsObject();
  return r;
}

TEST(SuggesterTest, CatalogSummary) {
  types::Catalog catalog;
  catalog.Skills = {resource("tdd", "Test first", "testing"), resource("plain", "No category")};
  // In "web" the counts come out as skills, rules, mcps, although the JSON names them the other
  // way round, so the order is fixed and not taken from the input. Its empty agents array and the
  // hooks value that is not an array are left out. "odd" has an array where an object belongs and
  // gets no "includes" part, just like "bare" without metadata.
  catalog.Sets = {
      resource("web", "Web set", "",
               R"({"dependencies": {"mcps": ["m"], "rules": ["r"], "skills": ["a", "b", "c"],
                   "agents": [], "hooks": "h"}})"),
      resource("bare", "No metadata"),
      resource("odd", "Dependencies not an object", "", R"({"dependencies": ["a"]})"),
      resource("all", "Every kind", "",
               R"({"dependencies": {"sets": ["s"], "hooks": ["h"], "agents": ["a"],
                   "commands": ["c", "d"], "rules": ["r"], "skills": ["k"], "mcps": ["m"]}})"),
  };
  // This one has a category, yet the expected line does not show it, unlike the line of the skill
  // "tdd".
  catalog.Commands = {resource("deploy", "Ship it", "ops")};
  // An empty description keeps the dash and the blank after it, so the line ends in a space.
  catalog.Agents = {resource("reviewer", "")};
  catalog.Hooks = {resource("pre-commit", "Checks")};
  // MCPs and projects are filled in but have no section in the expected text; mcps show up just as
  // a count within sets.
  catalog.MCPs = {resource("fs", "Files")};
  catalog.Projects = {resource("starter", "Template")};
  // The comparison is exact, which also fixes the order of the sections and that the last line has
  // no newline after it.
  EXPECT_EQ(buildCatalogSummary(&catalog),
            "AVAILABLE SKILLS:\n"
            "  [skill] tdd \u2014 Test first (category: testing)\n"
            "  [skill] plain \u2014 No category\n"
            "AVAILABLE SETS:\n"
            "  [set] web \u2014 Web set (includes: 3 skills, 1 rules, 1 mcps)\n"
            "  [set] bare \u2014 No metadata\n"
            "  [set] odd \u2014 Dependencies not an object\n"
            "  [set] all \u2014 Every kind (includes: 1 skills, 1 rules, 2 commands, 1 agents, "
            "1 hooks, 1 sets, 1 mcps)\n"
            "AVAILABLE COMMANDS:\n"
            "  [command] deploy \u2014 Ship it\n"
            "AVAILABLE AGENTS:\n"
            "  [agent] reviewer \u2014 \n"
            "AVAILABLE HOOKS:\n"
            "  [hook] pre-commit \u2014 Checks");
  // A null catalog is allowed and gives an empty text.
  EXPECT_EQ(buildCatalogSummary(nullptr), "");
  // The catalog has no rules, so the section must be missing together with its header.
  EXPECT_EQ(buildCatalogSummary(&catalog).find("AVAILABLE RULES"), std::string::npos);
}

TEST(SuggesterTest, Prompt) {
  const std::string prompt = buildPrompt("Project: p", "AVAILABLE SKILLS:\n  [skill] a \u2014 b");
  EXPECT_TRUE(prompt.starts_with("You are an expert AI developer tooling advisor."));
  // The parts are searched for one by one, so the wording between them may change freely. Pinned
  // down are the place of the project details and catalog, the suggested amounts and the JSON
  // schema that the answer reader depends on.
  for (const std::string& part : {
           std::string("\n\nPROJECT DETAILS:\nProject: p\n\nAVAILABLE SKILLS:\n  [skill] a \u2014 b"
                       "\n\nBased on the project details above, suggest the most relevant items "
                       "from the catalog. Consider:\n- "),
           std::string("\"Existing AI setup\""),
           std::string("\n- Aim for 3\u20138 skills/sets, 3\u20136 commands, 0\u20133 agents, "
                       "0\u20135 rules, 0\u20132 hooks\n\n"
                       "Respond with ONLY a JSON object (no prose, no markdown), using this exact "
                       "schema:\n{\n  \"reasoning\": "),
           std::string("\n  \"skills\": [\"skill-name-1\", \"skill-name-2\"],\n"
                       "  \"sets\": [\"set-name-1\"],\n"
                       "  \"commands\": [\"command-name-1\", \"command-name-2\"],\n"
                       "  \"agents\": [\"agent-name-1\"],\n"
                       "  \"rules\": [\"rule-name-1\"],\n"
                       "  \"hooks\": [\"hook-name-1\"]\n}\n\n"),
       }) {
    EXPECT_NE(prompt.find(part), std::string::npos) << part;
  }
  // The prompt has to end here, with nothing after the final instruction.
  EXPECT_TRUE(prompt.ends_with("\n\nUse exact names/ids as listed in the catalog. Arrays can be "
                               "empty ([]) if nothing is relevant."));
}

TEST(SuggesterTest, ReadingMembers) {
  // Holds one member for each way of being wrong: a number where a string is wanted, an array of
  // mixed types, a string and an object where arrays are wanted. The object is copied out, so it
  // does not depend on the temporary parse result.
  auto object = *json::Parse(R"({"reasoning": 5, "r2": "why", "skills": [1, "a", null, "b", ["c"]],
                               "sets": "x", "commands": {}, "agents": []})")->AsObject();
  EXPECT_EQ(getString(object, "reasoning"), "");
  EXPECT_EQ(getString(object, "r2"), "why");
  EXPECT_EQ(getString(object, "missing"), "");
  // Elements that are not strings are skipped without failing the rest, and the order is kept; the
  // nested ["c"] is not opened up.
  EXPECT_EQ(getStringSlice(object, "skills"), (Names{"a", "b"}));
  // A wrong type, an empty array and a missing key all read as an empty list, so callers cannot
  // tell them apart.
  for (const char* key : {"sets", "commands", "agents", "missing"}) {
    EXPECT_EQ(getStringSlice(object, key), Names{}) << key;
  }
}

// An LLM client that answers from a script and remembers the prompt; the
// answer is read by the real ExtractJSON.
class fakeClient final : public llm::Client {
 public:
  // The prompt pointer may be null if the test does not need the text. It is not owned, so the
  // string must outlive the last call.
  fakeClient(Result<std::string> answer, std::string* prompt)
      : answer_(std::move(answer)), prompt_(prompt) {}
  Result<std::string> CallLLM(const Context&, std::string_view prompt,
                              const llm::CallOptions& opts) const override {
    // Checked inside the fake, so every test that gets as far as calling the client also confirms
    // the limit of 120000 milliseconds, or two minutes.
    EXPECT_EQ(opts.TimeoutMs, 120000);
    if (prompt_) *prompt_ = prompt;
    return answer_;
  }
  // A fixed description, so tests do not depend on what is installed on the machine.
  llm::BackendInfo DetectBackend() const override { return {"claude", "Claude Code (claude -p)"}; }
  Result<json::Object> ExtractJSON(std::string_view text) const override {
    return real_->ExtractJSON(text);
  }

 private:
  Result<std::string> answer_;
  std::string* prompt_;
  // Used for ExtractJSON alone; CallLLM does not pass anything on to it.
  std::unique_ptr<llm::Client> real_ = llm::NewClient();
};

// Turns a suggestion into the compact JSON that the cases compare with; the empty lists show up in
// it too.
std::string dumpSuggestion(const Suggestion& s) {
  std::string out;
  json::Writer w(out, 0);
  WriteSuggestion(w, s);
  return out;
}

TEST(SuggesterTest, ReadsTheAnswer) {
  struct Case {
    std::string answer;
    std::string want;  // compact JSON of the suggestion
  };
  // The first case wraps its answer in a Markdown fence and shows that numbers are dropped, while
  // unknown names and repeated ones stay. The next four are about skillSets, which is used when
  // sets gives no names: missing or empty, it gives way, but ["a"] wins over ["b"]. With [1] and
  // "b" neither holds a usable list, so the result is empty. The last case has prose before the
  // object.
  const Case cases[] = {
      {"```json\n{\"reasoning\": \"Fits.\", \"skills\": [\"tdd\", 3, \"unknown-skill\"], "
       "\"sets\": [\"web\"], \"commands\": [\"deploy\"], \"agents\": [\"a\"], \"rules\": "
       "[\"r\", \"r\"], \"hooks\": [\"h\"]}\n```",
       R"({"reasoning":"Fits.","skills":["tdd","unknown-skill"],"sets":["web"],)"
       R"("commands":["deploy"],"agents":["a"],"rules":["r","r"],"hooks":["h"]})"},
      {R"({"skillSets": ["s1", "s2"]})",
       R"({"reasoning":"","skills":[],"sets":["s1","s2"],"commands":[],"agents":[],"rules":[],"hooks":[]})"},
      {R"({"sets": ["a"], "skillSets": ["b"]})",
       R"({"reasoning":"","skills":[],"sets":["a"],"commands":[],"agents":[],"rules":[],"hooks":[]})"},
      {R"({"sets": [], "skillSets": ["b"]})",
       R"({"reasoning":"","skills":[],"sets":["b"],"commands":[],"agents":[],"rules":[],"hooks":[]})"},
      {R"({"sets": [1], "skillSets": "b"})",
       R"({"reasoning":"","skills":[],"sets":[],"commands":[],"agents":[],"rules":[],"hooks":[]})"},
      {R"(Only this: {"reasoning": "Nothing to add."})",
       R"({"reasoning":"Nothing to add.","skills":[],"sets":[],"commands":[],"agents":[],"rules":[],"hooks":[]})"},
  };
  TempDir project;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // Built anew for each case, since the suggester takes over its client and that client knows a
    // single answer.
    auto suggester = NewSuggester(analyzer::NewAnalyzer(),
                                  std::make_unique<fakeClient>(c.answer, nullptr));
    analyzer::ProjectSummary summary;
    // Runs without a catalog. The names in the answer still come back, so they are not checked
    // against one here.
    auto s = suggester->SuggestSetup(Context::Background(), project.path().string(), nullptr,
                                     summary);
    ASSERT_TRUE(s.has_value()) << s.error().Message();
    EXPECT_EQ(dumpSuggestion(*s), c.want);
    // The summary is an output parameter, filled in alongside the suggestion.
    EXPECT_EQ(summary.Path, project.path().string());
  }
}

TEST(SuggesterTest, Failures) {
  TempDir project;
  project.Write("package.json", R"({"name": "shop"})");
  struct Case {
    // Holds either a failure, as if the call itself went wrong, or a text that the call returned
    // but that has no usable JSON object.
    Result<std::string> answer;
    std::string error;
  };
  // Each message starts with the stage that failed and then carries the inner message unchanged.
  // An array is reported differently from plain prose: there is JSON in the text, but not the
  // object that is needed.
  const Case cases[] = {
      {Fail("LLM CLI error (Claude Code (claude -p)): exit status 1"),
       "failed to call LLM: LLM CLI error (Claude Code (claude -p)): exit status 1"},
      {std::string("I cannot help with that."),
       "failed to extract JSON: no JSON found in LLM response"},
      {std::string("[\"tdd\"]"), "failed to extract JSON: could not parse JSON from LLM response"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto suggester =
        NewSuggester(analyzer::NewAnalyzer(), std::make_unique<fakeClient>(c.answer, nullptr));
    analyzer::ProjectSummary summary;
    auto s = suggester->SuggestSetup(Context::Background(), project.path().string(), nullptr,
                                     summary);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().Message(), c.error);
    // The summary comes back with a later failure.
    EXPECT_EQ(summary.Name, "shop");
  }
}

TEST(SuggesterTest, FitsTheCatalogInABudget) {
  types::Catalog catalog;
  catalog.Skills = {resource("s1", "aaaa"), resource("s2", "bbbb"), resource("s3", "cccc")};
  catalog.Hooks = {resource("h1", "dddd")};
  const auto sections = catalogSections(catalog);
  // The full text is 121 bytes: 34 for the headers, three skill lines of 22 and a hook line of 21,
  // each counted with its newline.
  const std::string full = buildCatalogSummary(&catalog);
  const std::string header_only = "AVAILABLE SKILLS:\nAVAILABLE HOOKS:";
  // Every skill line is this long; the hook line one byte shorter.
  const std::size_t line = std::string("  [skill] s1 \u2014 aaaa").size();
  struct Case {
    // Points into the catalog above, so its vectors must not be changed while the cases are in
    // use.
    std::vector<const types::Resource*> ranked;
    std::size_t budget;
    std::string want;
    std::size_t omitted;
  };
  // Budgets are inclusive: the full size omits nothing. With h1 and s3 ranked and 34 + 44 = 78
  // bytes, h1 takes 21 and s3 22, leaving one byte. In the case of s2 the budget is 77: s2 brings
  // the size to 56, another skill would make 78 and is passed over, and h1 makes exactly 77.
  const Case cases[] = {
      {{}, full.size(), full, 0},
      {{}, header_only.size(), header_only, 4},
      // Unranked entries follow catalog order; kept lines stay in catalog order.
      {{}, header_only.size() + line + 1,
       "AVAILABLE SKILLS:\n  [skill] s1 \u2014 aaaa\nAVAILABLE HOOKS:", 3},
      {{&catalog.Hooks[0], &catalog.Skills[2]}, header_only.size() + 2 * (line + 1),
       "AVAILABLE SKILLS:\n  [skill] s3 \u2014 cccc\nAVAILABLE HOOKS:\n  [hook] h1 \u2014 dddd", 2},
      // Lines that no longer fit are passed over for shorter ones later on.
      {{&catalog.Skills[1]}, header_only.size() + 2 * (line + 1) - 1,
       "AVAILABLE SKILLS:\n  [skill] s2 \u2014 bbbb\nAVAILABLE HOOKS:\n  [hook] h1 \u2014 dddd", 2},
      {{}, 0, header_only, 4},  // headers stay even past the budget
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.budget);
    fittedCatalog fitted = fitCatalogSummary(sections, c.ranked, c.budget);
    EXPECT_EQ(fitted.text, c.want);
    // The total counts all entries of the catalog, whatever the budget let through.
    EXPECT_EQ(fitted.total, 4u);
    EXPECT_EQ(fitted.omitted, c.omitted);
  }
}

// Reads what was written to a temporary stream.
std::string contents(std::FILE* f) {
  // The stream stands at the end of what was written, so it has to be rewound before reading.
  // Closing it is left to the caller.
  std::rewind(f);
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
  return out;
}

TEST(SuggesterTest, HugeCatalogIsCutToFitOneArgument) {
  TempDir project;
  // The dependencies react and prisma are what links this project to two of the catalog's entries.
  project.Write("package.json", R"({"name": "shop", "dependencies": {"react": "18", "prisma": "5"}})");
  types::Catalog catalog;
  // The fillers come first and the two matching entries last in their lists. Cut in plain catalog
  // order, the text would lose them, so their presence in the prompt shows that ranking works.
  for (int i = 0; i < 4000; ++i) {
    catalog.Skills.push_back(resource(fmt::format("generic-skill-{}", i),
                                      "Helps with many everyday chores of a busy developer team",
                                      "misc"));
  }
  catalog.Skills.push_back(resource("react-hooks", "Idiomatic React hooks", "frontend"));
  for (int i = 0; i < 1000; ++i) {
    catalog.Rules.push_back(resource(fmt::format("rule-{}", i), "A rule about something else"));
  }
  catalog.Rules.push_back(resource("prisma-schema", "Prisma schema conventions"));
  // Brings the catalog to 4000 + 1 + 1000 + 1 + 1 = 5003 entries, the number in the hint below.
  catalog.Hooks.push_back(resource("fmt", "Formats files"));

  std::string prompt;
  // A temporary stream takes the hint, so that its text can be read back and compared.
  std::FILE* hints = std::tmpfile();
  auto suggester = NewSuggester(analyzer::NewAnalyzer(),
                                std::make_unique<fakeClient>(std::string("{}"), &prompt),
                                {.hints = hints});
  analyzer::ProjectSummary summary;
  auto s = suggester->SuggestSetup(Context::Background(), project.path().string(), &catalog,
                                   summary);
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  // Makes sure that the case is real: if the whole catalog fitted, nothing would have to be left
  // out and the checks below would prove nothing.
  ASSERT_GT(buildCatalogSummary(&catalog).size(), kMaxArgumentBytes);
  EXPECT_LT(prompt.size(), kMaxArgumentBytes);
  // A filler line takes about 107 bytes at most, so when the space is used up as far as possible,
  // less than 200 bytes stay free.
  EXPECT_GT(prompt.size(), kMaxArgumentBytes - 200);  // filled, not emptied
  for (const char* kept : {"AVAILABLE SKILLS:\n", "AVAILABLE RULES:\n", "AVAILABLE HOOKS:\n",
                           "  [skill] react-hooks \u2014 Idiomatic React hooks (category: frontend)",
                           "  [rule] prisma-schema \u2014 Prisma schema conventions"}) {
    EXPECT_NE(prompt.find(kept), std::string::npos) << kept;
  }
  // The prompt keeps its shape around the shortened catalog.
  EXPECT_TRUE(prompt.starts_with(buildPrompt(analyzer::NewAnalyzer()->FormatSummary(summary), "")
                                     .substr(0, 200)));
  // Counts the entries that were kept by the way their lines start: a newline, two blanks and a
  // bracket. Changing that format in the summary means changing the search here.
  std::size_t kept_lines = 0;
  for (std::size_t at = prompt.find("\n  ["); at != std::string::npos;
       at = prompt.find("\n  [", at + 1)) {
    ++kept_lines;
  }
  const std::string hint = contents(hints);
  std::fclose(hints);
  // Ties the reported number to the prompt itself: entries kept and entries left out must add up
  // to 5003.
  EXPECT_EQ(hint, fmt::format("hint: the catalog is too large for one prompt: {} of its 5003 "
                              "entries were left out, keeping those that best match the project\n",
                              5003 - kept_lines));
}

TEST(SuggesterTest, PromptThatFitsIsSentAsBuilt) {
  TempDir project;
  types::Catalog catalog;
  catalog.Skills = {resource("tdd", "Test first", "testing")};
  std::string prompt;
  std::FILE* hints = std::tmpfile();
  auto suggester = NewSuggester(analyzer::NewAnalyzer(),
                                std::make_unique<fakeClient>(std::string("{}"), &prompt),
                                {.hints = hints});
  analyzer::ProjectSummary summary;
  ASSERT_TRUE(suggester->SuggestSetup(Context::Background(), project.path().string(), &catalog,
                                      summary));
  // SuggestSetup has filled the summary by now, so the expected prompt can be built from the same
  // data. It must match exactly: a catalog that fits is neither shortened nor reordered.
  EXPECT_EQ(prompt, buildPrompt(analyzer::NewAnalyzer()->FormatSummary(summary),
                                buildCatalogSummary(&catalog)));
  // Nothing was left out, so no hint may be written.
  EXPECT_EQ(contents(hints), "");
  std::fclose(hints);
}

}  // namespace
}  // namespace orvo::suggest
