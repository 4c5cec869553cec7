#pragma once
// The local catalog cache, ~/.orvo/catalog.json: Refresh downloads it from the
// platform, Load reads it and never touches the network.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "errors/errors.hpp"
#include "platform/client.hpp"
#include "search/prepared.hpp"
#include "types/catalog.hpp"
#include "util/context.hpp"

namespace orvo::catalog {

struct LoadOptions {
  bool Force = false;
  // The lists the caller reads; the others come back empty, whether the
  // catalog was read from the index or from the JSON.
  types::ListSet Lists = types::kAllLists;
  // When set, only the resources with one of these names (every one of each
  // name, in catalog order): for callers that look resources up by name.
  std::optional<std::vector<std::string>> Names;
  // When not zero, at most this many resources of each list, the first ones:
  // for a first screen, while the whole catalog is read meanwhile.
  std::size_t PerList = 0;
  // No hint on standard error about the cache's age (a second reading).
  bool Quiet = false;
  std::string API;  // carried for callers that name an API; not read
};

// What a refresh saved: the number of resources in the lists the sync
// reports, and over all eight lists.
struct RefreshCounts {
  std::size_t Skills = 0;
  std::size_t Commands = 0;
  std::size_t Rules = 0;
  std::size_t Agents = 0;
  std::size_t Total = 0;
  // The platform answered that the cached catalog has not changed: the
  // counts are the cache's, and nothing was written.
  bool Unchanged = false;
};

struct RefreshOptions {
  // Fetch the catalog whole, whatever the cache was sent with.
  bool Force = false;
  // When set, hears now and then of the bytes received over the wire and
  // how many will come (0 while unknown), from the downloading thread.
  std::function<void(std::uint64_t received, std::uint64_t total)> Progress;
};

class CatalogLoader {
 public:
  virtual ~CatalogLoader() = default;
  virtual Result<types::Catalog> Load(const Context& ctx, const LoadOptions& opts) = 0;
  // The whole catalog ready for ranking, from the index's search tables
  // when the index is current (no resource is read until a search returns
  // it), else read as Load reads it. Gives no hint about the cache's age.
  virtual Result<std::unique_ptr<search::Prepared>> LoadPrepared(const Context& ctx) = 0;
  // Downloads the catalog, checks it, and saves the cache and its index from
  // that one reading. Unless opts.Force, a cache that matches its index is
  // sent back by its validators: when the platform answers that it has not
  // changed, nothing is written and the counts are the cached ones.
  virtual Result<RefreshCounts> Refresh(const Context& ctx, const RefreshOptions& opts) = 0;
  Result<RefreshCounts> Refresh(const Context& ctx) { return Refresh(ctx, RefreshOptions{}); }
};

// Age past which Load hints that the cache may be outdated.
inline constexpr std::chrono::seconds kStaleAfter{24 * 60 * 60};

// Where hints go and what time it is; tests replace them.
struct LoaderHooks {
  std::FILE* hints = stderr;
  std::function<std::filesystem::file_time_type()> now = [] {
    return std::filesystem::file_time_type::clock::now();
  };
};

// Loader over ~/.orvo/catalog.json with a platform client from the environment.
std::unique_ptr<CatalogLoader> NewLoader();
// An empty directory means the default one, a null client a new one, a zero
// time-to-live 24 hours.
std::unique_ptr<CatalogLoader> NewLoaderWithOptions(std::filesystem::path cache_dir,
                                                     std::chrono::seconds ttl,
                                                     std::unique_ptr<platform::PlatformClient> client,
                                                     LoaderHooks hooks = {});

// ~/.orvo, or ".orvo" when the home directory is unknown.
std::filesystem::path getDefaultCacheDir();

}  // namespace orvo::catalog
