#include "types/catalog.hpp"

#include <fmt/format.h>

#include <string.h>

#include <algorithm>
#include <functional>

#include "json/buffer.hpp"
#include "json/stream.hpp"

namespace orvo::types {

namespace {

std::string_view TypeWord(json::Type t) {
  switch (t) {
    case json::Type::Null: return "null";
    case json::Type::Bool: return "boolean";
    case json::Type::Int:
    case json::Type::Double: return "number";
    case json::Type::String: return "string";
    case json::Type::Array: return "array";
    case json::Type::Object: return "object";
  }
  return "value";
}

Error Mismatch(std::string_view where, std::string_view expected, json::Type found) {
  return Error(fmt::format("cannot read {}: expected {}, found {}", where, expected,
                           TypeWord(found)),
               ErrorKind::Parse);
}

// Reads a string member into out; null leaves it empty.
Status ReadString(json::StreamValue& value, std::string_view where, std::string& out) {
  auto type = value.type();
  if (!type) return Fail(type.error());
  if (*type == json::Type::Null) return value.Null();
  if (*type != json::Type::String) return Fail(Mismatch(where, "string", *type));
  auto s = value.String();
  if (!s) return Fail(s.error());
  out.assign(*s);
  return {};
}

// A record takes more room than its text: an empty resource object of three
// bytes becomes a record of a few hundred, and an empty tag of three bytes a
// string of thirty-two. The records of a catalog may take at most twice its
// size, beyond an allowance that ordinary catalogs stay well within; a
// catalog that would need more is refused before its records are made.
constexpr std::size_t kRecordAllowance = std::size_t{64} << 20;

struct RecordBudget {
  std::size_t limit = 0;
  std::size_t used = 0;

