#include "catalogindex/index.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "json/buffer.hpp"
#include "json/json.hpp"
#include "search/searcher.hpp"
#include "util/quick_hash.hpp"
#include "util/text_order.hpp"

namespace orvo::catalogindex {

namespace {

constexpr char kMagic[8] = {'O', 'R', 'V', 'O', 'C', 'I', 'X', '\n'};
constexpr std::uint32_t kByteOrderMark = 0x01020304;
constexpr std::size_t kLists = types::kCatalogLists.size();
constexpr std::size_t kMetaFields = 5;

struct StrRef {
  std::uint32_t offset;
  std::uint32_t length;
};

struct Section {
  std::uint64_t offset;
  std::uint64_t size;
};

struct Header {
  char magic[8];
  std::uint32_t version;
  std::uint32_t byteOrder;
  std::uint64_t fileSize;
  std::uint64_t checksum;  // of the header (this field read as zero) and the block table
  std::uint64_t sourceSize;
  std::int64_t sourceMtimeNs;
  std::int64_t sourceCtimeNs;
  std::uint64_t sourceInode;
  std::uint64_t sourceDevice;
  std::uint32_t listCounts[kLists];
  std::uint32_t resourceCount;
  std::uint32_t refCount;
  StrRef meta[kMetaFields];
  Section strings;
  Section records;
  Section refs;
  Section names;
  Section metadata;
  Section blocks;  // the checksum of each block of the metadata and of the checked sections
  Section search;  // the search tables, at an offset that is a multiple of 8
};
static_assert(sizeof(Header) == 264);

// The metadata section and the sections from strings to the search tables
// are checked block by block, each block when a reader first reads from it,
// so a command pays for what it reads. The block table holds the metadata's
// blocks first, then those of the other sections.
constexpr std::size_t kBlockSize = 64 * 1024;

constexpr std::size_t kTextFields = 6;  // path, name, description, version, type, category

struct Record {
  std::uint32_t list;
  std::uint32_t order;
  StrRef text[kTextFields];
  std::uint32_t tagsFirst;
  std::uint32_t tagsCount;
  std::uint32_t filesFirst;
  std::uint32_t filesCount;
  std::uint32_t metadataOffset;
  std::uint32_t metadataLength;  // 0: no metadata
};
static_assert(sizeof(Record) == 80);

constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();

template <typename T>
T ReadAt(std::string_view bytes, std::size_t offset) {
  T v;
  std::memcpy(&v, bytes.data() + offset, sizeof(T));
  return v;
}

template <typename T>
void Append(std::string& out, const T& v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof(T));
}

// A fast 64-bit hash over words in four lanes: it tells a damaged file from
// the one written, at several gigabytes a second.
std::uint64_t Hash(std::string_view b, std::uint64_t seed) {
  constexpr std::uint64_t kP1 = 0x9E3779B185EBCA87ULL;
  constexpr std::uint64_t kP2 = 0xC2B2AE3D27D4EB4FULL;
  auto round = [](std::uint64_t acc, std::uint64_t w) {
    acc += w * kP2;
    acc = (acc << 31) | (acc >> 33);
    return acc * kP1;
  };
  std::uint64_t lane[4] = {seed + kP1 + kP2, seed + kP2, seed, seed - kP1};
  std::size_t i = 0;
  for (; i + 32 <= b.size(); i += 32) {
    for (std::size_t l = 0; l < 4; ++l) lane[l] = round(lane[l], ReadAt<std::uint64_t>(b, i + l * 8));
  }
  std::uint64_t h = b.size() * kP1;
  for (std::size_t l = 0; l < 4; ++l) h = round(h ^ lane[l], lane[l]);
  for (; i < b.size(); ++i) h = round(h, static_cast<unsigned char>(b[i]));
  h ^= h >> 29;
  h *= kP2;
  return h ^ (h >> 32);
}

// Checks that [offset, offset + size) lies inside a file of file_size bytes.
bool Inside(const Section& s, std::uint64_t file_size) {
  return s.offset <= file_size && s.size <= file_size - s.offset;
}

bool RefInside(const StrRef& r, std::size_t size) {
  return std::uint64_t{r.offset} + r.length <= size;
}

// The header's checksum covers the header and the block table; each block
// of the metadata and of the sections from strings to the search tables has
// its own in that table (seeded with its number in the table, so blocks
// cannot trade places). A block table that does not lie after the header
// inside bytes counts as empty.
std::uint64_t HeaderChecksum(std::string_view bytes) {
  auto h = ReadAt<Header>(bytes, 0);
  h.checksum = 0;
  const std::string_view head(reinterpret_cast<const char*>(&h), sizeof h);
  const bool placed = h.blocks.offset >= sizeof h && Inside(h.blocks, bytes.size());
  return Hash(placed ? bytes.substr(h.blocks.offset, h.blocks.size) : std::string_view(),
              Hash(head, 0));
}

// The checksum of block number `block` of region, the region's first block
// being number `first` of the block table.
std::uint64_t BlockChecksum(std::string_view region, std::size_t block, std::size_t first) {
  return Hash(region.substr(block * kBlockSize, kBlockSize), first + block);
}

std::size_t BlockCount(std::uint64_t checked_size) {
  return static_cast<std::size_t>((checked_size + kBlockSize - 1) / kBlockSize);
}

Error Damaged(std::string_view what) {
  return Error(fmt::format("damaged catalog index: {}", what), ErrorKind::Parse);
}

// Collects the strings, storing short repeated words (types, categories,
// versions, tags) once: those are found again through an open-addressing
// table of their hashes, which points into the collected text itself.
class StringTable {
 public:
  Result<StrRef> Add(std::string_view s, bool shared) {
    const bool look = shared && s.size() <= 64;
    std::size_t slot = 0;
    std::uint64_t hash = 0, head = 0;
    if (look) {
      if (used_ * 2 >= places_.size()) grow();
      hash = util::QuickHash(s) | 1;  // 0 marks a free place
      const std::size_t mask = places_.size() - 1;
      // A string of up to eight bytes is told by its place alone, without
      // reading the text far behind.
      head = util::LeadingWord(s);
      for (slot = hash & mask; places_[slot].hash != 0; slot = (slot + 1) & mask) {
        const Place& p = places_[slot];
        if (p.hash != hash || p.head != head || p.ref.length != s.size()) continue;
        if (s.size() <= 8 || std::string_view(text_).substr(p.ref.offset, p.ref.length) == s) {
          return p.ref;
        }
      }
    }
    if (text_.size() + s.size() > kMax32) return Fail(Error("catalog too large for an index"));
    StrRef ref{static_cast<std::uint32_t>(text_.size()), static_cast<std::uint32_t>(s.size())};
    text_.append(s);
    if (look) {
      places_[slot] = {hash, head, ref};
      ++used_;
    }
    return ref;
  }
  std::string& Text() { return text_; }
  // Once every string is in: the lookup of short ones is not needed again.
  void DropLookup() {
    std::vector<Place>().swap(places_);
    used_ = 0;
  }
  void Reserve(std::size_t bytes) {
    text_.reserve(std::min<std::size_t>(bytes, kMax32));
    json::AdviseHugePages(text_.data(), text_.capacity());
  }

