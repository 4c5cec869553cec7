/*
 * Audits the skills, commands, agents, rules and hooks installed in a project and reports problems
 * as a list of issues with counts. AuditProject resolves the directory, loads the custom rules,
 * reads the installed files into one Items value and passes that to a series of independent
 * checks. Their issues are joined in a fixed order, sorted by severity and counted. The checks
 * only read the items, but the rules must be loaded first, because they decide whether the texts
 * of items other than skills are kept. Files that cannot be read and rules that do not compile do
 * not stop an audit.
 */
#include "audit/audit.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "assistants/assistants.hpp"
#include "audit/checks.hpp"
#include "regex/regex.hpp"
#include "tools/extract_dependencies.hpp"
#include "util/dir.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace orvo::audit {

namespace {

constexpr std::size_t kEmptyBelow = 10;  // a file shorter than this is empty

// Compiled once, on first use; the result is dereferenced unchecked, so the pattern must stay a
// valid one. Group 1 is the text between the markers and ends at the first later line that starts
// with "---". Two line breaks are needed between the markers, so "---" directly followed by a
// "---" line is no frontmatter.
const regex::Regex& frontmatterPattern() {
  static const regex::Regex re = *regex::Regex::Compile(R"(^---\r?\n([\s\S]*?)\r?\n---)");
  return re;
}

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// Collects matching files depth first. A directory that cannot be listed adds nothing, and one
// below the depth limit is not opened.
void walk(const std::filesystem::path& dir, std::string_view suffix, int depth,
          std::vector<fs::DirId>& inside, std::vector<std::filesystem::path>& out) {
  if (depth > kMaxWalkDepth) return;
  auto entries = fs::ListDir(dir);
  if (!entries) return;
  for (const fs::DirEntry& e : *entries) {
    std::filesystem::path path = dir / e.name;
    if (e.isDir) {
      const fs::DirId id{e.dev, e.ino};
      if (std::find(inside.begin(), inside.end(), id) != inside.end()) continue;  // a loop
      // inside holds only the directories on the way down to the current one, which is why the
      // entry is removed again after the call. A directory reachable by two separate ways is thus
      // walked twice, and only one that contains itself is passed over.
      inside.push_back(id);
      walk(path, suffix, depth + 1, inside, out);
      inside.pop_back();
    } else if (std::string_view(e.name).ends_with(suffix)) {
      out.push_back(std::move(path));
    }
  }
}

std::string_view stem(std::string_view fileName, std::string_view suffix) {
  // The name must end with the suffix, or at least be as long, since the subtraction would wrap
  // around otherwise. The walk guarantees this by its filter: "review.md" gives "review".
  return fileName.substr(0, fileName.size() - suffix.size());
}

InstalledItem readItem(const std::filesystem::path& path, Kind kind, std::string_view suffix) {
  InstalledItem item;
  item.FilePath = path.string();
  // An unreadable file leaves the text empty, so it stays in the list and is later reported as an
  // empty file.
  if (auto content = fs::ReadFile(path)) item.Text = std::move(*content);
  // Worked out now, because readInstalledItems may drop the text afterwards.
  item.IsEmpty = item.Text.size() < kEmptyBelow;
  const std::string fileName = path.filename().string();
  item.Name = std::string(stem(fileName, suffix));
  // Hooks are scripts without frontmatter; their name is the file name without its suffix.
  if (kind == Kind::Hooks) return item;

  const auto fm = parseFrontmatter(item.Text);
  item.HasFrontmatter = fm.has_value();
  if (!fm) return item;
  auto value = [&](std::string_view key) -> const std::string* {
    auto it = fm->find(key);
    return it == fm->end() ? nullptr : &it->second;
  };
  if (const std::string* d = value("description")) item.Description = *d;
  if (kind == Kind::Rules) {
    if (const std::string* g = value("globs")) item.Globs = *g;
    // Only the bare word true counts; "True" or a quoted value leaves the rule not always applied.
    if (const std::string* a = value("alwaysApply")) item.AlwaysApply = *a == "true";
  } else if (const std::string* n = value("name")) {
    // Except for rules, a name in the frontmatter takes the place of the one from the file name.
    // This matters for skills, whose files are commonly all called SKILL.md.
    item.Name = *n;
  }
  return item;
}

// The pointer leads into the caller's catalog and is valid only as long as that is.
// checkStaleInstalls dereferences it without a test, so a new kind needs its case here.
const std::vector<types::Resource>* catalogList(const types::Catalog& catalog, Kind kind) {
  switch (kind) {
    case Kind::Skills: return &catalog.Skills;
    case Kind::Commands: return &catalog.Commands;
    case Kind::Agents: return &catalog.Agents;
    case Kind::Rules: return &catalog.Rules;
    case Kind::Hooks: return &catalog.Hooks;
  }
  return nullptr;
}

// Up to three known names that contain lower or that lower contains.
std::vector<std::string> findSimilarSkillNames(const std::vector<std::string>& known,
                                               std::string_view lower) {
  // Both sides must already be in lower case, as the search is case-sensitive. When more than
  // three names fit, the order of known decides which are returned.
  std::vector<std::string> out;
  for (const std::string& name : known) {
    if (name.find(lower) != std::string::npos || lower.find(name) != std::string_view::npos) {
      out.push_back(name);
      if (out.size() == 3) break;
    }
  }
  return out;
}

class auditorImpl : public Auditor {
 public:
  // Without a catalog (nullptr) the audit still runs; the checks for stale installs and orphaned
  // sets then find nothing.
  Result<AuditResult> AuditProject(const Context&, const std::string& projectPath,
                                   const types::Catalog* catalog) override {
    std::filesystem::path project(projectPath);
    if (project.is_relative()) {
      auto cwd = fs::CurrentDir();
      if (!cwd) return Fail(Wrap(cwd.error(), "failed to resolve path"));
      project = *cwd / project;
    }
    project = project.lexically_normal();
    // Normalising "/work/app/" leaves an empty last component, and the parent path is then
    // "/work/app". The root directory has no relative part and is left as it is.
    if (project.has_relative_path() && !project.has_filename()) {
      project = project.parent_path();  // no trailing separator
    }
    // A mistyped path must not pass for a project without problems.
    if (!fs::IsDir(project)) {
      // Examine tells the cases apart: when it fails, its own error says why the path cannot be
      // used; when it succeeds, the path exists but is something other than a directory.
      if (auto seen = fs::Examine(project); !seen) return Fail(seen.error());
      return Fail(fmt::format("{} is not a directory", project.string()));
    }

    // The custom rules are read first: without any, only the skills' texts
    // are needed after reading, and the others are not kept.
    const std::vector<CustomRule> rules = loadCustomRules(project);
    const Items items = readInstalledItems(project, !rules.empty());
    std::vector<Issue> issues;
    auto append = [&issues](std::vector<Issue> more) {
      issues.insert(issues.end(), std::make_move_iterator(more.begin()),
                    std::make_move_iterator(more.end()));
    };
    // The order of the checks shows in the report: sortIssues orders by severity alone, so the
    // arrangement of issues with equal severity depends on the order they arrive in.
    append(checkDuplicates(items));
    append(checkFormatIssues(items));
    append(checkSemanticOverlap(items, 0.55));
    append(checkStaleInstalls(items, catalog));
    append(checkOrphanedSetReferences(items, catalog));
    append(checkCustomRules(items, rules));
    append(checkSkillDependencies(items));

    AuditResult result;
    result.Issues = sortIssues(issues);
    result.Stats.Skills = static_cast<int>(items.of(Kind::Skills).size());
    result.Stats.Commands = static_cast<int>(items.of(Kind::Commands).size());
    result.Stats.Agents = static_cast<int>(items.of(Kind::Agents).size());
    result.Stats.Rules = static_cast<int>(items.of(Kind::Rules).size());
    result.Stats.Hooks = static_cast<int>(items.of(Kind::Hooks).size());
    countBySeverity(result.Issues, result.Stats);
    result.ProjectPath = project.string();
    return result;
  }
};

}  // namespace

