#pragma once
// MCP server entries in the assistants' configuration files. An install
// writes the catalog server's entry into the MCP files of the chosen
// assistants (the table of src/assistants), globally (the home directory) or
// for one project; a remove deletes it again. Everything else in those files
// is kept. Without a choice the assistants are Cursor and Claude Code, in
// that order, and their files:
//
//   cursor  global   ~/.cursor/mcp.json          project  <dir>/.cursor/mcp.json
//   claude  global   ~/.claude/settings.json     project  <dir>/.claude/settings.json
//           global   ~/.claude.json              project  <dir>/.mcp.json
//
// Cursor's mcp.json and Claude Code's settings.json are written whole in the
// sorted form; every other file only has the server's entry changed, every
// other byte kept (~/.claude.json is Claude Code's own large file; Codex's
// ~/.codex/config.toml is TOML, changed line by line: mcp/toml.hpp).

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <span>
#include <vector>

#include "assistants/assistants.hpp"
#include "errors/errors.hpp"
#include "json/json.hpp"
#include "process/process.hpp"
#include "types/catalog.hpp"
#include "util/context.hpp"

namespace orvo::mcp {

struct InstallOptions {
  bool Project = false;  // project scope; global when false
  std::string CWD;       // base directory; empty means the working directory
  bool Verbose = false;  // print each file written
  // The assistants (words of assistants::MCPWords) whose files are changed;
  // empty means the default ones (Cursor and Claude Code).
  std::vector<std::string> Assistants;
};

struct InstallResult {
  std::vector<std::string> Written;  // configuration files written, in editor order
};

struct RemoveResult {
  std::vector<std::string> Removed;  // files an entry was removed from, in editor order
};

// The assistants whose files the options name, in table order: the default
// ones without words. An unknown word, or an assistant without an MCP file
// in the chosen scope (Windsurf or Codex in a project), is an error saying
// why, before anything is read.
Result<std::vector<const assistants::Assistant*>> SelectAssistants(
    std::span<const std::string> words, bool project);

class MCPInstaller {
 public:
  virtual ~MCPInstaller() = default;
  // Writes the server's entry into every file of the chosen assistants and
  // scope (an entry of that name is replaced whole) and prints the catalog's
  // setup steps (never runs them). Every file is checked first: when one
  // exists but does not hold a JSON object, or cannot be read, nothing is
  // written.
  virtual Result<InstallResult> InstallMCP(const Context& ctx, const types::Resource& resource,
                                           const InstallOptions& opts) = 0;
  // Deletes the named entry from the files that have it; files without it,
  // missing or not holding a JSON object are left untouched.
  virtual Result<RemoveResult> RemoveMCP(const Context& ctx, const std::string& name,
                                         const InstallOptions& opts) = 0;
  // True when any file of the chosen assistants and scope has an entry of
  // that name.
  virtual Result<bool> IsMCPInstalled(const Context& ctx, const std::string& name,
                                      const InstallOptions& opts) = 0;
  // For the server "gitnexus" only: indexes the base directory with
  // `npx gitnexus analyze` unless it has a .gitnexus directory, then prints
  // the next steps. A failed indexing only prints how to run it by hand; the
  // one error is a base directory that cannot be determined.
  virtual Status RunPostInstallSteps(const Context& ctx, const types::Resource& resource,
                                     const InstallOptions& opts) = 0;
};

// What the installer works with; the defaults are the real ones.
struct InstallerOptions {
  // Home directory of the global files; nullopt asks the system.
  std::optional<std::filesystem::path> home;
  std::FILE* out = stdout;
  // Starts programs (the indexing step).
  std::function<Result<process::Outcome>(const process::Spec&)> run = process::Run;
};

std::unique_ptr<MCPInstaller> NewMCPInstaller();
std::unique_ptr<MCPInstaller> NewMCPInstallerWithOptions(InstallerOptions options);

// The entry written for a catalog server: "command" (its metadata's value, or
// null), "args" (the metadata's array when non-empty, else []) and "env" (only
// when the metadata has a non-empty object).
json::Object serverEntry(const types::Resource& resource);
// The same entry as compact JSON text in that order, led by "type": "stdio"
// for the files that want it (VS Code).
std::string serverEntryText(const types::Resource& resource, bool stdioType);

}  // namespace orvo::mcp
