#pragma once
// The auditor's steps, one function each, for the auditor and its tests.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audit/audit.hpp"
#include "types/catalog.hpp"

namespace orvo::audit {

// One installed file, in memory only.
struct InstalledItem {
  std::string Name;
  std::string Description;
  std::string FilePath;
  std::string Text;  // the whole content; empty when unreadable
  bool HasFrontmatter = false;
  bool IsEmpty = false;  // shorter than 10 bytes
  std::string Globs;
  bool AlwaysApply = false;
};

// The five kinds, in the order the checks visit them.
enum class Kind { Skills, Commands, Agents, Rules, Hooks };
inline constexpr std::array<Kind, 5> kKinds{Kind::Skills, Kind::Commands, Kind::Agents,
                                            Kind::Rules, Kind::Hooks};
// "skills", "commands", "agents", "rules", "hooks".
std::string_view label(Kind kind);

// The installed items, one list per kind.
struct Items {
  std::array<std::vector<InstalledItem>, 5> lists;
  std::vector<InstalledItem>& of(Kind k) { return lists[static_cast<std::size_t>(k)]; }
  const std::vector<InstalledItem>& of(Kind k) const { return lists[static_cast<std::size_t>(k)]; }
};

// Deepest level walkFiles descends to below the directory it starts from.
inline constexpr int kMaxWalkDepth = 4;

// Files under dir whose names end with suffix, entries in name order, down to
// kMaxWalkDepth levels; unreadable directories give nothing. A link to a
// directory is followed unless it leads back into a directory the walk is
// already inside.
std::vector<std::filesystem::path> walkFiles(const std::filesystem::path& dir,
                                             std::string_view suffix);

// True when <skillsDir>/<name> is a skill alias: a symbolic link whose target
// is the sibling "<category>/<name>" (relative, the same name), as an install
// makes it so that assistants find a categorised skill one level deep.
bool isSkillAlias(const std::filesystem::path& skillsDir, std::string_view name);

// The ".md" files of a skills directory (walkFiles), each skill once: a file
// reached through an alias is left out when the walk also reaches it by its
// real path (under its category); one reached only through an alias (its
// real path too deep, say) stays.
std::vector<std::filesystem::path> walkSkills(const std::filesystem::path& skillsDir);

// The audit's frontmatter: every "key: value" line, trimmed, empty values
// kept; nullopt without frontmatter.
std::optional<std::map<std::string, std::string, std::less<>>> parseFrontmatter(
    std::string_view content);

// The items of the editor trees (.cursor, then .claude: every kind), then of
// the skills directories of the assistants that load skills only
// (.agents/skills, .windsurf/skills, ...: skills, each directory once).
// With keepTexts false, only skills keep their Text (the dependency check
// reads it); the other texts are dropped once read, when no custom rule
// will look at them.
Items readInstalledItems(const std::filesystem::path& project, bool keepTexts = true);

std::vector<Issue> checkDuplicates(const Items& items);
std::vector<Issue> checkFormatIssues(const Items& items);

// The word pairs of a text, "a:b", as a set.
std::vector<std::string> bigrams(std::string_view text);
// 2|A∩B| / (|A|+|B|), 0 when either is empty. Both lists sorted and unique.
double bigramOverlap(const std::vector<std::string>& a, const std::vector<std::string>& b);
// A threshold of 0 means 0.55.
std::vector<Issue> checkSemanticOverlap(const Items& items, double threshold);

std::vector<Issue> checkStaleInstalls(const Items& items, const types::Catalog* catalog);
std::vector<Issue> checkOrphanedSetReferences(const Items& items, const types::Catalog* catalog);

struct CustomRule {
  std::string Name;
  std::string Pattern;
  std::string Type;
  std::string Severity;
  std::string Message;
};
// The rules of <project>/.orvo/audit-rules.json; none when the file is
// missing, unreadable or not a JSON array of objects.
std::vector<CustomRule> loadCustomRules(const std::filesystem::path& project);
std::vector<Issue> checkCustomRules(const Items& items, const std::vector<CustomRule>& rules);

std::vector<Issue> checkSkillDependencies(const Items& items);

// Ordered by severity rank (error and unknown words 0, warning 1, info 2),
// exactly as the exchange sort over the positions leaves them.
std::vector<Issue> sortIssues(const std::vector<Issue>& issues);
int severityRank(std::string_view severity);

void countBySeverity(const std::vector<Issue>& issues, AuditStats& stats);

}  // namespace orvo::audit
