// The "mcp" family: list the catalog's MCP servers, and add or remove one in
// the assistants' configuration files.
#include "commands/families.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "assistants/assistants.hpp"
#include "commands/natural.hpp"
#include "json/json.hpp"
#include "mcp/catalog.hpp"
#include "mcp/installer.hpp"
#include "util/fs.hpp"
#include "util/term.hpp"

namespace orvo::commands {

namespace {

struct ListOptions {
  bool json = false;
};
// What install and remove have in common: which assistants' files to touch, and whether those of
// the project or the global ones.
struct ScopeOptions {
  bool project = false;
  std::vector<std::string> assistants;  // --assistant, repeatable; empty: Cursor and Claude Code
};

Result<std::string> workingDirectory() {
  auto dir = fs::CurrentDir();
  if (!dir) return Fail(dir.error());
  return dir->string();
}

// The output is built up as one string and written at the end, so a catalog that fails to load
// leaves nothing on standard output.
Status runList(const ListOptions& opts, cli::Invocation& inv) {
  auto servers = mcp::NewMCPCatalog()->LoadMCPCatalog(Context::Background(), false, "");
  if (!servers) return Fail(Wrap(servers.error(), "failed to load MCP catalog"));

  std::string text;
  if (opts.json) {
    json::Writer w(text, 2);
    // An empty catalog is written as null, not as an empty array; a script reading this output has
    // to accept both forms.
    if (servers->empty()) {
      w.Null();
    } else {
      w.BeginArray();
      for (const types::Resource& r : *servers) types::json_io::WriteResource(w, r);
      w.EndArray();
    }
    json::PrintDocument(inv.out, text);
    return {};
  }
  if (servers->empty()) {
    text = "  No MCP servers found in catalog\n";
  } else {
    text = fmt::format("  Available MCP servers ({}):\n\n", servers->size());
    for (const types::Resource& r : *servers) {
      text += fmt::format("  {}", term::SanitizeLine(r.Name));
      if (!r.Description.empty()) text += fmt::format(" - {}", term::SanitizeLine(r.Description));
      text += '\n';
      if (!r.Category.empty()) text += fmt::format("    Category: {}\n", term::SanitizeLine(r.Category));
      // Metadata is free-form, so the command may be missing or of another type. In either case
      // the whole line is left out, arguments included.
      const json::Value* command = r.Metadata.Find("command");
      if (command != nullptr && command->IsString()) {
        std::string line = "    Command: " + *command->AsString();
        if (const json::Value* args = r.Metadata.Find("args"); args && args->AsArray()) {
          // Arguments are joined with plain spaces and no quoting, for reading rather than for
          // pasting into a shell. The command "npx" with ["-y", "pkg", 8080] shows as "Command:
          // npx -y pkg 8080".
          for (const json::Value& a : *args->AsArray()) line += " " + NaturalText(a);
        }
        // Cleaned as a whole once command and arguments are joined; the line break is added
        // afterwards, so it is not part of what is cleaned.
        text += term::SanitizeLine(line) + "\n";
      }
      text += '\n';
    }
  }
  // Written by length and not through fmt::print, because catalog text may contain braces, which a
  // format string would interpret.
  std::fwrite(text.data(), 1, text.size(), inv.out);
  return {};
}

// Checks the assistants, finds the server in the catalog, writes the config files, and then runs
// the post-install steps. Each stage before the last ends the command when it fails.
Status runInstall(const ScopeOptions& opts, cli::Invocation& inv) {
  // The front element exists because the command is registered with ExactArgs(1).
  const std::string& name = inv.args.front();
  // Only the verdict is used here; the installer gets the same words again through its options.
  // Checking first means that a wrong assistant is reported before the catalog is searched.
  if (auto chosen = mcp::SelectAssistants(opts.assistants, opts.project); !chosen) {
    return Fail(chosen.error());
  }
  auto ctx = Context::Background();
  auto found = mcp::NewMCPCatalog()->FindMCP(ctx, name, false, "");
  if (!found) return Fail(Wrap(found.error(), "failed to find MCP"));
  // There are two layers to the result: an error means the search itself failed, an empty optional
  // that it found no such server. Both must be ruled out before **found is read below.
  if (!found->has_value()) return Fail(fmt::format("MCP server not found: {}", name));
  auto dir = workingDirectory();
  if (!dir) return Fail(dir.error());

  auto installer = mcp::NewMCPInstallerWithOptions({.out = inv.out});
  // One options object serves both InstallMCP and RunPostInstallSteps, so the two work on the same
  // scope, directory and assistants.
  mcp::InstallOptions install{
      .Project = opts.project, .CWD = *dir, .Verbose = true, .Assistants = opts.assistants};
  auto written = installer->InstallMCP(ctx, **found, install);
  if (!written) return Fail(Wrap(written.error(), "failed to install MCP"));

  fmt::print(inv.out, "\n  \u2713 MCP server '{}' installed successfully\n",
             term::SanitizeLine(name));
  fmt::print(inv.out, "  Config files written: {}\n", written->Written.size());
  for (const std::string& path : written->Written) {
    fmt::print(inv.out, "    - {}\n", term::SanitizeLine(path));
  }
  // By now the config files are written and reported, so a failure here is shown as a warning and
  // the command still succeeds.
  if (auto s = installer->RunPostInstallSteps(ctx, **found, install); !s) {
    fmt::print(inv.out, "  \u26a0 Warning: Post-install steps failed: {}\n",
               term::SanitizeLine(s.error().Message()));
  }
  return {};
}

// Works from the name alone and does not ask the catalog, so a server that is no longer listed
// there can still be removed.
Status runRemove(const ScopeOptions& opts, cli::Invocation& inv) {
  const std::string& name = inv.args.front();
  if (auto chosen = mcp::SelectAssistants(opts.assistants, opts.project); !chosen) {
    return Fail(chosen.error());
  }
  auto dir = workingDirectory();
  if (!dir) return Fail(dir.error());
  auto removed = mcp::NewMCPInstallerWithOptions({.out = inv.out})
                     ->RemoveMCP(Context::Background(), name,
                                 {.Project = opts.project,
                                  .CWD = *dir,
                                  .Verbose = false,
                                  .Assistants = opts.assistants});
  if (!removed) return Fail(Wrap(removed.error(), "failed to remove MCP"));

  // Finding nothing to remove counts as success, which makes the command repeatable: a second run
  // reports that the server was not installed and returns no error.
  if (removed->Removed.empty()) {
    fmt::print(inv.out, "  MCP server '{}' was not installed\n", term::SanitizeLine(name));
    return {};
  }
  fmt::print(inv.out, "  \u2713 MCP server '{}' removed successfully\n", term::SanitizeLine(name));
  fmt::print(inv.out, "  Config files updated: {}\n", removed->Removed.size());
  for (const std::string& path : removed->Removed) {
    fmt::print(inv.out, "    - {}\n", term::SanitizeLine(path));
  }
  return {};
}

}  // namespace

// The "mcp" command has no run callback of its own; list, install and remove are added beneath it.
// The group must be held by reference, since the subcommands have to be attached to the registered
// command and not to a copy.
void RegisterMCP(cli::Command& root) {
  auto& group = root.Add({
      .use = "mcp",
      .shortHelp = "Manage MCP servers",
      .longHelp = "List, install, and remove MCP servers (deprecated - use manual setup)",
  });

  auto list = std::make_shared<ListOptions>();
  group
      .Add({
          .use = "list",
          .shortHelp = "List installable MCP servers",
          .longHelp = "List all available MCP servers from the catalog",
          .args = cli::AnyArgs(),
          .run = [list](cli::Invocation& inv) { return runList(*list, inv); },
      })
      .BoolFlag("json", "", &list->json, false, "Output as JSON");

  // The help texts of install and remove are built from the same MCPWords list that is passed to
  // Values, so a new assistant word shows up in both places without an edit here.
  const std::string words = fmt::format("{}", fmt::join(assistants::MCPWords(), ", "));
  auto install = std::make_shared<ScopeOptions>();
  group
      .Add({
          .use = "install <name>",
          .shortHelp = "Install MCP server",
          .longHelp = "Install an MCP server into Cursor and Claude config files",
          .args = cli::ExactArgs(1),
          .run = [install](cli::Invocation& inv) { return runInstall(*install, inv); },
      })
      .BoolFlag("project", "", &install->project, false, "Project-scoped install (default: global)")
      .StringsFlag("assistant", "", &install->assistants, {},
                   "Assistant whose MCP files to write, repeatable: " + words +
                       " (default: cursor and claude)")
      .Values("assistant", assistants::Owned(assistants::MCPWords()));

  // Separate from the options of install: both commands bind a "project" and an "assistant" flag,
  // and a shared object would make them write to the same fields.
  auto remove = std::make_shared<ScopeOptions>();
  group
      .Add({
          .use = "remove <name>",
          .shortHelp = "Remove MCP server",
          .longHelp = "Remove an MCP server from Cursor and Claude config files",
          .args = cli::ExactArgs(1),
          .run = [remove](cli::Invocation& inv) { return runRemove(*remove, inv); },
      })
      .BoolFlag("project", "", &remove->project, false, "Project-scoped removal (default: global)")
      .StringsFlag("assistant", "", &remove->assistants, {},
                   "Assistant whose MCP files to update, repeatable: " + words +
                       " (default: cursor and claude)")
      .Values("assistant", assistants::Owned(assistants::MCPWords()));
}

}  // namespace orvo::commands