// These words appear in messages and are also what the "type" of a custom rule is compared with,
// so changing one changes which rules apply.
std::string_view label(Kind kind) {
  switch (kind) {
    case Kind::Skills: return "skills";
    case Kind::Commands: return "commands";
    case Kind::Agents: return "agents";
    case Kind::Rules: return "rules";
    case Kind::Hooks: return "hooks";
  }
  return "";
}

std::vector<std::filesystem::path> walkFiles(const std::filesystem::path& dir,
                                             std::string_view suffix) {
  std::vector<std::filesystem::path> out;
  std::vector<fs::DirId> inside;
  // The starting directory is entered as the first ancestor, so a link below it that leads back to
  // it is recognised as a loop at once.
  if (auto id = fs::DirIdentity(dir)) inside.push_back(*id);
  walk(dir, suffix, 0, inside, out);
  return out;
}

// Reads flat "key: value" lines, not full YAML: an indented line counts as a key of its own,
// quotes stay part of the value, and a repeated key keeps its last value. A file without a block
// gives nullopt, while a block without usable lines gives an empty map.
std::optional<std::map<std::string, std::string, std::less<>>> parseFrontmatter(
    std::string_view content) {
  const auto m = frontmatterPattern().Find(content);
  if (!m) return std::nullopt;
  std::map<std::string, std::string, std::less<>> out;
  const std::string_view body = m->Group(1);
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t nl = body.find('\n', start);
    // The last line has no line break; setting nl to the size moves start past the end afterwards,
    // which finishes the loop.
    if (nl == std::string_view::npos) nl = body.size();
    const std::string_view line = body.substr(start, nl - start);
    // Only the first colon separates, so "description: Use when: testing" keeps "Use when:
    // testing" as its value.
    if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      out.insert_or_assign(std::string(text::TrimSpace(line.substr(0, colon))),
                           std::string(text::TrimSpace(line.substr(colon + 1))));
    }
    start = nl + 1;
  }
  return out;
}

