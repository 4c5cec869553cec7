#pragma once
// The setup audit: what is wrong with the skills, commands, agents, rules and
// hooks already under a project's .cursor/ and .claude/ trees, and the skills
// in the skills directories of the assistants that load skills only
// (.agents/skills, .windsurf/skills, ...). A skill alias, skills/<name> being
// a link to its sibling <category>/<name>, is the same skill: counted once.
// It reads files only.

#include <memory>
#include <string>
#include <vector>

#include "errors/errors.hpp"
#include "json/json.hpp"
#include "types/catalog.hpp"
#include "util/context.hpp"

namespace orvo::audit {

// "error", "warning" or "info" from the built-in checks; any text from a
// custom rule.
using Severity = std::string;

// One finding.
struct Issue {
  std::string Severity;
  std::string Type;
  std::string Name;
  std::string Message;
  std::string FilePath;  // empty when the finding points at no file

  bool operator==(const Issue&) const = default;
};

struct AuditStats {
  int Skills = 0;
  int Commands = 0;
  int Agents = 0;
  int Rules = 0;
  int Hooks = 0;
  int Errors = 0;    // issues of severity exactly "error"
  int Warnings = 0;  // "warning"
  int Info = 0;      // "info"
};

struct AuditResult {
  std::vector<Issue> Issues;  // sorted by severity
  AuditStats Stats;
  std::string ProjectPath;  // absolute
};

class Auditor {
 public:
  virtual ~Auditor() = default;
  // Audits the project at projectPath (relative to the working directory when
  // not absolute). Without a catalog the stale-install and set checks report
  // nothing. Error: "failed to resolve path: <why>".
  virtual Result<AuditResult> AuditProject(const Context& ctx, const std::string& projectPath,
                                           const types::Catalog* catalog) = 0;
};

std::unique_ptr<Auditor> NewAuditor();

// The result as a JSON document (issues written as [] when there are none).
void WriteAuditResult(json::Writer& w, const AuditResult& result);

}  // namespace orvo::audit