 private:
  struct Place {
    std::uint64_t hash = 0;
    std::uint64_t head = 0;  // the first eight bytes, zero-padded
    StrRef ref{};
  };
  // Doubles the table, keeping it at most half full.
  void grow() {
    std::vector<Place> bigger(std::max<std::size_t>(64, places_.size() * 2));
    const std::size_t mask = bigger.size() - 1;
    for (const Place& p : places_) {
      if (p.hash == 0) continue;
      std::size_t i = p.hash & mask;
      while (bigger[i].hash != 0) i = (i + 1) & mask;
      bigger[i] = p;
    }
    places_.swap(bigger);
  }
  std::string text_;
  std::vector<Place> places_;
  std::size_t used_ = 0;
};

}  // namespace

std::filesystem::path IndexPathFor(const std::filesystem::path& catalog_file) {
  auto p = catalog_file;
  p.replace_extension(".index");
  return p;
}

namespace {

// The catalog file beside an index.
std::filesystem::path SourcePathFor(const std::filesystem::path& index_file) {
  auto p = index_file;
  p.replace_extension(".json");
  return p;
}

// A resource's metadata as it goes into the index: its text, or for metadata
// built in code its compact written form (made in scratch).
std::string_view MetadataText(const types::Metadata& md, std::string& scratch) {
  if (md.empty()) return {};
  std::string_view text = md.Text();
  if (!text.empty()) return text;
  scratch.clear();
  json::Writer w(scratch, 0);
  md.Write(w);
  return scratch;
}

Error TooLargeForIndex() { return Error("catalog too large for an index"); }

// Record numbers ordered by name, then by number.
std::vector<std::uint32_t> SortedByName(const std::string& text, const std::vector<Record>& records) {
  return util::OrderByText(records.size(), [&](std::uint32_t i) {
    return std::string_view(text).substr(records[i].text[1].offset, records[i].text[1].length);
  });
}

}  // namespace

struct IndexBuilder::State {
  Sink metadataSink;
  search::TablesBuilder tables;
  bool tablesElsewhere = false;
  Header h{};
  StringTable strings;
  std::vector<Record> records;
  std::vector<StrRef> refs;
  std::uint64_t metadataSize = 0;
  std::size_t list = 0;  // the list records are being added to
  std::string piece;     // metadata not yet handed to the sink
  std::vector<std::uint64_t> metadataBlocks;  // the checksums of the metadata handed on
  std::string scratch;
  bool metaSet = false;
  bool metadataInSource = false;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> metadataSpans;

