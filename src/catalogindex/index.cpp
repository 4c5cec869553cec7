#include "catalogindex/index.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include "json/buffer.hpp"
#include "json/json.hpp"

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
  std::uint64_t checksum;  // of the whole file, this field read as zero
  std::uint64_t sourceSize;
  std::int64_t sourceMtimeNs;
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
};
static_assert(sizeof(Header) == 224);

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

// The checksum covers everything before the metadata texts, which come last:
// those are most of the file and most commands never read them, and each is
// checked as JSON when it is read. Call it only once the metadata section is
// known to lie inside bytes.
std::uint64_t FileChecksum(std::string_view bytes) {
  auto h = ReadAt<Header>(bytes, 0);
  const std::uint64_t end = std::max<std::uint64_t>(sizeof h, std::min<std::uint64_t>(h.metadata.offset, bytes.size()));
  h.checksum = 0;
  const std::string_view head(reinterpret_cast<const char*>(&h), sizeof h);
  return Hash(bytes.substr(sizeof(Header), end - sizeof(Header)), Hash(head, 0));
}

Error Damaged(std::string_view what) {
  return Error(fmt::format("damaged catalog index: {}", what), ErrorKind::Parse);
}

// Collects the strings, storing short repeated words (types, categories,
// versions, tags) once.
class StringTable {
 public:
  Result<StrRef> Add(std::string_view s, bool shared) {
    if (shared && s.size() <= 64) {
      if (auto it = seen_.find(s); it != seen_.end()) return it->second;
    }
    if (text_.size() + s.size() > kMax32) return Fail(Error("catalog too large for an index"));
    StrRef ref{static_cast<std::uint32_t>(text_.size()), static_cast<std::uint32_t>(s.size())};
    text_.append(s);
    if (shared && s.size() <= 64) seen_.emplace(std::string(s), ref);
    return ref;
  }
  std::string& Text() { return text_; }
  void Reserve(std::size_t bytes) {
    text_.reserve(std::min<std::size_t>(bytes, kMax32));
    json::AdviseHugePages(text_.data(), text_.capacity());
  }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::string text_;
  std::unordered_map<std::string, StrRef, Hash, std::equal_to<>> seen_;
};

// Checks that [offset, offset + size) lies inside a file of file_size bytes.
bool Inside(const Section& s, std::uint64_t file_size) {
  return s.offset <= file_size && s.size <= file_size - s.offset;
}

bool RefInside(const StrRef& r, std::size_t size) {
  return std::uint64_t{r.offset} + r.length <= size;
}

}  // namespace

std::filesystem::path IndexPathFor(const std::filesystem::path& catalog_file) {
  auto p = catalog_file;
  p.replace_extension(".index");
  return p;
}

namespace {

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

}  // namespace

