#include "mcp/catalog.hpp"

namespace orvo::mcp {

namespace {

class mcpCatalog final : public MCPCatalog {
 public:
  explicit mcpCatalog(std::unique_ptr<catalog::CatalogLoader> loader) : loader_(std::move(loader)) {}

  Result<std::vector<types::Resource>> LoadMCPCatalog(const Context& ctx, bool force,
                                                      const std::string& api) override {
    auto loaded = loader_->Load(ctx, {.Force = force, .API = api});
    if (!loaded) return Fail(loaded.error());
    return std::move(loaded->MCPs);
  }

  Result<std::optional<types::Resource>> FindMCP(const Context& ctx, const std::string& name,
                                                 bool force, const std::string& api) override {
    auto servers = LoadMCPCatalog(ctx, force, api);
    if (!servers) return Fail(servers.error());
    for (types::Resource& r : *servers) {
      if (r.Name == name) return std::optional<types::Resource>(std::move(r));
    }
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
