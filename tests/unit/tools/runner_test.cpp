/*
 * Checks the tool runner against a small directory tree written before each fixture test: listing,
 * lookup by name and running. Native tools are executables under native/, the others are .js
 * scripts outside it, and native ones come first in both listing and lookup. Separate tests cover
 * the helpers that take a description from a script's comments and build the module search path.
 */
#include "tools/runner.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/run.hpp"
#include "tools/nodejs_bridge.hpp"

namespace orvo::tools {
namespace {

using orvo::testing::TempDir;

// A tools directory laid out as the maintainers ship it.
class ToolsDirTest : public ::testing::Test {
 protected:
  // Four entries are tools; the rest must be passed over when listing: a file without the execute
  // bit, a .test.js file, two internal scripts, a markdown file and a directory whose name ends in
  // .js.
  void SetUp() override {
    native("native/lint", "#!/bin/sh\n");
    native("native/convert/run.bin", "#!/bin/sh\n");
    dir_.Write("tools/native/readme.txt", "not executable\n");
    dir_.Write("tools/generate-project-config.js", "// Writes project-config.json\n");
    dir_.Write("tools/generate-project-config.test.js", "// a test\n");
    dir_.Write("tools/generator/agents-md-generator.js", "/**\n * Writes AGENTS.md\n */\n");
    dir_.Write("tools/lib/manifest-loader.js", "// internal\n");
    dir_.Write("tools/extract-dependencies.js", "// internal\n");
    dir_.Write("tools/notes.md", "# not a tool\n");
    dir_.Write("tools/dir.js/inner.txt", "a directory named like a script\n");
  }
  // The execute bit is what makes a file under native/ a tool, so it is set after writing;
  // readme.txt goes through Write alone and stays without it.
  void native(const char* rel, const char* text) {
    ::chmod(dir_.Write(std::string("tools/") + rel, text).c_str(), 0755);
  }
  std::filesystem::path tools() const { return dir_.path() / "tools"; }

