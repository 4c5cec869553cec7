/*
 * Checks the SARIF log written for a drift report: first the escaping of paths by itself, then a
 * whole log that is parsed back and followed down to the location of its one result. That result
 * must be found from the project root or from the home directory, depending on the scope.
 */
#include "lifecycle/sarif.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/json.hpp"

namespace orvo::lifecycle {
namespace {

TEST(SarifTest, PathsAreEscapedAsUriReferences) {
  struct Case {
    std::string path, uri;
  };
  // The slash stays as the separator, while a space becomes %20 and the two bytes of an accented e
  // become %C3%A9.
  const Case cases[] = {
      {".cursor/skills/a-b_c~d/SKILL.md", ".cursor/skills/a-b_c~d/SKILL.md"},
      {"my notes/a b.md", "my%20notes/a%20b.md"},
      // Characters a URI gives a meaning: query, fragment, escape, scheme.
      {"a?b#c%d:e@f+g&h;i=j", "a%3Fb%23c%25d%3Ae%40f%2Bg%26h%3Bi%3Dj"},
      {"r\xC3\xA9sum\xC3\xA9.md", "r%C3%A9sum%C3%A9.md"},  // UTF-8 byte by byte
      {"back\\slash[1]", "back%5Cslash%5B1%5D"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeUriPath(c.path), c.uri) << c.path;
}

// The base of a result's path: the project root, or the home directory given
// as a file URI.
TEST(SarifTest, LocationsResolveAgainstTheScope) {
  DriftReport report;
  report.Drifted.push_back({.State = DriftState::Extra,
                            .Kind = "skills",
                            .Name = "tdd",
                            .Path = ".claude/skills/tdd/x y.md",
                            .Detail = {}});
  // The report is the same in both rounds, so what differs in the log comes from the scope alone.
  for (bool global : {false, true}) {
    Scope scope{.Base = global ? "/home/a b" : "/work/p",
                .LockDir = global ? "/home/a b/.orvo" : "/work/p",
                .Global = global,
                .Shown = global ? "~/" : ""};
    auto log = json::Parse(SarifLog(scope, report, {.Version = "1.0", .InformationUri = {}}));
    ASSERT_TRUE(log.has_value());
    const json::Value& run = (*log->Find("runs")->AsArray())[0];
    const json::Value& result = (*run.Find("results")->AsArray())[0];
    EXPECT_EQ(*result.Find("level")->AsString(), "warning");
    const json::Value* where =
        (*result.Find("locations")->AsArray())[0].Find("physicalLocation")->Find("artifactLocation");
    EXPECT_EQ(*where->Find("uri")->AsString(), ".claude/skills/tdd/x%20y.md");
    EXPECT_EQ(*where->Find("uriBaseId")->AsString(), global ? "HOME" : "%SRCROOT%");
    const json::Value* bases = run.Find("originalUriBaseIds");
    if (global) {
      ASSERT_NE(bases, nullptr);
      // The closing slash is needed: a relative reference replaces whatever follows the last slash
      // of its base, so without it "a%20b" would be lost.
      EXPECT_EQ(*bases->Find("HOME")->Find("uri")->AsString(), "file:///home/a%20b/");
    } else {
      // In a project the log names %SRCROOT% but gives no address for it, which leaves the root to
      // whoever reads the log.
      EXPECT_EQ(bases, nullptr);
    }
  }
}

}  // namespace
}  // namespace orvo::lifecycle
