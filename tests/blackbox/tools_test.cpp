#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "blackbox/fake_node.hpp"
#include "support/run.hpp"

namespace orvo::testing {
namespace {

namespace stdfs = std::filesystem;

// A project with a tools directory: two native tools and three scripts.
class ToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Prints each argument in angle brackets, so a split or joined argument shows: "two words" as
    // one argument gives <two words>, as two it would give <two><words>.
    native("tools/native/echo-args",
           "#!/bin/sh\nfor a in \"$@\"; do printf '<%s>' \"$a\"; done\nprintf '\\n'\n");
    native("tools/native/fails", "#!/bin/sh\necho 'native says no' >&2\nexit 4\n");
    project_.Write("tools/native/plain", "#!/bin/sh\necho never\n");  // no execute bit
    project_.Write("tools/greet.js", "/**\n * @module greet\n * Says hello\n */\n");
    // A JavaScript engine would ignore the second line. The test of a failing script expects
    // status 3 from this file, so the two numbers must stay equal.
    project_.Write("tools/gen/report.js", "// Writes a report\n// exit 3\n");
    project_.Write("tools/quiet.js", "console.log('hi')\n");
    project_.Write("tools/greet.test.js", "// test\n");
    project_.Write("tools/lib/manifest-loader.js", "// internal\n");
    // Makes a directory whose name ends like a script. A check by name alone would take folder for
    // a tool.
    project_.Write("tools/folder.js/x", "");
  }
  // The execute bit set here is what separates these files from plain, which is also a shell
  // script but must not be listed or run.
  void native(const char* rel, const char* text) {
    ::chmod(project_.Write(rel, text).c_str(), 0755);
  }
  RunResult Orvo(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                 std::optional<stdfs::path> cwd = std::nullopt) {
    args.insert(args.begin(), "tools");
    // emplace leaves a PATH that the caller has already set, which is how RunFailures takes node
    // away.
    env.emplace("PATH", node_.Path());
    return RunOrvo(args, {.home = home_.path(), .cwd = cwd.value_or(project_.path()), .env = env});
  }

  TempDir home_;
  TempDir project_;
  FakeNode node_;
};