  // Hands the metadata gathered on to the sink, whole blocks of it (all of
  // it, the last block short, when `last`), noting each block's checksum.
  Status FlushMetadata(bool last) {
    const std::size_t n = last ? piece.size() : piece.size() / kBlockSize * kBlockSize;
    if (n == 0) return {};
    const std::string_view out = std::string_view(piece).substr(0, n);
    const std::size_t first = metadataBlocks.size();
    for (std::size_t b = 0; b * kBlockSize < n; ++b) metadataBlocks.push_back(BlockChecksum(out, b, first));
    if (auto st = metadataSink(out); !st) return st;
    piece.erase(0, n);
    return {};
  }
};

IndexBuilder::IndexBuilder(Sink metadata_sink) : s_(std::make_unique<State>()) {
  s_->metadataSink = std::move(metadata_sink);
  s_->piece.reserve(std::size_t{1} << 20);
}
IndexBuilder::IndexBuilder(IndexBuilder&&) noexcept = default;
IndexBuilder::~IndexBuilder() = default;

void IndexBuilder::Reserve(std::size_t resources, std::size_t text_bytes, std::size_t refs) {
  s_->strings.Reserve(text_bytes);
  if (!s_->tablesElsewhere) s_->tables.Reserve(text_bytes);
  s_->records.reserve(resources);
  json::AdviseHugePages(s_->records.data(), s_->records.capacity() * sizeof(Record));
  s_->refs.reserve(refs);
  json::AdviseHugePages(s_->refs.data(), s_->refs.capacity() * sizeof(StrRef));
}

Status IndexBuilder::SetMeta(const types::CatalogMeta& m) {
  const std::string* meta[kMetaFields] = {&m.Version, &m.Generated, &m.Repo, &m.Branch, &m.Source};
  for (std::size_t i = 0; i < kMetaFields; ++i) {
    auto ref = s_->strings.Add(*meta[i], false);
    if (!ref) return Fail(ref.error());
    s_->h.meta[i] = *ref;
  }
  s_->metaSet = true;
  return {};
}

Status IndexBuilder::Add(std::size_t list, const types::Resource& r) {
  State& s = *s_;
  if (list >= kLists || list < s.list) return Fail(Error("catalog index: records out of list order"));
  s.list = list;
  if (s.records.size() >= kMax32) return Fail(TooLargeForIndex());
  Record rec{};
  rec.list = static_cast<std::uint32_t>(list);
  rec.order = s.h.listCounts[list];
  const std::pair<const std::string*, bool> text[kTextFields] = {
      {&r.Path, false},   {&r.Name, false}, {&r.Description, false},
      {&r.Version, true}, {&r.Type, true},  {&r.Category, true}};
  for (std::size_t f = 0; f < kTextFields; ++f) {
    auto ref = s.strings.Add(*text[f].first, text[f].second);
    if (!ref) return Fail(ref.error());
    rec.text[f] = *ref;
  }
  auto add_list = [&](const std::vector<std::string>& items, bool shared, std::uint32_t& first,
                      std::uint32_t& count) -> Status {
    if (s.refs.size() + items.size() > kMax32) return Fail(TooLargeForIndex());
    first = static_cast<std::uint32_t>(s.refs.size());
    count = static_cast<std::uint32_t>(items.size());
    for (const auto& item : items) {
      auto ref = s.strings.Add(item, shared);
      if (!ref) return Fail(ref.error());
      s.refs.push_back(*ref);
    }
    return {};
  };
  if (auto st = add_list(r.Tags, true, rec.tagsFirst, rec.tagsCount); !st) return st;
  if (auto st = add_list(r.Files, false, rec.filesFirst, rec.filesCount); !st) return st;
  if (s.metadataInSource) {
    // Placed by SetMetadataSpans.
  } else if (auto md = MetadataText(r.Metadata, s.scratch); !md.empty()) {
    if (s.metadataSize + md.size() > kMax32) return Fail(TooLargeForIndex());
    rec.metadataOffset = static_cast<std::uint32_t>(s.metadataSize);
    rec.metadataLength = static_cast<std::uint32_t>(md.size());
    s.metadataSize += md.size();
    s.piece.append(md);
    if (s.piece.size() >= (std::size_t{1} << 20)) {
      if (auto st = s.FlushMetadata(false); !st) return st;
    }
  }
  s.records.push_back(rec);
  ++s.h.listCounts[list];
  if (!s.tablesElsewhere) s.tables.Add(list, r);
  return {};
}

void IndexBuilder::TablesElsewhere() { s_->tablesElsewhere = true; }

void IndexBuilder::MetadataInSource() { s_->metadataInSource = true; }

void IndexBuilder::SetMetadataSpans(std::vector<std::pair<std::uint64_t, std::uint64_t>> spans) {
  s_->metadataSpans = std::move(spans);
}

void IndexBuilder::SetTables(search::TablesBuilder tables) { s_->tables = std::move(tables); }