  // Counts bytes against the limit; false once it is passed.
  bool Spend(std::size_t bytes) {
    used += bytes;
    return used <= limit;
  }
  Error TooLarge() const {
    return Error(fmt::format("catalog too large to read: its records would take more than {} MiB "
                             "of memory",
                             limit >> 20),
                 ErrorKind::Parse);
  }
};

Status ReadStringList(json::StreamValue& value, std::string_view where,
                      std::vector<std::string>& out, RecordBudget* budget) {
  auto type = value.type();
  if (!type) return Fail(type.error());
  if (*type == json::Type::Null) return value.Null();
  if (*type != json::Type::Array) return Fail(Mismatch(where, "array", *type));
  out.clear();  // a repeated key replaces the earlier list
  return value.Elements([&](json::StreamValue& item) -> Status {
    auto item_type = item.type();
    if (!item_type) return Fail(item_type.error());
    if (budget != nullptr && !budget->Spend(sizeof(std::string))) return Fail(budget->TooLarge());
    if (*item_type == json::Type::Null) {
      out.emplace_back();
      return item.Null();
    }
    if (*item_type != json::Type::String) return Fail(Mismatch(where, "string", *item_type));
    auto s = item.String();
    if (!s) return Fail(s.error());
    out.emplace_back(*s);
    return {};
  });
}

// True for "{}" with any white space inside.
bool IsEmptyObjectText(std::string_view raw) {
  std::size_t n = 0;
  for (char c : raw) {
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') ++n;
  }
  return n == 2;
}

// Metadata of every resource of one catalog, kept as JSON text in one buffer.
struct MetadataArena {
  std::shared_ptr<std::string> text;
};

// Empties a record read one resource at a time, and its metadata buffer,
// for the next resource (the strings keep their room).
void ClearForNext(Resource& r, MetadataArena& arena) {
  for (std::string* f : {&r.Path, &r.Name, &r.Description, &r.Version, &r.Type, &r.Category}) {
    f->clear();
  }
  r.Tags.clear();
  r.Files.clear();
  r.Metadata = Metadata();
  arena.text->clear();
}

// Tags and files are counted against budget, when given, as they are read.
Status ReadResource(json::StreamValue& node, std::string_view list, MetadataArena& arena,
                    Resource& r, RecordBudget* budget) {
  auto type = node.type();
  if (!type) return Fail(type.error());
  if (*type != json::Type::Object) {
    return Fail(Mismatch(fmt::format("\"{}\" entry", list), "object", *type));
  }
  return node.Members([&](std::string_view key, json::StreamValue& value) -> Status {
    if (key == "path") return ReadString(value, "resource \"path\"", r.Path);
    if (key == "name") return ReadString(value, "resource \"name\"", r.Name);
    if (key == "description") return ReadString(value, "resource \"description\"", r.Description);
    if (key == "version") return ReadString(value, "resource \"version\"", r.Version);
    if (key == "type") return ReadString(value, "resource \"type\"", r.Type);
    if (key == "category") return ReadString(value, "resource \"category\"", r.Category);
    if (key == "tags") return ReadStringList(value, "resource \"tags\"", r.Tags, budget);
    if (key == "files") return ReadStringList(value, "resource \"files\"", r.Files, budget);
    if (key == "metadata") {
      auto md_type = value.type();
      if (!md_type) return Fail(md_type.error());
      if (*md_type == json::Type::Null) return value.Null();
      if (*md_type != json::Type::Object) {
        return Fail(Mismatch("resource \"metadata\"", "object", *md_type));
      }
      // Kept as the text it is, so that every value (numbers of any length
      // included) is written back exactly as the catalog spells it.
      auto raw = value.RawObject(kMaxMetadataDepth);
      if (!raw) return Fail(Wrap(raw.error(), "cannot read resource \"metadata\""));
      if (IsEmptyObjectText(*raw)) return {};
      std::size_t offset = arena.text->size();
      arena.text->append(*raw);
      r.Metadata = Metadata(arena.text, offset, raw->size());
      return {};
    }
    return value.Skip();  // unknown keys are dropped, but must be valid JSON
  });
}

Status ReadMeta(json::StreamValue& node, CatalogMeta& m) {
  auto type = node.type();
  if (!type) return Fail(type.error());
  if (*type == json::Type::Null) return node.Null();
  if (*type != json::Type::Object) return Fail(Mismatch("\"meta\"", "object", *type));
  return node.Members([&](std::string_view key, json::StreamValue& value) -> Status {
    if (key == "version") return ReadString(value, "meta \"version\"", m.Version);
    if (key == "generated") return ReadString(value, "meta \"generated\"", m.Generated);
    if (key == "repo") return ReadString(value, "meta \"repo\"", m.Repo);
    if (key == "branch") return ReadString(value, "meta \"branch\"", m.Branch);
    if (key == "source") return ReadString(value, "meta \"source\"", m.Source);
    return value.Skip();
  });
}

void OptionalField(json::Writer& w, std::string_view key, const std::string& value) {
  if (value.empty()) return;
  w.Field(key, value);
}

void OptionalList(json::Writer& w, std::string_view key, const std::vector<std::string>& list) {
  if (list.empty()) return;
  w.Key(key);
  w.BeginArray();
  for (const auto& s : list) w.String(s);
  w.EndArray();
}

}  // namespace

std::size_t Catalog::Total() const {
  std::size_t n = 0;
  for (const auto& l : kCatalogLists) n += (this->*l.list).size();
  return n;
}

ListSet ListsOfType(std::string_view type) {
  if (type.empty()) return kAllLists;
  ListSet lists = 0;
  for (std::size_t l = 0; l < kCatalogLists.size(); ++l) {
    if (kCatalogLists[l].type == type) lists |= static_cast<ListSet>(1u << l);
  }
  return lists;
}

std::string DisplayName(const Resource& r) {
  if (r.Category.empty()) return r.Name;
  return fmt::format("{}/{}", r.Category, r.Name);
}

namespace {

// One strict read of a catalog document: the header into `meta`, every
// resource of list `i` (kCatalogLists' order) handed to `onResource`, which
// reads it. `count`, when given, learns a list's length before its first
// element. Unknown keys are checked and skipped.
Status WalkCatalog(std::string_view json_text, std::size_t readable, CatalogMeta& meta,
                   const std::function<Status(std::size_t i, json::StreamValue& item)>& onResource,
                   const std::function<void(std::size_t i, std::size_t n)>& count) {
  return json::StreamParse(json_text, readable, [&](json::StreamValue& root) -> Status {
    auto type = root.type();
    if (!type) return Fail(type.error());
    if (*type != json::Type::Object) return Fail(Mismatch("catalog", "object", *type));
    return root.Members([&](std::string_view key, json::StreamValue& value) -> Status {
      if (key == "meta") return ReadMeta(value, meta);
      for (std::size_t i = 0; i < kCatalogLists.size(); ++i) {
        const auto& l = kCatalogLists[i];
        if (key != l.key) continue;
        auto list_type = value.type();
        if (!list_type) return Fail(list_type.error());
        if (*list_type == json::Type::Null) return value.Null();
        if (*list_type != json::Type::Array) {
          return Fail(Mismatch(fmt::format("\"{}\"", l.key), "array", *list_type));
        }
        std::function<void(std::size_t)> listCount;
        if (count) listCount = [&count, i](std::size_t n) { count(i, n); };
        return value.Elements([&](json::StreamValue& item) { return onResource(i, item); },
                              listCount);
      }
      return value.Skip();
    });
  });
}

}  // namespace

Result<Catalog> ParseCatalog(std::string_view json_text, std::size_t readable) {
  Catalog catalog;
  RecordBudget budget{.limit = 2 * json_text.size() + kRecordAllowance};
  bool over = false;
  // Metadata texts are copied out of the input, which the caller keeps; they
  // are never longer than the input itself, so the buffer never moves. Only
  // the part that is written to is ever backed by memory.
  MetadataArena arena{std::make_shared<std::string>()};
  arena.text->reserve(json_text.size());
  json::AdviseHugePages(arena.text->data(), arena.text->capacity());
  auto status = WalkCatalog(
      json_text, readable, catalog.Meta,
      [&](std::size_t i, json::StreamValue& item) -> Status {
        if (over) return Fail(budget.TooLarge());
        Resource r;
        if (auto s = ReadResource(item, kCatalogLists[i].key, arena, r, &budget); !s) return s;
        (catalog.*kCatalogLists[i].list).push_back(std::move(r));
        return {};
      },
      // Counted first: a list of a hundred thousand records takes tens of
      // megabytes, allocated once (on huge pages) rather than grown.
      [&](std::size_t i, std::size_t n) {
        over = over || !budget.Spend(n * sizeof(Resource));
        if (over) return;  // refused at the list's first element
        auto& list = catalog.*kCatalogLists[i].list;
        list.reserve(list.size() + n);
        json::AdviseHugePages(list.data() + list.size(), n * sizeof(Resource));
      });
  if (!status) return Fail(status.error());
  return catalog;
}

Result<Catalog> ParseCatalog(std::string_view json_text) { return ParseCatalog(json_text, 0); }

std::size_t CatalogCounts::Total() const {
  std::size_t n = 0;
  for (std::size_t len : Lists) n += len;
  return n;
}

Result<CatalogCounts> CountCatalog(std::string_view json_text, std::size_t readable) {
  CatalogCounts counts;
  // One record and one metadata buffer, reused for every resource.
  Resource r;
  MetadataArena arena{std::make_shared<std::string>()};
  auto status = WalkCatalog(
      json_text, readable, counts.Meta,
      [&](std::size_t i, json::StreamValue& item) -> Status {
        // What the record holds afterwards is never read: its fields are
        // simply overwritten, and the metadata buffer starts empty.
        arena.text->clear();
        if (auto s = ReadResource(item, kCatalogLists[i].key, arena, r, nullptr); !s) return s;
        ++counts.Lists[i];
        return {};
      },
      nullptr);
  if (!status) return Fail(status.error());
  return counts;
}

namespace json_io {

void WriteResource(json::Writer& w, const Resource& r, std::pair<std::size_t, std::size_t>* metadata_at) {
  w.BeginObject();
  w.Field("path", r.Path);
  w.Field("name", r.Name);
  w.Field("description", r.Description);
  OptionalField(w, "version", r.Version);
  OptionalField(w, "type", r.Type);
  OptionalField(w, "category", r.Category);
  OptionalList(w, "tags", r.Tags);
  OptionalList(w, "files", r.Files);
  if (!r.Metadata.empty()) {
    w.Key("metadata");
    const std::size_t from = w.Size();
    r.Metadata.Write(w);
    if (metadata_at) *metadata_at = {from, w.Size()};
  }
  w.EndObject();
}

void WriteMeta(json::Writer& w, const CatalogMeta& m) {
  w.BeginObject();
  w.Field("version", m.Version);
  w.Field("generated", m.Generated);
  OptionalField(w, "repo", m.Repo);
  OptionalField(w, "branch", m.Branch);
  OptionalField(w, "source", m.Source);
  w.EndObject();
}

}  // namespace json_io

namespace {
constexpr std::size_t kPiece = std::size_t{1} << 20;
}  // namespace

CatalogWriter::CatalogWriter(Sink sink) : sink_(std::move(sink)), w_(out_) {
  out_.reserve(kPiece + (kPiece >> 2));
  w_.BeginObject();
}

Status CatalogWriter::flush(bool all) {
  if (!all && out_.size() < kPiece) return {};
  auto s = sink_(out_);
  handedOver_ += out_.size();
  out_.clear();
  return s;
}

Status CatalogWriter::Meta(const CatalogMeta& meta) {
  if (metaWritten_) return Fail(Error("catalog writer: meta written twice"));
  w_.Key("meta");
  json_io::WriteMeta(w_, meta);
  metaWritten_ = true;
  return {};
}

Status CatalogWriter::Add(std::size_t list, const Resource& r) {
  if (list >= kCatalogLists.size() || static_cast<int>(list) < open_) {
    return Fail(Error("catalog writer: lists out of order"));
  }
  if (!metaWritten_) {
    if (auto s = Meta(CatalogMeta{}); !s) return s;
  }
  if (static_cast<int>(list) != open_) {
    if (open_ >= 0) w_.EndArray();
    w_.Key(kCatalogLists[list].key);
    w_.BeginArray();
    open_ = static_cast<int>(list);
  }
  std::pair<std::size_t, std::size_t> at{0, 0};
  json_io::WriteResource(w_, r, &at);
  // Metadata that could not be written as given is written as null: none.
  const std::string_view text = std::string_view(out_).substr(at.first, at.second - at.first);
  lastMetadata_ = text.empty() || text == "null" ? std::pair<std::uint64_t, std::uint64_t>{0, 0}
                                                 : std::pair<std::uint64_t, std::uint64_t>{
                                                       handedOver_ + at.first, text.size()};
  return flush(false);
}

Status CatalogWriter::Finish() {
  if (!metaWritten_) {
    if (auto s = Meta(CatalogMeta{}); !s) return s;
  }
  if (open_ >= 0) w_.EndArray();
  w_.EndObject();
  return flush(true);
}

Status WriteCatalogTo(const Catalog& catalog,
                      const std::function<Status(std::string_view)>& sink) {
  CatalogWriter writer(sink);
  if (auto s = writer.Meta(catalog.Meta); !s) return s;
  for (std::size_t l = 0; l < kCatalogLists.size(); ++l) {
    for (const auto& r : catalog.*kCatalogLists[l].list) {
      if (auto s = writer.Add(l, r); !s) return s;
    }
  }
  return writer.Finish();
}

namespace {

// The written order of a catalog's top-level keys: meta (if any) first, then
// the lists in kCatalogLists' order, each at most once; other keys anywhere.
class WrittenOrder {
 public:
  // False when key breaks the order.
  bool Next(std::string_view key) {
    if (key == "meta") {
      const bool first = !metaSeen_ && lastList_ < 0;
      metaSeen_ = true;
      return first;
    }
    for (std::size_t i = 0; i < kCatalogLists.size(); ++i) {
      if (key != kCatalogLists[i].key) continue;
      const bool after = static_cast<int>(i) > lastList_;
      lastList_ = static_cast<int>(i);
      return after;
    }
    return true;
  }

