// Catalog index reader on damaged files: the input is taken as an index and
// sealed with fresh checksums (its metadata copies' too), so that the checks
// of its layout (offsets, counts, order) are what stands between it and the
// reader. Whatever opens must read without fault, or fail; every resource's
// metadata, whatever text it holds, reads as an object without fault; a
// lookup by name returns only records of that name; search tables that pass
// their checks rank without fault.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "catalogindex/index.hpp"
#include "search/index.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto bytes = std::make_shared<std::string>(reinterpret_cast<const char*>(data), size);
  orvo::catalogindex::SealIndex(*bytes);
  // The bytes also stand for the catalog file, for an index whose metadata
  // lies there.
  auto index = orvo::catalogindex::Index::FromBytes(bytes, *bytes, *bytes);
  if (!index) return 0;
  const auto catalog = index->ToCatalog();
  if (!catalog) return 0;
  (void)orvo::types::WriteCatalog(*catalog);
  // What install, mcp and audit read from the metadata.
  for (const auto& l : orvo::types::kCatalogLists) {
    for (const auto& r : (*catalog).*l.list) {
      (void)r.Metadata.Object().size();
      for (const char* key : {"integrity", "command", "args", "permissions", "dependencies"}) {
        (void)r.Metadata.Find(key);
      }
    }
  }
  for (const auto& l : orvo::types::kCatalogLists) {
    for (const auto& r : (*catalog).*l.list) {
      auto found = index->FindByName(r.Name);
      if (!found) continue;
      for (auto at : *found) {
        auto named = index->Resource(at);
        if (named && named->Name != r.Name) {
          std::fprintf(stderr, "catalog_index_reader: a lookup returned another name\n");
          std::abort();
        }
      }
    }
  }
  (void)index->Named({"a", "", "zeta"});
  if (auto tables = index->SearchTables()) {
    std::vector<orvo::types::Resource> read;
    read.reserve(tables->entries.size());
    orvo::search::Index ranked(*tables, [&](std::size_t entry) -> const orvo::types::Resource* {
      auto r = index->Resource(index->RecordOfEntry(entry));
      if (!r || read.size() == read.capacity()) return nullptr;
      read.push_back(std::move(*r));
      return &read.back();
    });
    for (const char* q : {"", "a", "zeta alpha", "test-runner tests"}) {
      (void)ranked.Search(q, {.Type = "", .Category = "", .Limit = 5});
      (void)ranked.Search(q, {.Type = "skill", .Category = "aws", .Limit = 0});
    }
  }
  return 0;
}