Result<std::string> IndexBuilder::Finish(const fs::FileIdentity& source, const Sink& sink) {
  State& s = *s_;
  if (auto st = s.FlushMetadata(true); !st) return Fail(st.error());
  std::string().swap(s.piece);
  if (!s.metaSet) {
    if (auto st = SetMeta(types::CatalogMeta{}); !st) return Fail(st.error());
  }
  Header& h = s.h;
  std::memcpy(h.magic, kMagic, sizeof kMagic);
  h.version = kFormatVersion;
  h.byteOrder = kByteOrderMark;
  h.sourceSize = source.size;
  h.sourceMtimeNs = source.mtimeNs;
  h.sourceCtimeNs = source.ctimeNs;
  h.sourceInode = source.inode;
  h.sourceDevice = source.device;
  h.resourceCount = static_cast<std::uint32_t>(s.records.size());
  h.refCount = static_cast<std::uint32_t>(s.refs.size());
  if (s.metadataInSource) {
    if (s.metadataSpans.size() != s.records.size()) {
      return Fail(Error("catalog index: metadata placed for another number of records"));
    }
    for (std::size_t i = 0; i < s.records.size(); ++i) {
      const auto [offset, length] = s.metadataSpans[i];
      if (offset + length > kMax32) return Fail(TooLargeForIndex());
      s.records[i].metadataOffset = static_cast<std::uint32_t>(offset);
      s.records[i].metadataLength = static_cast<std::uint32_t>(length);
    }
  }

  s.strings.DropLookup();
  const auto& records = s.records;
  const std::string& text = s.strings.Text();
  // The two sorts, by name and of the search's vocabulary, side by side.
  std::vector<std::uint32_t> names;
  std::thread naming([&] { names = SortedByName(text, records); });
  auto sealed = s.tables.Seal();
  naming.join();
  if (!sealed) return Fail(sealed.error());
  const std::vector<std::string_view> tables = s.tables.Pieces();
  std::uint64_t tables_bytes = 0;
  for (auto piece : tables) tables_bytes += piece.size();

  // The metadata follows the header (it went to the sink as it came); the
  // checked sections follow the metadata, the search tables last, at an
  // offset that is a multiple of 8 so that they are read in place.
  std::uint64_t at = sizeof(Header);
  auto place = [&](Section& sec, std::uint64_t size) {
    sec = {at, size};
    at += size;
  };
  if (s.metadataInSource) {
    h.metadata = {0, 0};  // offset 0, where the header is: the source file
  } else {
    place(h.metadata, s.metadataSize);
  }
  // The block table's size is a multiple of 8, so the padding does not
  // depend on it.
  const std::uint64_t tables_size = text.size() + records.size() * sizeof(Record) +
                                    s.refs.size() * sizeof(StrRef) +
                                    names.size() * sizeof(std::uint32_t);
  const auto pad = static_cast<std::size_t>((8 - (at + tables_size) % 8) % 8);
  const std::uint64_t checked_size = tables_size + pad + tables_bytes;
  const std::size_t metadata_blocks = s.metadataBlocks.size();
  place(h.blocks, (metadata_blocks + BlockCount(checked_size)) * sizeof(std::uint64_t));
  place(h.strings, text.size());
  place(h.records, records.size() * sizeof(Record));
  place(h.refs, s.refs.size() * sizeof(StrRef));
  place(h.names, names.size() * sizeof(std::uint32_t));
  at += pad;
  place(h.search, tables_bytes);
  h.fileSize = at;

  // The checked sections go to the sink as they are, after the block table
  // (which starts with the metadata's blocks); each block is hashed from a
  // copy that may span two sections.
  static constexpr char kZeros[8] = {};
  std::vector<std::string_view> sections = {
      text,
      {reinterpret_cast<const char*>(records.data()), records.size() * sizeof(Record)},
      {reinterpret_cast<const char*>(s.refs.data()), s.refs.size() * sizeof(StrRef)},
      {reinterpret_cast<const char*>(names.data()), names.size() * sizeof(std::uint32_t)},
      {kZeros, pad}};
  sections.insert(sections.end(), tables.begin(), tables.end());
  std::string table;
  table.reserve(h.blocks.size);
  for (std::uint64_t sum : s.metadataBlocks) Append(table, sum);
  std::vector<std::uint64_t>().swap(s.metadataBlocks);
  {
    std::string block;
    block.reserve(kBlockSize);
    std::size_t sec = 0, at_sec = 0;
    for (std::size_t b = 0; b < BlockCount(checked_size); ++b) {
      block.clear();
      while (block.size() < kBlockSize && sec < sections.size()) {
        const std::string_view rest = sections[sec].substr(at_sec, kBlockSize - block.size());
        block.append(rest);
        at_sec += rest.size();
        if (at_sec == sections[sec].size()) {
          ++sec;
          at_sec = 0;
        }
      }
      Append(table, Hash(block, metadata_blocks + b));
    }
  }
  h.checksum = 0;
  const std::string_view head(reinterpret_cast<const char*>(&h), sizeof h);
  h.checksum = Hash(table, Hash(head, 0));
  if (auto st = sink(table); !st) return Fail(st.error());
  // Each table's memory goes once it is written: a large index is written
  // into memory the tables before it gave back.
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (auto st = sink(sections[i]); !st) return Fail(st.error());
    if (i == 0) std::string().swap(s.strings.Text());
    if (i == 1) std::vector<Record>().swap(s.records);
    if (i == 2) std::vector<StrRef>().swap(s.refs);
  }
  return std::string(reinterpret_cast<const char*>(&h), sizeof h);
}