Status WriteIndexTo(const types::Catalog& catalog, const fs::FileIdentity& source,
                    const std::function<Status(std::string_view)>& sink) {
  Header h{};
  std::memcpy(h.magic, kMagic, sizeof kMagic);
  h.version = kFormatVersion;
  h.byteOrder = kByteOrderMark;
  h.sourceSize = source.size;
  h.sourceMtimeNs = source.mtimeNs;
  h.sourceInode = source.inode;
  h.sourceDevice = source.device;

  // Sized once from the records, so the tables are not copied as they grow
  // (at most the sum of every field; shared words make it less).
  StringTable strings;
  std::size_t ref_reserve = 0;
  {
    std::size_t text_bytes = 0, ref_count = 0;
    for (const auto& l : types::kCatalogLists) {
      for (const auto& r : catalog.*l.list) {
        text_bytes += r.Path.size() + r.Name.size() + r.Description.size() + r.Version.size() +
                      r.Type.size() + r.Category.size();
        for (const auto& t : r.Tags) text_bytes += t.size();
        for (const auto& f : r.Files) text_bytes += f.size();
        ref_count += r.Tags.size() + r.Files.size();
      }
    }
    strings.Reserve(text_bytes);
    ref_reserve = ref_count;
  }
  const std::string* meta[kMetaFields] = {&catalog.Meta.Version, &catalog.Meta.Generated,
                                          &catalog.Meta.Repo, &catalog.Meta.Branch,
                                          &catalog.Meta.Source};
  for (std::size_t i = 0; i < kMetaFields; ++i) {
    auto ref = strings.Add(*meta[i], false);
    if (!ref) return Fail(ref.error());
    h.meta[i] = *ref;
  }

  std::vector<Record> records;
  records.reserve(catalog.Total());
  json::AdviseHugePages(records.data(), records.capacity() * sizeof(Record));
  std::vector<StrRef> refs;
  refs.reserve(ref_reserve);
  json::AdviseHugePages(refs.data(), refs.capacity() * sizeof(StrRef));
  std::uint64_t metadata_size = 0;
  std::string scratch;
  for (std::size_t l = 0; l < kLists; ++l) {
    const auto& list = catalog.*types::kCatalogLists[l].list;
    if (list.size() > kMax32) return Fail(Error("catalog too large for an index"));
    h.listCounts[l] = static_cast<std::uint32_t>(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      const types::Resource& r = list[i];
      Record rec{};
      rec.list = static_cast<std::uint32_t>(l);
      rec.order = static_cast<std::uint32_t>(i);
      const std::pair<const std::string*, bool> text[kTextFields] = {
          {&r.Path, false},   {&r.Name, false}, {&r.Description, false},
          {&r.Version, true}, {&r.Type, true},  {&r.Category, true}};
      for (std::size_t f = 0; f < kTextFields; ++f) {
        auto ref = strings.Add(*text[f].first, text[f].second);
        if (!ref) return Fail(ref.error());
        rec.text[f] = *ref;
      }
      auto add_list = [&](const std::vector<std::string>& items, bool shared, std::uint32_t& first,
                          std::uint32_t& count) -> Status {
        if (refs.size() + items.size() > kMax32) return Fail(Error("catalog too large for an index"));
        first = static_cast<std::uint32_t>(refs.size());
        count = static_cast<std::uint32_t>(items.size());
        for (const auto& s : items) {
          auto ref = strings.Add(s, shared);
          if (!ref) return Fail(ref.error());
          refs.push_back(*ref);
        }
        return {};
      };
      if (auto s = add_list(r.Tags, true, rec.tagsFirst, rec.tagsCount); !s) return Fail(s.error());
      if (auto s = add_list(r.Files, false, rec.filesFirst, rec.filesCount); !s) return Fail(s.error());
      if (auto md = MetadataText(r.Metadata, scratch); !md.empty()) {
        if (metadata_size + md.size() > kMax32) return Fail(Error("catalog too large for an index"));
        rec.metadataOffset = static_cast<std::uint32_t>(metadata_size);
        rec.metadataLength = static_cast<std::uint32_t>(md.size());
        metadata_size += md.size();
      }
      records.push_back(rec);
    }
  }
  h.resourceCount = static_cast<std::uint32_t>(records.size());
  h.refCount = static_cast<std::uint32_t>(refs.size());

  std::vector<std::uint32_t> names(records.size());
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = static_cast<std::uint32_t>(i);
  const std::string& text = strings.Text();
  auto name_of = [&](std::uint32_t i) {
    return std::string_view(text).substr(records[i].text[1].offset, records[i].text[1].length);
  };
  std::stable_sort(names.begin(), names.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return name_of(a) < name_of(b); });

  // Sections follow the header in this order.
  std::uint64_t at = sizeof(Header);
  auto place = [&](Section& s, std::uint64_t size) {
    s = {at, size};
    at += size;
  };
  place(h.strings, text.size());
  place(h.records, records.size() * sizeof(Record));
  place(h.refs, refs.size() * sizeof(StrRef));
  place(h.names, names.size() * sizeof(std::uint32_t));
  place(h.metadata, metadata_size);
  h.fileSize = at;

  std::string out;
  out.reserve(at - metadata_size);
  json::AdviseHugePages(out.data(), out.capacity());
  Append(out, h);
  out.append(text);
  out.append(reinterpret_cast<const char*>(records.data()), records.size() * sizeof(Record));
  out.append(reinterpret_cast<const char*>(refs.data()), refs.size() * sizeof(StrRef));
  out.append(reinterpret_cast<const char*>(names.data()), names.size() * sizeof(std::uint32_t));
  // Everything but the metadata is made in memory and sealed; the metadata
  // texts, most of the file, go to the sink straight from the records in
  // pieces of about a megabyte.
  SealIndex(out);
  if (auto st = sink(out); !st) return st;
  std::string().swap(out);
  std::string piece;
  for (const auto& l : types::kCatalogLists) {
    for (const auto& r : catalog.*l.list) {
      piece.append(MetadataText(r.Metadata, scratch));
      if (piece.size() >= (std::size_t{1} << 20)) {
        if (auto st = sink(piece); !st) return st;
        piece.clear();
      }
    }
  }
  if (!piece.empty()) return sink(piece);
  return {};
}

