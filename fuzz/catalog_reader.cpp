// Catalog reader against catalog writer: whatever the reader accepts is
// written, read back and written again, and every step must agree with the
// one before; what it refuses, the one-pass rewrite refuses too, and the
// reading by windows agrees with the one-pass rewrite.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "types/catalog.hpp"

namespace {

using orvo::types::Catalog;
using orvo::types::Resource;

[[noreturn]] void Fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "catalog_reader: %s\n%.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

// Metadata in its compact written form: keys sorted, every value as spelled.
std::string CompactMetadata(const orvo::types::Metadata& md) {
  std::string out;
  orvo::json::Writer w(out, 0);
  md.Write(w);
  return out;
}

void ExpectSameResource(const Resource& a, const Resource& b) {
  if (a.Path != b.Path || a.Name != b.Name || a.Description != b.Description ||
      a.Version != b.Version || a.Type != b.Type || a.Category != b.Category ||
      a.Tags != b.Tags || a.Files != b.Files) {
    Fail("a record changed on the way through the writer", a.Name);
  }
  if (a.Metadata.empty() != b.Metadata.empty()) Fail("metadata appeared or vanished", a.Name);
  if (a.Metadata.empty()) return;
  const std::string ma = CompactMetadata(a.Metadata);
  if (ma != CompactMetadata(b.Metadata)) Fail("metadata changed on the way through the writer", ma);
  // Accepted metadata must be readable by the readers of its keys (a value
  // they cannot read would hide "integrity" from the installer).
  if (a.Metadata.Object().empty() || !(a.Metadata == b.Metadata)) {
    Fail("accepted metadata does not read as an object", ma);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto catalog = orvo::types::ParseCatalog(text);

  std::string normalized;
  auto one_pass = orvo::types::NormalizeCatalog(text, 0, [&](std::string_view piece) {
    normalized.append(piece);
    return orvo::Status{};
  });
  // The reading by windows accepts exactly what the one-pass reading
  // accepts, and reads it the same, wherever its windows are cut.
  const bool one_pass_accepted = one_pass && *one_pass;
  for (std::size_t window : {std::size_t{1}, size % 97 + 2}) {
    std::string windowed;
    orvo::types::CatalogWriter writer([&](std::string_view piece) {
      windowed.append(piece);
      return orvo::Status{};
    });
    auto read = orvo::types::ReadCatalogInWindows(
        text, 0, [&](const orvo::types::CatalogMeta& meta) { return writer.Meta(meta); },
        [&](std::size_t list, Resource& r) { return writer.Add(list, r); }, nullptr, window);
    const bool accepted = read && *read && writer.Finish();
    if (accepted != one_pass_accepted) Fail("the reading by windows disagrees on the text");
    if (accepted && windowed != normalized) Fail("the reading by windows differs", windowed);
  }

  if (!catalog) {
    // Out of written order the one-pass rewrite gives up (false) and leaves
    // the text to the reader; it must never accept it.
    if (one_pass && *one_pass) Fail("the one-pass rewrite accepted what the reader refused");
    return 0;
  }
  if (!one_pass) Fail("the one-pass rewrite refused what the reader accepted", one_pass.error().Message());

  const std::string written = orvo::types::WriteCatalog(*catalog);
  if (*one_pass && normalized != written) Fail("the one-pass rewrite differs", normalized);

  auto again = orvo::types::ParseCatalog(written);
  if (!again) Fail("the written catalog does not read back", again.error().Message());
  if (orvo::types::WriteCatalog(*again) != written) Fail("writing is not stable", written);
  if (again->Meta.Version != catalog->Meta.Version ||
      again->Meta.Generated != catalog->Meta.Generated || again->Meta.Repo != catalog->Meta.Repo ||
      again->Meta.Branch != catalog->Meta.Branch || again->Meta.Source != catalog->Meta.Source) {
    Fail("meta changed on the way through the writer");
  }
  for (const auto& l : orvo::types::kCatalogLists) {
    const auto& a = (*catalog).*l.list;
    const auto& b = (*again).*l.list;
    if (a.size() != b.size()) Fail("a list changed length", l.key);
    for (std::size_t i = 0; i < a.size(); ++i) ExpectSameResource(a[i], b[i]);
  }
  return 0;
}