Result<std::string> BuildIndex(const types::Catalog& catalog, const fs::FileIdentity& source) {
  std::string out(sizeof(Header), '\0');
  IndexBuilder b([&](std::string_view piece) {
    out.append(piece);
    return Status{};
  });
  if (auto st = b.SetMeta(catalog.Meta); !st) return Fail(st.error());
  for (std::size_t l = 0; l < kLists; ++l) {
    for (const auto& r : catalog.*types::kCatalogLists[l].list) {
      if (auto st = b.Add(l, r); !st) return Fail(st.error());
    }
  }
  auto header = b.Finish(source, [&](std::string_view piece) {
    out.append(piece);
    return Status{};
  });
  if (!header) return Fail(header.error());
  out.replace(0, header->size(), *header);
  return out;
}

Result<IndexFile> IndexFile::Create(const std::filesystem::path& path) {
  auto file = fs::AtomicFile::Create(path, 0644);
  if (!file) return Fail(Wrap(file.error(), "failed to write catalog index"));
  auto f = std::make_unique<fs::AtomicFile>(std::move(*file));
  // Room for the header, written last.
  if (auto st = f->Write(std::string(sizeof(Header), '\0')); !st) {
    return Fail(Wrap(st.error(), "failed to write catalog index"));
  }
  fs::AtomicFile* raw = f.get();
  return IndexFile(std::move(f),
                   IndexBuilder([raw](std::string_view piece) { return raw->Write(piece); }));
}

Status IndexFile::Commit(const fs::FileIdentity& source) {
  auto header = builder_.Finish(source, [&](std::string_view piece) { return file_->Write(piece); });
  Status st = header ? file_->WriteAt(0, *header) : Fail(header.error());
  if (st) {
    if (auto placed = file_->CommitSwap(); !placed) st = Fail(placed.error());
  }
  if (!st) return Fail(Wrap(st.error(), "failed to write catalog index"));
  return {};
}

void SealIndex(std::string& bytes) {
  if (bytes.size() < sizeof(Header)) return;
  const auto h = ReadAt<Header>(bytes, 0);
  // Whatever the header says, only what lies inside bytes is written.
  const std::uint64_t size = bytes.size();
  if (h.blocks.offset < sizeof h || !Inside(h.blocks, size)) return;
  const std::size_t slots = h.blocks.size / sizeof(std::uint64_t);
  auto seal = [&](std::uint64_t from, std::uint64_t to, std::size_t first) {
    from = std::min(from, size);
    to = std::clamp(to, from, size);
    const std::string_view region = std::string_view(bytes).substr(from, to - from);
    for (std::size_t b = 0; b < BlockCount(region.size()) && first + b < slots; ++b) {
      const std::uint64_t sum = BlockChecksum(region, b, first);
      std::memcpy(bytes.data() + h.blocks.offset + (first + b) * sizeof sum, &sum, sizeof sum);
    }
  };
  // The metadata's blocks as many as the reader counts (none when it lies
  // in the catalog file), then the rest's.
  const std::size_t metadata_blocks = h.metadata.offset == 0 ? 0 : BlockCount(h.metadata.size);
  if (metadata_blocks > 0) seal(h.metadata.offset, h.metadata.offset + h.metadata.size, 0);
  seal(h.strings.offset, h.search.offset + h.search.size, metadata_blocks);
  const std::uint64_t sum = HeaderChecksum(bytes);
  std::memcpy(bytes.data() + offsetof(Header, checksum), &sum, sizeof sum);
}

Status WriteIndex(const std::filesystem::path& path, const types::Catalog& catalog,
                  const fs::FileIdentity& source) {
  auto file = IndexFile::Create(path);
  if (!file) return Fail(file.error());
  if (auto st = file->Builder().SetMeta(catalog.Meta); !st) {
    return Fail(Wrap(st.error(), "failed to write catalog index"));
  }
  for (std::size_t l = 0; l < kLists; ++l) {
    for (const auto& r : catalog.*types::kCatalogLists[l].list) {
      if (auto st = file->Builder().Add(l, r); !st) {
        return Fail(Wrap(st.error(), "failed to write catalog index"));
      }
    }
  }
  return file->Commit(source);
}

