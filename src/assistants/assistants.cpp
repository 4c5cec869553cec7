/*
 * Holds the table of assistants and answers questions about it: lookup by word, and the lists of
 * words that the platform and MCP options accept. Each function reads the same rows in the same
 * order, so a change to a row reaches them all at once. The rows are built on first use and never
 * change afterwards, so the pointers and views handed out stay valid while the program runs.
 */
#include "assistants/assistants.hpp"

#include <fmt/format.h>

namespace orvo::assistants {

namespace {

// Cursor and Claude Code load every kind from their own tree; the others load
// skills only. Several share the assistant-neutral project folder
// .agents/skills. Claude Code reads servers from .mcp.json and ~/.claude.json;
// .claude/settings.json is written as well for the files and scripts that
// read servers there.
const std::vector<Assistant>& table() {
  // Row order is visible to users, because the word lists and the error text of ForPlatform follow
  // it. A field left out of a row takes its default from the struct: installs is true,
  // mcpByDefault is false, and an empty tree marks an assistant that loads skills only. Designated
  // initializers must keep the order in which the struct declares its fields.
  static const std::vector<Assistant> rows = {
      {.word = "cursor",
       .display = "Cursor",
       .tree = ".cursor",
       .projectSkills = ".cursor/skills",
       .userSkills = ".cursor/skills",
       .mcp = {{.project = ".cursor/mcp.json", .user = ".cursor/mcp.json", .sortedForm = true}},
       .mcpByDefault = true},
      {.word = "claude",
       .display = "Claude Code",
       .tree = ".claude",
       .projectSkills = ".claude/skills",
       .userSkills = ".claude/skills",
       .mcp = {{.project = ".claude/settings.json",
                .user = ".claude/settings.json",
                .sortedForm = true,
                .notLoaded = true},
               {.project = ".mcp.json", .user = ".claude.json"}},
       .mcpByDefault = true},
      {.word = "codex",
       .display = "Codex",
       .projectSkills = ".agents/skills",
       .userSkills = ".codex/skills",
       .mcp = {{.user = ".codex/config.toml", .serversKey = "mcp_servers", .toml = true}}},
      {.word = "gemini",
       .display = "Gemini CLI",
       .projectSkills = ".agents/skills",
       .userSkills = ".gemini/skills",
       .mcp = {{.project = ".gemini/settings.json", .user = ".gemini/settings.json"}}},
      {.word = "copilot",
       .display = "GitHub Copilot",
       .projectSkills = ".agents/skills",
       .userSkills = ".copilot/skills"},
      {.word = "opencode",
       .display = "OpenCode",
       .projectSkills = ".agents/skills",
       .userSkills = ".config/opencode/skills"},
      {.word = "windsurf",
       .display = "Windsurf",
       .projectSkills = ".windsurf/skills",
       .userSkills = ".codeium/windsurf/skills",
       .mcp = {{.user = ".codeium/windsurf/mcp_config.json"}}},
      {.word = "cline",
       .display = "Cline",
       .projectSkills = ".cline/skills",
       .userSkills = ".cline/skills"},
      {.word = "roo", .display = "Roo Code", .projectSkills = ".roo/skills", .userSkills = ".roo/skills"},
      {.word = "goose",
       .display = "Goose",
       .projectSkills = ".goose/skills",
       .userSkills = ".config/goose/skills"},
      {.word = "amp",
       .display = "Amp",
       .projectSkills = ".agents/skills",
       .userSkills = ".config/agents/skills"},
      // VS Code reads MCP servers only; its Copilot loads skills as "copilot".
      {.word = "vscode",
       .display = "VS Code",
       .mcp = {{.project = ".vscode/mcp.json",
                .user = ".config/Code/User/mcp.json",
                .serversKey = "servers",
                .stdioType = true}},
       .installs = false},
  };
  return rows;
}

}  // namespace

// The span views the static table itself, so nothing is copied and it does not dangle.
std::span<const Assistant> All() { return table(); }

// The comparison is exact, including case: "claude" is found and "Claude" is not.
const Assistant* Find(std::string_view word) {
  for (const Assistant& a : table()) {
    if (a.word == word) return &a;
  }
  return nullptr;
}

std::vector<std::string_view> PlatformWords() {
  std::vector<std::string_view> out;
  for (const Assistant& a : table()) {
    // Leaves out "vscode", the one row with installs set to false.
    if (a.installs) out.push_back(a.word);
  }
  return out;
}

std::vector<std::string_view> MCPWords() {
  std::vector<std::string_view> out;
  for (const Assistant& a : table()) {
    // A row qualifies with one MCP file, be it for the project or the user: "codex" has only a
    // user file and is listed, while "goose" has none and is not.
    if (!a.mcp.empty()) out.push_back(a.word);
  }
  return out;
}

std::vector<std::string> Owned(const std::vector<std::string_view>& words) {
  return {words.begin(), words.end()};
}

Result<const Assistant*> ForPlatform(std::string_view word) {
  const Assistant* a = Find(word);
  // Being in the table is not enough. "vscode" is found but does not install, so it fails with the
  // same usage error as an unknown word, and the message lists only the words that would have been
  // accepted.
  if (a != nullptr && a->installs) return a;
  return Fail(fmt::format("platform must be one of {}, got: {}", fmt::join(PlatformWords(), ", "),
                          word),
              ErrorKind::Usage);
}

}  // namespace orvo::assistants
