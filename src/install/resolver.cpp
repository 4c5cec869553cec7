/*
 * Turns given resources, or the name of one catalog entry, into a list of resources. Given
 * resources pass through a set of identifiers that keeps the first of each in input order; a
 * project or set is looked up by name and returned as a one-element list holding a copy. The
 * resolver has no fields, so nothing carries over between calls.
 */
#include "install/resolver.hpp"

#include <unordered_set>

#include <fmt/format.h>

namespace orvo::install {

namespace {

// The first resource of list named exactly name, or null.
const types::Resource* findByName(const std::vector<types::Resource>& list,
                                  const std::string& name) {
  // The result points into list and is valid only while that vector stays unchanged; the callers
  // copy the resource out at once.
  for (const auto& r : list) {
    if (r.Name == name) return &r;
  }
  return nullptr;
}

class resolver final : public Resolver {
 public:
  Result<std::vector<types::Resource>> ResolveDependencies(
      const Context&, const types::Catalog&,
      const std::vector<types::Resource>& resources) override {
    std::unordered_set<std::string> visited;
    std::vector<types::Resource> out;
    for (const auto& r : resources) resolveRecursive(r, visited, out);
    return out;
  }

  Result<std::vector<types::Resource>> ResolveProjectManifest(const Context&,
                                                              const types::Catalog& catalog,
                                                              const std::string& name) override {
    // An empty list gets its own message, but the error kind is the same as for an unknown name.
    if (catalog.Projects.empty()) return Fail("no projects found in catalog", ErrorKind::NotFound);
    const types::Resource* r = findByName(catalog.Projects, name);
    if (r == nullptr) {
      return Fail(fmt::format("project manifest {} not found in catalog", name),
                  ErrorKind::NotFound);
    }
    return std::vector<types::Resource>{*r};
  }

  Result<std::vector<types::Resource>> ResolveResourceSet(const Context&,
                                                          const types::Catalog& catalog,
                                                          const std::string& name) override {
    if (catalog.Sets.empty()) return Fail("no sets found in catalog", ErrorKind::NotFound);
    const types::Resource* r = findByName(catalog.Sets, name);
    if (r == nullptr) {
      return Fail(fmt::format("set {} not found in catalog", name), ErrorKind::NotFound);
    }
    return std::vector<types::Resource>{*r};
  }

 private:
  // Records r under its identifier unless that identifier was seen before.
  static void resolveRecursive(const types::Resource& r, std::unordered_set<std::string>& visited,
                               std::vector<types::Resource>& out) {
    // insert reports in second whether the identifier was new, so one lookup both tests and
    // records it.
    if (visited.insert(getResourceID(r)).second) out.push_back(r);
  }
};

}  // namespace

// The category keeps equal names apart: type "skill", category "testing" and name "tdd" give
// "skill:testing/tdd", and without a category "skill:tdd". Changing this format changes what
// counts as a duplicate.
std::string getResourceID(const types::Resource& r) {
  if (!r.Category.empty()) return fmt::format("{}:{}/{}", r.Type, r.Category, r.Name);
  return fmt::format("{}:{}", r.Type, r.Name);
}

std::unique_ptr<Resolver> NewResolver() { return std::make_unique<resolver>(); }

}  // namespace orvo::install