// An alias is a relative link to a directory of the same name exactly one level down: "review"
// pointing to "cat/review" is one, while "cat/other", "../review" and absolute targets are not.
// Reading the link fails for anything that is not a link, which also gives false.
bool isSkillAlias(const std::filesystem::path& skillsDir, std::string_view name) {
  std::error_code ec;
  std::filesystem::path target = std::filesystem::read_symlink(skillsDir / name, ec);
  if (ec || target.is_absolute()) return false;
  target = target.lexically_normal();
  if (!target.has_filename()) target = target.parent_path();  // "cat/name/"
  std::vector<std::string> parts;
  for (const auto& part : target) parts.push_back(part.string());
  return parts.size() == 2 && parts[0] != "." && parts[0] != ".." && parts[1] == name;
}

std::vector<std::filesystem::path> walkSkills(const std::filesystem::path& skillsDir) {
  std::vector<std::filesystem::path> files = walkFiles(skillsDir, ".md");
  std::unordered_set<std::string> aliases;
  if (auto entries = fs::ListDir(skillsDir)) {
    for (const fs::DirEntry& e : *entries) {
      if (e.isLink && isSkillAlias(skillsDir, e.name)) aliases.insert(e.name);
    }
  }
  if (aliases.empty()) return files;

  // Aliases sit directly in the skills directory, so the first component of the relative path is
  // enough to tell.
  auto throughAlias = [&](const std::filesystem::path& file) {
    const std::filesystem::path rel = file.lexically_relative(skillsDir);
    return !rel.empty() && aliases.contains(rel.begin()->string());
  };
  auto identity = [](const std::filesystem::path& file) -> std::optional<fs::DirId> {
    auto id = fs::Identify(file);
    if (!id) return std::nullopt;
    return fs::DirId{static_cast<dev_t>(id->device), static_cast<ino_t>(id->inode)};
  };
  struct idHash {
    std::size_t operator()(const fs::DirId& id) const {
      return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(id.ino) * 31 +
                                        static_cast<std::uint64_t>(id.dev));
    }
  };
  // Two passes are needed, because the walk may meet the alias before the real directory. The
  // first gathers the identity of every file reached without an alias.
  std::unordered_set<fs::DirId, idHash> real;
  for (const std::filesystem::path& file : files) {
    if (throughAlias(file)) continue;
    if (auto id = identity(file)) real.insert(*id);
  }
  std::vector<std::filesystem::path> out;
  for (std::filesystem::path& file : files) {
    if (throughAlias(file)) {
      // A file behind an alias is dropped only when the same file was also found directly. If its
      // identity cannot be read or it has no direct counterpart, it stays, so no skill is lost.
      if (auto id = identity(file); id && real.contains(*id)) continue;
    }
    out.push_back(std::move(file));
  }
  return out;
}