TEST_F(ToolsTest, ListShowsNativeThenNodeJSSorted) {
  auto r = Orvo({"list"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The exact comparison also proves what is left out: plain, greet.test.js,
  // lib/manifest-loader.js and the directory folder.js. Names below a subfolder keep it, as in
  // gen/report.
  EXPECT_EQ(r.out,
            "\n  Available Tools:\n"
            "  Native Tools:\n    echo-args\n    fails\n\n"
            "  Node.js Tools:\n    gen/report - Writes a report\n    greet - Says hello\n"
            "    quiet - No description\n\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(ToolsTest, ListAsJSON) {
  auto r = Orvo({"list", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Checks the start of the array: native tools come first, with an empty description rather than
  // the "No description" that scripts get.
  EXPECT_TRUE(r.out.starts_with("[\n  {\n    \"Name\": \"echo-args\",\n    \"Description\": \"\",\n"
                                "    \"Type\": \"native\",\n    \"Path\": \"tools/native/echo-args\"\n"
                                "  },\n"))
      << r.out;
  // The closing bracket is part of the text, so this also fixes quiet as the last element, with no
  // comma after it.
  EXPECT_NE(r.out.find("  {\n    \"Name\": \"quiet\",\n    \"Description\": \"No description\",\n"
                       "    \"Type\": \"nodejs\",\n    \"Path\": \"tools/quiet.js\"\n  }\n]\n"),
            std::string::npos)
      << r.out;
}

TEST_F(ToolsTest, WithoutAToolsDirectory) {
  TempDir elsewhere;
  auto r = Orvo({"list"}, {}, elsewhere.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\n  Available Tools:\n");
  r = Orvo({"list", "--json"}, {}, elsewhere.path());
  // With nothing to list the JSON form is null, not an empty array.
  EXPECT_EQ(r.out, "null\n");
  r = Orvo({"run", "greet"}, {}, elsewhere.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: tool not found: tool not found: greet\n")) << r.err;
}

TEST_F(ToolsTest, TheToolsDirectoryIsFoundFromBelowAndInACheckout) {
  TempDir root, checkout;
  root.Write("node_modules/@selvane-platform/selvane-cli/tools/installed.js", "// Installed one\n");
  // The file only serves to create app/src, the directory the first case starts in. The tools then
  // have to be found two levels up, below node_modules.
  root.Write("app/src/keep", "");
  checkout.Write("packages/orvo/tools/inrepo.js", "// From the checkout\n");
  struct Case {
    stdfs::path cwd;
    std::string line;
  };
  const Case cases[] = {
      {root.path() / "app/src", "    installed - Installed one\n"},
      {checkout.path(), "    inrepo - From the checkout\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cwd.string());
    auto r = Orvo({"list"}, {}, c.cwd);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "\n  Available Tools:\n  Node.js Tools:\n" + c.line + "\n");
  }
}

TEST_F(ToolsTest, ArgumentsReachTheToolUnchanged) {
  // The list covers what a shell or an option parser might alter: quotes, options after the tool
  // name, a bare -- and $HOME, which must arrive unexpanded.
  auto r = Orvo({"run", "echo-args", "two words", "say \"hi\"", "it's", "--out", "x", "-v", "--", "$HOME"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "<two words><say \"hi\"><it's><--out><x><-v><--><$HOME>\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(ToolsTest, NodeJSToolsRunThroughNodeWithNodePath) {
  // A process reports its working directory with links resolved, so the expected path is resolved
  // too, in case the temporary directory is reached through a link.
  const std::string cwd = stdfs::canonical(project_.path()).string();
  struct Case {
    std::map<std::string, std::string> env;
    std::string nodePath;
  };
  // The tools directory and the current one come first, and an inherited value is appended:
  // /opt/node gives tools:.:/opt/node. Without one there is no trailing colon.
  const Case cases[] = {
      {{}, "tools:."},
      {{{"NODE_PATH", "/opt/node"}}, "tools:.:/opt/node"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nodePath);
    auto r = Orvo({"run", "greet", "a b", "--flag=\"q\""}, c.env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "node [tools/greet.js] [a b] [--flag=\"q\"]\ncwd " + cwd +
                         "\nNODE_PATH=" + c.nodePath + "\n");
    EXPECT_EQ(r.err, "from node\n");
  }
}

// A script's status is passed on without an error line or usage text. A native tool that fails is
// treated differently: RunFailures expects status 1 and "exit status 4" in the message.
TEST_F(ToolsTest, AFailingNodeJSToolEndsWithItsOwnStatus) {
  auto r = Orvo({"run", "gen/report"});
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(r.out.starts_with("node [tools/gen/report.js]\n")) << r.out;
  EXPECT_EQ(r.err, "from node\n");  // nothing of ours
}

TEST_F(ToolsTest, RunFailures) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool withNode;
    std::string err;
  };
  const Case cases[] = {
      {"native exit status", {"run", "fails"}, true, "native says no\nError: exit status 4\n"},
      {"unknown", {"run", "nope"}, true, "Error: tool not found: tool not found: nope\n"},
      {"not executable", {"run", "plain"}, true, "Error: tool not found: tool not found: plain\n"},
      {"a directory", {"run", "folder"}, true, "Error: tool not found: tool not found: folder\n"},
      {"a directory of scripts", {"run", "lib"}, true, "Error: tool not found: tool not found: lib\n"},
      {"simple names are top level only",
       {"run", "report"},
       true,
       "Error: tool not found: tool not found: report\n"},
      {"no node",
       {"run", "greet"},
       false,
       "Error: node executable not found: \"node\": executable file not found in PATH\n"},
      {"no name", {"run"}, true, "Error: requires at least 1 arg(s), only received 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> env;
    // Set only for the case without node; otherwise the Orvo helper fills in its usual PATH.
    if (!c.withNode) env["PATH"] = node_.PathWithoutNode();
    auto r = Orvo(c.args, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The usage text must follow the expected error directly, so an extra line between them fails
    // the case.
    EXPECT_TRUE(r.err.starts_with(c.err + "Usage:\n  orvo tools run <tool-name> [args...]")) << r.err;
  }
}

// A tool's name is a name below the tools directory: no climbing out and no
// absolute path reaches a program or script elsewhere.
TEST_F(ToolsTest, NamesStayBelowTheToolsDirectory) {
  // Both files sit where a climbing name would lead, so a missing check would really run
  // something: ../../outside from tools/native and ../outside from tools both end in the project's
  // root.
  native("outside", "#!/bin/sh\necho ran outside\n");
  project_.Write("outside.js", "// outside\n");
  const std::string absolute = (project_.path() / "outside").string();
  struct Case {
    std::string name;
    std::string err;
  };
  // Climbing names are refused with a reason of their own, while absolute ones are simply not
  // found, even though /bin/echo and the absolute path to outside could be run.
  const Case cases[] = {
      {"../../outside", "tool name \"../../outside\" leaves the tools directory"},
      {"../outside", "tool name \"../outside\" leaves the tools directory"},
      {"gen/../../outside", "tool name \"gen/../../outside\" leaves the tools directory"},
      {"/bin/echo", "tool not found: /bin/echo"},
      {absolute, "tool not found: " + absolute},
      {".", "tool name \".\" does not name a file in the tools directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Orvo({"run", c.name, "hi"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("Error: tool not found: " + c.err + "\n")) << r.err;
  }
  // Steps that stay inside are fine.
  auto r = Orvo({"run", "gen/../greet"});
  // The name is reduced before use: gen/../greet reaches node as tools/greet.js.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("node [tools/greet.js]\n")) << r.out;
}

}  // namespace
}  // namespace orvo::testing