 private:
  bool metaSeen_ = false;
  int lastList_ = -1;
};

}  // namespace

Result<bool> ReadCatalogInOrder(std::string_view json_text, std::size_t readable,
                                const std::function<Status(const CatalogMeta&)>& meta_seen,
                                const std::function<Status(std::size_t, Resource&)>& each) {
  bool meta_read = false;
  bool canonical = true;
  WrittenOrder order;
  Status seen_status;  // the first failure of a callback
  auto seeMeta = [&](const CatalogMeta& meta) -> Status {
    meta_read = true;
    seen_status = meta_seen(meta);
    return seen_status;
  };

  // One resource at a time: the record and its metadata buffer are reused.
  Resource r;
  MetadataArena arena{std::make_shared<std::string>()};

  auto status = json::StreamParse(json_text, readable, [&](json::StreamValue& root) -> Status {
    auto type = root.type();
    if (!type) return Fail(type.error());
    if (*type != json::Type::Object) return Fail(Mismatch("catalog", "object", *type));
    return root.Members([&](std::string_view key, json::StreamValue& value) -> Status {
      // Out of written order the caller reads the text again the long way,
      // which checks what is skipped here.
      if (!canonical) return {};
      if (!order.Next(key)) {
        canonical = false;
        return {};
      }
      if (key == "meta") {
        CatalogMeta meta;
        if (auto s = ReadMeta(value, meta); !s) return s;
        return seeMeta(meta);
      }
      for (std::size_t i = 0; i < kCatalogLists.size(); ++i) {
        const auto& l = kCatalogLists[i];
        if (key != l.key) continue;
        if (!meta_read) {
          if (auto s = seeMeta(CatalogMeta{}); !s) return s;
        }
        auto list_type = value.type();
        if (!list_type) return Fail(list_type.error());
        if (*list_type == json::Type::Null) return value.Null();
        if (*list_type != json::Type::Array) {
          return Fail(Mismatch(fmt::format("\"{}\"", l.key), "array", *list_type));
        }
        return value.Elements([&](json::StreamValue& item) -> Status {
          ClearForNext(r, arena);
          if (auto st = ReadResource(item, l.key, arena, r, nullptr); !st) return st;
          seen_status = each(i, r);
          return seen_status;
        });
      }
      return value.Skip();
    });
  });
  if (!seen_status) return Fail(seen_status.error());
  if (!status) return Fail(status.error());
  if (!canonical) return false;
  if (!meta_read) {
    if (auto s = seeMeta(CatalogMeta{}); !s) return Fail(s.error());
  }
  return true;
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

std::size_t SkipBlanks(std::string_view t, std::size_t p) {
  while (p < t.size() && IsBlank(t[p])) ++p;
  return p;
}

// Past the string whose opening quote is at p, by its quotes and escapes
// alone (the text's size when it does not end).
std::size_t StringEnd(std::string_view t, std::size_t p) {
  for (std::size_t i = p + 1; i < t.size(); ++i) {
    if (t[i] == '\\') {
      ++i;
    } else if (t[i] == '"') {
      return i + 1;
    }
  }
  return t.size();
}

// Past the value that starts at p, by its brackets and quotes alone. Nothing
// is checked here: the part found is parsed afterwards, and a part that is
// not one whole value is refused then.
std::size_t ValueEnd(std::string_view t, std::size_t p) {
  if (p >= t.size()) return t.size();
  if (t[p] == '"') return StringEnd(t, p);
  if (t[p] != '{' && t[p] != '[') {
    while (p < t.size() && !IsBlank(t[p]) && t[p] != ',' && t[p] != '}' && t[p] != ']') ++p;
    return p;
  }
  std::size_t depth = 0;
  for (std::size_t i = p; i < t.size();) {
    const char c = t[i];
    if (c == '"') {
      i = StringEnd(t, i);
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return i + 1;
    }
    ++i;
  }
  return t.size();
}

// When the opening brace at i follows a comma that follows a closing brace,
// as between two resources of a list: the place just after that closing
// brace (not before `from`, where the window starts); npos otherwise.
std::size_t CutBefore(std::string_view t, std::size_t from, std::size_t i) {
  std::size_t j = i;
  while (j > from && IsBlank(t[j - 1])) --j;
  if (j == from || t[j - 1] != ',') return std::string_view::npos;
  --j;
  while (j > from && IsBlank(t[j - 1])) --j;
  if (j > from && t[j - 1] == '}') return j;
  return std::string_view::npos;
}

// Where a window of list elements that starts at `from` may end, short of
// `limit`: the last place CutBefore finds. It may as well lie inside a
// resource, or inside a string; the parse of the window tells. npos when
// there is no such place.
std::size_t WindowCut(std::string_view t, std::size_t from, std::size_t limit) {
  std::size_t i = std::min(limit, t.size());
  while (i > from) {
    const void* hit = ::memrchr(t.data() + from, '{', i - from);
    if (hit == nullptr) break;
    i = static_cast<std::size_t>(static_cast<const char*>(hit) - t.data());
    if (auto cut = CutBefore(t, from, i); cut != std::string_view::npos) return cut;
  }
  return std::string_view::npos;
}

// The first such place at or after `after` (npos when there is none): for
// a resource longer than a window, the window runs to its end.
std::size_t WindowCutAfter(std::string_view t, std::size_t from, std::size_t after) {
  for (std::size_t i = after; i < t.size(); ++i) {
    const void* hit = std::memchr(t.data() + i, '{', t.size() - i);
    if (hit == nullptr) break;
    i = static_cast<std::size_t>(static_cast<const char*>(hit) - t.data());
    if (auto cut = CutBefore(t, from, i); cut != std::string_view::npos) return cut;
  }
  return std::string_view::npos;
}

// Reads a catalog a window at a time. The top level (the root object's
// braces, keys, colons and commas) is read here; every value is parsed from
// a copy that wraps it at the depth it has in the text, so that each byte of
// the text is checked exactly as a reading of the whole text would check it:
// "meta" and other small values whole, each list a window of resources at a
// time, cut where one resource seems to end.
class WindowReader {
 public:
  // A whole text (followed by `readable` readable bytes), or one still
  // arriving.
  WindowReader(std::string_view text, std::size_t readable, const CatalogArrival* arrival,
               const std::function<Status(const CatalogMeta&)>& meta,
               const std::function<Status(std::size_t, Resource&)>& each,
               const std::function<void(std::size_t)>& passed, std::size_t window)
      : text_(text), complete_(arrival == nullptr), readable_(readable), arrival_(arrival),
        meta_(meta), each_(each), passed_(passed), window_(std::max<std::size_t>(window, 1)) {}

  Result<bool> Read() {
    std::size_t p = skip(0);
    // A text that is not an object is left to the reading of the whole,
    // whose messages say what it is.
    if (at(p) != '{') {
      grow(kNone);
      return ReadCatalogInOrder(text_, readable_, meta_, each_);
    }
    p = skip(p + 1);
    if (at(p) == '}') {
      p = skip(p + 1);
    } else {
      for (;;) {
        auto key = readKey(p);
        if (!key) return Fail(key.error());
        p = skip(p);
        if (at(p) != ':') return Fail(syntax("expected ':'", p));
        p = skip(p + 1);
        // Out of written order the caller reads the text again the long way.
        if (!order_.Next(*key)) return false;
        auto next = readMember(*key, p);
        if (!next) return Fail(next.error());
        p = skip(*next);
        if (at(p) == ',') {
          p = skip(p + 1);
          continue;
        }
        if (at(p) == '}') {
          p = skip(p + 1);
          break;
        }
        return Fail(syntax("expected ',' or '}'", p));
      }
    }
    if (p != text_.size()) {
      return Fail(Error(fmt::format("invalid JSON: unexpected content at offset {} after the document", p),
                        ErrorKind::Parse));
    }
    if (!metaRead_) {
      if (auto s = seeMeta(CatalogMeta{}); !s) return Fail(s.error());
    }
    return true;
  }

 private:
  static constexpr std::string_view kValueOpen = "{\"\":";
  static constexpr std::string_view kValueClose = "}";
  static constexpr std::string_view kListOpen = "{\"\":[";
  static constexpr std::string_view kListClose = "]}";
  static constexpr std::size_t kNone = std::string_view::npos;
  // Earlier places tried for a window whose cut turned out wrong, before the
  // window is taken to the end of the text.
  static constexpr int kCutTries = 3;

  static Error syntax(std::string_view what, std::size_t at) {
    return Error(fmt::format("invalid JSON: {} at offset {}", what, at), ErrorKind::Parse);
  }

  // Waits until the text is known up to `end`, or wholly (kNone: wholly);
  // false when it ends before.
  bool grow(std::size_t end) {
    while (text_.size() < end && !complete_) {
      auto [text, all] = (*arrival_)(end);
      text_ = text;
      complete_ = all;
    }
    return text_.size() >= end;
  }

  // The byte at p; NUL past the end of the text.
  char at(std::size_t p) { return grow(p + 1) ? text_[p] : '\0'; }

  std::size_t skip(std::size_t p) {
    for (;;) {
      p = SkipBlanks(text_, p);
      if (p < text_.size() || !grow(p + 1)) return p;
    }
  }

  // StringEnd and ValueEnd over as much of the text as they need.
  template <typename End>
  std::size_t endOf(std::size_t p, End end) {
    for (;;) {
      const std::size_t e = end(text_, p);
      if (e < text_.size() || complete_) return e;
      grow(text_.size() * 2 + 1);
    }
  }

  Status seeMeta(const CatalogMeta& meta) {
    metaRead_ = true;
    return meta_(meta);
  }

  // Parses open + text[from, to) + close on its own.
  Status parse(std::string_view open, std::size_t from, std::size_t to, std::string_view close,
               const std::function<Status(json::StreamValue&)>& fn) {
    buf_.assign(open);
    buf_.append(text_.substr(from, to - from));
    buf_.append(close);
    const std::size_t n = buf_.size();
    buf_.append(json::kPadding, '\0');
    return json::StreamParse(std::string_view(buf_.data(), n), buf_.size(), fn);
  }

  // Parses the value text[from, to) at the depth of a member of the root.
  Status parseValue(std::size_t from, std::size_t to, const std::function<Status(json::StreamValue&)>& fn) {
    return parse(kValueOpen, from, to, kValueClose, [&](json::StreamValue& root) {
      return root.Members([&](std::string_view, json::StreamValue& v) { return fn(v); });
    });
  }

  // The key whose opening quote is at p; p moves past it.
  Result<std::string> readKey(std::size_t& p) {
    if (at(p) != '"') return Fail(syntax("expected a key", p));
    const std::size_t end = endOf(p, StringEnd);
    std::string key;
    auto s = parseValue(p, end, [&](json::StreamValue& v) -> Status {
      auto k = v.String();
      if (!k) return Fail(k.error());
      key.assign(*k);
      return {};
    });
    if (!s) return Fail(s.error());
    p = end;
    return key;
  }

  // Reads the value of the root's member `key` that starts at p; where it ends.
  Result<std::size_t> readMember(const std::string& key, std::size_t p) {
    if (key == "meta") {
      const std::size_t end = endOf(p, ValueEnd);
      CatalogMeta meta;
      if (auto s = parseValue(p, end, [&](json::StreamValue& v) { return ReadMeta(v, meta); }); !s) {
        return Fail(s.error());
      }
      if (auto s = seeMeta(meta); !s) return Fail(s.error());
      return end;
    }
    for (std::size_t i = 0; i < kCatalogLists.size(); ++i) {
      const auto& l = kCatalogLists[i];
      if (key != l.key) continue;
      if (!metaRead_) {
        if (auto s = seeMeta(CatalogMeta{}); !s) return Fail(s.error());
      }
      if (at(p) == '[') {
        const std::size_t first = skip(p + 1);
        if (at(first) == ']') return first + 1;
        return readList(i, first);
      }
      const std::size_t end = endOf(p, ValueEnd);
      auto s = parseValue(p, end, [&](json::StreamValue& v) -> Status {
        auto type = v.type();
        if (!type) return Fail(type.error());
        if (*type == json::Type::Null) return v.Null();
        return Fail(Mismatch(fmt::format("\"{}\"", l.key), "array", *type));
      });
      if (!s) return Fail(s.error());
      return end;
    }
    const std::size_t end = endOf(p, ValueEnd);
    if (auto s = parseValue(p, end, [](json::StreamValue& v) { return v.Skip(); }); !s) {
      return Fail(s.error());
    }
    return end;
  }

  // Reads list `list` from its first element at s, a window at a time;
  // where the list ends.
  Result<std::size_t> readList(std::size_t list, std::size_t s) {
    const std::string_view key = kCatalogLists[list].key;
    std::size_t limit = kNone;  // the window ends before it; none: about window_ bytes on
    int tries = 0;              // windows cut short of their element's end
    bool to_end = false;        // the window runs to the end of the text
    // A fresh window starts at the element found from p on.
    auto startAt = [&](std::size_t p) {
      s = skip(p);
      limit = kNone;
      tries = 0;
      to_end = false;
    };
    for (;;) {
      // Every window starts at an element: a list that ends here ends after
      // a comma, which the window's own opening bracket would hide.
      if (at(s) == ']') return Fail(syntax("expected a value", s));
      if (passed_) passed_(s);
      std::size_t cut = kNone;
      if (!to_end) {
        const bool fresh = limit == kNone;
        if (fresh && grow(s + window_ + 1)) limit = s + window_;
        if (limit != kNone) cut = WindowCut(text_, s, limit);
        // None within the window: the resource at its start is longer than
        // it, and the window runs to the first place after.
        while (fresh && cut == kNone && limit != kNone) {
          cut = WindowCutAfter(text_, s, limit);
          if (cut != kNone || complete_) break;
          grow(text_.size() * 2);
        }
      }
      if (cut == kNone) {
        grow(kNone);
        cut = text_.size();
      }
      const bool whole = cut == text_.size();
      const std::size_t own_close = kListOpen.size() + (cut - s);  // the window's own ']'
      auto in_text = [&](std::size_t at) { return s + (at - kListOpen.size()); };
      std::size_t resume = kNone;  // in the window: the token after the last resource read
      std::size_t after = kNone;   // in the window: the token after the list
      Status handed;               // the consumer's failure
      auto read = parse(kListOpen, s, cut, kListClose, [&](json::StreamValue& root) -> Status {
        return root.Members([&](std::string_view, json::StreamValue& items) -> Status {
          auto elements = items.Elements([&](json::StreamValue& item) -> Status {
            ClearForNext(r_, arena_);
            if (auto st = ReadResource(item, key, arena_, r_, nullptr); !st) return st;
            handed = each_(list, r_);
            if (!handed) return handed;
            resume = item.NextOffset();
            return {};
          });
          if (!elements) return elements;
          after = items.NextOffset();
          // What follows the list in the window is read from the text.
          return Fail(Error("end of the window's list"));
        });
      });
      if (!handed) return Fail(handed.error());
      if (after != kNone) {
        if (after != own_close + 1) return after <= own_close ? in_text(after) : cut;
        // The list goes on past the window, after the comma its cut was
        // placed before (a cut at the end of the text leaves none).
        const std::size_t comma = skip(cut);
        if (at(comma) != ',') return Fail(syntax("the text ends inside a list", comma));
        startAt(comma + 1);
        continue;
      }
      if (resume != kNone && resume < own_close && text_[in_text(resume)] == ',') {
        // Resources were read whole before the failure: the next window
        // starts after the last of them.
        startAt(in_text(resume) + 1);
        continue;
      }
      // Nothing read whole, or no comma after what was: the failure is the
      // text's own unless the window was cut short.
      if (resume != kNone || whole) return Fail(read.error());
      if (++tries < kCutTries) {
        limit = cut;
      } else {
        to_end = true;
      }
    }
  }

  std::string_view text_;  // as far as known
  bool complete_;           // all of it
  std::size_t readable_;
  const CatalogArrival* arrival_;
  const std::function<Status(const CatalogMeta&)>& meta_;
  const std::function<Status(std::size_t, Resource&)>& each_;
  const std::function<void(std::size_t)>& passed_;
  std::size_t window_;
  WrittenOrder order_;
  bool metaRead_ = false;
  std::string buf_;
  // One resource at a time: the record and its metadata buffer are reused.
  Resource r_;
  MetadataArena arena_{std::make_shared<std::string>()};
};

}  // namespace

Result<bool> ReadCatalogInWindows(std::string_view json_text, std::size_t readable,
                                  const std::function<Status(const CatalogMeta&)>& meta,
                                  const std::function<Status(std::size_t, Resource&)>& each,
                                  const std::function<void(std::size_t)>& passed,
                                  std::size_t window) {
  return WindowReader(json_text, readable, nullptr, meta, each, passed, window).Read();
}

Result<bool> ReadCatalogInWindows(const CatalogArrival& arrival,
                                  const std::function<Status(const CatalogMeta&)>& meta,
                                  const std::function<Status(std::size_t, Resource&)>& each,
                                  const std::function<void(std::size_t)>& passed,
                                  std::size_t window) {
  return WindowReader({}, 0, &arrival, meta, each, passed, window).Read();
}

Result<bool> NormalizeCatalog(std::string_view json_text, std::size_t readable,
                              const std::function<Status(std::string_view)>& sink) {
  CatalogWriter writer(sink);
  auto read = ReadCatalogInOrder(
      json_text, readable, [&](const CatalogMeta& meta) { return writer.Meta(meta); },
      [&](std::size_t list, Resource& r) { return writer.Add(list, r); });
  if (!read || !*read) return read;
  if (auto s = writer.Finish(); !s) return Fail(s.error());
  return true;
}

std::string WriteCatalog(const Catalog& catalog) {
  std::string all;
  (void)WriteCatalogTo(catalog, [&](std::string_view piece) -> Status {
    all.append(piece);
    return {};
  });
  return all;
}

}  // namespace orvo::types
