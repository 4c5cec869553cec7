#include <fmt/format.h>

#include "catalog/loader.hpp"
#include "envconfig/envconfig.hpp"
#include "json/buffer.hpp"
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
    // The whole body is checked and rewritten in memory before anything is
    // created on disk: a body that is not a catalog leaves the cache
    // directory as it was, and is reported as such whatever state that
    // directory is in.
    json::PaddedBuffer text(*data);
    std::string().swap(*data);
    auto written = rewrite(text);
    if (!written) return Fail(Wrap(written.error(), "invalid catalog data received from platform"));
    if (auto s = save(*written); !s) return Fail(Wrap(s.error(), "failed to save catalog"));
    return {};
  }

 private:
  Result<types::Catalog> readCache() {
    // Mapped rather than read: the page cache already holds a recent sync.
    auto file = fs::MappedFile::Open(cacheFile);
    if (!file) return Fail(Wrap(file.error(), "cache file not found"));
    auto catalog = types::ParseCatalog(file->Data(), file->Readable());
    if (!catalog) return Fail(Wrap(catalog.error(), "failed to parse cache file"));
    return catalog;
  }

  // The written form of a downloaded catalog. Catalogs in written order (as
  // the platform serves them) are checked and rewritten in one pass, one
  // resource at a time; any other order is read into records first.
  static Result<std::string> rewrite(const json::PaddedBuffer& text) {
    std::string out;
    // Room for the usual growth from indentation, taken on huge pages; only
    // what is written to is ever backed by memory.
    out.reserve(text.View().size() * 2);
    json::AdviseHugePages(out.data(), out.capacity());
    auto append = [&](std::string_view piece) -> Status {
      out.append(piece);
      return {};
    };
    auto fast = types::NormalizeCatalog(text.View(), text.Readable(), append);
    if (!fast) return Fail(fast.error());
    if (*fast) return out;
    auto catalog = types::ParseCatalog(text.View(), text.Readable());
    if (!catalog) return Fail(catalog.error());
    out.clear();
    if (auto s = types::WriteCatalogTo(*catalog, append); !s) return Fail(s.error());
    return out;
  }

  // Replaces the cache file through a temporary file, so a failed or
  // interrupted write leaves the previous cache whole.
  Status save(std::string_view written) {
    if (auto s = fs::CreateDirs(cacheDir, 0755); !s) {
      return Fail(Wrap(s.error(), "failed to create cache directory"));
    }
    if (auto s = fs::WriteFileAtomic(cacheFile, written, 0644); !s) {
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