  TempDir dir_;
  Context ctx_ = Context::Background();
};

// Order does not follow creation: lint is written first, yet convert/run is listed before it.
// Names keep their subdirectory and lose the extension, so native/convert/run.bin becomes
// convert/run. Native tools carry an empty description.
TEST_F(ToolsDirTest, ListsNativeThenNodeJSInWalkOrder) {
  auto list = NewToolRunner(tools())->List(ctx_);
  ASSERT_TRUE(list.has_value()) << list.error().Message();
  struct Want {
    std::string name, type, description, rel;
  };
  const std::vector<Want> want = {
      {"convert/run", "native", "", "native/convert/run.bin"},
      {"lint", "native", "", "native/lint"},
      {"generate-project-config", "nodejs", "Writes project-config.json",
       "generate-project-config.js"},
      {"generator/agents-md-generator", "nodejs", "Writes AGENTS.md",
       "generator/agents-md-generator.js"},
  };
  // Stops here on a wrong count, since the loop indexes the list by the expected size.
  ASSERT_EQ(list->size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ((*list)[i].Name, want[i].name);
    EXPECT_EQ((*list)[i].Type, want[i].type);
    EXPECT_EQ((*list)[i].Description, want[i].description);
    EXPECT_EQ((*list)[i].Path, (tools() / want[i].rel).string());
  }
}

TEST_F(ToolsDirTest, FindsNativeFirstThenNodeJS) {
  // Gives a native tool the name of an existing script, so the first case has two candidates.
  native("native/generate-project-config", "#!/bin/sh\n");
  auto runner = NewToolRunner(tools());
  struct Case {
    std::string name;
    std::string type;  // "" when not found
  };
  const Case cases[] = {
      {"generate-project-config", "native"},  // both exist: native wins
      {"lint", "native"},
      {"generator/agents-md-generator", "nodejs"},
      {"agents-md-generator", ""},  // simple names only at the top level
      {"readme.txt", ""},           // not executable
      {"convert", ""},              // a directory
      {"dir", ""},                  // dir.js is a directory
      {"nothing", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto found = runner->FindTool(ctx_, c.name);
    if (c.type.empty()) {
      ASSERT_FALSE(found.has_value());
      EXPECT_EQ(found.error().Message(), "tool not found: " + c.name);
    } else {
      ASSERT_TRUE(found.has_value()) << found.error().Message();
      EXPECT_EQ(found->Type, c.type);
      EXPECT_EQ(found->Name, c.name);
    }
  }
}

// Run puts its own prefix before the error of the lookup, which already reads "tool not found:
// nope".
TEST_F(ToolsDirTest, RunningAnUnknownToolNamesTheNotFoundTwice) {
  auto s = NewToolRunner(tools())->Run(ctx_, "nope", {});
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Message(), "tool not found: tool not found: nope");
}

TEST_F(ToolsDirTest, NativeToolExitStatusIsAnError) {
  native("native/fails", "#!/bin/sh\nexit 4\n");
  native("native/works", "#!/bin/sh\nexit 0\n");
  auto runner = NewToolRunner(tools());
  auto s = runner->Run(ctx_, "fails", {});
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Message(), "exit status 4");
  EXPECT_EQ(s.error().AsExit(), nullptr);  // the frame reports it like any error
  // The same runner is used again after a failed run, which must leave no trace in it.
  EXPECT_TRUE(runner->Run(ctx_, "works", {}).has_value());
}

// Only the parent exists here; an absent tools directory is a success with an empty list, not an
// error.
TEST(ToolsListTest, AMissingDirectoryHasNoTools) {
  TempDir dir;
  auto list = NewToolRunner(dir.path() / "tools")->List(Context::Background());
  ASSERT_TRUE(list.has_value());
  EXPECT_TRUE(list->empty());
}

// A multi-line doc comment is tried first and gives its first line that is neither blank nor a
// tag. Failing that, the first non-empty // comment that starts its line is used, so "// trailing"
// after code is skipped and "first" is taken. Doc comments on one line or without an end give
// nothing.
TEST(ExtractDescriptionTest, DocCommentThenLineComment) {
  struct Case {
    const char* name;
    const char* text;  // null: no such file
    const char* want;
  };
  const Case cases[] = {
      {"tag line skipped", "/**\n * @fileoverview\n * Builds the thing.\n */\n", "Builds the thing."},
      {"blank star lines skipped", "#!/usr/bin/env node\n/**\n *\n *   Spaced out  \n */",
       "Spaced out"},
      {"one-line doc comment", "/** Not this */\n// But this one\n", "But this one"},
      {"empty line comment skipped", "//\n//   \n// Third line\n", "Third line"},
      {"unterminated doc comment", "/**\n * Never closed\n// fallback\n", "fallback"},
      {"block gives nothing", "/**\n * @param x\n */\nconst a = 1; // trailing\n// first\n",
       "first"},
      {"nothing", "console.log(1)\n", "No description"},
      {"unreadable", nullptr, "No description"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory per case keeps an earlier tool.js from being found by the case that writes
    // no file.
    TempDir dir;
    const auto path = dir.path() / "tool.js";
    if (c.text) dir.Write("tool.js", c.text);
    EXPECT_EQ(extractDescription(path), c.want);
  }
}

TEST(NodePathTest, ToolsDirectoryItsParentThenTheInheritedValue) {
  EXPECT_EQ(nodePath("/opt/x/tools", ""), "/opt/x/tools:/opt/x");
  EXPECT_EQ(nodePath("/opt/x/tools", "/usr/lib/node"), "/opt/x/tools:/opt/x:/usr/lib/node");
  // A relative path of one part has an empty parent, which must appear as "." in the result. An
  // empty inherited value adds no trailing colon.
  EXPECT_EQ(nodePath("tools", ""), "tools:.");
}

}  // namespace
}  // namespace orvo::tools