Items readInstalledItems(const std::filesystem::path& project, bool keepTexts) {
  Items items;
  auto add = [&](const std::filesystem::path& path, Kind kind, std::string_view suffix) {
    InstalledItem item = readItem(path, kind, suffix);
    // Swapping with a temporary string releases the memory, which clear() need not do. Skills keep
    // their text in any case, since the dependency check and the comparison of copies below read
    // it.
    if (!keepTexts && kind != Kind::Skills) std::string().swap(item.Text);
    items.of(kind).push_back(std::move(item));
  };
  // The editor trees first (Cursor's, then Claude Code's), every kind.
  std::vector<std::string_view> skillDirs;
  for (const assistants::Assistant& a : assistants::All()) {
    if (assistants::SkillsOnly(a)) continue;
    const std::filesystem::path base = project / a.tree;
    // Noted even if the tree does not exist, so the second loop never takes up an editor tree's
    // skills directory.
    skillDirs.push_back(a.projectSkills);
    if (!fs::IsDir(base)) continue;
    const struct {
      Kind kind;
      const char* dir;
      std::string_view suffix;
    } walks[] = {
        {Kind::Commands, "commands", ".md"}, {Kind::Agents, "agents", ".md"},
        {Kind::Rules, "rules", ".mdc"},      {Kind::Hooks, "hooks", ".js"},
    };
    for (const std::filesystem::path& path : walkSkills(base / "skills")) {
      add(path, Kind::Skills, ".md");
    }
    for (const auto& w : walks) {
      for (const std::filesystem::path& path : walkFiles(base / w.dir, w.suffix)) {
        add(path, w.kind, w.suffix);
      }
    }
  }
  // Then the skills directories of the assistants that load skills only,
  // each once however many assistants share it.
  for (const assistants::Assistant& a : assistants::All()) {
    if (!assistants::SkillsOnly(a) || a.projectSkills.empty()) continue;
    if (std::find(skillDirs.begin(), skillDirs.end(), a.projectSkills) != skillDirs.end()) {
      continue;
    }
    skillDirs.push_back(a.projectSkills);
    const std::filesystem::path dir = project / a.projectSkills;
    if (!fs::IsDir(dir)) continue;
    for (const std::filesystem::path& path : walkSkills(dir)) {
      // The same skill installed for several assistants is one skill: a
      // file of the same name and the same bytes as one already read is
      // not a second item.
      InstalledItem item = readItem(path, Kind::Skills, ".md");
      std::vector<InstalledItem>& skills = items.of(Kind::Skills);
      // Name and text must both agree, so two versions of a skill under one name remain separate
      // items and show up as duplicates. Empty texts are never taken as copies, which lets each
      // empty file be reported. The item read first stays, and with it its path. Items from the
      // editor trees were added above without this comparison.
      const bool copy = std::any_of(skills.begin(), skills.end(), [&](const InstalledItem& seen) {
        return !item.Text.empty() && seen.Name == item.Name && seen.Text == item.Text;
      });
      if (!copy) skills.push_back(std::move(item));
    }
  }
  return items;
}

// Names are compared without regard to case and across kinds: a skill "Review" and a command
// "review" form one group, reported once as "review" with the members "skills/Review" and
// "commands/review". The issue carries the path of the first member.
std::vector<Issue> checkDuplicates(const Items& items) {
  struct group {
    std::string lower;
    std::vector<std::string> members;
    std::string firstPath;
  };
  std::vector<group> groups;
  std::unordered_map<std::string, std::size_t> index;
  for (Kind kind : kKinds) {
    for (const InstalledItem& item : items.of(kind)) {
      std::string lower = text::ToLower(item.Name);
      // The map stores positions in groups, and the vector keeps the order of first appearance, so
      // the report does not depend on hash order. The key is copied here, which leaves lower free
      // to be moved on the next line.
      auto [it, added] = index.try_emplace(lower, groups.size());
      if (added) groups.push_back({std::move(lower), {}, item.FilePath});
      groups[it->second].members.push_back(fmt::format("{}/{}", label(kind), item.Name));
    }
  }
  std::vector<Issue> out;
  for (group& g : groups) {
    if (g.members.size() < 2) continue;
    out.push_back({"error", "duplicate", std::move(g.lower),
                   "Duplicate name found in: " + joined(g.members, ", "), std::move(g.firstPath)});
  }
  return out;
}

