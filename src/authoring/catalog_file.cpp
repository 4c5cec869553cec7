#include "authoring/catalog_file.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>

#include "json/buffer.hpp"
#include "process/process.hpp"
#include "util/fs.hpp"

namespace orvo::authoring {

namespace stdfs = std::filesystem;

Result<stdfs::path> FindGeneratorScript(const stdfs::path& dir) {
  for (std::string_view rel : kGeneratorScripts) {
    const stdfs::path script = dir / rel;
    struct stat st{};
    // Only "no such file" moves on; any other answer means the script is
    // there and running it will tell what is wrong.
    if (::stat(script.c_str(), &st) == 0 || errno != ENOENT) return script;
  }
  return Fail(
      "catalog generation tool not found. Expected at scripts/dev/generation/generate-catalog.js "
      "or tools/generate-catalog.js",
      ErrorKind::NotFound);
}

Status GenerateCatalog(const stdfs::path& dir, const stdfs::path& script, const std::string& out) {
  auto outcome = process::Run({
      .program = "node",
      .args = {script.string(), "--out", out},
      .dir = dir,
      .output = process::Output::Inherit,
      .nullInput = true,
  });
  if (!outcome) return Fail(outcome.error());
  if (!outcome->Success()) return Fail(process::ExitError(*outcome));
  return {};
}

namespace {

// As much as a catalog sync accepts.
constexpr std::uint64_t kMaxPipedCatalog = std::uint64_t{2} << 30;

}  // namespace

Result<types::CatalogCounts> ReadCatalogFile(const stdfs::path& path) {
  auto parse = [](std::string_view text, std::size_t readable) -> Result<types::CatalogCounts> {
    auto catalog = types::CountCatalog(text, readable);
    if (!catalog) return Fail(Wrap(catalog.error(), "invalid catalog.json format"));
    return catalog;
  };
  std::error_code ec;
  if (stdfs::is_regular_file(path, ec)) {
    // Mapped, as the cache is: a large catalog is read in place.
    auto file = fs::MappedFile::Open(path);
    if (!file) return Fail(Wrap(file.error(), "failed to read catalog file"));
    return parse(file->Data(), file->Readable());
  }
  // Anything else (a pipe, a directory) is read the plain way, and a
  // directory fails there; a pipe is read no further than a sync's body.
  auto text = fs::ReadNamedInput(path, kMaxPipedCatalog);
  if (!text) return Fail(Wrap(text.error(), "failed to read catalog file"));
  json::PaddedBuffer padded(*text);
  return parse(padded.View(), padded.Readable());
}

Validation ValidateCatalog(const types::CatalogCounts& catalog) {
  Validation v;
  if (catalog.Meta.Version.empty()) v.errors.emplace_back("missing 'meta.version' field");
  v.counts = catalog.Lists;
  v.total = catalog.Total();
  if (v.total == 0) v.errors.emplace_back("catalog contains no resources");
  return v;
}

}  // namespace orvo::authoring