Result<Index> Index::Open(const std::filesystem::path& path) {
  // Not read in whole: the metadata texts, most of the file, are read only
  // for the resources whose metadata someone asks for.
  auto file = fs::MappedFile::Open(path, /*populate=*/false);
  if (!file) return Fail(Wrap(file.error(), "failed to open catalog index"));
  struct Files {
    fs::MappedFile index;
    std::optional<fs::MappedFile> source;
  };
  auto files = std::make_shared<Files>(Files{std::move(*file), std::nullopt});
  auto idx = FromBytes(files, files->index.Data());
  if (!idx || !idx->metadataInSource_) return idx;
  // Metadata texts in the catalog file: the very file the index was made
  // from, as its identity, taken from the file mapped, says.
  auto source = fs::MappedFile::Open(SourcePathFor(path), /*populate=*/false);
  if (!source) return Fail(Wrap(source.error(), "failed to open catalog index"));
  if (source->Identity() != idx->source_) return Fail(Damaged("made from another catalog file"));
  files->source.emplace(std::move(*source));
  idx->metadata_ = files->source->Data();
  return idx;
}

Result<Index> Index::FromBytes(std::shared_ptr<const void> owner, std::string_view bytes,
                               std::string_view source) {
  if (bytes.size() < sizeof(Header)) return Fail(Damaged("shorter than its header"));
  const auto h = ReadAt<Header>(bytes, 0);
  if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0) return Fail(Damaged("not a catalog index"));
  if (h.byteOrder != kByteOrderMark) return Fail(Damaged("written on another kind of machine"));
  if (h.version != kFormatVersion) {
    return Fail(Damaged(fmt::format("format version {}, expected {}", h.version, kFormatVersion)));
  }
  if (h.fileSize != bytes.size()) return Fail(Damaged("size differs from the one recorded"));
  // The sections follow one another in their order, up to the end.
  // Metadata at offset 0 (where the header is) lies in the source file.
  const bool in_source = h.metadata.offset == 0;
  if (in_source && h.metadata.size != 0) return Fail(Damaged("a section out of place"));
  std::uint64_t at = sizeof(Header);
  for (const Section* s : {&h.metadata, &h.blocks, &h.strings, &h.records, &h.refs, &h.names}) {
    if (s == &h.metadata && in_source) continue;
    if (s->offset != at || !Inside(*s, bytes.size())) return Fail(Damaged("a section out of place"));
    at = s->offset + s->size;
  }
  // The search tables follow, after the padding that makes their offset a
  // multiple of 8.
  at = (at + 7) / 8 * 8;
  if (h.search.offset != at || !Inside(h.search, bytes.size())) {
    return Fail(Damaged("a section out of place"));
  }
  at = h.search.offset + h.search.size;
  if (at != bytes.size()) return Fail(Damaged("a section out of place"));
  const std::uint64_t checked_size = bytes.size() - h.strings.offset;
  const std::size_t metadata_blocks = BlockCount(in_source ? 0 : h.metadata.size);
  if (h.blocks.size != (metadata_blocks + BlockCount(checked_size)) * sizeof(std::uint64_t)) {
    return Fail(Damaged("the block table's size disagrees with the sections"));
  }
  if (h.checksum != HeaderChecksum(bytes)) return Fail(Damaged("checksum mismatch"));
  std::uint64_t listed = 0;
  for (auto c : h.listCounts) listed += c;
  if (listed != h.resourceCount) return Fail(Damaged("list counts disagree with the record count"));
  if (h.records.size != std::uint64_t{h.resourceCount} * sizeof(Record) ||
      h.refs.size != std::uint64_t{h.refCount} * sizeof(StrRef) ||
      h.names.size != std::uint64_t{h.resourceCount} * sizeof(std::uint32_t)) {
    return Fail(Damaged("a table's size disagrees with its count"));
  }

  // The rest is checked as it is read: each block against its checksum, each
  // reference against the section it points into.
  Index idx;
  idx.owner_ = std::move(owner);
  idx.source_ = {.size = h.sourceSize,
                 .mtimeNs = h.sourceMtimeNs,
                 .ctimeNs = h.sourceCtimeNs,
                 .inode = h.sourceInode,
                 .device = h.sourceDevice};
  idx.count_ = h.resourceCount;
  idx.refCount_ = h.refCount;
  std::memcpy(idx.listCounts_, h.listCounts, sizeof h.listCounts);
  std::memcpy(idx.meta_, h.meta, sizeof h.meta);
  auto section = [&](const Section& s) { return bytes.substr(s.offset, s.size); };
  idx.blockTable_ = section(h.blocks);
  idx.checked_ = bytes.substr(h.strings.offset, checked_size);
  idx.metadataBlocks_ = metadata_blocks;
  idx.blockChecked_.assign(metadata_blocks + BlockCount(checked_size), 0);
  idx.strings_ = section(h.strings);
  idx.records_ = section(h.records);
  idx.refs_ = section(h.refs);
  idx.names_ = section(h.names);
  idx.metadataInSource_ = in_source;
  idx.metadata_ = in_source ? source : section(h.metadata);
  idx.search_ = section(h.search);
  return idx;
}

Status Index::verify(std::string_view part) const { return verifyIn(checked_, metadataBlocks_, part); }