std::vector<Issue> checkFormatIssues(const Items& items) {
  std::vector<Issue> out;
  for (Kind kind : kKinds) {
    for (const InstalledItem& item : items.of(kind)) {
      if (item.IsEmpty) {
        out.push_back({"error", "empty-file", item.Name, "File is empty or too short", item.FilePath});
        // An empty file gets this one error only; complaints about its frontmatter or scope would
        // merely follow from it.
        continue;
      }
      if (!item.HasFrontmatter && kind != Kind::Hooks) {
        out.push_back({"warning", "missing-frontmatter", item.Name,
                       "Missing YAML frontmatter (---) block", item.FilePath});
      }
      // Independent of the warning above, so one rule can receive both.
      if (kind == Kind::Rules && !item.AlwaysApply && item.Globs.empty()) {
        out.push_back({"warning", "rule-no-scope", item.Name,
                       "Rule has no globs and alwaysApply is not set \u2014 it may never be applied",
                       item.FilePath});
      }
    }
  }
  return out;
}

std::vector<Issue> checkStaleInstalls(const Items& items, const types::Catalog* catalog) {
  std::vector<Issue> out;
  if (catalog == nullptr) return out;
  for (Kind kind : kKinds) {
    // The names are gathered per kind: an installed command is still reported when the catalog has
    // only a skill of that name.
    std::unordered_set<std::string> names;
    for (const types::Resource& r : *catalogList(*catalog, kind)) names.insert(text::ToLower(r.Name));
    for (const InstalledItem& item : items.of(kind)) {
      if (names.contains(text::ToLower(item.Name))) continue;
      out.push_back({"info", "not-in-catalog", item.Name,
                     fmt::format("\"{}\" ({}) is not in the current catalog \u2014 it may be custom "
                                 "or outdated",
                                 item.Name, label(kind)),
                     item.FilePath});
    }
  }
  return out;
}

std::vector<Issue> checkOrphanedSetReferences(const Items& items, const types::Catalog* catalog) {
  std::vector<Issue> out;
  if (catalog == nullptr || catalog->Sets.empty()) return out;
  // A set's skill counts as present when it is either installed or in the catalog, compared in
  // lower case.
  std::unordered_set<std::string> known;
  for (const InstalledItem& item : items.of(Kind::Skills)) known.insert(text::ToLower(item.Name));
  for (const types::Resource& r : catalog->Skills) known.insert(text::ToLower(r.Name));
  for (const types::Resource& set : catalog->Sets) {
    // The members are expected under "dependencies" and then "skills" in the set's metadata. A set
    // of another shape is passed over, as are members that are not strings.
    const json::Value* deps = set.Metadata.Find("dependencies");
    if (deps == nullptr || !deps->IsObject()) continue;
    const json::Value* skills = deps->Find("skills");
    if (skills == nullptr || skills->AsArray() == nullptr) continue;
    for (const json::Value& member : *skills->AsArray()) {
      const std::string* name = member.AsString();
      if (name == nullptr || known.contains(text::ToLower(*name))) continue;
      // The path is empty because the problem lies in the catalog and not in an installed file;
      // WriteAuditResult then leaves out "filePath".
      out.push_back({"warning", "orphaned-set-ref", fmt::format("{}/{}", set.Name, *name),
                     fmt::format("Set \"{}\" references skill \"{}\" which does not exist in "
                                 "catalog or installed items",
                                 set.Name, *name),
                     ""});
    }
  }
  return out;
}

// A file that is missing, unreadable, not valid JSON or not an array gives no rules and no error.
std::vector<CustomRule> loadCustomRules(const std::filesystem::path& project) {
  std::vector<CustomRule> rules;
  auto content = fs::ReadFile(project / ".orvo" / "audit-rules.json");
  if (!content) return rules;
  auto parsed = json::Parse(*content);
  if (!parsed || parsed->AsArray() == nullptr) return rules;
  for (const json::Value& v : *parsed->AsArray()) {
    if (v.IsNull()) {
      rules.emplace_back();  // an empty rule, passed over later
      continue;
    }
    // One member that is neither an object nor null discards the whole list, including the rules
    // already read: an array of a proper rule and the number 5 gives no rules.
    if (!v.IsObject()) return {};
    auto member = [&v](std::string_view key) {
      const json::Value* m = v.Find(key);
      const std::string* s = m ? m->AsString() : nullptr;
      // A missing member and one that is not a string both become an empty text, for which
      // checkCustomRules has its defaults.
      return s ? *s : std::string();
    };
    rules.push_back({member("name"), member("pattern"), member("type"), member("severity"),
                     member("message")});
  }
  return rules;
}