Result<std::string> BuildIndex(const types::Catalog& catalog, const fs::FileIdentity& source) {
  std::string out;
  auto st = WriteIndexTo(catalog, source, [&](std::string_view piece) {
    out.append(piece);
    return Status{};
  });
  if (!st) return Fail(st.error());
  return out;
}

void SealIndex(std::string& bytes) {
  if (bytes.size() < sizeof(Header)) return;
  const std::uint64_t sum = FileChecksum(bytes);
  std::memcpy(bytes.data() + offsetof(Header, checksum), &sum, sizeof sum);
}

Status WriteIndex(const std::filesystem::path& path, const types::Catalog& catalog,
                  const fs::FileIdentity& source) {
  auto file = fs::AtomicFile::Create(path, 0644);
  if (!file) return Fail(Wrap(file.error(), "failed to write catalog index"));
  auto st = WriteIndexTo(catalog, source, [&](std::string_view piece) { return file->Write(piece); });
  if (st) st = file->Commit();
  if (!st) return Fail(Wrap(st.error(), "failed to write catalog index"));
  return {};
}

Result<Index> Index::Open(const std::filesystem::path& path) {
  // Not read in whole: the metadata texts, most of the file, are read only
  // for the resources whose metadata someone asks for.
  auto file = fs::MappedFile::Open(path, /*populate=*/false);
  if (!file) return Fail(Wrap(file.error(), "failed to open catalog index"));
  auto owner = std::make_shared<fs::MappedFile>(std::move(*file));
  std::string_view bytes = owner->Data();
  return FromBytes(std::move(owner), bytes);
}

