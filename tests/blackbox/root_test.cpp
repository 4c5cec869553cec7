/*
 * Runs the orvo program and checks its top-level behaviour: help, errors for unknown words, the
 * parsing of an empty flag value, and the completion scripts. Results are judged by exit status,
 * standard output and standard error. The fixture gives each test a new temporary directory that
 * serves as both HOME and working directory. The completion tests go a step further and load the
 * generated script into /bin/bash, which must therefore exist on the machine.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "standin.hpp"
#include "support/run.hpp"

namespace orvo::testing {
namespace {

class RootTest : public ::testing::Test {
 protected:
  // A test that needs its own environment or a project directory apart from HOME calls RunOrvo
  // directly instead.
  RunResult Orvo(std::vector<std::string> args) {
    return RunOrvo(args, {.home = home_.path(), .cwd = home_.path()});
  }
  TempDir home_;
};

TEST_F(RootTest, AlonePrintsHelp) {
  auto r = Orvo({});
  EXPECT_EQ(r.status, 0);
  // The literal stops at the usage heading, so a new command or flag does not break this check.
  EXPECT_TRUE(r.out.starts_with(
      "Search and install AI skills, skill sets, and commands from selvane-platform/platform.\n\n"
      "The orvo CLI helps you discover, install, and manage AI resources\n"
      "for Cursor IDE including skills, commands, rules, agents, and more.\n\nUsage:\n"))
      << r.out;
  EXPECT_EQ(r.err, "");
  // The other two spellings are compared with the first output as a whole, so all three must print
  // the same bytes.
  EXPECT_EQ(Orvo({"--help"}).out, r.out);
  EXPECT_EQ(Orvo({"help"}).out, r.out);
}

TEST_F(RootTest, UnknownCommandAndFlagFailWithUsage) {
  auto r = Orvo({"frobnicate"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: unknown command \"frobnicate\" for \"orvo\"\n")) << r.err;
  // On an error the usage text goes to standard error, and standard output stays empty.
  EXPECT_NE(r.err.find("Usage:\n  orvo [command]"), std::string::npos);
  EXPECT_EQ(r.out, "");

  r = Orvo({"--bogus"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: unknown flag: --bogus\n")) << r.err;
}

TEST_F(RootTest, EmptyFlagValueNeverTakesTheNextWord) {
  // "--branch=" is an empty branch; "--dry-run" after it still makes this a
  // dry run: nothing is fetched (no server listens) and nothing is written.
  home_.Write(".orvo/catalog.json",
              ReadFile(standin::ExampleDataDir() / "platform/catalog.json"));
  // Kept apart from HOME, which already holds .orvo, so that the directory can be checked for
  // emptiness at the end.
  TempDir project;
  const std::string nowhere = "http://127.0.0.1:9";
  // If "--branch=" took the next word, the branch would be "--dry-run" and this would be a real
  // install. The failed fetches would then change the exact output compared below.
  auto r = RunOrvo({"install", "tdd-workflow", "--branch=", "--dry-run"},
                   {.home = home_.path(),
                    .cwd = project.path(),
                    .env = {{"ORVO_API_BASE", nowhere},
                            {"ORVO_GITHUB_API_BASE", nowhere},
                            {"ORVO_GITHUB_RAW_BASE", nowhere}}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "\u2298 Skipped 2 file(s)\n"
            "cursor: 1 skill would go to .cursor/skills (dry run: nothing written)\n");
  EXPECT_TRUE(std::filesystem::is_empty(project.path()));
}

TEST_F(RootTest, CompletionScripts) {
  for (const char* shell : {"bash", "zsh", "fish"}) {
    auto r = Orvo({"completion", shell});
    EXPECT_EQ(r.status, 0) << shell;
    EXPECT_NE(r.out.find("completion"), std::string::npos) << shell;
  }
  // The bash script is valid and completes command words from the tree.
  auto script = Orvo({"completion", "bash"}).out;
  TempDir dir;
  auto file = dir.Write("orvo.bash", script);
  // Sets by hand what bash sets on a Tab press: the words, and the index of the one being
  // completed. "comp" at index 1 gives "completion"; the empty word at index 2 gives the shell
  // names. The && chain turns a failure to load the script into a non-zero status.
  auto r = orvo::testing::Run("/bin/bash",
               {"-c", "source " + file.string() +
                          " && COMP_WORDS=(orvo comp) COMP_CWORD=1 && __orvo_complete && "
                          "echo \"${COMPREPLY[*]}\" && COMP_WORDS=(orvo completion '') "
                          "COMP_CWORD=2 && __orvo_complete && echo \"${COMPREPLY[*]}\""},
               {.home = home_.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "completion\nbash fish zsh\n");
}

// The generated scripts offer the words a flag takes as its value: every
// assistant's word after permissions' --platform (however the shell splits
// "--platform=..."), the kind words after list's --type; elsewhere flags and
// sub-commands as before.
TEST_F(RootTest, CompletionOffersTheWordsOfAFlag) {
  TempDir dir;
  const auto file = dir.Write("orvo.bash", Orvo({"completion", "bash"}).out);
  // Bash normally breaks words at "=", so "--platform=cl" arrives as the three words "--platform",
  // "=" and "cl". Where it does not, "--platform=wi" is one word and the candidate must repeat the
  // "--platform=" prefix, because it replaces the whole word.
  const struct {
    std::string words;  // COMP_WORDS, the last one being completed
    std::string want;
  } cases[] = {
      {"orvo permissions --platform ''",
       "cursor claude codex gemini copilot opencode windsurf cline roo goose amp"},
      {"orvo permissions --all --platform co", "codex copilot"},
      {"orvo permissions --platform = cl", "claude cline"},
      {"orvo permissions --platform =", "cursor claude codex gemini copilot opencode windsurf "
                                         "cline roo goose amp"},
      {"orvo permissions --platform=wi", "--platform=windsurf"},
      {"orvo list --type s", "skill set"},
      {"orvo permissions --platform codex --pl", "--platform"},
      {"orvo permissions --platform codex ''", ""},
      {"orvo search --limit ''", ""},
  };
  for (const auto& c : cases) {
    // COMP_CWORD is the last index: "orvo list --type s" has four words, so it is 3. The semicolon
    // after __orvo_complete drops its status, so a case without candidates still reaches echo and
    // prints an empty line.
    auto r = orvo::testing::Run(
        "/bin/bash",
        {"-c", "source " + file.string() + " && COMP_WORDS=(" + c.words +
                   ") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && { __orvo_complete; "
                   "echo \"${COMPREPLY[*]}\"; }"},
        {.home = home_.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.want + "\n") << c.words;
  }

  const std::string words = "cursor claude codex gemini copilot opencode windsurf cline roo goose amp";
  EXPECT_NE(Orvo({"completion", "zsh"}).out.find("'orvo permissions|--platform') echo '" + words +
                                                 "' ;;"),
            std::string::npos);
  // In fish, -x means that the flag needs a value and that file names are not offered for it.
  EXPECT_NE(Orvo({"completion", "fish"}).out.find("-l platform -x -a '" + words + "'"),
            std::string::npos);
}

}  // namespace
}  // namespace orvo::testing
