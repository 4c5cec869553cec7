#pragma once
// The MCP servers the catalog offers (its "mcps" list), read through the
// catalog loader.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalog/loader.hpp"
#include "errors/errors.hpp"
#include "types/catalog.hpp"
#include "util/context.hpp"

namespace orvo::mcp {

class MCPCatalog {
 public:
  virtual ~MCPCatalog() = default;
  // The catalog's MCP list; `force` and `api` are handed to the loader.
  virtual Result<std::vector<types::Resource>> LoadMCPCatalog(const Context& ctx, bool force,
                                                              const std::string& api) = 0;
  // The first MCP server whose name equals `name` exactly; nullopt when none.
  virtual Result<std::optional<types::Resource>> FindMCP(const Context& ctx,
                                                         const std::string& name, bool force,
                                                         const std::string& api) = 0;
};

std::unique_ptr<MCPCatalog> NewMCPCatalog(std::unique_ptr<catalog::CatalogLoader> loader);
// Over catalog::NewLoader().
std::unique_ptr<MCPCatalog> NewMCPCatalog();

}  // namespace orvo::mcp
