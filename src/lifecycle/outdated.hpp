#pragma once
// What orvo.lock pins compared with the cached catalog: per entry, whether
// the catalog offers a newer version. Reads the cache only (no request).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.hpp"
#include "lifecycle/pinned.hpp"
#include "lockfile/lockfile.hpp"
#include "types/catalog.hpp"
#include "util/context.hpp"

namespace orvo::lifecycle {

// How a lock entry stands against the catalog.
enum class Freshness {
  UpToDate,      // the catalog offers the pinned version
  Outdated,      // the catalog offers another version
  NotInCatalog,  // pinned from the catalog, which no longer has it
  Unknown        // not comparable: another source, or a version missing on either side
};

// "up-to-date", "outdated", "not-in-catalog", "unknown".
std::string_view FreshnessWord(Freshness f);

// One lock entry compared.
struct OutdatedRow {
  std::string Kind;  // "skills", "commands", "rules" or "agents"
  std::string Name;
  std::string Source;
  std::string Locked;
  // The catalog's version of the resource; nullopt when the catalog has
  // none of that name, or the entry comes from another source.
  std::optional<std::string> Catalog;
  Freshness Status = Freshness::Unknown;
};

// The catalog resource a lock entry pinned from the catalog corresponds to
// now: same kind and name, of several the first of the entry's category,
// else the first. nullptr when there is none.
const types::Resource* CurrentInCatalog(const types::Catalog& catalog, std::string_view kind,
                                        const lockfile::LockedResource& entry);

// One entry compared with the catalog.
OutdatedRow CompareEntry(std::string_view kind, const lockfile::LockedResource& entry,
                         const types::Catalog& catalog);

// Every entry, kinds in lockfile order (skills, commands, rules, agents),
// entries in file order.
std::vector<OutdatedRow> CompareAll(const lockfile::Lockfile& lockfile,
                                    const types::Catalog& catalog);

// The cached catalog narrowed to the resources a lockfile pins (the four
// kinds it holds, by name), read without the loader's own hint; and the
// cache's age (nullopt when its modification time cannot be read).
struct PinnedCatalog {
  types::Catalog Catalog;
  std::optional<std::chrono::seconds> Age;
};

// True when a cache of that age is older than a day (the loader's measure).
bool IsStale(std::optional<std::chrono::seconds> age);
Result<PinnedCatalog> LoadPinnedCatalog(const Context& ctx, const lockfile::Lockfile& lockfile);

// The note for a cache of that age: how old it is and how to refresh it.
std::string StaleCatalogNote(std::chrono::seconds age);

// The error of a lifecycle command run where no orvo.lock is:
// "no orvo.lock in <dir>: nothing is pinned there".
Error NothingPinned(const Scope& scope);

// What `orvo outdated` reports.
struct OutdatedReport {
  std::vector<OutdatedRow> Rows;
  std::optional<std::chrono::seconds> CatalogAge;  // as PinnedCatalog::Age
  std::size_t OutdatedCount() const;
};

// The scope's lockfile (validated; none is an error) against the cached
// catalog.
Result<OutdatedReport> CheckOutdated(const Context& ctx, const Scope& scope);

// The table: a heading line, then one line per row, columns aligned (by
// display width), outside text sanitised. "" when there are no rows.
std::string FormatOutdatedTable(const std::vector<OutdatedRow>& rows);

// The JSON document of a report.
std::string OutdatedJSON(const OutdatedReport& report);

}  // namespace orvo::lifecycle
