/*
 * Answers the MCP list and the lookup by name by asking a catalog loader for that one list. Each
 * call goes to the loader again, since only the loader itself is held here, and a loader error
 * reaches the caller as it came.
 */
#include "mcp/catalog.hpp"

namespace orvo::mcp {

namespace {

const types::ListSet kMCPList = types::ListsOfType(types::kMCP);

class mcpCatalog final : public MCPCatalog {
 public:
  // Takes sole ownership; the loader must not be null, because both calls dereference it.
  explicit mcpCatalog(std::unique_ptr<catalog::CatalogLoader> loader) : loader_(std::move(loader)) {}

  // Only the "mcps" list is read (the other lists come back empty).
  Result<std::vector<types::Resource>> LoadMCPCatalog(const Context& ctx, bool force,
                                                      const std::string& api) override {
    auto loaded = loader_->Load(ctx, {.Force = force, .Lists = kMCPList, .API = api});
    if (!loaded) return Fail(loaded.error());
    return std::move(loaded->MCPs);
  }

  // Only the servers of that name are read.
  Result<std::optional<types::Resource>> FindMCP(const Context& ctx, const std::string& name,
                                                 bool force, const std::string& api) override {
    auto loaded = loader_->Load(
        ctx, {.Force = force, .Lists = kMCPList, .Names = std::vector<std::string>{name}, .API = api});
    if (!loaded) return Fail(loaded.error());
    // The name is compared again here, so the result does not rest on how the loader matches
    // Names; of duplicates the first wins.
    for (types::Resource& r : loaded->MCPs) {
      if (r.Name == name) return std::optional<types::Resource>(std::move(r));
    }
    // No match is a success holding nullopt, so callers test the Result first and then the
    // optional.
    return std::optional<types::Resource>();
  }

 private:
  std::unique_ptr<catalog::CatalogLoader> loader_;
};

}  // namespace

std::unique_ptr<MCPCatalog> NewMCPCatalog(std::unique_ptr<catalog::CatalogLoader> loader) {
  return std::make_unique<mcpCatalog>(std::move(loader));
}

std::unique_ptr<MCPCatalog> NewMCPCatalog() { return NewMCPCatalog(catalog::NewLoader()); }

}  // namespace orvo::mcp
