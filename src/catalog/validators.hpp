#pragma once
// The HTTP validators (ETag, Last-Modified) of the cached catalog, kept in a
// small file beside it and bound to the very cache file they came with: a
// cache replaced or changed by anything else no longer has validators, and
// the next sync fetches the catalog whole.

#include <filesystem>
#include <optional>

#include "errors/errors.hpp"
#include "platform/client.hpp"
#include "util/fs.hpp"

namespace orvo::catalog {

struct SavedValidators {
  platform::CatalogValidators Validators;
  fs::FileIdentity Cache;  // the cache file they belong to
};

// "catalog.validators" beside the cache file.
std::filesystem::path ValidatorsPathFor(const std::filesystem::path& cache_file);

// What the file holds; nullopt when it is missing, unreadable or not of
// this form, or holds validators that could not be sent back.
std::optional<SavedValidators> ReadValidators(const std::filesystem::path& path);

// Replaces the file with saved (atomically); empty validators remove it.
Status WriteValidators(const std::filesystem::path& path, const SavedValidators& saved);

}  // namespace orvo::catalog
