// The "tui" command: the interactive catalog browser, then the installation
// of what the user confirmed.
#include "commands/families.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <future>
#include <optional>

#include "catalog/loader.hpp"
#include "envconfig/envconfig.hpp"
#include "install/service.hpp"
#include "ui/tui_impl.hpp"
#include "util/fs.hpp"

namespace orvo::commands {

namespace {

Status RunTui(cli::Invocation& inv) {
  auto ctx = Context::Background();
  std::string query = inv.args.empty() ? "" : inv.args[0];
  // Without a query the first screen lists the first rows of the catalog:
  // those are read first, and the whole catalog in the background meanwhile.
  const bool firstRows = query.empty();
  auto loaded = catalog::NewLoader()->Load(
      ctx, {.PerList = firstRows ? static_cast<std::size_t>(ui::kMaxRows) : 0});
  if (!loaded) return Fail(Wrap(loaded.error(), "failed to load catalog"));

  std::future<Result<types::Catalog>> pending;
  std::optional<Result<types::Catalog>> rest;
  const types::Catalog* whole = firstRows ? nullptr : &*loaded;
  if (firstRows) {
    pending = std::async(std::launch::async | std::launch::deferred, [] {
      return catalog::NewLoader()->Load(Context::Background(), {.Quiet = true});
    });
  }
  auto wait = [&]() -> Result<const types::Catalog*> {
    if (whole == nullptr) {
      rest = pending.get();
      if (!*rest) return Fail(Wrap(rest->error(), "failed to load catalog"));
      whole = &**rest;
    }
    return whole;
  };
  ui::CatalogSource source{.first = &*loaded, .whole = nullptr};
  if (firstRows) source.whole = wait;
  auto selection = ui::Run(ctx, source, query);
  if (!selection) {
    fmt::print(inv.err, "TUI error: {}\n", selection.error().Message());
    return Fail(selection.error());
  }
  if (!*selection) return {};

  // The browser has left the alternate screen: install what was confirmed,
  // with the result display on the normal screen. The "global" scope installs
  // under the home directory, "local" under the working directory.
  const ui::Selection& sel = **selection;
  auto catalog = wait();
  if (!catalog) return Fail(catalog.error());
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
                                .Platform = sel.platform,
                                .Install = {.Verify = true, .Force = sel.force, .DryRun = false}};
  auto installed = install::NewService()->InstallResources(
      ctx, **catalog, sel.resources, run, [&](const install::FlowOutcome& flow) {
        fmt::print(inv.out, "{}", install::FormatFlow(flow));
        std::fflush(inv.out);
      });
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