Result<Index> Index::FromBytes(std::shared_ptr<const void> owner, std::string_view bytes) {
  if (bytes.size() < sizeof(Header)) return Fail(Damaged("shorter than its header"));
  const auto h = ReadAt<Header>(bytes, 0);
  if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0) return Fail(Damaged("not a catalog index"));
  if (h.byteOrder != kByteOrderMark) return Fail(Damaged("written on another kind of machine"));
  if (h.version != kFormatVersion) {
    return Fail(Damaged(fmt::format("format version {}, expected {}", h.version, kFormatVersion)));
  }
  if (h.fileSize != bytes.size()) return Fail(Damaged("size differs from the one recorded"));
  const std::uint64_t size = bytes.size();
  for (const Section* s : {&h.strings, &h.records, &h.refs, &h.names, &h.metadata}) {
    if (!Inside(*s, size)) return Fail(Damaged("a section lies past the end"));
  }
  if (h.checksum != FileChecksum(bytes)) return Fail(Damaged("checksum mismatch"));
  std::uint64_t listed = 0;
  for (auto c : h.listCounts) listed += c;
  if (listed != h.resourceCount) return Fail(Damaged("list counts disagree with the record count"));
  if (h.records.size != std::uint64_t{h.resourceCount} * sizeof(Record) ||
      h.refs.size != std::uint64_t{h.refCount} * sizeof(StrRef) ||
      h.names.size != std::uint64_t{h.resourceCount} * sizeof(std::uint32_t)) {
    return Fail(Damaged("a table's size disagrees with its count"));
  }

  Index idx;
  idx.owner_ = std::move(owner);
  idx.bytes_ = bytes;
  idx.source_ = {h.sourceSize, h.sourceMtimeNs, h.sourceInode, h.sourceDevice};
  idx.count_ = h.resourceCount;
  std::memcpy(idx.listCounts_, h.listCounts, sizeof h.listCounts);
  idx.metaRefs_ = offsetof(Header, meta);
  auto section = [&](const Section& s) { return bytes.substr(s.offset, s.size); };
  idx.strings_ = section(h.strings);
  idx.records_ = section(h.records);
  idx.refs_ = section(h.refs);
  idx.names_ = section(h.names);
  idx.metadata_ = section(h.metadata);

  for (const auto& ref : h.meta) {
    if (!RefInside(ref, idx.strings_.size())) return Fail(Damaged("a meta field lies past the strings"));
  }
  for (std::size_t i = 0; i < h.refCount; ++i) {
    if (!RefInside(ReadAt<StrRef>(idx.refs_, i * sizeof(StrRef)), idx.strings_.size())) {
      return Fail(Damaged("a tag or file lies past the strings"));
    }
  }
  // Records come list by list, each list in its order.
  std::size_t list = 0;
  std::size_t seen_in_list = 0;
  for (std::size_t i = 0; i < idx.count_; ++i) {
    while (list < kLists && seen_in_list == h.listCounts[list]) {
      ++list;
      seen_in_list = 0;
    }
    const auto rec = ReadAt<Record>(idx.records_, i * sizeof(Record));
    if (list >= kLists || rec.list != list || rec.order != seen_in_list) {
      return Fail(Damaged("records out of catalog order"));
    }
    ++seen_in_list;
    for (const auto& ref : rec.text) {
      if (!RefInside(ref, idx.strings_.size())) return Fail(Damaged("a field lies past the strings"));
    }
    if (std::uint64_t{rec.tagsFirst} + rec.tagsCount > h.refCount ||
        std::uint64_t{rec.filesFirst} + rec.filesCount > h.refCount) {
      return Fail(Damaged("tags or files lie past their table"));
    }
    if (std::uint64_t{rec.metadataOffset} + rec.metadataLength > idx.metadata_.size()) {
      return Fail(Damaged("metadata lies past its section"));
    }
  }
  // The name table must be a permutation in name order, or lookups would
  // miss resources.
  std::vector<bool> listed_once(idx.count_, false);
  std::string_view previous;
  std::uint32_t previous_index = 0;
  for (std::size_t i = 0; i < idx.count_; ++i) {
    const auto n = ReadAt<std::uint32_t>(idx.names_, i * sizeof(std::uint32_t));
    if (n >= idx.count_ || listed_once[n]) return Fail(Damaged("the name table is not a permutation"));
    listed_once[n] = true;
    const auto name = idx.field(n * sizeof(Record) + offsetof(Record, text) + sizeof(StrRef));
    if (i > 0 && (name < previous || (name == previous && n < previous_index))) {
      return Fail(Damaged("the name table is out of order"));
    }
    previous = name;
    previous_index = n;
  }
  return idx;
}

std::string_view Index::field(std::size_t ref_at) const {
  const auto ref = ReadAt<StrRef>(records_, ref_at);
  return strings_.substr(ref.offset, ref.length);
}

