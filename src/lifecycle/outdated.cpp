/*
 * Compares the versions a lockfile pins with those in the cached catalog and formats the result as
 * a table or JSON. CheckOutdated loads the lockfile, then the catalog narrowed to its names, and
 * lets CompareAll build one row per entry through CompareEntry and CurrentInCatalog. The cache's
 * age travels beside the rows, for IsStale and StaleCatalogNote to judge and word. The formatters
 * work from finished rows and touch neither lockfile nor catalog.
 */
#include "lifecycle/outdated.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <filesystem>

#include "catalog/loader.hpp"
#include "install/service.hpp"
#include "json/json.hpp"
#include "util/fs.hpp"
#include "util/term.hpp"

namespace orvo::lifecycle {

namespace {

// The catalog lists of the four kinds a lockfile pins (kCatalogLists' first
// four).
constexpr types::ListSet kPinnedLists = 0x0F;

// Columns are aligned by characters: a continuation byte of UTF-8 takes no
// column of its own.
std::size_t columns(std::string_view s) {
  // "é" is the bytes C3 A9: C3 & C0 is C0 and counts, A9 & C0 is 80 and does not, so it takes one
  // column.
  return static_cast<std::size_t>(std::ranges::count_if(
      s, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string padded(std::string_view s, std::size_t width) {
  std::string out(s);
  const std::size_t n = columns(s);
  if (n < width) out.append(width - n, ' ');
  return out;
}

}  // namespace

std::string_view FreshnessWord(Freshness f) {
  switch (f) {
    case Freshness::UpToDate:
      return "up-to-date";
    case Freshness::Outdated:
      return "outdated";
    case Freshness::NotInCatalog:
      return "not-in-catalog";
    case Freshness::Unknown:
      break;
  }
  return "unknown";
}

// The result points into the catalog and is valid only as long as that is. An unknown kind gives
// nullptr.
const types::Resource* CurrentInCatalog(const types::Catalog& catalog, std::string_view kind,
                                        const lockfile::LockedResource& entry) {
  for (const auto& k : lockfile::kLockedKinds) {
    if (k.key != kind) continue;
    const types::Resource* first = nullptr;
    for (const types::Resource& r : catalog.*k.catalogList) {
      if (r.Name != entry.Name) continue;
      // A category match wins wherever it stands. For an entry of category "b" and resources of
      // the same name in "a" and then "b", the second is returned; the first serves only if no "b"
      // turns up.
      if (r.Category == entry.Category) return &r;
      if (first == nullptr) first = &r;
    }
    return first;
  }
  return nullptr;
}

OutdatedRow CompareEntry(std::string_view kind, const lockfile::LockedResource& entry,
                         const types::Catalog& catalog) {
  OutdatedRow row{.Kind = std::string(kind),
                  .Name = entry.Name,
                  .Source = entry.Source,
                  .Locked = entry.Version,
                  .Catalog = std::nullopt,
                  .Status = Freshness::Unknown};
  // What came from a repository is not the catalog's to judge, whatever
  // the catalog holds under that name.
  if (entry.Source != install::kCatalogSource) return row;
  const types::Resource* current = CurrentInCatalog(catalog, kind, entry);
  if (current == nullptr) {
    row.Status = Freshness::NotInCatalog;
    return row;
  }
  // Set before the versions are judged, so a row that stays Unknown for want of a locked version
  // still shows what the catalog offers.
  row.Catalog = current->Version;
  if (entry.Version.empty() || current->Version.empty()) return row;
  // Versions are compared as text, not ordered: 2.0.0 locked against 1.9.0 in the catalog is
  // Outdated as well.
  row.Status = entry.Version == current->Version ? Freshness::UpToDate : Freshness::Outdated;
  return row;
}

std::vector<OutdatedRow> CompareAll(const lockfile::Lockfile& lockfile,
                                    const types::Catalog& catalog) {
  std::vector<OutdatedRow> rows;
  for (const auto& k : lockfile::kLockedKinds) {
    for (const auto& entry : lockfile.Resources.*k.lockedList) {
      rows.push_back(CompareEntry(k.key, entry, catalog));
    }
  }
  return rows;
}

Result<PinnedCatalog> LoadPinnedCatalog(const Context& ctx, const lockfile::Lockfile& lockfile) {
  // One flat list without kinds; the kind is applied later, when CurrentInCatalog picks the list
  // to search.
  std::vector<std::string> names;
  for (const auto& k : lockfile::kLockedKinds) {
    for (const auto& e : lockfile.Resources.*k.lockedList) names.push_back(e.Name);
  }
  catalog::LoadOptions opts;
  opts.Lists = kPinnedLists;
  opts.Names = std::move(names);
  opts.Quiet = true;  // the age is told here, in the command's own words
  auto loader = catalog::NewLoader();
  auto catalog = loader->Load(ctx, opts);
  if (!catalog) return Fail(Wrap(catalog.error(), "failed to load catalog"));
  PinnedCatalog out{.Catalog = std::move(*catalog), .Age = std::nullopt};
  // Judged as the loader judges it: by the cache file's modification time.
  const std::filesystem::path cache = catalog::getDefaultCacheDir() / "catalog.json";
  // An unreadable time is no failure: Age stays nullopt and the comparison goes ahead.
  if (auto mtime = fs::ModTime(cache)) {
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(
        std::filesystem::file_time_type::clock::now() - *mtime);
    out.Age = age;
  }
  return out;
}

bool IsStale(std::optional<std::chrono::seconds> age) {
  // An unknown age is not stale, nor is one of exactly kStaleAfter.
  return age && *age > catalog::kStaleAfter;
}

std::string StaleCatalogNote(std::chrono::seconds age) {
  constexpr long long kHour = 60 * 60;
  constexpr long long kDay = 24 * kHour;
  const long long s = age.count();
  // Division rounds down: 108000 s gives "30 hours", 172800 s gives "2 days", and 255600 s (71
  // hours) still "2 days". Switching at two days means "1 days" cannot appear.
  const std::string howOld =
      s < 2 * kDay ? fmt::format("{} hours", s / kHour) : fmt::format("{} days", s / kDay);
  return fmt::format(
      "note: the cached catalog is {} old; run 'orvo catalog sync' to compare with the latest\n",
      howOld);
}

Error NothingPinned(const Scope& scope) {
  // As LoadForChange words it.
  return Error(fmt::format("no {} in {}: nothing is pinned there", lockfile::kFileName,
                           scope.LockDir.string()),
               ErrorKind::NotFound);
}

std::size_t OutdatedReport::OutdatedCount() const {
  return static_cast<std::size_t>(
      std::ranges::count_if(Rows, [](const OutdatedRow& r) { return r.Status == Freshness::Outdated; }));
}

Result<OutdatedReport> CheckOutdated(const Context& ctx, const Scope& scope) {
  auto manager = lockfile::NewManager();
  auto loaded = Load(ctx, *manager, scope);
  if (!loaded) return Fail(loaded.error());
  if (!*loaded) return Fail(NothingPinned(scope));
  auto catalog = LoadPinnedCatalog(ctx, **loaded);
  if (!catalog) return Fail(catalog.error());
  // The rows own their strings, so the lockfile and catalog may go out of scope here.
  return OutdatedReport{.Rows = CompareAll(**loaded, catalog->Catalog),
                        .CatalogAge = catalog->Age};
}

std::string FormatOutdatedTable(const std::vector<OutdatedRow>& rows) {
  if (rows.empty()) return {};
  using Line = std::array<std::string, 5>;
  std::vector<Line> lines;
  lines.push_back({"Name", "Kind", "Locked", "Catalog", "Status"});
  for (const OutdatedRow& r : rows) {
    // Text is sanitised before widths are measured, so the columns fit what is really printed.
    lines.push_back({term::SanitizeLine(r.Name), std::string(TypeOfKind(r.Kind)),
                     r.Locked.empty() ? "-" : term::SanitizeLine(r.Locked),
                     !r.Catalog || r.Catalog->empty() ? "-" : term::SanitizeLine(*r.Catalog),
                     std::string(FreshnessWord(r.Status))});
  }
  std::array<std::size_t, 5> width{};
  for (const Line& l : lines) {
    for (std::size_t c = 0; c < l.size(); ++c) width[c] = std::max(width[c], columns(l[c]));
  }
  std::string out;
  for (const Line& l : lines) {
    std::string line;
    // Columns are padded to their widest cell plus two blanks, so a longest name of 9 gives a
    // column of 11. The last one is left unpadded to avoid trailing blanks.
    for (std::size_t c = 0; c + 1 < l.size(); ++c) line += padded(l[c], width[c] + 2);
    line += l.back();
    out += line + '\n';
  }
  return out;
}

std::string OutdatedJSON(const OutdatedReport& report) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("resources");
  w.BeginArray();
  for (const OutdatedRow& r : report.Rows) {
    w.BeginObject();
    w.Field("name", r.Name);
    w.Field("kind", TypeOfKind(r.Kind));
    w.Field("source", r.Source);
    w.Field("locked", r.Locked);
    w.Key("catalog");
    // null means there was no resource to compare with, "" a resource without a version; the table
    // shows "-" for both.
    if (r.Catalog) {
      w.String(*r.Catalog);
    } else {
      w.Null();
    }
    w.Field("status", FreshnessWord(r.Status));
    w.EndObject();
  }
  w.EndArray();
  w.Field("outdated", static_cast<std::int64_t>(report.OutdatedCount()));
  w.Key("catalogAgeSeconds");
  if (report.CatalogAge) {
    w.Int(report.CatalogAge->count());
  } else {
    w.Null();
  }
  w.EndObject();
  return out;
}

}  // namespace orvo::lifecycle
