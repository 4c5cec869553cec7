/*
 * Checks catalog validation, the error texts for catalogs that cannot be read or parsed, and the
 * search for the generator script. Validation works on the counts taken from the JSON text, so the
 * first test counts and then validates. The other two work on real files in a temporary directory.
 */
#include "authoring/catalog_file.hpp"

#include <gtest/gtest.h>

#include "support/run.hpp"

namespace orvo::authoring {
namespace {

using orvo::testing::TempDir;

TEST(ValidateCatalogTest, TheTwoChecksInOrderAndTheCounts) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> errors;
    std::size_t total;
  };
  // The total adds up the resource lists, so one rule and one mcp give 2. An empty version counts
  // as missing, and the version error comes before the one about resources.
  const Case cases[] = {
      {"valid", R"({"meta": {"version": "1.0.0"}, "rules": [{"name": "r"}], "mcps": [{"name": "m"}]})",
       {}, 2},
      {"both problems", R"({"meta": {"version": ""}, "skills": []})",
       {"missing 'meta.version' field", "catalog contains no resources"}, 0},
      {"no meta", R"({"projects": [{"name": "p"}]})", {"missing 'meta.version' field"}, 1},
      {"empty object", "{}", {"missing 'meta.version' field", "catalog contains no resources"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string_view text = c.text;
    auto catalog = types::CountCatalog(text, 0);
    ASSERT_TRUE(catalog.has_value()) << catalog.error().Message();
    const Validation v = ValidateCatalog(*catalog);
    EXPECT_EQ(v.errors, c.errors);
    EXPECT_EQ(v.total, c.total);
    EXPECT_EQ(v.Valid(), c.errors.empty());
  }
}

TEST(ReadCatalogFileTest, ReadAndFormatFailuresSayWhich) {
  TempDir dir;
  dir.Write("bad.json", "{\"meta\": ");
  // Writing a file inside it makes "folder" a directory, which can be opened but not read, hence
  // the "read" prefix below instead of "open".
  dir.Write("folder/x", "");
  struct Case {
    std::string path;
    std::string prefix;
  };
  const Case cases[] = {
      {(dir.path() / "missing.json").string(), "failed to read catalog file: open "},
      {(dir.path() / "folder").string(), "failed to read catalog file: read "},
      {(dir.path() / "bad.json").string(), "invalid catalog.json format: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = ReadCatalogFile(c.path);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Message().starts_with(c.prefix)) << r.error().Message();
  }
}

TEST(FindGeneratorScriptTest, ScriptsDirFirstThenTools) {
  TempDir dir;
  auto none = FindGeneratorScript(dir.path());
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Message(),
            "catalog generation tool not found. Expected at "
            "scripts/dev/generation/generate-catalog.js or tools/generate-catalog.js");

  dir.Write("tools/generate-catalog.js", "");
  EXPECT_EQ(FindGeneratorScript(dir.path()).value(), dir.path() / "tools/generate-catalog.js");
  // The tools copy is still present here, so this result shows that the scripts path takes
  // precedence.
  dir.Write("scripts/dev/generation/generate-catalog.js", "");
  EXPECT_EQ(FindGeneratorScript(dir.path()).value(),
            dir.path() / "scripts/dev/generation/generate-catalog.js");
}

}  // namespace
}  // namespace orvo::authoring
