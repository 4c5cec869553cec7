// The "tui" command: the interactive catalog browser, then the installation
// of what the user confirmed.
#include <fmt/format.h>

#include "catalog/loader.hpp"
#include "commands/families.hpp"
#include "ui/tui_impl.hpp"
#include "util/term.hpp"

namespace orvo::commands {

namespace {

// ---------------------------------------------------------------------------
// STUB: installer wiring. The browser hands its confirmed selection to this
// function. It is to run the catalog install flow: a GitHub downloader for
// "selvane-platform/platform", branch "main", the platform given, force as
// given, verification on, into the working directory (or the home directory
// when `global`), installing the resources in order. Until the installer is
// available it fails.
// ---------------------------------------------------------------------------
ui::InstallFn newCatalogInstallFn() {
  return [](const std::vector<types::Resource>&, const std::string&, bool,
            bool) -> Result<types::InstallResult> {
    return Fail("installation is not available yet");
  };
}

Status RunTui(cli::Invocation& inv, const ui::InstallFn& install) {
  auto ctx = Context::Background();
  auto loaded = catalog::NewLoader()->Load(ctx, {});
  if (!loaded) return Fail(Wrap(loaded.error(), "failed to load catalog"));

  std::string query = inv.args.empty() ? "" : inv.args[0];
  auto selection = ui::Run(ctx, *loaded, query);
  if (!selection) {
    fmt::print(inv.err, "TUI error: {}\n", selection.error().Message());
    return Fail(selection.error());
  }
  if (!*selection) return {};

  const ui::Selection& sel = **selection;
  auto result = install(sel.resources, sel.platform, sel.global, sel.force);
  if (!result) return Fail(Wrap(result.error(), "installation failed"));
  printInstallResult(inv.out, *result);
  return {};
}

}  // namespace

void printInstallResult(std::FILE* out, const types::InstallResult& result) {
  std::string text;
  if (!result.Installed.empty()) {
    text += fmt::format("\u2713 Installed {} file(s)\n", result.Installed.size());
    for (const auto& entry : result.Installed) {
      text += fmt::format("  - {}\n", term::SanitizeLine(entry));
    }
  }
  if (!result.Skipped.empty()) {
    text += fmt::format("\u2298 Skipped {} file(s)\n", result.Skipped.size());
  }
  if (!result.Failed.empty()) {
    text += fmt::format("\u2717 Failed {} file(s)\n", result.Failed.size());
    for (const auto& f : result.Failed) {
      text += fmt::format("  - {}: {}\n", term::SanitizeLine(f.Resource), term::SanitizeLine(f.Error));
    }
  }
  std::fwrite(text.data(), 1, text.size(), out);
}

void RegisterTui(cli::Command& root) {
  root.Add({
      .use = "tui [query]",
      .short_help = "Launch interactive TUI mode",
      .long_help = "Launch an interactive terminal UI for searching and installing resources.\n\n"
                   "The TUI mode provides:\n"
                   "  - Interactive search with real-time filtering\n"
                   "  - Multi-select interface for choosing resources\n"
                   "  - Installation options configuration\n"
                   "  - Installation confirmation\n\n"
                   "Examples:\n"
                   "  orvo tui                  # Launch TUI without initial query\n"
                   "  orvo tui \"write tests\"    # Launch TUI with initial search query",
      .args = cli::AnyArgs(),
      .run = [install = newCatalogInstallFn()](cli::Invocation& inv) { return RunTui(inv, install); },
  });
}

}  // namespace orvo::commands
