/*
 * Checks how PlanInstall sorts install arguments into platform repositories, GitHub repositories
 * and plain names, and how it refuses malformed repositories. The first test flattens each plan to
 * lines with describe and compares them in order; the second compares the whole error message.
 */
#include "install/plan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvo::install {
namespace {

// The plan as one line per argument group, for comparison.
std::vector<std::string> describe(const InstallPlan& plan) {
  std::vector<std::string> out;
  // Groups are written in a fixed order, so the lines show order within a group but not across
  // groups. An empty version leaves a bare "@" at the end, as in "platform acme/tools@".
  for (const auto& p : plan.PlatformRepos) out.push_back("platform " + p.Org + "/" + p.Repo + "@" + p.Version);
  for (const auto& g : plan.GitHubRepos) out.push_back("github " + g.Owner + "/" + g.Repo + "@" + g.Branch);
  for (const auto& n : plan.Names) out.push_back("name " + n);
  return out;
}

TEST(PlanInstallTest, ClassifiesEveryArgument) {
  struct Case {
    std::vector<std::string> args;
    std::string branch;
    std::vector<std::string> plan;
  };
  // Without a prefix, one slash makes a platform repository, while GitHub needs its prefix. A
  // missing branch becomes main for GitHub, but a missing platform version stays empty. The
  // version ends at a second "@", so platform:acme/lib@v2@extra gives v2. "platform:/" is accepted
  // with both parts empty, since the slash is there.
  const Case cases[] = {
      {{"my-skill"}, "", {"name my-skill"}},
      {{"acme/tools"}, "", {"platform acme/tools@"}},
      {{"acme/tools@v1", "platform:acme/lib@v2@extra"}, "",
       {"platform acme/tools@v1", "platform acme/lib@v2"}},
      // Not a repository path: looked up as a name.
      {{"acme/tools/extra", "a:b/c"}, "", {"name acme/tools/extra", "name a:b/c"}},
      {{"platform:/"}, "", {"platform /@"}},
      {{"github:acme/kit", "github:acme/kit@dev"}, "", {"github acme/kit@main", "github acme/kit@dev"}},
      // The branch flag replaces every repository's version or branch.
      {{"platform:acme/tools@v2", "acme/lib", "github:acme/kit@dev", "my-skill"}, "v3",
       {"platform acme/tools@v3", "platform acme/lib@v3", "github acme/kit@v3", "name my-skill"}},
      // Grouped by form, argument order kept within a group.
      {{"b-skill", "github:x/y", "a/b", "a-skill", "c/d"}, "",
       {"platform a/b@", "platform c/d@", "github x/y@main", "name b-skill", "name a-skill"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto plan = PlanInstall(c.args, c.branch);
    ASSERT_TRUE(plan.has_value()) << plan.error().Message();
    EXPECT_EQ(describe(*plan), c.plan);
  }
}

TEST(PlanInstallTest, RefusesMalformedRepositories) {
  const std::string platform =
      "invalid platform repository format: invalid format: expected 'platform:org/repo' or "
      "'org/repo' or 'platform:org/repo@version'";
  const std::string github =
      "invalid GitHub repository format: invalid format: expected 'github:owner/repo' or "
      "'github:owner/repo@version'";
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // A prefix commits the argument to its form: platform:a/b/c@v1 is refused, whereas the bare
  // acme/tools/extra falls back to a name. One bad argument fails the whole call, so the valid
  // acme/tools ahead of platform:acme yields no plan.
  const Case cases[] = {
      {{"acme/tools", "platform:acme"}, platform},
      {{"platform:a/b/c@v1"}, platform},
      {{"github:acme"}, github},
      {{"github:a/b/c"}, github},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto plan = PlanInstall(c.args, "");
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(plan.error().Message(), c.error);
  }
}

}  // namespace
}  // namespace orvo::install