std::vector<std::size_t> Index::FindByName(std::string_view name) const {
  auto name_at = [&](std::size_t i) {
    const auto n = ReadAt<std::uint32_t>(names_, i * sizeof(std::uint32_t));
    return field(n * sizeof(Record) + offsetof(Record, text) + sizeof(StrRef));
  };
  std::size_t lo = 0;
  std::size_t hi = count_;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (name_at(mid) < name) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  std::vector<std::size_t> found;
  for (; lo < count_ && name_at(lo) == name; ++lo) {
    found.push_back(ReadAt<std::uint32_t>(names_, lo * sizeof(std::uint32_t)));
  }
  return found;
}

types::Resource Index::Resource(std::size_t i) const {
  const auto rec = ReadAt<Record>(records_, i * sizeof(Record));
  auto text = [&](std::size_t f) {
    return std::string(strings_.substr(rec.text[f].offset, rec.text[f].length));
  };
  auto list = [&](std::uint32_t first, std::uint32_t count) {
    std::vector<std::string> out;
    out.reserve(count);
    for (std::uint32_t k = 0; k < count; ++k) {
      const auto ref = ReadAt<StrRef>(refs_, (std::size_t{first} + k) * sizeof(StrRef));
      out.emplace_back(strings_.substr(ref.offset, ref.length));
    }
    return out;
  };
  types::Resource r;
  r.Path = text(0);
  r.Name = text(1);
  r.Description = text(2);
  r.Version = text(3);
  r.Type = text(4);
  r.Category = text(5);
  r.Tags = list(rec.tagsFirst, rec.tagsCount);
  r.Files = list(rec.filesFirst, rec.filesCount);
  if (rec.metadataLength > 0) {
    r.Metadata = types::Metadata(owner_, metadata_.substr(rec.metadataOffset, rec.metadataLength));
  }
  return r;
}

void Index::readMeta(types::CatalogMeta& m) const {
  std::string* meta[kMetaFields] = {&m.Version, &m.Generated, &m.Repo, &m.Branch, &m.Source};
  for (std::size_t i = 0; i < kMetaFields; ++i) {
    const auto ref = ReadAt<StrRef>(bytes_, metaRefs_ + i * sizeof(StrRef));
    meta[i]->assign(strings_.substr(ref.offset, ref.length));
  }
}

types::Catalog Index::ToCatalog(types::ListSet lists) const {
  types::Catalog c;
  readMeta(c.Meta);
  std::size_t i = 0;
  for (std::size_t l = 0; l < kLists; ++l) {
    if ((lists & (1u << l)) == 0) {
      i += listCounts_[l];
      continue;
    }
    auto& list = c.*types::kCatalogLists[l].list;
    list.reserve(listCounts_[l]);
    json::AdviseHugePages(list.data(), list.capacity() * sizeof(types::Resource));
    for (std::uint32_t k = 0; k < listCounts_[l]; ++k) list.push_back(Resource(i++));
  }
  return c;
}

types::Catalog Index::Named(const std::vector<std::string>& names, types::ListSet lists) const {
  std::vector<std::size_t> records;
  for (const auto& name : names) {
    const auto found = FindByName(name);
    records.insert(records.end(), found.begin(), found.end());
  }
  std::sort(records.begin(), records.end());
  records.erase(std::unique(records.begin(), records.end()), records.end());
  types::Catalog c;
  readMeta(c.Meta);
  // Records are in catalog order, so each list's records follow the last's.
  std::size_t l = 0;
  std::size_t listEnd = listCounts_[0];
  for (std::size_t i : records) {
    while (i >= listEnd) listEnd += listCounts_[++l];
    if ((lists & (1u << l)) != 0) (c.*types::kCatalogLists[l].list).push_back(Resource(i));
  }
  return c;
}

}  // namespace orvo::catalogindex
