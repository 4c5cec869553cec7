#pragma once
// The binary index of the catalog cache: ~/.orvo/catalog.index beside
// ~/.orvo/catalog.json. It holds the same records as the JSON, laid out so
// that a reader maps the file and reads records without parsing anything.
//
// The JSON stays the source of truth. The index names the version of the
// JSON it was made from (size, modification and change times, inode,
// device); a reader
// uses it only when that still matches, and only after checking every offset
// and count in it, so a stale, truncated or damaged index is refused and the
// JSON is read instead.
//
// File form (integers in the byte order of the machine that wrote it, which
// the header records):
//   header   magic "ORVOCIX\n", format version, byte-order mark, the index's
//            own size, a checksum of the header and the block table, the
//            source's identity, the resource count of each of the eight lists,
//            the catalog's meta fields, and the offset and size of each
//            section below
//   metadata each resource's metadata object as its JSON text; first, so
//            that a writer hands it on as it comes. An index made by a sync
//            has none: its records point at the metadata objects in the
//            catalog file itself (the header's metadata section then sits at
//            offset 0), which the sync wrote in the same pass; that file is
//            opened only when its identity is the one the index names
//   blocks   a checksum for each 64 KiB block of the metadata, then for each
//            of the sections from strings to search, checked when a reader
//            first reads from the block: every byte the index serves is
//            covered
//   strings  the text of every field, each short word stored once
//   records  one fixed-size record per resource, in catalog order (lists in
//            file order): list, place in the list, a reference (offset and
//            length into the strings) for each text field, a range of the
//            reference table for tags and for files, and the metadata's span
//   refs     references for the tags and files of all records
//   names    record numbers ordered by name (then catalog order), for lookup
//   search   what ranking needs, every resource's tokens interned as integers
//            (search/tables.hpp), at an offset that is a multiple of 8

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/errors.hpp"
#include "search/tables.hpp"
#include "types/catalog.hpp"
#include "util/fs.hpp"

namespace orvo::catalogindex {

// Raised whenever the file form changes; an index of another version is
// refused (and rewritten from the JSON).
inline constexpr std::uint32_t kFormatVersion = 7;

// The index's name beside a catalog cache file.
std::filesystem::path IndexPathFor(const std::filesystem::path& catalog_file);

// Makes an index one resource at a time, so a catalog read as it arrives
// need never be held whole: the metadata texts go to a sink as they are added
// (they follow the header in the file), the rest is kept until Finish, which
// hands on the tables; the header, written last, goes before the metadata.
class IndexBuilder {
 public:
  using Sink = std::function<Status(std::string_view)>;
  explicit IndexBuilder(Sink metadata_sink);
  IndexBuilder(IndexBuilder&&) noexcept;
  IndexBuilder& operator=(IndexBuilder&&) = delete;
  ~IndexBuilder();

  // Room for this many records, bytes of field text and tags and files.
  void Reserve(std::size_t resources, std::size_t text_bytes, std::size_t refs);
  // The catalog's meta fields (empty when never set).
  Status SetMeta(const types::CatalogMeta& meta);
  // The next resource of list `list` (kCatalogLists' order); lists come in
  // that order, each one's resources in catalog order.
  Status Add(std::size_t list, const types::Resource& r);

  // The search tables are built by the caller (on another thread, say) from
  // the same resources: Add leaves them alone, and SetTables hands them over
  // before Finish.
  void TablesElsewhere();
  void SetTables(search::TablesBuilder tables);

  // The metadata texts are those of the catalog file the index is made
  // for (its written form), not copies: Add leaves metadata alone, and
  // SetMetadataSpans gives, before Finish, where each record's metadata
  // object lies in that file (offset, length; length 0 for none), one pair
  // per record in the order they were added.
  void MetadataInSource();
  void SetMetadataSpans(std::vector<std::pair<std::uint64_t, std::uint64_t>> spans);

  // Hands the last metadata to the metadata sink, then the tables that
  // follow the metadata to `sink`, for an index of the file that `source`
  // identifies; returns the header, sealed, to be placed at the start of the
  // file. Fails when the catalog is too large for the form (a section of
  // 4 GiB or more).
  Result<std::string> Finish(const fs::FileIdentity& source, const Sink& sink);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// An index written straight to a temporary file beside path as it is built,
// and put in place by Commit.
class IndexFile {
 public:
  static Result<IndexFile> Create(const std::filesystem::path& path);
  IndexBuilder& Builder() { return builder_; }
  Status Commit(const fs::FileIdentity& source);

