#pragma once
// The catalog and install records every subsystem exchanges, and the
// catalog.json file form.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/errors.hpp"
#include "json/json.hpp"
#include "types/metadata.hpp"

namespace orvo::types {

// The kind of a resource: "skill", "command", "rule", "agent", "set", "hook",
// "mcp" or "project". Kept as text because catalogs may carry other words.
using ResourceType = std::string;

inline constexpr std::string_view kSkill = "skill";
inline constexpr std::string_view kCommand = "command";
inline constexpr std::string_view kRule = "rule";
inline constexpr std::string_view kAgent = "agent";
inline constexpr std::string_view kSet = "set";
inline constexpr std::string_view kHook = "hook";
inline constexpr std::string_view kMCP = "mcp";
inline constexpr std::string_view kProject = "project";

// One catalog entry.
struct Resource {
  std::string Path;
  std::string Name;
  std::string Description;
  std::string Version;
  ResourceType Type;
  std::string Category;
  std::vector<std::string> Tags;
  std::vector<std::string> Files;
  types::Metadata Metadata;
};

// The catalog header.
struct CatalogMeta {
  std::string Version;
  std::string Generated;
  std::string Repo;
  std::string Branch;
  std::string Source;
};

struct Catalog {
  CatalogMeta Meta;
  std::vector<Resource> Skills;
  std::vector<Resource> Commands;
  std::vector<Resource> Rules;
  std::vector<Resource> Agents;
  std::vector<Resource> Sets;
  std::vector<Resource> Hooks;
  std::vector<Resource> MCPs;
  std::vector<Resource> Projects;

  // Total number of resources over the eight lists.
  std::size_t Total() const;
};

// The eight lists in file order: JSON key, resource type word, member.
struct CatalogList {
  std::string_view key;
  std::string_view type;
  std::vector<Resource> Catalog::*list;
};
inline constexpr std::array<CatalogList, 8> kCatalogLists{{
    {"skills", kSkill, &Catalog::Skills},
    {"commands", kCommand, &Catalog::Commands},
    {"rules", kRule, &Catalog::Rules},
    {"agents", kAgent, &Catalog::Agents},
    {"sets", kSet, &Catalog::Sets},
    {"hooks", kHook, &Catalog::Hooks},
    {"mcps", kMCP, &Catalog::MCPs},
    {"projects", kProject, &Catalog::Projects},
}};

// A set of the eight lists, bit l standing for kCatalogLists[l].
using ListSet = std::uint8_t;
inline constexpr ListSet kAllLists = 0xFF;
// The lists whose resource type word is type; every list for an empty type.
ListSet ListsOfType(std::string_view type);

// One per-file failure of an install run.
struct InstallFailure {
  std::string Resource;  // "<display name>:<files entry>"
  std::string Error;
};

// What one installer run did, file by file.
struct InstallResult {
  std::vector<std::string> Installed;
  std::vector<std::string> Skipped;
  std::vector<InstallFailure> Failed;
};

// "category/name" when the category is non-empty, else the name.
std::string DisplayName(const Resource& r);

// Metadata nested deeper than this is refused with the catalog. The
// metadata object itself is level 1, an object or array directly inside it
// level 2, and so on: {"a": {"b": 1}} is two levels deep.
inline constexpr int kMaxMetadataDepth = 64;

// Reads a catalog document. Missing lists and meta read as empty; unknown keys
// are ignored; null counts as absent. The whole text must be valid JSON
// (unknown keys included, and nothing but white space after the object), or
// the catalog is refused; each resource's metadata is kept as the text it is.
Result<Catalog> ParseCatalog(std::string_view json_text);
// The same for text followed by `readable` bytes of readable memory (see
// json::StreamParse): large catalogs are then read in place.
Result<Catalog> ParseCatalog(std::string_view json_text, std::size_t readable);

// What a catalog holds without its records: its header and the length of
// each list (in kCatalogLists order). Read and checked exactly as
// ParseCatalog reads and checks, one resource at a time, for callers that
// only count: a large catalog then needs no memory for its records.
struct CatalogCounts {
  CatalogMeta Meta;
  std::array<std::size_t, kCatalogLists.size()> Lists{};

