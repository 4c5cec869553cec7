#include <fmt/format.h>

#include "catalog/loader.hpp"
#include "envconfig/envconfig.hpp"
#include "json/json.hpp"
#include "util/fs.hpp"

namespace orvo::catalog {

namespace {

class loader final : public CatalogLoader {
 public:
  loader(std::filesystem::path cache_dir, std::chrono::seconds ttl,
         std::unique_ptr<platform::PlatformClient> client, LoaderHooks hooks)
      : client_(std::move(client)),
        cacheDir(std::move(cache_dir)),
        cacheFile(cacheDir / "catalog.json"),
        cacheTTL(ttl),
        hooks_(std::move(hooks)) {}

  Result<types::Catalog> Load(const Context&, const LoadOptions& opts) override {
    if (opts.Force) {
      return Fail("use 'orvo catalog sync' to download the latest catalog from the platform");
    }
    auto catalog = readCache();
    if (!catalog) {
      // The cause (missing file, bad JSON) is not reported: the advice is the same.
      return Fail("catalog not found locally. Run 'orvo catalog sync' to download it",
                  ErrorKind::NotFound);
    }
    if (auto mtime = fs::ModTime(cacheFile)) {
      auto age = std::chrono::duration_cast<std::chrono::seconds>(hooks_.now() - *mtime);
      if (age > kStaleAfter) {
        std::fputs("hint: your catalog may be outdated \u2014 run 'orvo catalog sync' to refresh\n",
                   hooks_.hints);
        std::fflush(hooks_.hints);
      }
    }
    return catalog;
  }

  Status Refresh(const Context& ctx) override {
    auto data = client_->FetchAggregatedCatalog(ctx);
    if (!data) {
      return Fail(Error::WithCause(
          fmt::format("failed to sync catalog: {}\n\nMake sure you are logged in: 'orvo login'",
                      data.error().Message()),
          data.error(), data.error().Kind()));
    }
    auto catalog = types::ParseCatalog(*data);
    if (!catalog) return Fail(Wrap(catalog.error(), "invalid catalog data received from platform"));
    if (auto s = saveCache(*catalog); !s) return Fail(Wrap(s.error(), "failed to save catalog"));
    return {};
  }

 private:
  Result<types::Catalog> readCache() {
    auto text = fs::ReadFile(cacheFile);
    if (!text) return Fail(Wrap(text.error(), "cache file not found"));
    // The cache can be large: parse it in place when the read left room.
    bool padded = text->capacity() - text->size() >= json::kParsePadding;
    auto catalog = padded ? types::ParseCatalogPadded(*text) : types::ParseCatalog(*text);
    if (!catalog) return Fail(Wrap(catalog.error(), "failed to parse cache file"));
    return catalog;
  }

  Status saveCache(const types::Catalog& catalog) {
    if (auto s = fs::CreateDirs(cacheDir, 0755); !s) {
      return Fail(Wrap(s.error(), "failed to create cache directory"));
    }
    // Written through a temporary file, so a failed or interrupted sync
    // leaves the previous cache whole.
    if (auto s = fs::WriteFileAtomic(cacheFile, types::WriteCatalog(catalog), 0644, true); !s) {
      return Fail(Wrap(s.error(), "failed to write cache file"));
    }
    return {};
  }

  std::unique_ptr<platform::PlatformClient> client_;
  std::filesystem::path cacheDir;
  std::filesystem::path cacheFile;
  std::chrono::seconds cacheTTL;
  LoaderHooks hooks_;
};

}  // namespace

std::filesystem::path getDefaultCacheDir() { return envconfig::OrvoDir(); }

std::unique_ptr<CatalogLoader> NewLoader() {
  return NewLoaderWithOptions({}, std::chrono::seconds(0), nullptr);
}

std::unique_ptr<CatalogLoader> NewLoaderWithOptions(
    std::filesystem::path cache_dir, std::chrono::seconds ttl,
    std::unique_ptr<platform::PlatformClient> client, LoaderHooks hooks) {
  if (cache_dir.empty()) cache_dir = getDefaultCacheDir();
  if (!client) client = platform::NewClient();
  if (ttl.count() == 0) ttl = kStaleAfter;
  return std::make_unique<loader>(std::move(cache_dir), ttl, std::move(client), std::move(hooks));
}

}  // namespace orvo::catalog
