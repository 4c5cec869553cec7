// The "catalog" family: sync (the authoring sub-commands join it later).
#include "commands/families.hpp"

#include <fmt/format.h>

#include "catalog/loader.hpp"

namespace orvo::commands {

namespace {

Status RunCatalogSync(cli::Invocation& inv) {
  auto loader = catalog::NewLoader();
  auto ctx = Context::Background();
  fmt::print(inv.out, "Syncing catalog from platform...\n");
  std::fflush(inv.out);
  // The counts come from the sync's own reading of the catalog, not from
  // reading the saved cache back.
  auto counts = loader->Refresh(ctx);
  if (!counts) return Fail(counts.error());
  fmt::print(inv.out, "\u2713 Catalog synced: {} resources\n", counts->Total);
  if (counts->Total > 0) {
    fmt::print(inv.out, "  Skills:   {}\n", counts->Skills);
    fmt::print(inv.out, "  Commands: {}\n", counts->Commands);
    fmt::print(inv.out, "  Rules:    {}\n", counts->Rules);
    fmt::print(inv.out, "  Agents:   {}\n", counts->Agents);
  }
  return {};
}

}  // namespace

void RegisterCatalog(cli::Command& root) {
  auto& group = root.Add({
      .use = "catalog",
      .shortHelp = "Manage catalog.json files",
      .longHelp = "Generate and validate catalog.json files for repositories.\n\n"
                   "The catalog command helps you:\n"
                   "  - Generate catalog.json from local resources\n"
                   "  - Validate catalog.json files\n"
                   "  - Generate version-specific catalogs from repositories",
  });
  AddCatalogVersion(group);
  group.Add({
      .use = "sync",
      .shortHelp = "Download your catalog from the platform",
      .longHelp =
          "Download the aggregated catalog from the platform and save it locally.\n\n"
          "The catalog includes all public repositories and any private repositories\n"
          "you have access to based on your subscription. After syncing, all other\n"
          "commands (install, search, list, suggest, audit) work fully offline.\n\n"
          "You must be logged in to sync your catalog.",
      .args = cli::NoArgs(),
      .run = RunCatalogSync,
  });
}

}  // namespace orvo::commands