// Reports at most one issue per rule and item, however often the pattern matches. The items must
// have been read with their texts kept, or patterns for commands, agents, rules and hooks would
// see only names and descriptions.
std::vector<Issue> checkCustomRules(const Items& items, const std::vector<CustomRule>& rules) {
  std::vector<Issue> out;
  std::string subject;
  for (const CustomRule& rule : rules) {
    if (rule.Name.empty() || rule.Pattern.empty()) continue;
    // A given severity is taken over as it stands, even if it is none of the three known words;
    // severityRank and countBySeverity then treat it differently.
    const std::string severity = rule.Severity.empty() ? "warning" : rule.Severity;
    const std::string message = rule.Message.empty()
                                    ? fmt::format("Matched custom rule \"{}\"", rule.Name)
                                    : rule.Message;
    // Patterns ignore case. One that does not compile drops its rule without a message.
    auto re = regex::Regex::Compile("(?i)" + rule.Pattern);
    if (!re) continue;
    for (Kind kind : kKinds) {
      // The type must equal the label exactly: "skills" selects the skills, "skill" matches no
      // kind, and an empty type applies to all.
      if (!rule.Type.empty() && rule.Type != label(kind)) continue;
      for (const InstalledItem& item : items.of(kind)) {
        subject.clear();
        // Name, description and text form one subject, so a single search covers them; the buffer
        // is reused to save an allocation per item.
        subject.append(item.Name).append(" ").append(item.Description).append(" ").append(item.Text);
        if (!re->Search(subject)) continue;
        out.push_back({severity, "custom:" + rule.Name, item.Name, message, item.FilePath});
      }
    }
  }
  return out;
}

std::vector<Issue> checkSkillDependencies(const Items& items) {
  std::vector<Issue> out;
  const auto& skills = items.of(Kind::Skills);
  std::unordered_set<std::string> known;
  // The set answers lookups, while this list keeps the order of first appearance, so the
  // suggestions come out the same on each run.
  std::vector<std::string> knownInOrder;
  for (const InstalledItem& item : skills) {
    std::string lower = text::ToLower(item.Name);
    if (known.insert(lower).second) knownInOrder.push_back(std::move(lower));
  }
  for (const InstalledItem& skill : skills) {
    if (skill.FilePath.empty()) continue;
    // The content read with the item is the file's: extracting from it
    // spares a second read of every skill.
    const auto deps = tools::ExtractDependenciesFromContent(skill.Text);
    if (!deps || !deps->Skills) continue;
    const std::string own = text::ToLower(skill.Name);
    for (const std::string& dep : *deps->Skills) {
      const std::string lower = text::ToLower(dep);
      if (!known.contains(lower)) {
        // An unknown name with a colon is not reported as missing.
        if (dep.find(':') != std::string::npos) continue;
        std::string message =
            fmt::format("Skill \"{}\" declares dependency \"{}\" but it cannot be found",
                        skill.Name, dep);
        const auto similar = findSimilarSkillNames(knownInOrder, lower);
        // For the missing dependency "review" with "code-review" installed, the message ends in
        // "Did you mean: code-review?".
        if (!similar.empty()) message += fmt::format(". Did you mean: {}?", joined(similar, ", "));
        out.push_back({"warning", "missing-dependency", fmt::format("{}/{}", skill.Name, dep),
                       std::move(message), skill.FilePath});
      }
      // Only a skill that names itself is reported, not a cycle through several skills. Its own
      // name is always among the known ones, so one dependency is never both missing and circular.
      if (lower == own) {
        out.push_back({"warning", "circular-dependency", skill.Name,
                       fmt::format("Skill \"{}\" declares a circular dependency on itself",
                                   skill.Name),
                       skill.FilePath});
      }
    }
  }
  return out;
}

