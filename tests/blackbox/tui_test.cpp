/*
 * Tests orvo tui at its edges, where it must refuse to start, and then as a person sees it, inside
 * a tmux pane. The tmux fixture starts the program with Start, sends keys with Keys and polls the
 * pane with WaitFor, because the program draws in its own time and a key sent too early could meet
 * the wrong screen. After the program ends, the same pane prints its exit status and terminal
 * modes, which the tests read like any other screen text. Each test has its own home directory and
 * tmux socket, so nothing is shared with the user's sessions.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/run.hpp"
#include "support/standin_env.hpp"

namespace orvo::testing {
namespace {

// The entries differ on purpose: code-review has a category, shown in brackets after its name, and
// two files. test-writer has neither, and the confirm screen still counts one file for it.
constexpr const char* kCatalog = R"({
  "meta": {"version": "1", "generated": "2026-01-01T00:00:00Z"},
  "skills": [
    {"path": "p", "name": "code-review", "description": "Reviews code for bugs", "type": "skill",
     "category": "quality", "files": ["a.md", "b.md"]},
    {"path": "p", "name": "test-writer", "description": "Writes unit tests", "type": "skill"}
  ],
  "rules": [{"path": "p", "name": "lint", "description": "Lint rule", "type": "rule"}]
})";

TEST(TuiCommandTest, FailsWithoutATerminal) {
  TempDir home;
  home.Write(".orvo/catalog.json", kCatalog);
  auto r = RunOrvo({"tui", "review"}, {.home = home.path(), .cwd = home.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("TUI error: standard input is not a terminal\n"
                                "Error: standard input is not a terminal\nUsage:\n  orvo tui [query]"))
      << r.err;
}

// The message is about the catalog, not the terminal, so the catalog has to be loaded before the
// terminal is checked.
TEST(TuiCommandTest, FailsWithoutACatalog) {
  TempDir home;
  auto r = RunOrvo({"tui"}, {.home = home.path(), .cwd = home.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: failed to load catalog: catalog not found locally."))
      << r.err;
}

// The real binary in a tmux pane: keys typed as a person would, the screen
// read back.
class TuiInTmuxTest : public ::testing::Test {
 protected:
  // When tmux is missing, the skip leaves socket_ empty. TearDown still runs after a skip and uses
  // that to know there is no server to stop.
  void SetUp() override {
    if (orvo::testing::Run("/bin/sh", {"-c", "command -v tmux"}, {.home = home_.path()}).status != 0) {
      GTEST_SKIP() << "tmux is not installed";
    }
    home_.Write(".orvo/catalog.json", kCatalog);
    socket_ = (home_.path() / "tmux.sock").string();
  }
  void TearDown() override {
    if (!socket_.empty()) Tmux({"kill-server"});
  }

  RunResult Tmux(std::vector<std::string> args) {
    // These options must stand before the tmux command. The socket keeps this server apart from
    // any other, and /dev/null keeps the user's tmux settings from changing keys or screen.
    args.insert(args.begin(), {"-S", socket_, "-f", "/dev/null"});
    // Going through env finds tmux on the PATH. Screen, for example, ends up as: env tmux -S
    // <socket> -f /dev/null capture-pane -p.
    return orvo::testing::Run("/usr/bin/env", [&] {
      std::vector<std::string> a = {"tmux"};
      a.insert(a.end(), args.begin(), args.end());
      return a;
    }(), {.home = home_.path(), .cwd = home_.path(), .timeoutSeconds = 20});
  }

  // Starts orvo in a 100x40 pane; after it ends, the pane shows its exit
  // status and whether the terminal modes were restored.
  void Start(const std::string& args, const std::string& env = "") {
    // The semicolons let the status and modes print however orvo ends. stty's words are put one
    // per line so that grep -x can pick out exactly icanon and echo, with or without a minus, and
    // they are joined again as "icanon echo". The sleep keeps the pane open for reading. args goes
    // into the shell as it is, so a query with a blank must bring its own quotes.
    std::string command = "cd '" + home_.path().string() + "' && " + env + " HOME='" +
                          home_.path().string() + "' '" + OrvoBinary() + "' tui " + args +
                          "; echo EXIT=$?; stty -a | tr ' ' '\\n' | grep -x -e icanon -e -icanon "
                          "-e echo -e -echo | tr '\\n' ' '; echo; sleep 60";
    auto r = Tmux({"new-session", "-d", "-x", "100", "-y", "40", command});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  std::string Screen() { return Tmux({"capture-pane", "-p"}).out; }

  // Waits until the screen shows every text; fails with the screen if it
  // does not within a generous deadline.
  void WaitFor(const std::vector<std::string>& texts) {
    // Every text must be in the same capture; texts seen on different polls do not add up.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    std::string screen;
    while (std::chrono::steady_clock::now() < deadline) {
      screen = Screen();
      bool all = true;
      for (const auto& t : texts) all = all && screen.find(t) != std::string::npos;
      if (all) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << "waiting for \"" << texts.front() << "\"; screen:\n" << screen;
  }

  // Elements are tmux key names such as Enter or Up. A leading -l makes the rest literal text, so
  // {"-l", "unit"} types four letters.
  void Keys(std::vector<std::string> keys) {
    keys.insert(keys.begin(), "send-keys");
    ASSERT_EQ(Tmux(keys).status, 0);
  }

  // Gives 1 while the pane shows the alternate screen and 0 on the normal one, followed by a
  // newline.
  std::string Alternate() { return Tmux({"display-message", "-p", "#{alternate_on}"}).out; }

  TempDir home_;
  std::string socket_;
};

TEST_F(TuiInTmuxTest, OptionsScreens) {
  Start("");
  WaitFor({"orvo TUI", "> [ ] skill code-review [quality]", "     Reviews code for bugs",
           "  [ ] rule  lint"});
  EXPECT_EQ(Alternate(), "1\n");
  Keys({"-l", "unit"});
  WaitFor({"  Search: unit", "> [ ] skill test-writer"});
  // Only test-writer has "unit" in its description, so the other skill must have left the list.
  EXPECT_EQ(Screen().find("code-review"), std::string::npos);
  Keys({"Space"});
  WaitFor({"> [x] skill test-writer"});
  Keys({"Enter"});
  WaitFor({"  Install Options", "> Platform: cursor", "> Scope: local", "  Force overwrite: [ ]"});
  Keys({"Up", "f"});
  WaitFor({"  Platform: claude", "  Force overwrite: [x]"});
  Keys({"Enter"});
  WaitFor({"  About to install:", "  + test-writer (1 file(s))", "  Platform: claude",
           "  Scope: local"});
  Keys({"Escape"});
  WaitFor({"  Install Options"});
  Keys({"q"});
  // "icanon" also occurs in "-icanon", so this wait only tells that the modes have been printed.
  // Tests that care about their values look for "icanon echo" afterwards.
  WaitFor({"EXIT=", "icanon"});
  EXPECT_NE(Screen().find("EXIT=0"), std::string::npos) << Screen();
}

// Type a query, mark a row, confirm: the files land in the project and the
// result display shows on the normal screen.
TEST_F(TuiInTmuxTest, TypeMarkConfirmInstalls) {
  StandInFixture standin;
  home_.Write(".orvo/catalog.json",
              ReadFile(standin::ExampleDataDir() / "platform" / "catalog.json"));
  Start("", "ORVO_GITHUB_RAW_BASE='" + standin.server().BaseUrl() + "'");
  WaitFor({"orvo TUI"});
  // The blank inside the query must not mark the row, as the Space key does two steps later; the
  // next wait expects an empty box.
  Keys({"-l", "commit messages"});
  WaitFor({"> [ ] skill commit-messages"});
  Keys({"Space"});
  WaitFor({"> [x] skill commit-messages"});
  Keys({"Enter"});
  WaitFor({"  Install Options", "> Platform: cursor"});
  Keys({"Enter"});
  WaitFor({"  About to install:", "  + commit-messages (1 file(s))"});
  Keys({"y"});
  WaitFor({"EXIT=", "icanon"});
  std::string screen = Screen();
  EXPECT_NE(screen.find("\u2713 Installed 1 file(s)"), std::string::npos) << screen;
  EXPECT_NE(screen.find("  - commit-messages:.cursor/skills/commit-messages/SKILL.md"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("EXIT=0"), std::string::npos) << screen;
  EXPECT_NE(screen.find("icanon echo"), std::string::npos) << screen;
  EXPECT_EQ(Alternate(), "0\n");
  EXPECT_FALSE(ReadFile(home_.path() / ".cursor/skills/commit-messages/SKILL.md").empty());
}

// The first screen comes from the first rows of each list; a search reaches
// the whole catalog, read meanwhile.
TEST_F(TuiInTmuxTest, SearchReachesPastTheFirstRows) {
  std::string catalog = R"({"skills":[)";
  for (int i = 0; i < 45; ++i) {
    // Doubled braces come out as single ones. The names run from filler-00 to filler-44, and the
    // comma after each is valid because late-arrival follows.
    catalog += fmt::format(R"({{"name":"filler-{:02}","type":"skill","description":"Row {}"}},)", i, i);
  }
  catalog += R"({"name":"late-arrival","type":"skill","description":"Last of its list",
                 "files":["skills/late-arrival/SKILL.md"]}]})";
  home_.Write(".orvo/catalog.json", catalog);
  for (int run = 0; run < 2; ++run) {  // from the JSON, then from the index
    SCOPED_TRACE(run);
    Start("");
    WaitFor({"orvo TUI", "> [ ] skill filler-00"});
    Keys({"-l", "late arrival"});
    WaitFor({"> [ ] skill late-arrival"});
    Keys({"Space", "Enter"});
    WaitFor({"  Install Options"});
    Keys({"Enter"});
    WaitFor({"  About to install:", "  + late-arrival (1 file(s))"});
    Keys({"Escape"});
    WaitFor({"  Install Options"});
    Keys({"q"});
    WaitFor({"EXIT=", "icanon"});
    EXPECT_NE(Screen().find("EXIT=0"), std::string::npos) << Screen();
    // The next run gets a server of its own: one just told to stop may still
    // hold the socket.
    Tmux({"kill-server"});
    // The second run uses tmux-1.sock. TearDown then stops whichever server socket_ names last.
    socket_ = (home_.path() / fmt::format("tmux-{}.sock", run + 1)).string();
  }
}

TEST_F(TuiInTmuxTest, QuitRestoresTheTerminal) {
  Start("'code review'");
  WaitFor({"  Search: code review", "> [ ] skill code-review"});
  // Letters typed right after the start go into the search, as other tests rely on. Here Down
  // comes first, and q has to quit.
  Keys({"Down", "q"});
  WaitFor({"EXIT=", "icanon"});
  std::string screen = Screen();
  // Taking the line break along rules out "-icanon", which the shorter text used elsewhere would
  // not.
  EXPECT_NE(screen.find("EXIT=0\nicanon echo"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("orvo TUI"), std::string::npos) << screen;
}

TEST_F(TuiInTmuxTest, TerminationRestoresTheTerminal) {
  Start("");
  WaitFor({"orvo TUI"});
  // The pane's shell runs orvo as its child.
  std::string shell = Tmux({"display-message", "-p", "#{pane_pid}"}).out;
  // Drops the newline tmux prints, which would otherwise end up inside the /proc path.
  shell.pop_back();
  std::ifstream children("/proc/" + shell + "/task/" + shell + "/children");
  int pid = 0;
  children >> pid;
  // The pid stays 0 if no child was read, and kill with 0 would signal the test's own process
  // group.
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  WaitFor({"EXIT=", "icanon"});
  std::string screen = Screen();
  EXPECT_NE(screen.find("TUI error: terminated by signal 15"), std::string::npos) << screen;
  // Status 1 shows that orvo caught the signal and ended by itself; a shell reports 143, 128 + 15,
  // for a process that SIGTERM kills.
  EXPECT_NE(screen.find("EXIT=1"), std::string::npos) << screen;
  EXPECT_NE(screen.find("icanon echo"), std::string::npos) << screen;
  EXPECT_EQ(Alternate(), "0\n");
}

}  // namespace
}  // namespace orvo::testing
