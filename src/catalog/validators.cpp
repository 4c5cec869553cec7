/*
 * Stores a catalog's HTTP validators as a small JSON object, together with the size, times, inode
 * and device of the cache file they came with. ReadValidators takes back what WriteValidators
 * wrote and gives nullopt for the whole file when a needed part is missing or of the wrong type.
 * Neither compares the saved identity with the cache file on disk; that is left to the caller.
 */
#include "catalog/validators.hpp"

#include <cstdint>
#include <system_error>

#include <fmt/format.h>

#include "json/json.hpp"

namespace orvo::catalog {

namespace {

// The file is ours and small; anything larger is not of this form.
constexpr std::uint64_t kMaxFileSize = 16 * 1024;

bool sendable(std::string_view v) {
  if (v.size() > platform::kMaxValidatorSize) return false;
  for (const char c : v) {
    // Refuses control characters, so a line break can't get into a header. A byte from 0x80 up
    // fails either way: where char is signed it is negative and so below 0x20, elsewhere it is
    // above 0x7e.
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

}  // namespace

std::filesystem::path ValidatorsPathFor(const std::filesystem::path& cache_file) {
  return cache_file.parent_path() / "catalog.validators";
}

std::optional<SavedValidators> ReadValidators(const std::filesystem::path& path) {
  auto text = fs::ReadFile(path, kMaxFileSize);
  if (!text) return std::nullopt;
  auto doc = json::Parse(*text);
  if (!doc || !doc->IsObject()) return std::nullopt;
  SavedValidators out;
  for (auto [key, field] : {std::pair{"etag", &out.Validators.ETag},
                            {"last_modified", &out.Validators.LastModified}}) {
    // An absent key leaves its field empty, as the writer omits empty validators, but one bad
    // value discards both.
    if (const json::Value* v = doc->Find(key)) {
      const std::string* s = v->AsString();
      if (s == nullptr || !sendable(*s)) return std::nullopt;
      *field = *s;
    }
  }
  if (out.Validators.Empty()) return std::nullopt;
  const json::Value* cache = doc->Find("cache");
  if (cache == nullptr || !cache->IsObject()) return std::nullopt;
  auto number = [&](const char* key) -> std::optional<std::int64_t> {
    const json::Value* v = cache->Find(key);
    if (v == nullptr || v->AsInt() == nullptr) return std::nullopt;
    return *v->AsInt();
  };
  auto size = number("size");
  auto mtime = number("mtime_ns");
  auto ctime = number("ctime_ns");
  auto inode = number("inode");
  auto device = number("device");
  if (!size || !mtime || !ctime || !inode || !device) return std::nullopt;
  // The casts undo those made on writing: an inode of 2^64 - 1 is stored as -1 and comes back as
  // 2^64 - 1.
  out.Cache = fs::FileIdentity{.size = static_cast<std::uint64_t>(*size),
                               .mtimeNs = *mtime,
                               .ctimeNs = *ctime,
                               .inode = static_cast<std::uint64_t>(*inode),
                               .device = static_cast<std::uint64_t>(*device)};
  return out;
}

Status WriteValidators(const std::filesystem::path& path, const SavedValidators& saved) {
  if (saved.Validators.Empty()) {
    std::error_code ec;
    // A file that is already absent sets no error, so clearing twice succeeds.
    std::filesystem::remove(path, ec);
    if (ec) return Fail(fmt::format("remove {}: {}", path.string(), ec.message()), ErrorKind::Io);
    return {};
  }
  std::string text;
  json::Writer w(text, 2);
  w.BeginObject();
  if (!saved.Validators.ETag.empty()) {
    w.Key("etag");
    w.String(saved.Validators.ETag);
  }
  if (!saved.Validators.LastModified.empty()) {
    w.Key("last_modified");
    w.String(saved.Validators.LastModified);
  }
  w.Key("cache");
  w.BeginObject();
  const fs::FileIdentity& id = saved.Cache;
  // These keys must match the ones ReadValidators looks up, since it needs all five.
  for (auto [key, value] : {std::pair{"size", static_cast<std::int64_t>(id.size)},
                            {"mtime_ns", id.mtimeNs},
                            {"ctime_ns", id.ctimeNs},
                            {"inode", static_cast<std::int64_t>(id.inode)},
                            {"device", static_cast<std::int64_t>(id.device)}}) {
    w.Key(key);
    w.Int(value);
  }
  w.EndObject();
  w.EndObject();
  text += '\n';
  return fs::WriteFileAtomic(path, text, 0644);
}

}  // namespace orvo::catalog
