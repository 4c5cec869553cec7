#include <fmt/format.h>

#include "catalog/loader.hpp"
#include "catalogindex/index.hpp"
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
        indexFile(catalogindex::IndexPathFor(cacheFile)),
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
    json::PaddedBuffer text(*data);
    std::string().swap(*data);
    // Into an existing cache directory, the catalog is checked and written
    // in one pass; a body that is not a catalog only leaves a temporary file
    // there, which is removed.
    if (auto done = streamIntoCache(text); !done) {
      return Fail(done.error());
    } else if (*done) {
      return {};
    }
    // Otherwise the whole body is read into records first: a body that is
    // not a catalog is reported as such before anything is created, and
    // whatever state the cache directory is in.
    auto catalog = types::ParseCatalog(text.View(), text.Readable());
    if (!catalog) return Fail(Wrap(catalog.error(), "invalid catalog data received from platform"));
    if (auto s = saveCache(*catalog); !s) return Fail(Wrap(s.error(), "failed to save catalog"));
    return {};
  }

 private:
  Result<types::Catalog> readCache() {
    auto before = fs::Identify(cacheFile);
    if (!before) return Fail(Wrap(before.error(), "cache file not found"));
    // The index, when it was made from this very file; any other index
    // (stale, of another format, damaged) is passed over.
    if (auto index = catalogindex::Index::Open(indexFile); index && index->Source() == *before) {
      return index->ToCatalog();
    }
    // Mapped rather than read: the page cache already holds a recent sync.
    auto file = fs::MappedFile::Open(cacheFile);
    if (!file) return Fail(Wrap(file.error(), "cache file not found"));
    auto catalog = types::ParseCatalog(file->Data(), file->Readable());
    if (!catalog) return Fail(Wrap(catalog.error(), "failed to parse cache file"));
    // The index is rewritten for the next reader, best effort (a read-only
    // home still works), and only when the file read is the one identified
    // before: a file replaced meanwhile gets no index under a wrong name.
    if (auto after = fs::Identify(cacheFile); after && *after == *before) {
      (void)catalogindex::WriteIndex(indexFile, *catalog, *before);
    }
    return catalog;
  }

  // Catalogs in written order (as the platform serves them) are checked and
  // rewritten in one pass, one resource at a time, into a temporary file
  // beside the cache, when the cache directory exists. False when that did
  // not happen (no directory, no temporary file, or another order); the
  // cache is then untouched. A failure to write does not stop the reading,
  // so that a body that is not a catalog is still reported as such.
  Result<bool> streamIntoCache(const json::PaddedBuffer& text) {
    // "dir/." exists only when dir is a directory.
    if (!fs::Exists(cacheDir / ".")) return false;
    auto file = fs::AtomicFile::Create(cacheFile, 0644);
    if (!file) return false;
    Status written;
    auto done = types::NormalizeCatalog(text.View(), text.Readable(), [&](std::string_view piece) {
      if (written) written = file->Write(piece);
      return Status{};
    });
    if (!done) return Fail(Wrap(done.error(), "invalid catalog data received from platform"));
    if (!*done) return false;  // the temporary file is dropped
    if (written) written = file->Commit();
    if (!written) {
      return Fail(Wrap(Wrap(written.error(), "failed to write cache file"), "failed to save catalog"));
    }
    return true;
  }

  Status saveCache(const types::Catalog& catalog) {
    if (auto s = fs::CreateDirs(cacheDir, 0755); !s) {
      return Fail(Wrap(s.error(), "failed to create cache directory"));
    }
    // Written through a temporary file, so a failed or interrupted sync
    // leaves the previous cache whole; streamed, so a large catalog is never
    // held twice in memory.
    auto file = fs::AtomicFile::Create(cacheFile, 0644);
    if (!file) return Fail(Wrap(file.error(), "failed to write cache file"));
    auto written = types::WriteCatalogTo(catalog, [&](std::string_view piece) { return file->Write(piece); });
    if (written) written = file->Commit();
    if (!written) return Fail(Wrap(written.error(), "failed to write cache file"));
    return {};
  }

  std::unique_ptr<platform::PlatformClient> client_;
  std::filesystem::path cacheDir;
  std::filesystem::path cacheFile;
  std::filesystem::path indexFile;  // the binary index beside the cache
  // Kept as the loader's state; Load judges staleness by a fixed 24 hours.
  [[maybe_unused]] std::chrono::seconds cacheTTL;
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
