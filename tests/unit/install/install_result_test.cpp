/*
 * Checks the text shown to the user after an install, by comparing whole strings, so that spacing,
 * order and line ends count too. The first test formats bare results; the second puts the same
 * kind of result inside a FlowOutcome and expects the heading in front of it.
 */
#include <gtest/gtest.h>

#include "install/service.hpp"

namespace orvo::install {
namespace {

TEST(InstallResultTest, Table) {
  struct Case {
    types::InstallResult result;
    std::string text;
  };
  // Installed and failed entries are listed one by one, skipped ones are only counted, and a group
  // without entries gives no line.
  const Case cases[] = {
      {{}, ""},
      {{.Installed = {"a/x:f1", "x:f2"}, .Skipped = {}, .Failed = {}},
       "\xE2\x9C\x93 Installed 2 file(s)\n  - a/x:f1\n  - x:f2\n"},
      {{.Installed = {}, .Skipped = {"x:f1", "x:f2", "x:f3"}, .Failed = {}},
       "\xE2\x8A\x98 Skipped 3 file(s)\n"},
      {{.Installed = {"x:a"}, .Skipped = {"x:b"}, .Failed = {{"x:c", "boom"}}},
       "\xE2\x9C\x93 Installed 1 file(s)\n  - x:a\n\xE2\x8A\x98 Skipped 1 file(s)\n"
       "\xE2\x9C\x97 Failed 1 file(s)\n  - x:c: boom\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(displayInstallResults(c.result), c.text);
}

// Repository flows start with a heading, also when they touched no file; the
// catalog flow has none. Text from outside is neutralised.
TEST(InstallResultTest, FlowHeadings) {
  struct Case {
    FlowKind kind;
    std::string owner, repo, ref;
    std::string text;
  };
  const Case cases[] = {
      {FlowKind::Platform, "acme", "tools", "", "\u2713 Installed resources from platform:acme/tools\n"},
      {FlowKind::Platform, "acme", "tools", "v1",
       "\u2713 Installed resources from platform:acme/tools@v1\n"},
      {FlowKind::GitHub, "acme", "kit", "main", "\u2713 Installed resources from github:acme/kit@main\n"},
      {FlowKind::GitHub, "ac\x1bme", "kit", "de\nv",
       "\u2713 Installed resources from github:ac^[me/kit@de^Jv\n"},
      {FlowKind::Catalog, "", "", "", ""},
  };
  for (const auto& c : cases) {
    FlowOutcome flow{.Kind = c.kind, .Owner = c.owner, .Repo = c.repo, .Ref = c.ref,
                     .Resources = {}, .Result = {}};
    EXPECT_EQ(FormatFlow(flow), c.text);
    // The same flow again with one skipped file, to show that the results follow directly after
    // the heading.
    flow.Result.Skipped = {"x:a"};
    EXPECT_EQ(FormatFlow(flow), c.text + "\u2298 Skipped 1 file(s)\n");
  }
}

}  // namespace
}  // namespace orvo::install