 private:
  IndexFile(std::unique_ptr<fs::AtomicFile> file, IndexBuilder builder)
      : file_(std::move(file)), builder_(std::move(builder)) {}
  std::unique_ptr<fs::AtomicFile> file_;
  IndexBuilder builder_;
};

// The index of catalog, made from the file that `source` identifies, in one
// string. Fails only when the catalog is too large for the form (a section of
// 4 GiB or more).
Result<std::string> BuildIndex(const types::Catalog& catalog, const fs::FileIdentity& source);

// Recomputes the checksum of index bytes after they were changed on purpose
// (tests, fuzzing); bytes shorter than a header are left alone.
void SealIndex(std::string& bytes);

// The index of catalog written atomically to path.
Status WriteIndex(const std::filesystem::path& path, const types::Catalog& catalog,
                  const fs::FileIdentity& source);

// A read-only index. Opening checks the header, the place of every section
// and the checksum of the block table; the rest is checked as it is read
// (each block of the tables against its checksum the first time, each
// reference against its section), so a command pays for the records it
// reads. A reading that meets damage fails; none reads outside the file.
// Not for use from several threads at once (it remembers checked blocks).
class Index {
 public:
  // Maps the file at path and checks its header; an index whose metadata
  // lies in its catalog file also maps that file (the one beside it), which
  // must be the very file the index names.
  static Result<Index> Open(const std::filesystem::path& path);
  // Checks the header of bytes kept alive by owner; `source` stands for the
  // catalog file's bytes (also kept alive by owner) when the metadata lies
  // there.
  static Result<Index> FromBytes(std::shared_ptr<const void> owner, std::string_view bytes,
                                 std::string_view source = {});

  // The catalog file this index was made from.
  const fs::FileIdentity& Source() const { return source_; }
  std::size_t ResourceCount() const { return count_; }
  // The number of resources in list number `list` (the catalog's order of
  // lists); 0 past the last list.
  std::size_t ListCount(std::size_t list) const {
    return list < std::size(listCounts_) ? listCounts_[list] : 0;
  }
  // Record numbers of the resources named name, in catalog order.
  Result<std::vector<std::size_t>> FindByName(std::string_view name) const;
  // The record numbered i.
  Result<types::Resource> Resource(std::size_t i) const;
  // The records of the given lists, as a catalog (the other lists empty),
  // at most per_list of each when that is not zero; metadata stays text
  // inside the index.
  Result<types::Catalog> ToCatalog(types::ListSet lists = types::kAllLists,
                                   std::size_t per_list = 0) const;
  // The search tables, checked in whole; they stay valid while the index
  // (or a copy of it) lives.
  Result<search::TablesView> SearchTables() const;
  // The record of entry number `entry` of the search tables (which walk the
  // lists in the search's order).
  std::size_t RecordOfEntry(std::size_t entry) const;
  // The records of the given lists named one of names (every record of each
  // name, in catalog order), as a catalog; only those records are read.
  Result<types::Catalog> Named(const std::vector<std::string>& names,
                               types::ListSet lists = types::kAllLists) const;

 private:
  Index() = default;
  // Checks the blocks that part of the sections from strings on touches.
  Status verify(std::string_view part) const;
  // The same for part of region, whose first block is number `first` of the
  // block table.
  Status verifyIn(std::string_view region, std::size_t first, std::string_view part) const;
  // Checks the n records from record `first`, of list `list`, in place (their
  // blocks and their places in the list), before anything is allocated for
  // them: counts that the file does not back fail here.
  Status checkRecords(std::size_t first, std::size_t n, std::size_t list) const;
  Result<std::string_view> text(const void* ref_bytes) const;
  Result<std::string_view> nameOf(std::size_t i) const;
  Result<types::Resource> resourceAt(std::size_t i, std::size_t list, std::size_t order) const;
  Status readMeta(types::CatalogMeta& meta) const;

  std::shared_ptr<const void> owner_;
  fs::FileIdentity source_;
  std::size_t count_ = 0;
  std::size_t refCount_ = 0;
  std::uint32_t listCounts_[8]{};
  char meta_[5 * 8]{};  // the meta fields' references, as in the header
  std::string_view blockTable_;
  std::string_view checked_;  // the sections from strings on, which the block table covers
  std::size_t metadataBlocks_ = 0;  // the metadata's blocks, first in the block table
  mutable std::vector<std::uint8_t> blockChecked_;
  std::string_view strings_;
  std::string_view records_;
  std::string_view refs_;
  std::string_view names_;
  std::string_view metadata_;  // the metadata section, or the catalog file's bytes
  bool metadataInSource_ = false;
  std::string_view search_;
};

}  // namespace orvo::catalogindex