Status Index::verifyIn(std::string_view region, std::size_t first, std::string_view part) const {
  if (part.empty()) return {};
  const auto from = static_cast<std::size_t>(part.data() - region.data());
  const std::size_t last = (from + part.size() - 1) / kBlockSize;
  for (std::size_t b = from / kBlockSize; b <= last; ++b) {
    if (blockChecked_[first + b] != 0) continue;
    if (BlockChecksum(region, b, first) !=
        ReadAt<std::uint64_t>(blockTable_, (first + b) * sizeof(std::uint64_t))) {
      return Fail(Damaged("checksum mismatch"));
    }
    blockChecked_[first + b] = 1;
  }
  return {};
}

Result<std::string_view> Index::text(const void* ref_bytes) const {
  StrRef ref;
  std::memcpy(&ref, ref_bytes, sizeof ref);
  if (!RefInside(ref, strings_.size())) return Fail(Damaged("a field lies past the strings"));
  const std::string_view t = strings_.substr(ref.offset, ref.length);
  if (auto s = verify(t); !s) return Fail(s.error());
  return t;
}

Result<std::string_view> Index::nameOf(std::size_t i) const {
  const std::string_view rec = records_.substr(i * sizeof(Record), sizeof(Record));
  if (auto s = verify(rec); !s) return Fail(s.error());
  return text(rec.data() + offsetof(Record, text) + sizeof(StrRef));
}

Result<std::vector<std::size_t>> Index::FindByName(std::string_view name) const {
  // The record number at place i of the name table, and its name.
  auto entry = [&](std::size_t i) -> Result<std::pair<std::size_t, std::string_view>> {
    const std::string_view at = names_.substr(i * sizeof(std::uint32_t), sizeof(std::uint32_t));
    if (auto s = verify(at); !s) return Fail(s.error());
    const auto n = ReadAt<std::uint32_t>(at, 0);
    if (n >= count_) return Fail(Damaged("the name table points past the records"));
    auto found = nameOf(n);
    if (!found) return Fail(found.error());
    return std::pair<std::size_t, std::string_view>{n, *found};
  };
  std::size_t lo = 0;
  std::size_t hi = count_;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    auto e = entry(mid);
    if (!e) return Fail(e.error());
    if (e->second < name) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  std::vector<std::size_t> found;
  for (; lo < count_; ++lo) {
    auto e = entry(lo);
    if (!e) return Fail(e.error());
    if (e->second != name) break;
    found.push_back(e->first);
  }
  return found;
}

Result<types::Resource> Index::Resource(std::size_t i) const {
  if (i >= count_) return Fail(Damaged("no such record"));
  // The list holding record i, and its place in that list.
  std::size_t l = 0;
  std::size_t start = 0;
  while (i >= start + listCounts_[l]) start += listCounts_[l++];
  return resourceAt(i, l, i - start);
}

Result<types::Resource> Index::resourceAt(std::size_t i, std::size_t list, std::size_t order) const {
  const std::string_view bytes = records_.substr(i * sizeof(Record), sizeof(Record));
  if (auto s = verify(bytes); !s) return Fail(s.error());
  const auto rec = ReadAt<Record>(bytes, 0);
  if (rec.list != list || rec.order != order) return Fail(Damaged("records out of catalog order"));
  types::Resource r;
  std::string* fields[kTextFields] = {&r.Path, &r.Name, &r.Description,
                                      &r.Version, &r.Type, &r.Category};
  for (std::size_t f = 0; f < kTextFields; ++f) {
    auto t = text(bytes.data() + offsetof(Record, text) + f * sizeof(StrRef));
    if (!t) return Fail(t.error());
    fields[f]->assign(*t);
  }
  auto list_of = [&](std::uint32_t first, std::uint32_t count,
                     std::vector<std::string>& out) -> Status {
    if (std::uint64_t{first} + count > refCount_) return Fail(Damaged("tags or files lie past their table"));
    const std::string_view refs = refs_.substr(std::size_t{first} * sizeof(StrRef),
                                               std::size_t{count} * sizeof(StrRef));
    if (auto s = verify(refs); !s) return Fail(s.error());
    out.reserve(count);
    for (std::uint32_t k = 0; k < count; ++k) {
      auto t = text(refs.data() + k * sizeof(StrRef));
      if (!t) return Fail(t.error());
      out.emplace_back(*t);
    }
    return {};
  };
  if (auto s = list_of(rec.tagsFirst, rec.tagsCount, r.Tags); !s) return Fail(s.error());
  if (auto s = list_of(rec.filesFirst, rec.filesCount, r.Files); !s) return Fail(s.error());
  if (std::uint64_t{rec.metadataOffset} + rec.metadataLength > metadata_.size()) {
    return Fail(Damaged("metadata lies past its section"));
  }
  if (rec.metadataLength > 0) {
    const std::string_view md = metadata_.substr(rec.metadataOffset, rec.metadataLength);
    // Copies in the index are checked as the rest is; metadata in the
    // catalog file is that file's own text, which the identity checked at
    // opening vouches for.
    if (!metadataInSource_) {
      if (auto s = verifyIn(metadata_, 0, md); !s) return Fail(s.error());
    }
    r.Metadata = types::Metadata(owner_, md);
  }
  return r;
}

