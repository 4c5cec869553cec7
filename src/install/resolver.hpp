#pragma once
// Turns a request into the catalog resources to install: removes duplicates
// from a list, and finds a named set or project manifest in a catalog.

#include <memory>
#include <string>
#include <vector>

#include "errors/errors.hpp"
#include "types/catalog.hpp"
#include "util/context.hpp"

namespace orvo::install {

class Resolver {
 public:
  virtual ~Resolver() = default;
  // The distinct resources of the list (same type, category and name count
  // as one; the first occurrence wins), in the order of first occurrence.
  virtual Result<std::vector<types::Resource>> ResolveDependencies(
      const Context& ctx, const types::Catalog& catalog,
      const std::vector<types::Resource>& resources) = 0;
  // The project entry of that exact name, as a list of one.
  virtual Result<std::vector<types::Resource>> ResolveProjectManifest(
      const Context& ctx, const types::Catalog& catalog, const std::string& name) = 0;
  // The set entry of that exact name, as a list of one; members are not expanded.
  virtual Result<std::vector<types::Resource>> ResolveResourceSet(const Context& ctx,
                                                                  const types::Catalog& catalog,
                                                                  const std::string& name) = 0;
};

std::unique_ptr<Resolver> NewResolver();

// "type:category/name", or "type:name" without a category.
std::string getResourceID(const types::Resource& r);

}  // namespace orvo::install
