#include "types/catalog.hpp"

#include <fmt/format.h>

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

Error Mismatch(std::string_view where, std::string_view expected, json::Node found) {
  return Error(fmt::format("cannot read {}: expected {}, found {}", where, expected,
                           TypeWord(found.type())),
               ErrorKind::Parse);
}

// Reads a string member into out; null and absence leave it empty.
Status ReadString(json::Node value, std::string_view where, std::string& out) {
  if (value.IsNull()) return {};
  auto s = value.AsString();
  if (!s) return Fail(Mismatch(where, "string", value));
  out.assign(*s);
  return {};
}

Status ReadStringList(json::Node value, std::string_view where, std::vector<std::string>& out) {
  if (value.IsNull()) return {};
  if (!value.IsArray()) return Fail(Mismatch(where, "array", value));
  out.reserve(value.Size());
  Status status;
  value.ForEachElement([&](json::Node item) {
    if (!status) return;
    if (item.IsNull()) {
      out.emplace_back();
      return;
    }
    auto s = item.AsString();
    if (!s) {
      status = Fail(Mismatch(where, "string", item));
      return;
    }
    out.emplace_back(*s);
  });
  return status;
}

Status ReadResource(json::Node node, std::string_view list, Resource& r) {
  if (!node.IsObject()) return Fail(Mismatch(fmt::format("\"{}\" entry", list), "object", node));
  Status status;
  node.ForEachMember([&](std::string_view key, json::Node value) {
    if (!status) return;
    if (key == "path") status = ReadString(value, "resource \"path\"", r.Path);
    else if (key == "name") status = ReadString(value, "resource \"name\"", r.Name);
    else if (key == "description") status = ReadString(value, "resource \"description\"", r.Description);
    else if (key == "version") status = ReadString(value, "resource \"version\"", r.Version);
    else if (key == "type") status = ReadString(value, "resource \"type\"", r.Type);
    else if (key == "category") status = ReadString(value, "resource \"category\"", r.Category);
    else if (key == "tags") status = ReadStringList(value, "resource \"tags\"", r.Tags);
    else if (key == "files") status = ReadStringList(value, "resource \"files\"", r.Files);
    else if (key == "metadata") {
      if (value.IsNull()) return;
      if (!value.IsObject()) {
        status = Fail(Mismatch("resource \"metadata\"", "object", value));
        return;
      }
      if (value.Size() > 0) r.Metadata = Metadata::FromText(value.ToCompactText());
    }
  });
  return status;
}

Status ReadMeta(json::Node node, CatalogMeta& m) {
  if (node.IsNull()) return {};
  if (!node.IsObject()) return Fail(Mismatch("\"meta\"", "object", node));
  Status status;
  node.ForEachMember([&](std::string_view key, json::Node value) {
    if (!status) return;
    if (key == "version") status = ReadString(value, "meta \"version\"", m.Version);
    else if (key == "generated") status = ReadString(value, "meta \"generated\"", m.Generated);
    else if (key == "repo") status = ReadString(value, "meta \"repo\"", m.Repo);
    else if (key == "branch") status = ReadString(value, "meta \"branch\"", m.Branch);
    else if (key == "source") status = ReadString(value, "meta \"source\"", m.Source);
  });
  return status;
}

void OptionalField(json::Writer& w, std::string_view key, const std::string& value) {
  if (value.empty()) return;
  w.Key(key);
  w.String(value);
}

void OptionalList(json::Writer& w, std::string_view key, const std::vector<std::string>& list) {
  if (list.empty()) return;
  w.Key(key);
  w.BeginArray();
  for (const auto& s : list) w.String(s);
  w.EndArray();
}

Result<Catalog> readCatalog(const Result<json::Document>& doc) {
  if (!doc) return Fail(doc.error());
  json::Node root = doc->Root();
  if (!root.IsObject()) return Fail(Mismatch("catalog", "object", root));

  Catalog catalog;
  Status status;
  root.ForEachMember([&](std::string_view key, json::Node value) {
    if (!status) return;
    if (key == "meta") {
      status = ReadMeta(value, catalog.Meta);
      return;
    }
    for (const auto& l : kCatalogLists) {
      if (key != l.key) continue;
      if (value.IsNull()) return;
      if (!value.IsArray()) {
        status = Fail(Mismatch(fmt::format("\"{}\"", l.key), "array", value));
        return;
      }
      auto& list = catalog.*l.list;
      list.reserve(list.size() + value.Size());
      value.ForEachElement([&](json::Node item) {
        if (!status) return;
        Resource r;
        status = ReadResource(item, l.key, r);
        if (status) list.push_back(std::move(r));
      });
      return;
    }
  });
  if (!status) return Fail(status.error());
  return catalog;
}

}  // namespace

std::size_t Catalog::Total() const {
  std::size_t n = 0;
  for (const auto& l : kCatalogLists) n += (this->*l.list).size();
  return n;
}

std::string DisplayName(const Resource& r) {
  if (r.Category.empty()) return r.Name;
  return fmt::format("{}/{}", r.Category, r.Name);
}

Result<Catalog> ParseCatalog(std::string_view json_text) {
  return readCatalog(json::Document::Parse(json_text));
}

Result<Catalog> ParseCatalogPadded(std::string_view json_text) {
  return readCatalog(json::Document::ParsePadded(json_text));
}

namespace json_io {

void WriteResource(json::Writer& w, const Resource& r) {
  w.BeginObject();
  w.Key("path");
  w.String(r.Path);
  w.Key("name");
  w.String(r.Name);
  w.Key("description");
  w.String(r.Description);
  OptionalField(w, "version", r.Version);
  OptionalField(w, "type", r.Type);
  OptionalField(w, "category", r.Category);
  OptionalList(w, "tags", r.Tags);
  OptionalList(w, "files", r.Files);
  if (!r.Metadata.empty()) {
    w.Key("metadata");
    w.Write(json::Value(r.Metadata.Object()));
  }
  w.EndObject();
}

void WriteMeta(json::Writer& w, const CatalogMeta& m) {
  w.BeginObject();
  w.Key("version");
  w.String(m.Version);
  w.Key("generated");
  w.String(m.Generated);
  OptionalField(w, "repo", m.Repo);
  OptionalField(w, "branch", m.Branch);
  OptionalField(w, "source", m.Source);
  w.EndObject();
}

}  // namespace json_io

std::string WriteCatalog(const Catalog& catalog) {
  std::string out;
  out.reserve(256 + catalog.Total() * 512);
  json::Writer w(out);
  w.BeginObject();
  w.Key("meta");
  json_io::WriteMeta(w, catalog.Meta);
  for (const auto& l : kCatalogLists) {
    const auto& list = catalog.*l.list;
    if (list.empty()) continue;
    w.Key(l.key);
    w.BeginArray();
    for (const auto& r : list) json_io::WriteResource(w, r);
    w.EndArray();
  }
  w.EndObject();
  return out;
}

}  // namespace orvo::types