Result<search::TablesView> Index::SearchTables() const {
  if (auto s = verify(search_); !s) return Fail(s.error());
  auto view = search::TablesView::Parse(search_);
  if (!view) return Fail(Damaged(view.error().Message()));
  // Each kind's entries are the records of its list (so they number the
  // records in all).
  for (std::size_t k = 0; k < search::kKinds; ++k) {
    if (view->kindCounts[k] != listCounts_[search::ListOfKind(k)]) {
      return Fail(Damaged("search tables of other records"));
    }
  }
  return view;
}

std::size_t Index::RecordOfEntry(std::size_t entry) const {
  std::size_t first[kLists]{};  // each list's first record
  for (std::size_t l = 1; l < kLists; ++l) first[l] = first[l - 1] + listCounts_[l - 1];
  std::size_t start = 0;
  for (std::size_t k = 0;; ++k) {
    const std::size_t l = search::ListOfKind(k);
    if (entry < start + listCounts_[l] || k + 1 == search::kKinds) return first[l] + (entry - start);
    start += listCounts_[l];
  }
}

Status Index::checkRecords(std::size_t first, std::size_t n, std::size_t list) const {
  if (n == 0) return {};
  if (first > count_ || n > count_ - first) return Fail(Damaged("no such record"));
  const std::string_view bytes = records_.substr(first * sizeof(Record), n * sizeof(Record));
  // About a block at a time, so that damage is met before the rest is read.
  constexpr std::size_t kStep = kBlockSize / sizeof(Record);
  for (std::size_t from = 0; from < n; from += kStep) {
    const std::size_t to = std::min(n, from + kStep);
    const std::string_view part = bytes.substr(from * sizeof(Record), (to - from) * sizeof(Record));
    if (auto s = verify(part); !s) return Fail(s.error());
    for (std::size_t k = from; k < to; ++k) {
      const std::size_t at = k * sizeof(Record);
      if (ReadAt<std::uint32_t>(bytes, at + offsetof(Record, list)) != list ||
          ReadAt<std::uint32_t>(bytes, at + offsetof(Record, order)) != k) {
        return Fail(Damaged("records out of catalog order"));
      }
    }
  }
  return {};
}

Status Index::readMeta(types::CatalogMeta& m) const {
  std::string* meta[kMetaFields] = {&m.Version, &m.Generated, &m.Repo, &m.Branch, &m.Source};
  for (std::size_t i = 0; i < kMetaFields; ++i) {
    auto t = text(&meta_[i * sizeof(StrRef)]);
    if (!t) return Fail(t.error());
    meta[i]->assign(*t);
  }
  return {};
}

Result<types::Catalog> Index::ToCatalog(types::ListSet lists, std::size_t per_list) const {
  types::Catalog c;
  if (auto s = readMeta(c.Meta); !s) return Fail(s.error());
  std::size_t i = 0;
  for (std::size_t l = 0; l < kLists; ++l) {
    if ((lists & (1u << l)) == 0) {
      i += listCounts_[l];
      continue;
    }
    auto& list = c.*types::kCatalogLists[l].list;
    const std::size_t n = per_list != 0 ? std::min<std::size_t>(per_list, listCounts_[l])
                                        : listCounts_[l];
    // Nothing is set aside for records that are not there.
    if (auto s = checkRecords(i, n, l); !s) return Fail(s.error());
    list.reserve(n);
    json::AdviseHugePages(list.data(), list.capacity() * sizeof(types::Resource));
    for (std::size_t k = 0; k < n; ++k) {
      auto r = resourceAt(i + k, l, k);
      if (!r) return Fail(r.error());
      list.push_back(std::move(*r));
    }
    i += listCounts_[l];
  }
  return c;
}

Result<types::Catalog> Index::Named(const std::vector<std::string>& names,
                                    types::ListSet lists) const {
  std::vector<std::size_t> records;
  for (const auto& name : names) {
    auto found = FindByName(name);
    if (!found) return Fail(found.error());
    records.insert(records.end(), found->begin(), found->end());
  }
  std::sort(records.begin(), records.end());
  records.erase(std::unique(records.begin(), records.end()), records.end());
  types::Catalog c;
  if (auto s = readMeta(c.Meta); !s) return Fail(s.error());
  // Records are in catalog order, so each list's records follow the last's.
  std::size_t l = 0;
  std::size_t start = 0;
  for (std::size_t i : records) {
    while (i >= start + listCounts_[l]) start += listCounts_[l++];
    if ((lists & (1u << l)) == 0) continue;
    auto r = resourceAt(i, l, i - start);
    if (!r) return Fail(r.error());
    (c.*types::kCatalogLists[l].list).push_back(std::move(*r));
  }
  return c;
}

}  // namespace orvo::catalogindex