// A lower rank sorts first. Everything except "warning" and "info" ranks with the errors,
// including unknown words from custom rules. sortIssues uses the result as an index into three
// sets, so it must stay within 0..2.
int severityRank(std::string_view severity) {
  if (severity == "warning") return 1;
  if (severity == "info") return 2;
  return 0;
}

std::vector<Issue> sortIssues(const std::vector<Issue>& issues) {
  // The exchange sort compares position i with every later position and swaps
  // when the later rank is lower. With three ranks, position i takes part in
  // at most two swaps, each with the first later position of a lower rank:
  // found through one ordered set of positions per rank.
  std::vector<Issue> out = issues;
  // rank[k] and the sets in at describe the same thing from two sides: position k is in the set of
  // its rank. Each swap below has to update both.
  std::vector<int> rank(out.size());
  std::array<std::set<std::size_t>, 3> at;
  for (std::size_t k = 0; k < out.size(); ++k) {
    rank[k] = severityRank(out[k].Severity);
    at[static_cast<std::size_t>(rank[k])].insert(k);
  }
  // Written as i + 1 < size so that an empty list does not wrap around. Issues of equal rank can
  // change places: warnings A and B followed by error C become C, B, A, because C is exchanged
  // with A.
  for (std::size_t i = 0; i + 1 < out.size(); ++i) {
    std::size_t from = i + 1;
    for (;;) {
      const int v = rank[i];
      std::size_t j = out.size();
      // Only lower ranks are searched, so a position of rank 0 is finished immediately. The
      // smallest position found over these sets is the partner for the exchange.
      for (int r = 0; r < v; ++r) {
        auto it = at[static_cast<std::size_t>(r)].lower_bound(from);
        if (it != at[static_cast<std::size_t>(r)].end()) j = std::min(j, *it);
      }
      if (j == out.size()) break;
      const int w = rank[j];
      at[static_cast<std::size_t>(v)].erase(i);
      at[static_cast<std::size_t>(w)].erase(j);
      at[static_cast<std::size_t>(w)].insert(i);
      at[static_cast<std::size_t>(v)].insert(j);
      std::swap(out[i], out[j]);
      std::swap(rank[i], rank[j]);
      // The search can go on behind j: the positions passed over had no rank below the old one, so
      // none is below the new, lower rank either.
      from = j + 1;
    }
    // Position i is final and later searches start behind it, so its entry is no longer needed.
    at[static_cast<std::size_t>(rank[i])].erase(i);
  }
  return out;
}

void countBySeverity(const std::vector<Issue>& issues, AuditStats& stats) {
  // Only the severity counts are reset; the counts per kind that AuditProject has already filled
  // in are kept. A severity outside the three words is not counted, so the counts can add up to
  // less than the number of issues.
  stats.Errors = stats.Warnings = stats.Info = 0;
  for (const Issue& issue : issues) {
    if (issue.Severity == "error") ++stats.Errors;
    else if (issue.Severity == "warning") ++stats.Warnings;
    else if (issue.Severity == "info") ++stats.Info;
  }
}

// The calls fix the order of the keys in the output. An audit without findings still writes an
// empty "issues" array and all the counts, so readers can rely on both being there.
void WriteAuditResult(json::Writer& w, const AuditResult& result) {
  w.BeginObject();
  w.Key("issues");
  w.BeginArray();
  for (const Issue& issue : result.Issues) {
    w.BeginObject();
    w.Field("severity", issue.Severity);
    w.Field("type", issue.Type);
    w.Field("name", issue.Name);
    w.Field("message", issue.Message);
    if (!issue.FilePath.empty()) w.Field("filePath", issue.FilePath);
    w.EndObject();
  }
  w.EndArray();
  w.Key("stats");
  w.BeginObject();
  w.Field("skills", result.Stats.Skills);
  w.Field("commands", result.Stats.Commands);
  w.Field("agents", result.Stats.Agents);
  w.Field("rules", result.Stats.Rules);
  w.Field("hooks", result.Stats.Hooks);
  w.Field("errors", result.Stats.Errors);
  w.Field("warnings", result.Stats.Warnings);
  w.Field("info", result.Stats.Info);
  w.EndObject();
  w.Field("projectPath", result.ProjectPath);
  w.EndObject();
}

std::unique_ptr<Auditor> NewAuditor() { return std::make_unique<auditorImpl>(); }

}  // namespace orvo::audit
