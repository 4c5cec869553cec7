#pragma once
// Catalog authoring: running a repository's own catalog generator, and
// checking a catalog.json file.

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.hpp"
#include "types/catalog.hpp"

namespace orvo::authoring {

// Where a repository keeps its generator, in the order they are tried.
inline constexpr std::string_view kGeneratorScripts[] = {
    "scripts/dev/generation/generate-catalog.js",
    "tools/generate-catalog.js",
};

// The generator script of the repository in dir (absolute): the first of
// kGeneratorScripts that is there (anything but "no such file" counts as
// there), else an error naming both.
Result<std::filesystem::path> FindGeneratorScript(const std::filesystem::path& dir);

// Runs `node <script> --out <out>` in dir with our output streams; a failure
// to start it or an unsuccessful exit is the error.
Status GenerateCatalog(const std::filesystem::path& dir, const std::filesystem::path& script,
                       const std::string& out);

// Reads a catalog file as the cache is read (mapped, checked in place), one
// resource at a time, keeping only the header and the counts. Errors:
// "failed to read catalog file: ..." and "invalid catalog.json format: ...".
Result<types::CatalogCounts> ReadCatalogFile(const std::filesystem::path& path);

// What validation found: the problems in order, and the count of each list
// (in types::kCatalogLists order) and their total.
struct Validation {
  std::vector<std::string> errors;
  std::array<std::size_t, types::kCatalogLists.size()> counts{};
  std::size_t total = 0;

  bool Valid() const { return errors.empty(); }
};

Validation ValidateCatalog(const types::CatalogCounts& catalog);

}  // namespace orvo::authoring
