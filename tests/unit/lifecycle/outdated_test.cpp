/*
 * Checks how a locked entry is compared with the cached catalog, and when and how the user is told
 * that this catalog is old. Each comparison starts from one lock entry that the test changes step
 * by step, so every expectation differs from the one before by a single field or argument.
 */
#include "lifecycle/outdated.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace orvo::lifecycle {
namespace {

using std::chrono::hours;
using std::chrono::seconds;

TEST(OutdatedTest, StaleNoteSaysHowOld) {
  EXPECT_FALSE(IsStale(std::nullopt));
  // The limit itself is still fresh: 24 hours is not stale, one second more is.
  EXPECT_FALSE(IsStale(hours(24)));
  EXPECT_TRUE(IsStale(hours(24) + seconds(1)));
  EXPECT_EQ(StaleCatalogNote(hours(30)),
            "note: the cached catalog is 30 hours old; run 'orvo catalog sync' to compare with "
            "the latest\n");
  // 221 hours make 9 whole days; the remaining 5 hours are dropped.
  EXPECT_EQ(StaleCatalogNote(hours(24 * 9 + 5)),
            "note: the cached catalog is 9 days old; run 'orvo catalog sync' to compare with "
            "the latest\n");
}

// Of two catalog resources of one name, the one of the entry's category;
// versions compared only for what the catalog pinned.
TEST(OutdatedTest, ComparesWithTheResourceOfTheEntrysCategory) {
  types::Catalog catalog;
  types::Resource a;
  a.Name = "tdd";
  a.Category = "other";
  a.Version = "9.0.0";
  types::Resource b = a;
  b.Category = "testing";
  b.Version = "1.0.0";
  // The resource of the other category comes first, so a lookup by name alone would report 9.0.0.
  catalog.Skills = {a, b};
  lockfile::LockedResource e{.Name = "tdd",
                             .Version = "1.0.0",
                             .Source = "selvane-platform/platform",
                             .Integrity = {},
                             .InstalledAt = "t",
                             .Category = "testing",
                             .Permissions = {},
                             .Platforms = {},
                             .Files = {}};
  EXPECT_EQ(CompareEntry("skills", e, catalog).Status, Freshness::UpToDate);
  // Without a category the first resource of the name is taken: 9.0.0 against the pinned 1.0.0.
  e.Category = "";
  OutdatedRow row = CompareEntry("skills", e, catalog);
  EXPECT_EQ(row.Status, Freshness::Outdated);
  EXPECT_EQ(row.Catalog, "9.0.0");
  // Another kind of the same name is not it.
  EXPECT_EQ(CompareEntry("commands", e, catalog).Status, Freshness::NotInCatalog);
  e.Source = "acme/kit";
  EXPECT_EQ(CompareEntry("skills", e, catalog).Status, Freshness::Unknown);
  EXPECT_EQ(CompareEntry("skills", e, catalog).Catalog, std::nullopt);
}

}  // namespace
}  // namespace orvo::lifecycle