  std::size_t Total() const;
};
Result<CatalogCounts> CountCatalog(std::string_view json_text, std::size_t readable);

// The written form: two-space indentation, fields in record order, empty
// optional fields and empty lists left out, no trailing newline.
std::string WriteCatalog(const Catalog& catalog);
// The written form handed to sink in pieces of about a megabyte, for large
// catalogs; stops at the first error of the sink.
Status WriteCatalogTo(const Catalog& catalog,
                      const std::function<Status(std::string_view)>& sink);

// The written form made one resource at a time and handed to a sink in
// pieces of about a megabyte: what WriteCatalogTo writes for the same meta
// and resources, for callers that never hold the whole catalog.
class CatalogWriter {
 public:
  using Sink = std::function<Status(std::string_view)>;
  explicit CatalogWriter(Sink sink);
  CatalogWriter(const CatalogWriter&) = delete;
  CatalogWriter& operator=(const CatalogWriter&) = delete;
  // The header; written as empty when a resource or the end comes first.
  Status Meta(const CatalogMeta& meta);
  // The next resource of list `list` (kCatalogLists' order); lists come in
  // that order.
  Status Add(std::size_t list, const Resource& r);
  // Ends the document and hands over the rest.
  Status Finish();
  // Where the last resource added has its metadata object in the whole
  // output: offset and length, the length 0 when it has none.
  std::pair<std::uint64_t, std::uint64_t> LastMetadata() const { return lastMetadata_; }

 private:
  Status flush(bool all);
  Sink sink_;
  std::uint64_t handedOver_ = 0;  // bytes given to the sink so far
  std::pair<std::uint64_t, std::uint64_t> lastMetadata_;
  std::string out_;
  json::Writer w_;
  bool metaWritten_ = false;
  int open_ = -1;  // the list whose array is open
};

// Reads a catalog and hands its written form to sink in pieces, one resource
// at a time, without keeping the records: what ParseCatalog then WriteCatalog
// would give, for large catalogs. The input must hold meta (if any) before
// the lists, and the lists in written order, as written catalogs do; for any
// other order it returns false after handing over part of the output, and
// the caller starts again the long way. Errors are ParseCatalog's, or the
// sink's.
Result<bool> NormalizeCatalog(std::string_view json_text, std::size_t readable,
                              const std::function<Status(std::string_view)>& sink);

// The reading half of NormalizeCatalog: meta learns the header (an empty
// one when the text has none, before the first resource), each is handed
// every resource in turn with its list (kCatalogLists' order). The resource
// handed over is reused for the next one. False when the text is not in
// written order, as for NormalizeCatalog.
Result<bool> ReadCatalogInOrder(std::string_view json_text, std::size_t readable,
                                const std::function<Status(const CatalogMeta&)>& meta,
                                const std::function<Status(std::size_t list, Resource&)>& each);

// ReadCatalogInOrder for a large text, read a window of about `window` bytes
// at a time: the parser's memory follows the window rather than the text, and
// the same text is accepted or refused. `passed`, when given, learns before
// each window how many leading bytes of the text will never be read again.
// It is told so whatever the order of the text, which is known only once all
// of it is read: a caller that let go of the text and then gets false must
// fetch it again.
inline constexpr std::size_t kCatalogWindow = std::size_t{1} << 20;
Result<bool> ReadCatalogInWindows(std::string_view json_text, std::size_t readable,
                                  const std::function<Status(const CatalogMeta&)>& meta,
                                  const std::function<Status(std::size_t list, Resource&)>& each,
                                  const std::function<void(std::size_t offset)>& passed = nullptr,
                                  std::size_t window = kCatalogWindow);

// A text still arriving: called with `end`, waits until the first `end`
// bytes are known or all of the text is; returns what is known, and whether
// that is all of it. Known bytes never change.
using CatalogArrival = std::function<std::pair<std::string_view, bool>(std::size_t end)>;
// ReadCatalogInWindows that reads the text as it arrives.
Result<bool> ReadCatalogInWindows(const CatalogArrival& arrival,
                                  const std::function<Status(const CatalogMeta&)>& meta,
                                  const std::function<Status(std::size_t list, Resource&)>& each,
                                  const std::function<void(std::size_t offset)>& passed = nullptr,
                                  std::size_t window = kCatalogWindow);

// Writers for single records, for callers that embed them in other documents.
namespace json_io {
// `metadata_at`, when given, learns where the metadata object's text went in
// the writer's output (from, to); both stay 0 when there is none.
void WriteResource(json::Writer& w, const Resource& r,
                   std::pair<std::size_t, std::size_t>* metadata_at = nullptr);
void WriteMeta(json::Writer& w, const CatalogMeta& m);
}  // namespace json_io

}  // namespace orvo::types
