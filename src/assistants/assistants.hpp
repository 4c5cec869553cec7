#pragma once
// The coding assistants orvo installs for, as one table: where each loads
// skills (in a project and in the user's home), whether it also has the
// editor tree of rules, commands, agents and hooks, and where it reads MCP
// servers. Everything that depends on the assistant reads this table; a new
// assistant is a new row.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.hpp"

namespace orvo::assistants {

// How an MCP configuration file holds its servers.
struct MCPFile {
  // The file in a project, relative to its directory ("" when there is none).
  std::string_view project;
  // The user's file, relative to the home directory ("" when there is none).
  std::string_view user;
  // The key of the object holding the servers.
  std::string_view serversKey = "mcpServers";
  // True when each entry also says "type": "stdio" (VS Code).
  bool stdioType = false;
  // True for the TOML file of Codex ("[mcp_servers.<name>]" tables).
  bool toml = false;
  // True when the whole file is written in the sorted form (keys in byte
  // order, two-space indentation), as the MCP commands always wrote Cursor's
  // mcp.json and Claude Code's settings.json; otherwise only the server's
  // entry changes and every other byte of the file stays.
  bool sortedForm = false;
  // True for a file written for the files and scripts that read servers there,
  // which the assistant itself does not read servers from.
  bool notLoaded = false;
};

struct Assistant {
  // The word of --platform and --assistant ("claude", "codex", ...).
  std::string_view word;
  // How the user knows it ("Claude Code").
  std::string_view display;
  // The editor tree, relative to a project or the home directory (".cursor",
  // ".claude"), for assistants that load every kind; "" for an assistant that
  // loads skills only.
  std::string_view tree;
  // Where skills are loaded from, one level deep: <dir>/<name>/SKILL.md.
  std::string_view projectSkills;  // relative to the project
  std::string_view userSkills;     // relative to the home directory
  // Where it reads MCP servers; every file is optional.
  std::vector<MCPFile> mcp;
  // True when --platform may name it (it loads skills).
  bool installs = true;
  // True when `mcp install` writes its files without --assistant.
  bool mcpByDefault = false;
};

// Every assistant, in the order reports list them.
std::span<const Assistant> All();

// The assistant a word names, or nullptr.
const Assistant* Find(std::string_view word);

// The words --platform takes, in table order.
std::vector<std::string_view> PlatformWords();
// The words --assistant of the MCP commands takes, in table order.
std::vector<std::string_view> MCPWords();
// Words as owned texts (for flag values offered by completion).
std::vector<std::string> Owned(const std::vector<std::string_view>& words);

// The assistant a --platform word names; an unknown word fails with a message
// that lists the known ones.
Result<const Assistant*> ForPlatform(std::string_view word);

// True when the assistant loads only skills (no editor tree).
inline bool SkillsOnly(const Assistant& a) { return a.tree.empty(); }

// The project folder that holds the assistant's permission manifests
// (<folder>/manifests/...) and their override file: its editor tree, or, for
// a skills-only assistant, the folder around its project skills directory
// (".agents" for ".agents/skills"); "" for an assistant without skills.
inline std::string_view ManifestFolder(const Assistant& a) {
  if (!a.tree.empty()) return a.tree;
  const std::size_t slash = a.projectSkills.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : a.projectSkills.substr(0, slash);
}

}  // namespace orvo::assistants
