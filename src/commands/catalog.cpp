// The "catalog" family: sync, and the authoring sub-commands generate and
// validate.
#include "commands/families.hpp"

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <optional>

#include "authoring/catalog_file.hpp"
#include "catalog/loader.hpp"
#include "json/json.hpp"
#include "ui/progress.hpp"
#include "util/fs.hpp"

namespace orvo::commands {

namespace {

struct SyncOptions {
  bool force = false;
};

Status RunCatalogSync(const SyncOptions& opts, cli::Invocation& inv) {
  auto loader = catalog::NewLoader();
  auto ctx = Context::Background();
  fmt::print(inv.out, "Syncing catalog from platform...\n");
  std::fflush(inv.out);
  // The counts come from the sync's own reading of the catalog, not from
  // reading the saved cache back.
  // A line of progress on a terminal, taken away before the result.
  ui::ProgressLine line(inv.err, ui::ProgressWanted(Quiet()));
  catalog::RefreshOptions refresh{.Force = opts.force, .Progress = nullptr};
  if (line.Enabled()) {
    const auto start = std::chrono::steady_clock::now();
    refresh.Progress = [&line, start](std::uint64_t received, std::uint64_t total) {
      line.Show(ui::TransferLine("Downloading catalog:", received,
                                 total > 0 ? std::optional(total) : std::nullopt,
                                 std::chrono::steady_clock::now() - start));
    };
  }
  auto counts = loader->Refresh(ctx, refresh);
  line.Clear();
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

struct GenerateOptions {
  std::string out;
};

struct ValidateOptions {
  bool json = false;
};

Status RunCatalogGenerate(const GenerateOptions& opts, cli::Invocation& inv) {
  std::filesystem::path dir = inv.args.empty() ? "." : inv.args[0];
  if (dir.is_relative()) {
    auto cwd = fs::CurrentDir();
    if (!cwd) return Fail(Wrap(cwd.error(), "failed to resolve directory"));
    dir = *cwd / dir;
  }
  dir = dir.lexically_normal();
  if (dir.has_parent_path() && !dir.has_filename()) dir = dir.parent_path();

  auto script = authoring::FindGeneratorScript(dir);
  if (!script) return Fail(script.error());
  std::fflush(inv.out);
  if (auto s = authoring::GenerateCatalog(dir, *script, opts.out); !s) {
    return Fail(Wrap(s.error(), "failed to generate catalog"));
  }
  fmt::print(inv.out, "\u2713 Generated catalog.json at {}\n", opts.out);
  return {};
}

Status RunCatalogValidate(const ValidateOptions& opts, cli::Invocation& inv) {
  const std::string path = inv.args.empty() ? "catalog.json" : inv.args[0];
  auto catalog = authoring::ReadCatalogFile(path);
  if (!catalog) return Fail(catalog.error());
  const authoring::Validation v = authoring::ValidateCatalog(*catalog);

  std::string text;
  if (opts.json) {
    // Keys in alphabetical order, at both levels.
    json::Writer w(text, 2);
    w.BeginObject();
    w.Key("errors");
    w.BeginArray();
    for (const auto& e : v.errors) w.String(e);
    w.EndArray();
    json::Object stats{{"total", static_cast<std::int64_t>(v.total)}};
    for (std::size_t i = 0; i < types::kCatalogLists.size(); ++i) {
      stats[std::string(types::kCatalogLists[i].key)] = static_cast<std::int64_t>(v.counts[i]);
    }
    w.Field("stats", json::Value(std::move(stats)));
    w.Field("valid", v.Valid());
    w.EndObject();
    json::PrintDocument(inv.out, text);
    return {};
  }
  if (!v.Valid()) {
    text = "\u2717 Catalog validation failed:\n";
    for (const auto& e : v.errors) text += fmt::format("  - {}\n", e);
    std::fwrite(text.data(), 1, text.size(), inv.out);
    return Fail("catalog validation failed");
  }
  // The lists in catalog order, each label padded to one width.
  constexpr std::string_view kLabels[] = {"Skills", "Commands", "Rules", "Agents",
                                          "Sets",   "Hooks",    "MCPs",  "Projects"};
  text = "\u2713 Catalog is valid\n";
  for (std::size_t i = 0; i < types::kCatalogLists.size(); ++i) {
    text += fmt::format("  {:<10} {}\n", fmt::format("{}:", kLabels[i]), v.counts[i]);
  }
  text += fmt::format("  {:<10} {}\n", "Total:", v.total);
  std::fwrite(text.data(), 1, text.size(), inv.out);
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
  auto generate = std::make_shared<GenerateOptions>();
  group
      .Add({
          .use = "generate [directory]",
          .shortHelp = "Generate catalog.json from local resources",
          .longHelp =
              "Generate a catalog.json file by scanning .cursor/ or .claude/ directories\n"
              "for resources (skills, commands, rules, agents, etc.).\n\n"
              "If no directory is specified, uses the current directory.",
          .args = cli::MaximumNArgs(1),
          .run = [generate](cli::Invocation& inv) { return RunCatalogGenerate(*generate, inv); },
      })
      .StringFlag("out", "", &generate->out, "catalog.json", "Output file path");
  auto validate = std::make_shared<ValidateOptions>();
  group
      .Add({
          .use = "validate [catalog.json]",
          .shortHelp = "Validate a catalog.json file",
          .longHelp = "Validate the structure and content of a catalog.json file.",
          .args = cli::MaximumNArgs(1),
          .run = [validate](cli::Invocation& inv) { return RunCatalogValidate(*validate, inv); },
      })
      .BoolFlag("json", "", &validate->json, false, "Output as JSON");
  AddCatalogVersion(group);
  auto sync = std::make_shared<SyncOptions>();
  group
      .Add({
      .use = "sync",
      .shortHelp = "Download your catalog from the platform",
      .longHelp =
          "Download the aggregated catalog from the platform and save it locally.\n\n"
          "The catalog includes all public repositories and any private repositories\n"
          "you have access to based on your subscription. After syncing, all other\n"
          "commands (install, search, list, suggest, audit) work fully offline.\n\n"
          "You must be logged in to sync your catalog.",
      .args = cli::NoArgs(),
      .run = [sync](cli::Invocation& inv) { return RunCatalogSync(*sync, inv); },
  })
      .BoolFlag("force", "", &sync->force, false,
                "Download the whole catalog even if the platform says it has not changed");
}

}  // namespace orvo::commands
