/*
 * Checks the resolver's identifiers and its three operations: removing duplicates from a resource
 * list, and finding a set or a project by name in a catalog. ResolveDependencies treats resources
 * with the same type, category and name as one, and the ids helper prints results with
 * getResourceID so the tests can compare them as text. The two lookups return a list with the
 * single match, or an error saying what was missing.
 */
#include "install/resolver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvo::install {
namespace {

types::Resource res(std::string type, std::string category, std::string name,
                    std::vector<std::string> files = {}) {
  types::Resource r;
  r.Type = std::move(type);
  r.Category = std::move(category);
  r.Name = std::move(name);
  r.Files = std::move(files);
  return r;
}

std::vector<std::string> ids(const std::vector<types::Resource>& list) {
  std::vector<std::string> out;
  for (const auto& r : list) out.push_back(getResourceID(r) + (r.Files.empty() ? "" : "@" + r.Files[0]));
  return out;
}

// An empty category drops its slash too, giving rule:style, whereas an empty type keeps the colon,
// giving ":bare".
TEST(ResolverTest, ResourceID) {
  EXPECT_EQ(getResourceID(res("skill", "testing", "tdd")), "skill:testing/tdd");
  EXPECT_EQ(getResourceID(res("rule", "", "style")), "rule:style");
  EXPECT_EQ(getResourceID(res("", "", "bare")), ":bare");
}

TEST(ResolverTest, ResolveDependenciesKeepsFirstOfEachIdentifier) {
  struct Case {
    const char* name;
    std::vector<types::Resource> in;
    std::vector<std::string> want;
  };
  // Survivors keep their input order. In the first case two.md is dropped because one.md came
  // earlier under the same identifier; a difference in type or category alone is enough to keep
  // both.
  const Case cases[] = {
      {"same type, category and name: first wins",
       {res("skill", "c", "a", {"one.md"}), res("skill", "c", "a", {"two.md"})},
       {"skill:c/a@one.md"}},
      {"different categories are distinct",
       {res("skill", "x", "a"), res("skill", "y", "a")},
       {"skill:x/a", "skill:y/a"}},
      {"different types are distinct",
       {res("set", "c", "a"), res("skill", "c", "a")},
       {"set:c/a", "skill:c/a"}},
      {"empty input", {}, {}},
  };
  auto r = NewResolver();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = r->ResolveDependencies(Context::Background(), {}, c.in);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(ids(*got), c.want);
  }
}

TEST(ResolverTest, ResolveSetAndProject) {
  types::Catalog empty;
  types::Catalog catalog;
  // Both sets have the same name and differ only in their file, which shows below which of them
  // the lookup returned.
  catalog.Sets = {res("set", "", "starter", {"a"}), res("set", "", "starter", {"b"})};
  catalog.Projects = {res("project", "", "web")};
  auto r = NewResolver();
  auto ctx = Context::Background();

  struct Case {
    const char* name;
    bool project;
    const types::Catalog* catalog;
    std::string lookup;
    std::string error;  // "" for success
  };
  // An empty catalog is reported before the name is looked at, hence "no sets found" even for an
  // empty name. Names match case-sensitively: "Starter" does not find the set starter.
  const Case cases[] = {
      {"no sets, even for an empty name", false, &empty, "", "no sets found in catalog"},
      {"unknown set", false, &catalog, "Starter", "set Starter not found in catalog"},
      {"no projects", true, &empty, "web", "no projects found in catalog"},
      {"unknown project", true, &catalog, "app", "project manifest app not found in catalog"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = c.project ? r->ResolveProjectManifest(ctx, *c.catalog, c.lookup)
                         : r->ResolveResourceSet(ctx, *c.catalog, c.lookup);
    // Stops the test here on an unexpected success, since error() may only be read from a failed
    // result.
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Message(), c.error);
  }

  auto set = r->ResolveResourceSet(ctx, catalog, "starter");
  ASSERT_TRUE(set.has_value());
  ASSERT_EQ(set->size(), 1u);
  EXPECT_EQ((*set)[0].Files, std::vector<std::string>{"a"});  // the first, not expanded
  auto project = r->ResolveProjectManifest(ctx, catalog, "web");
  ASSERT_TRUE(project.has_value());
  ASSERT_EQ(project->size(), 1u);
  EXPECT_EQ((*project)[0].Name, "web");
}

}  // namespace
}  // namespace orvo::install
