#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mcp/catalog.hpp"

namespace orvo::mcp {
namespace {

// A loader that records what it was asked for and hands back a catalog with
// an MCP server of each name asked for (or two fixed ones).
class recordingLoader final : public catalog::CatalogLoader {
 public:
  explicit recordingLoader(std::vector<catalog::LoadOptions>& asked) : asked_(asked) {}
  Result<types::Catalog> Load(const Context&, const catalog::LoadOptions& opts) override {
    asked_.push_back(opts);
    types::Catalog c;
    for (const char* name : {"docs-filesystem", "issue-tracker"}) {
      types::Resource r;
      r.Name = name;
      r.Type = "mcp";
      c.MCPs.push_back(r);
    }
    return c;
  }
  Result<std::unique_ptr<search::Prepared>> LoadPrepared(const Context&) override {
    return Fail("not used");
  }
  Result<catalog::RefreshCounts> Refresh(const Context&, const catalog::RefreshOptions&) override { return Fail("not used"); }

 private:
  std::vector<catalog::LoadOptions>& asked_;
};

// The MCP commands read the "mcps" list only, and an install only the
// servers of the name asked for: no other record of the catalog is built.
TEST(MCPCatalogTest, ReadsOnlyTheMcpsList) {
  std::vector<catalog::LoadOptions> asked;
  auto servers = NewMCPCatalog(std::make_unique<recordingLoader>(asked));
  const auto ctx = Context::Background();
  const types::ListSet mcps = types::ListsOfType(types::kMCP);
  ASSERT_NE(mcps, 0);

  auto listed = servers->LoadMCPCatalog(ctx, false, "");
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 2u);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].Lists, mcps);
  EXPECT_FALSE(asked[0].Names);

  auto found = servers->FindMCP(ctx, "issue-tracker", false, "");
  ASSERT_TRUE(found);
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->Name, "issue-tracker");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].Lists, mcps);
  EXPECT_EQ(asked[1].Names, std::optional<std::vector<std::string>>({"issue-tracker"}));

  auto missing = servers->FindMCP(ctx, "nothing", false, "");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
}

}  // namespace
}  // namespace orvo::mcp
