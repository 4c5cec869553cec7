#pragma once
// What each coding assistant will load from a project and from the user's
// home directory, and what stands in the way: skills it cannot discover, MCP
// servers one assistant has and another lacks, and files orvo installed that
// changed since their digests were pinned. Reads only: nothing is written,
// not even a cache.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "errors/errors.hpp"
#include "json/json.hpp"
#include "util/context.hpp"

namespace orvo::doctor {

// One thing that keeps an assistant from loading what was installed.
struct Problem {
  // "no-alias", "name-taken", "broken-link", "frontmatter", "unreadable",
  // "mcp-missing", "mcp-not-loaded", "changed", "missing", "unchecked"
  std::string Kind;
  // The path concerned, relative to the scope's directory.
  std::string Path;
  // The whole finding as a line of the report.
  std::string Message;
};

// An MCP configuration file of an assistant and the servers it names.
struct MCPFileReport {
  std::string File;  // relative to the scope's directory
  std::vector<std::string> Servers;
};

// One assistant found in a scope, or several that share one skills
// directory (".agents/skills").
struct AssistantReport {
  std::vector<std::string> Assistants;  // the --platform words, in table order
  std::string SkillsDir;                // relative to the scope; "" for MCP only
  std::vector<std::string> Skills;      // the names the assistant discovers, sorted
  // For an assistant with an editor tree: the other kinds in it.
  std::string Tree;  // "" for the others
  int Commands = 0;
  int Rules = 0;
  int Agents = 0;
  int Hooks = 0;
  std::vector<MCPFileReport> MCP;
  std::vector<Problem> Problems;
};

// The project, or the user's home directory.
struct ScopeReport {
  std::string Scope;  // "project" or "user"
  std::string Dir;
  std::vector<AssistantReport> Assistants;
  // Findings that belong to no one assistant (a pinned file installed for
  // none, a lockfile that cannot be read).
  std::vector<Problem> Problems;
};

struct Report {
  std::vector<ScopeReport> Scopes;
  // Every problem of every scope.
  int ProblemCount() const;
};

struct Options {
  std::filesystem::path Project;
  // The user's home directory; nullopt leaves the user scope out.
  std::optional<std::filesystem::path> Home;
};

class Doctor {
 public:
  virtual ~Doctor() = default;
  // Examines both scopes. What is found wrong, a lockfile or configuration
  // file that cannot be read included, is a problem of the report.
  virtual Result<Report> Examine(const Context& ctx, const Options& options) = 0;
};

std::unique_ptr<Doctor> NewDoctor();

// The JSON form of a report.
void WriteReport(json::Writer& w, const Report& report);

}  // namespace orvo::doctor
