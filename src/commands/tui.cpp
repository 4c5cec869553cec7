// The "tui" command: the interactive catalog browser, then the installation
// of what the user confirmed.
#include "commands/families.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <vector>

#include "catalog/loader.hpp"
#include "envconfig/envconfig.hpp"
#include "install/service.hpp"
#include "ui/tui_impl.hpp"
#include "util/fs.hpp"
#include "util/term.hpp"

namespace orvo::commands {

namespace {

Status RunTui(cli::Invocation& inv) {
  auto ctx = Context::Background();
  std::string query = inv.args.empty() ? "" : inv.args[0];
  // The first screen needs only the first rows of the catalog; the whole
  // is prepared for ranking in the background meanwhile (from the index's
  // search tables when it is current, so without reading every resource).
  auto loaded = catalog::NewLoader()->Load(ctx, {.PerList = static_cast<std::size_t>(ui::kMaxRows)});
  if (!loaded) return Fail(Wrap(loaded.error(), "failed to load catalog"));
  ui::CatalogSource source{
      .first = &*loaded,
      .prepare = []() -> Result<std::unique_ptr<search::Prepared>> {
        auto prepared = catalog::NewLoader()->LoadPrepared(Context::Background());
        if (!prepared) return Fail(Wrap(prepared.error(), "failed to load catalog"));
        return prepared;
      }};
  auto selection = ui::Run(ctx, source, query);
  if (!selection) {
    fmt::print(inv.err, "TUI error: {}\n", term::Sanitize(selection.error().Message()));
    return Fail(selection.error());
  }
  if (!*selection) return {};

  // The browser has left the alternate screen: install what was confirmed,
  // with the result display on the normal screen. The "global" scope installs
  // as `install --global` does (the home directory, ~/.orvo/orvo.lock),
  // "local" under the working directory.
  const ui::Selection& sel = **selection;
  // Installing looks each marked resource up in the catalog for its kind:
  // only the resources of those names are read.
  std::vector<std::string> names;
  for (const auto& r : sel.resources) names.push_back(r.Name);
  auto catalog = catalog::NewLoader()->Load(ctx, {.Names = std::move(names), .Quiet = true});
  if (!catalog) return Fail(Wrap(catalog.error(), "failed to load catalog"));
  std::filesystem::path dir;
  if (sel.global) {
    auto home = envconfig::HomeDir();
    if (!home) return Fail("installation failed: cannot determine the home directory");
    dir = *home;
  } else {
    auto cwd = fs::CurrentDir();
    if (!cwd) return Fail(cwd.error());
    dir = std::move(*cwd);
  }
  const install::RunOptions run{.TargetDir = std::move(dir),
                                .Platforms = {sel.platform},
                                .Install = {.Verify = true, .Force = sel.force, .DryRun = false},
                                .Global = sel.global,
                                .Shown = sel.global ? "~/" : ""};
  std::vector<install::TargetReach> reach;
  auto installed = install::NewService()->InstallResources(
      ctx, *catalog, sel.resources, run, [&](const install::FlowOutcome& flow) {
        fmt::print(inv.out, "{}", install::FormatFlow(flow));
        std::fflush(inv.out);
        for (const auto& w : flow.Warnings) fmt::print(inv.err, "{}\n", term::SanitizeLine(w));
        install::MergeReach(reach, flow.Reach);
      });
  fmt::print(inv.out, "{}", install::FormatReach(reach, false, run.Global, run.Shown));
  if (!installed) return Fail(Wrap(installed.error(), "installation failed"));
  return {};
}

}  // namespace

void RegisterTui(cli::Command& root) {
  root.Add({
      .use = "tui [query]",
      .shortHelp = "Launch interactive TUI mode",
      .longHelp = "Launch an interactive terminal UI for searching and installing resources.\n\n"
                   "The TUI mode provides:\n"
                   "  - Interactive search with real-time filtering\n"
                   "  - Multi-select interface for choosing resources\n"
                   "  - Installation options configuration\n"
                   "  - Installation confirmation\n\n"
                   "Examples:\n"
                   "  orvo tui                  # Launch TUI without initial query\n"
                   "  orvo tui \"write tests\"    # Launch TUI with initial search query",
      .args = cli::AnyArgs(),
      .run = RunTui,
  });
}

}  // namespace orvo::commands
