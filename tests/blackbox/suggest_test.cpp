/*
 * Tests the suggest command with shell scripts in place of the LLM programs. A test writes a
 * script into bin_, which comes first on PATH, then runs orvo on a small project and compares the
 * report, the error or the recorded prompt. Further tests cover limits and processes: prompts too
 * long for one argument, NUL bytes, endless output, and helpers that outlive the program. Those
 * about processes look through /proc, so they need Linux.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "json/json.hpp"
#include "support/cached_catalog.hpp"

namespace orvo::testing {
namespace {

namespace stdfs = std::filesystem;

// Printed after the message when the command fails, so several tests use it to show that the
// message ends there.
constexpr const char* kUsage = "Usage:\n  orvo suggest [project-path] [flags]\n";
constexpr const char* kStatus = "\U0001F4DA Using public catalog\n\n";
constexpr const char* kErrorPrefix = "Error: failed to generate suggestions: failed to call LLM: ";
constexpr const char* kNoBackend =
    "no local LLM CLI found.\n"
    "  \u2022 Install Cursor and set CURSOR_API_KEY, or\n"
    "  \u2022 Install Claude Code (https://claude.ai/code) and run `claude login`\n";

// A project with a package.json, the example catalog in HOME, and a
// directory of stand-in LLM programs first on PATH.
class SuggestCommandTest : public CachedCatalogTest {
 protected:
  // The base class goes first, since the project and HOME used here come from it. The contents
  // matter later: the JSON test expects "Node HTTP" and "PostgreSQL" from express and pg, and the
  // large-catalog test expects entries about them to be kept.
  void SetUp() override {
    CachedCatalogTest::SetUp();
    project_.Write("package.json",
                   R"({"name": "shop-api", "dependencies": {"express": "4", "pg": "8"},
                       "scripts": {"test": "jest"}})");
  }

  // A shell script on the stand-in PATH.
  void AddProgram(const std::string& name, const std::string& body) const {
    // Writing the same name again replaces the program, so a test can change the answer between
    // runs. Without the execute permission set next, a PATH lookup would not run the script.
    auto p = bin_.Write(name, "#!/bin/sh\n" + body + "\n");
    ::chmod(p.c_str(), 0755);
  }
  // A `claude` that keeps the prompt it is given in the returned file and
  // answers with an empty object.
  stdfs::path RecordPrompt() const {
    const stdfs::path record = bin_.path() / "prompt.txt";
    // The prompt is the second argument, after the -p flag. printf '%s' copies it without acting
    // on backslashes or percent signs and adds no line end, so the file can be compared byte for
    // byte.
    AddProgram("claude", "printf '%s' \"$2\" > '" + record.string() + "'; echo '{}'");
    return record;
  }
  // A program that prints `answer` as it stands.
  void Answer(const std::string& answer, const std::string& name = "claude") const {
    // The answer goes through a file and cat, so quotes, backticks and line breaks in it need no
    // shell escaping.
    bin_.Write("answer.txt", answer);
    AddProgram(name, "cat '" + (bin_.path() / "answer.txt").string() + "'");
  }

  RunResult Suggest(std::vector<std::string> args = {},
                    std::map<std::string, std::string> env = {}) const {
    args.insert(args.begin(), "suggest");
    // A PATH given by the caller is kept. The system directories follow bin_ because the scripts
    // call tools such as cat, mv and sleep.
    env.emplace("PATH", bin_.path().string() + ":/usr/bin:/bin");
    return Orvo(args, env);
  }

  TempDir bin_;
};

using namespace std::chrono_literals;

// Whether a process that has not exited yet belongs to the process group.
bool groupAlive(pid_t pgid) {
  std::error_code ec;
  for (const auto& entry : stdfs::directory_iterator("/proc", ec)) {
    const std::string stat = ReadFile(entry.path() / "stat");
    // A stat line reads "pid (name) state ppid pgrp ...", and the name may itself hold spaces and
    // brackets. In "12 (a) b) S 1 12" only the last ")" ends the name; two characters further on
    // is the state, S, and then parent 1 and group 12.
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) continue;
    char state = 0;
    int ppid = 0, pgrp = 0;
    if (std::sscanf(stat.c_str() + close + 2, "%c %d %d", &state, &ppid, &pgrp) != 3) continue;
    // Z is a process that has exited but has not been collected by its parent, and X is a dead
    // one. Counting them as alive could keep groupEnds waiting for processes that no longer run.
    if (pgrp == pgid && state != 'Z' && state != 'X') return true;
  }
  return false;
}

// Waits (generously) for every process of the group to end; kills what is
// left so that no test leaves processes behind.
bool groupEnds(pid_t pgid) {
  // Up to 3000 waits of 10 ms, so at least 30 seconds before giving up.
  for (int i = 0; i < 3000 && groupAlive(pgid); ++i) std::this_thread::sleep_for(10ms);
  if (!groupAlive(pgid)) return true;
  ::kill(-pgid, SIGKILL);
  // Still false after the kill: the group did not end by itself, and the test has to fail.
  return false;
}

// Waits for a file that a stand-in program writes, and returns its content.
std::string await(const stdfs::path& file) {
  // Waits at least 60 seconds. The file counts as complete once it exists, so a program has to
  // write it under another name and then rename it.
  for (int i = 0; i < 6000 && !stdfs::exists(file); ++i) std::this_thread::sleep_for(10ms);
  return ReadFile(file);
}

TEST_F(SuggestCommandTest, NoUsableBackend) {
  // The agent program is there in every case, so each one also shows that it is not used without a
  // key.
  AddProgram("agent", "echo agent ran");
  struct Case {
    const char* name;
    bool claude;
    std::map<std::string, std::string> env;
  };
  // An empty CURSOR_API_KEY counts as not set. The last case adds a claude program that stays in
  // bin_ afterwards, so a case that needs claude to be absent must come before it.
  const Case cases[] = {
      {"nothing on PATH", false, {}},
      {"agent without CURSOR_API_KEY", false, {{"CURSOR_API_KEY", ""}}},
      {"run from within Claude Code", true, {{"CLAUDECODE", "1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.claude) AddProgram("claude", "echo claude ran");
    auto r = Suggest({}, c.env);
    EXPECT_EQ(r.status, 1);
    // The line about the catalog is already on standard output when the search for a backend
    // fails.
    EXPECT_EQ(r.out, kStatus);
    EXPECT_TRUE(r.err.starts_with(std::string(kErrorPrefix) + kNoBackend + kUsage)) << r.err;
  }
}

TEST_F(SuggestCommandTest, ChoosesTheBackend) {
  // Each stand-in names itself and its arguments after the prompt.
  for (const char* name : {"claude", "agent"}) {
    // "shift 2" drops the first two arguments, the second being the prompt. What is left comes
    // back as the reasoning, for example "claude --output-format text", so the report shows both
    // the program chosen and its flags.
    AddProgram(name, std::string("shift 2; printf '{\"reasoning\": \"%s %s\"}' ") + name + " \"$*\"");
  }
  struct Case {
    std::map<std::string, std::string> env;
    std::string reasoning;
  };
  // The key makes agent the choice although claude is there too. CLAUDECODE rules out claude only,
  // so agent still runs with it set.
  const Case cases[] = {
      {{}, "claude --output-format text"},
      {{{"CURSOR_API_KEY", "k"}}, "agent --model composer1 --output-format text"},
      {{{"CURSOR_API_KEY", "k"}, {"CLAUDECODE", "1"}}, "agent --model composer1 --output-format text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reasoning);
    auto r = Suggest({}, c.env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Reasoning:\n" + c.reasoning + "\n"), std::string::npos) << r.out;
  }
  // CURSOR_API_KEY set but no agent program: Claude Code is the fallback.
  stdfs::remove(bin_.path() / "agent");
  auto r = Suggest({}, {{"CURSOR_API_KEY", "k"}});
  EXPECT_NE(r.out.find("Reasoning:\nclaude --output-format text\n"), std::string::npos) << r.out;
}

TEST_F(SuggestCommandTest, TextReport) {
  // The JSON is taken out of the fence and the prose around it. In this raw string \n is a JSON
  // escape, so the reasoning prints as two lines. The number 7 is dropped because it is not text,
  // while "not-in-catalog" stays: names are not checked against the catalog. "skillSets" fills the
  // sets section, and the empty agents list prints no heading.
  Answer(R"(Sure! Based on your stack:
```json
{"reasoning": "Express and Postgres.\nKeep it small.",
 "skills": ["api-error-handling", 7, "not-in-catalog"], "skillSets": ["backend-starter"],
 "commands": ["review-pr"], "agents": [], "rules": ["no-secrets-in-logs"], "hooks": ["h"]}
```
Good luck.)");
  auto r = Suggest();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, std::string(kStatus) +
                       "\U0001F916 AI-Powered Setup Suggestions\n" + std::string(51, '=') +
                       "\n\n"
                       "Reasoning:\nExpress and Postgres.\nKeep it small.\n\n"
                       "\U0001F4E6 Recommended Sets:\n  \u2022 backend-starter\n\n"
                       "\U0001F6E0\uFE0F  Recommended Skills:\n  \u2022 api-error-handling\n"
                       "  \u2022 not-in-catalog\n\n"
                       "\u2328\uFE0F  Recommended Commands:\n  \u2022 review-pr\n\n"
                       "\U0001F4CB Recommended Rules:\n  \u2022 no-secrets-in-logs\n\n"
                       "\U0001FA9D Recommended Hooks:\n  \u2022 h\n\n");
  // --catalog is accepted and changes nothing.
  EXPECT_EQ(Suggest({"--catalog", "https://example.invalid/catalog.json"}).out, r.out);
}

TEST_F(SuggestCommandTest, Answers) {
  struct Case {
    std::string answer;
    int status;
    std::string text;  // expected in standard output (0) or standard error (1)
  };
  // Two failures are told apart: text with no JSON at all, and JSON that is cut off or is an array
  // instead of an object. For "{}" the expected text starts at the last "=" of the underline,
  // which shows that no reasoning heading is printed. Control characters appear in caret form, ESC
  // as ^[ and BEL as ^G.
  const Case cases[] = {
      {"Here: {\"reasoning\": \"Nothing missing.\"} bye", 0,
       "Reasoning:\nNothing missing.\n\nNo specific recommendations at this time.\n"
       "Your project setup looks good!\n"},
      {"{}", 0, "=\n\nNo specific recommendations at this time.\nYour project setup looks good!\n"},
      // Text from the model reaches the terminal neutralised.
      {"{\"reasoning\": \"\\u001b[2J\", \"skills\": [\"a\\u001b]0;x\\u0007\"]}", 0,
       "Reasoning:\n^[[2J\n\n\U0001F6E0\uFE0F  Recommended Skills:\n  \u2022 a^[]0;x^G\n"},
      {"[\"tdd-workflow\"]", 1,
       "Error: failed to generate suggestions: failed to extract JSON: could not parse JSON from "
       "LLM response\n"},
      {"I would not change anything.", 1,
       "Error: failed to generate suggestions: failed to extract JSON: no JSON found in LLM "
       "response\n"},
      {"```json\n{\"skills\": [\"tdd-wor", 1,
       "Error: failed to generate suggestions: failed to extract JSON: could not parse JSON from "
       "LLM response\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    Answer(c.answer);
    auto r = Suggest();
    EXPECT_EQ(r.status, c.status) << r.err;
    const std::string& where = c.status == 0 ? r.out : r.err;
    EXPECT_NE(where.find(c.text), std::string::npos) << where;
  }
}

TEST_F(SuggestCommandTest, ProgramFailure) {
  AddProgram("claude", "echo 'Please run claude login'; exit 2");
  auto r = Suggest();
  EXPECT_EQ(r.status, 1);
  // The usage text comes right after the exit status, so what the program printed itself is not
  // part of the message.
  EXPECT_TRUE(r.err.starts_with(std::string(kErrorPrefix) +
                                "LLM CLI error (Claude Code (claude -p)): exit status 2\n" +
                                kUsage))
      << r.err;
}

TEST_F(SuggestCommandTest, JSONOutput) {
  // Appears in the result as the existing rule "style", without its extension.
  project_.Write(".cursor/rules/style.mdc", "");
  // Here the key is "sets", where the text report test uses "skillSets"; both are accepted.
  Answer("```json\n{\"reasoning\": \"<ok> & done\", \"sets\": [\"backend-starter\"]}\n```");
  auto r = Suggest({"--json", project_.path().string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "{\n"
            "  \"projectSummary\": {\n"
            "    \"name\": \"shop-api\",\n"
            "    \"path\": \"" + project_.path().string() + "\",\n"
            "    \"technologies\": [\n      \"Node HTTP\",\n      \"PostgreSQL\"\n    ],\n"
            "    \"scripts\": [\n      \"test\"\n    ],\n"
            "    \"topDeps\": [\n      \"express\",\n      \"pg\"\n    ],\n"
            "    \"dirStructure\": {\n"
            "      \"root\": [\n        \"package.json\"\n      ],\n"
            "      \"src\": null,\n"
            "      \"apps\": null\n"
            "    },\n"
            "    \"isMonorepo\": false,\n"
            "    \"existingSetup\": {\n"
            "      \"skills\": [],\n      \"commands\": [],\n      \"agents\": [],\n"
            "      \"rules\": [\n        \"style\"\n      ],\n"
            "      \"hooks\": []\n"
            "    }\n"
            "  },\n"
            "  \"suggestion\": {\n"
            "    \"reasoning\": \"\\u003cok\\u003e \\u0026 done\",\n"
            "    \"skills\": [],\n"
            "    \"sets\": [\n      \"backend-starter\"\n    ],\n"
            "    \"commands\": [],\n    \"agents\": [],\n    \"rules\": [],\n    \"hooks\": []\n"
            "  }\n"
            "}\n");
}

TEST_F(SuggestCommandTest, JSONWriteErrorIsTheCommandsError) {
  Answer("{}");
  // Every write to /dev/full fails for lack of space. The shell is there only for the redirection:
  // the argument after the script becomes $0, and exec puts orvo in the shell's place, so the
  // status is orvo's own.
  auto r = testing::Run("/bin/sh", {"-c", "exec \"$0\" suggest --json > /dev/full", OrvoBinary()},
               {.home = home_.path(),
                .cwd = project_.path(),
                .env = {{"PATH", bin_.path().string() + ":/usr/bin:/bin"}}});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: failed to write output: No space left on device\n"))
      << r.err;
}

TEST_F(SuggestCommandTest, CatalogKinds) {
  struct Case {
    std::string meta;
    std::string status;
  };
  // The plan-aware line needs the source to be exactly "api"; "API" counts as public. The second
  // line, about accessible repositories, appears only when no repo is named.
  const Case cases[] = {
      {R"({"version": "1", "generated": "", "source": "api"})",
       "\U0001F4DA Using plan-aware catalog\n   (includes resources from accessible "
       "repositories)\n\n"},
      {R"({"version": "1", "generated": "", "source": "api", "repo": "acme/x"})",
       "\U0001F4DA Using plan-aware catalog\n\n"},
      {R"({"version": "1", "generated": "", "source": "API"})",
       "\U0001F4DA Using public catalog\n\n"},
  };
  Answer("{}");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.meta);
    home_.Write(".orvo/catalog.json", "{\"meta\": " + c.meta + "}");
    auto r = Suggest();
    EXPECT_EQ(r.status, 0) << r.err;
    // The robot sign must follow at once, so an extra status line would fail the check.
    EXPECT_TRUE(r.out.starts_with(c.status + "\U0001F916")) << r.out;
  }
}

TEST_F(SuggestCommandTest, WithoutACatalog) {
  // A working backend is in place, so the failure can only come from the catalog.
  Answer("{}");
  stdfs::remove(home_.path() / ".orvo/catalog.json");
  auto r = Suggest();
  EXPECT_EQ(r.status, 1);
  // The catalog is loaded before its status line is printed, so nothing is on standard output yet.
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("Error: failed to load catalog: catalog not found locally."))
      << r.err;
}

// Thousands of resources make a prompt longer than one program argument may
// be: the least relevant entries are left out so that the program starts.
TEST_F(SuggestCommandTest, HugeCatalog) {
  std::string skills;
  for (int i = 0; i < 6000; ++i) {
    // The doubled braces are literal ones for fmt. A prompt line for such an entry takes about 86
    // bytes, so 6000 of them need over 500,000, almost four times what fits.
    skills += fmt::format(R"({}{{"path": "p", "name": "skill-{}", "description": "Everyday help )"
                          R"(number {} for teams that write a lot of code", "category": "misc"}})",
                          i ? ", " : "", i, i);
  }
  // The two entries that match the project come after the 6000 others, so keeping them shows a
  // choice by relevance and not by position. With the hook there are 6003 entries in all.
  home_.Write(".orvo/catalog.json",
              R"({"meta": {"version": "1", "generated": ""}, "skills": [)" + skills +
                  R"(, {"path": "p", "name": "express-routing", "description": "Express routers"}],
                  "rules": [{"path": "p", "name": "pg-migrations", "description": "Postgres"}],
                  "hooks": [{"path": "p", "name": "fmt", "description": "Formats"}]})");
  const stdfs::path record = RecordPrompt();
  auto r = Suggest();
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string prompt = ReadFile(record);
  // Linux allows 131072 bytes for one argument including its closing NUL, so the prompt must be
  // strictly shorter.
  EXPECT_LT(prompt.size(), 131072u);
  // The room must also be used: at about 86 bytes a line, no more than two or so entries may be
  // missing from a full prompt.
  EXPECT_GT(prompt.size(), 131072u - 200u);
  for (const char* kept : {"AVAILABLE SKILLS:\n", "AVAILABLE RULES:\n", "AVAILABLE HOOKS:",
                           "  [skill] express-routing \u2014 Express routers\n",
                           "  [rule] pg-migrations \u2014 Postgres\n", "  [skill] skill-0 \u2014"}) {
    EXPECT_NE(prompt.find(kept), std::string::npos) << kept;
  }
  // Among equally relevant entries the earlier ones stay: skill-0 is kept and skill-5999 is not.
  EXPECT_EQ(prompt.find("  [skill] skill-5999 \u2014"), std::string::npos);
  EXPECT_TRUE(r.err.starts_with("hint: the catalog is too large for one prompt: ")) << r.err;
  EXPECT_TRUE(r.err.ends_with(" of its 6003 entries were left out, keeping those that best match "
                              "the project\n"))
      << r.err;
}

// The LLM program runs in a process group of its own, out of the terminal's
// reach: a signal that ends orvo ends that program and all it started.
TEST_F(SuggestCommandTest, EndingOrvoEndsTheProgramAndItsHelpers) {
  const stdfs::path ready = bin_.path() / "ready";
  // A helper in the background (which ignores SIGINT, as a shell's
  // background job does), then a wait.
  AddProgram("claude", "sleep 3600 & echo \"$PPID $$ $!\" > '" + ready.string() +
                           ".tmp'; mv '" + ready.string() + ".tmp' '" + ready.string() +
                           "'; wait");
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(::strsignal(sig));
    // A file left from the previous signal would give the sender old process numbers.
    stdfs::remove(ready);
    pid_t group = 0;
    // Suggest returns only once orvo has ended, so the signal has to come from a second thread.
    std::thread sender([&] {
      int orvo = 0, leader = 0, helper = 0;
      if (std::sscanf(await(ready).c_str(), "%d %d %d", &orvo, &leader, &helper) != 3) return;
      group = leader;
      ::kill(orvo, sig);
    });
    auto r = Suggest();
    // The join comes before any check: it makes group safe to read, and an ASSERT that returned
    // with the thread still joinable would end the whole test program.
    sender.join();
    ASSERT_NE(group, 0) << "the program did not start: " << r.err;
    EXPECT_EQ(r.status, -1) << r.err;  // orvo ends by the signal
    // The script leads its group, so its process number is also the group's, and the helper that
    // ignores SIGINT is covered as well.
    EXPECT_TRUE(groupEnds(group));
  }
}

TEST_F(SuggestCommandTest, EndlessOutputIsCut) {
  // yes prints lines for ever, so only a limit on the reading side can end this run.
  AddProgram("claude", "exec yes");
  auto r = Suggest();
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with(std::string(kErrorPrefix) +
                                "LLM CLI error (Claude Code (claude -p)): output exceeds the 16 "
                                "MiB limit\n" + kUsage))
      << r.err.substr(0, 500);
}

// A helper left running with the output pipe open does not hold the answer
// back until the time limit.
TEST_F(SuggestCommandTest, AnswerDoesNotWaitForALingeringHelper) {
  const stdfs::path group = bin_.path() / "group.pid";
  // The helper inherits standard output, so the pipe stays open after the script has exited. Code
  // that read until the end of the pipe would wait for the helper's 3600 seconds or the time
  // limit.
  AddProgram("claude", "sleep 3600 & echo $$ > '" + group.string() +
                           "'; echo '{\"reasoning\": \"quick\"}'");
  // A steady clock is not affected when the system time is changed during the run.
  const auto started = std::chrono::steady_clock::now();
  auto r = Suggest();
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Reasoning:\nquick\n"), std::string::npos) << r.out;
  EXPECT_LT(took, 30s);  // the limit is 120 s
  // The helper went with the rest of the program's group.
  EXPECT_TRUE(groupEnds(std::stoi(ReadFile(group))));
}

// A program argument ends at a NUL byte: one in the project's or the
// catalog's text is left out, and said so, rather than cutting the prompt.
TEST_F(SuggestCommandTest, NulBytesDoNotCutThePrompt) {
  const stdfs::path record = RecordPrompt();
  struct Case {
    const char* name;
    std::string package_name;
    std::string description;
    std::string shown;  // in the prompt
    std::string hint;
  };
  const Case cases[] = {
      {"project", "shop\\u0000api", "Express routers", "Project: shopapi\n",
       "hint: the project details held 1 NUL byte, left out of the prompt\n"},
      {"catalog", "shop-api", "Express\\u0000 routers\\u0000", "  [skill] express-routing \u2014 Express routers\n",
       "hint: the catalog text held 2 NUL bytes, left out of the prompt\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    project_.Write("package.json", "{\"name\": \"" + c.package_name + "\"}");
    home_.Write(".orvo/catalog.json",
                R"({"meta": {"version": "1", "generated": ""}, "skills": [{"path": "p", )"
                R"("name": "express-routing", "description": ")" +
                    c.description + R"("}]})");
    auto r = Suggest();
    EXPECT_EQ(r.status, 0) << r.err;
    // Compared as a whole, so a clean project or catalog must not produce a hint of its own.
    EXPECT_EQ(r.err, c.hint);
    const std::string prompt = ReadFile(record);
    EXPECT_NE(prompt.find(c.shown), std::string::npos) << prompt;
    // This is the last sentence of the prompt. Had a NUL got through, the argument would have
    // ended there and the sentence would be missing.
    EXPECT_TRUE(prompt.ends_with("Arrays can be empty ([]) if nothing is relevant.")) << prompt;
  }
}

// So many installed rules that their listing alone is longer than one
// program argument may be: the listing is shortened as well, and the
// catalog keeps its share.
TEST_F(SuggestCommandTest, ManyInstalledRules) {
  for (int i = 0; i < 6000; ++i) {
    // Each name is 26 characters long, so the 6000 names alone take 156,000 bytes before any
    // separators, more than the 131072 that one argument can hold.
    project_.Write(fmt::format(".cursor/rules/installed-rule-number-{:04}.mdc", i), "");
  }
  const stdfs::path record = RecordPrompt();
  auto r = Suggest();
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string prompt = ReadFile(record);
  EXPECT_LT(prompt.size(), 131072u);
  // The listing still starts with the first rule and says that more exist, and the catalog's
  // headings and a matching skill are still in the prompt.
  for (const char* kept : {"Existing AI setup: rules: installed-rule-number-0",
                           " more not listed)\n", "AVAILABLE SKILLS:\n",
                           "  [skill] tdd-workflow \u2014", "AVAILABLE RULES:\n"}) {
    EXPECT_NE(prompt.find(kept), std::string::npos) << kept;
  }
  EXPECT_TRUE(r.err.starts_with("hint: the project details are too long for one prompt: left out "))
      << r.err;
  // The hint gives the full number of rules, while the number left out is not fixed here because
  // it depends on the space available.
  EXPECT_TRUE(r.err.ends_with(" of 6000 installed rules\n")) << r.err;
}

}  // namespace
}  // namespace orvo::testing
