// Catalog index reader on damaged files: the input is taken as an index and
// sealed with a fresh checksum, so that the checks of its layout (offsets,
// counts, order) are what stands between it and the reader. Whatever is
// accepted must read without fault, and every name must be found where it
// stands.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "catalogindex/index.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto bytes = std::make_shared<std::string>(reinterpret_cast<const char*>(data), size);
  orvo::catalogindex::SealIndex(*bytes);
  auto index = orvo::catalogindex::Index::FromBytes(bytes, *bytes);
  if (!index) return 0;
  const auto catalog = index->ToCatalog();
  (void)orvo::types::WriteCatalog(catalog);
  std::size_t i = 0;
  for (const auto& l : orvo::types::kCatalogLists) {
    for (const auto& r : catalog.*l.list) {
      bool found = false;
      for (auto at : index->FindByName(r.Name)) found = found || at == i;
      if (!found) {
        std::fprintf(stderr, "catalog_index_reader: resource %zu not found by its name\n", i);
        std::abort();
      }
      ++i;
    }
  }
  return 0;
}
