#pragma once
// The doctor's readings of one place at a time: a skills directory, an MCP
// configuration file, a SKILL.md's frontmatter, an editor tree's files.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assistants/assistants.hpp"
#include "doctor/doctor.hpp"
#include "errors/errors.hpp"

namespace orvo::doctor {

// The skills an assistant discovers in <scope>/<rel> (<rel>/<name>/SKILL.md,
// a real folder or a link; an alias of a sibling <category>/<name> counted
// once) and the installed skills it cannot discover.
struct SkillsFindings {
  std::vector<std::string> Skills;
  std::vector<Problem> Problems;
};
SkillsFindings InspectSkills(const std::filesystem::path& scope, std::string_view rel);

// The keys of "name" and "description" that a SKILL.md's frontmatter does
// not give a value, in that order (both when there is no frontmatter).
std::vector<std::string_view> MissingFrontmatterKeys(std::string_view text);

// The server names of an MCP configuration file, sorted, each once.
Result<std::vector<std::string>> ReadServers(const std::filesystem::path& file,
                                             const assistants::MCPFile& how);
// The names of the "[mcp_servers.<name>]" tables of a TOML text (a
// sub-table such as "[mcp_servers.<name>.env]" names the same server), read
// line by line.
std::vector<std::string> TOMLServerNames(std::string_view text);

// Files below dir whose names end in suffix; links are not followed.
int CountFiles(const std::filesystem::path& dir, std::string_view suffix);

}  // namespace orvo::doctor
