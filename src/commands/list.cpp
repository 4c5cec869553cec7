// The "list" command: the cached catalog, filtered by kind and category.
#include "commands/families.hpp"

#include <fmt/format.h>

#include <memory>

#include "catalog/loader.hpp"
#include "search/searcher.hpp"
#include "util/term.hpp"

namespace orvo::commands {

namespace {

struct ListOptions {
  std::string type;
  std::string category;
};

Status RunList(const ListOptions& opts, cli::Invocation& inv) {
  auto ctx = Context::Background();
  // Only the lists asked for are read: with the index, the others cost nothing.
  auto loaded = catalog::NewLoader()->Load(ctx, {.Lists = types::ListsOfType(opts.type)});
  if (!loaded) return Fail(Wrap(loaded.error(), "failed to load catalog"));

  auto searcher = search::NewSearcher();
  auto results =
      searcher->Search(ctx, *loaded, "", {.Type = opts.type, .Category = opts.category, .Limit = 0});
  if (!results) return Fail(Wrap(results.error(), "failed to search catalog"));

  if (results->empty()) {
    fmt::print(inv.out, "No resources found\n");
    return {};
  }
  std::string text = fmt::format("Found {} resource(s):\n\n", results->size());
  for (const auto* r : *results) {
    std::string block =
        fmt::format("  {} ({})", term::SanitizeLine(r->Name), term::SanitizeLine(r->Type));
    if (!r->Category.empty()) block += fmt::format(" - {}", term::SanitizeLine(r->Category));
    if (!r->Description.empty()) block += fmt::format("\n    {}", term::Sanitize(r->Description));
    text += block;
    text += "\n\n";
  }
  std::fwrite(text.data(), 1, text.size(), inv.out);
  return {};
}

}  // namespace

void RegisterList(cli::Command& root) {
  auto opts = std::make_shared<ListOptions>();
  std::vector<std::string> kinds;  // the type words, offered by shell completion
  for (const types::CatalogList& list : types::kCatalogLists) kinds.emplace_back(list.type);
  root.Add({
               .use = "list [type]",
               .shortHelp = "List catalog items",
               .longHelp = "List all items in the catalog, optionally filtered by type.\n\n"
                            "Examples:\n"
                            "  orvo list              # List all items\n"
                            "  orvo list skills      # List only skills\n"
                            "  orvo list commands    # List only commands",
               .args = cli::AnyArgs(),
               .run = [opts](cli::Invocation& inv) { return RunList(*opts, inv); },
           })
      .StringFlag("type", "", &opts->type, "", "Filter by type (skill, command, rule, agent, set)")
      .Values("type", std::move(kinds))
      .StringFlag("category", "", &opts->category, "", "Filter by category");
}

}  // namespace orvo::commands
