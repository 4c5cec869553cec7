/*
 * Gathers what an assistant can find on disk, one directory or file per call, and keeps no state
 * between calls. A skills directory is listed once and split into skills directly below it and
 * skills inside category folders. The two groups are then matched by directory identity, not by
 * name alone, to tell which categorised skills are reachable through an alias. Each skill's
 * frontmatter is read along the way, and what is wrong becomes a problem in the findings. MCP
 * files go to a line reader or the JSON parser, and there a failure is returned as an error.
 */
#include "doctor/inspect.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <utility>
#include <set>

#include "json/json.hpp"
#include "util/dir.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace orvo::doctor {

namespace stdfs = std::filesystem;

namespace {

// A SKILL.md is a page of text; anything near this is not one.
constexpr std::uint64_t kSkillFileCap = std::uint64_t{1} << 20;
// Deeper than any editor tree is laid out.
constexpr int kMaxDepth = 16;

std::string joinRel(std::string_view dir, std::string_view name) {
  return fmt::format("{}/{}", dir, name);
}

// A failed lookup becomes nullopt. Such a folder never counts as an alias, and its frontmatter is
// checked without the duplicate test.
std::optional<fs::DirId> identity(const stdfs::path& p) {
  auto id = fs::DirIdentity(p);
  if (!id) return std::nullopt;
  return *id;
}

// A skill folder found one level below the skills directory (Category
// empty) or two (inside a category folder).
struct Found {
  std::string Category;
  std::string Name;
  std::string Rel;  // the folder, relative to the scope
  bool Link = false;
  std::optional<fs::DirId> Id;
};

bool hasSkillFile(const stdfs::path& dir) {
  return fs::Stat(dir / "SKILL.md") == fs::Presence::Present;
}

// Adds at most one problem per skill: a file that cannot be read ends the check, and two missing
// keys share one message, "name or description".
void checkFrontmatter(const stdfs::path& scope, const Found& skill, std::vector<Problem>& out) {
  const std::string rel = joinRel(skill.Rel, "SKILL.md");
  auto text = fs::ReadFile(scope / rel, kSkillFileCap);
  if (!text) {
    out.push_back({"unreadable", rel,
                   fmt::format("cannot read {}: {}", rel, text.error().Message())});
    return;
  }
  const auto missing = MissingFrontmatterKeys(*text);
  if (missing.empty()) return;
  out.push_back({"frontmatter", rel,
                 fmt::format("{} has no {} in its frontmatter", rel,
                             fmt::join(missing, " or "))});
}
}  // namespace

SkillsFindings InspectSkills(const stdfs::path& scope, std::string_view rel) {
  SkillsFindings out;
  const stdfs::path dir = scope / rel;
  auto entries = fs::ListDir(dir);
  // A directory that cannot be listed gives empty findings, not a problem.
  if (!entries) return out;

  std::vector<Found> direct;
  std::vector<Found> nested;
  for (const fs::DirEntry& e : *entries) {
    const stdfs::path p = dir / e.name;
    const std::string relp = joinRel(rel, e.name);
    // Stat looks through the link, so Absent for a name that was just listed means the target is
    // gone.
    if (e.isLink && fs::Stat(p) == fs::Presence::Absent) {
      std::error_code ec;
      const stdfs::path target = stdfs::read_symlink(p, ec);
      out.Problems.push_back(
          {"broken-link", relp,
           fmt::format("broken link {} -> {}", relp, ec ? std::string("?") : target.string())});
      continue;
    }
    if (!e.isDir) continue;
    // A folder with its own SKILL.md is a skill, so nothing below it is searched for more.
    if (hasSkillFile(p)) {
      direct.push_back({"", e.name, relp, e.isLink, identity(p)});
      continue;
    }
    // A category folder: skills one level further down. A link to a folder
    // without a SKILL.md is the user's own arrangement, not looked into.
    if (e.isLink) continue;
    auto inner = fs::ListDir(p);
    if (!inner) continue;
    for (const fs::DirEntry& s : *inner) {
      const stdfs::path q = p / s.name;
      if (!s.isDir || !hasSkillFile(q)) continue;
      nested.push_back({e.name, s.name, joinRel(relp, s.name), s.isLink, identity(q)});
    }
  }

  // Device and inode of the folders already read, so one folder reached by several paths reports
  // its frontmatter once.
  std::set<std::pair<dev_t, ino_t>> checked;
  // The category path is the real one: its frontmatter is read there, and
  // an alias leading to it is not read again.
  auto checkOnce = [&](const Found& f) {
    if (f.Id && !checked.emplace(f.Id->dev, f.Id->ino).second) return;
    checkFrontmatter(scope, f, out.Problems);
  };
  // With web/lint and a link lint pointing to it, both have the same identity and nothing is
  // reported. With no entry lint the result is no-alias; with an unrelated folder lint it is
  // name-taken.
  for (const Found& f : nested) {
    const std::string aliasRel = joinRel(rel, f.Name);
    const auto at = std::find_if(direct.begin(), direct.end(),
                                 [&](const Found& d) { return d.Name == f.Name; });
    // Both identities must be known. If either is missing, an existing entry of that name counts
    // as something else.
    const bool aliased = at != direct.end() && at->Id && f.Id && *at->Id == *f.Id;
    // Looks at the entry itself, which separates a dangling link from no entry at all; Stat gives
    // Absent for both.
    const fs::LinkPresence there = fs::LinkStat(dir / f.Name);
    const bool broken =
        there == fs::LinkPresence::Link && fs::Stat(dir / f.Name) == fs::Presence::Absent;
    if (!aliased && there == fs::LinkPresence::Absent) {
      out.Problems.push_back(
          {"no-alias", f.Rel,
           fmt::format("skill {}/{} is not discoverable: nothing at {}", f.Category, f.Name,
                       aliasRel)});
    } else if (!aliased && !broken) {
      // A broken link there is reported as such.
      out.Problems.push_back(
          {"name-taken", f.Rel,
           fmt::format("skill {}/{} is not discoverable: {} holds something else", f.Category,
                       f.Name, aliasRel)});
    }
    checkOnce(f);
  }
  // Real folders go before links: whichever path comes first claims the identity, and a problem
  // should carry the real path.
  for (const Found& f : direct) {
    if (!f.Link) checkOnce(f);
  }
  for (const Found& f : direct) {
    if (f.Link) checkOnce(f);
    // Nested skills are not added themselves; one with an alias is listed through that alias,
    // hence once.
    out.Skills.push_back(f.Name);
  }
  std::sort(out.Skills.begin(), out.Skills.end());
  std::stable_sort(out.Problems.begin(), out.Problems.end(),
                   [](const Problem& a, const Problem& b) { return a.Path < b.Path; });
  return out;
}

// Works line by line without a YAML parser. For "---", "name: lint", "description:", "  Checks
// style", "---" the first key has a value on its line and the second gets one from the indented
// line below, so the result is empty. The returned views point to literals and do not depend on
// text.
std::vector<std::string_view> MissingFrontmatterKeys(std::string_view text) {
  // With a byte order mark left in place the first line would not equal "---", and both keys would
  // be reported.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(start, nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = nl + 1;
  }
  bool name = false;
  bool description = false;
  if (!lines.empty() && text::TrimSpace(lines[0]) == "---") {
    for (std::size_t i = 1; i < lines.size(); ++i) {
      const std::string_view line = lines[i];
      if (text::TrimSpace(line) == "---" || text::TrimSpace(line) == "...") break;
      // Indented lines are skipped, so a "name" nested under another key does not count.
      if (line.empty() || line[0] == ' ' || line[0] == '\t' || line[0] == '#') continue;
      // Splits at the first colon, so a value may hold further colons.
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      const std::string_view key = text::TrimSpace(line.substr(0, colon));
      std::string_view value = text::TrimSpace(line.substr(colon + 1));
      if (value == "\"\"" || value == "''") value = {};
      // A value may also start on the next, indented line (a block).
      const bool block = i + 1 < lines.size() && !lines[i + 1].empty() &&
                         (lines[i + 1][0] == ' ' || lines[i + 1][0] == '\t') &&
                         !text::TrimSpace(lines[i + 1]).empty();
      const bool given = !value.empty() || block;
      if (key == "name") name = name || given;
      if (key == "description") description = description || given;
    }
  }
  std::vector<std::string_view> missing;
  if (!name) missing.push_back("name");
  if (!description) missing.push_back("description");
  return missing;
}

// Takes [mcp_servers."my.srv".env] as follows: the quoted part gives my.srv, the rest is ".env]",
// and its leading dot is accepted. The set sorts the names and merges a server's table with its
// sub-tables.
std::vector<std::string> TOMLServerNames(std::string_view text) {
  constexpr std::string_view kHeader = "[mcp_servers.";
  std::set<std::string> names;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text::TrimSpace(text.substr(start, nl - start));
    start = nl + 1;
    if (!line.starts_with(kHeader)) continue;
    line.remove_prefix(kHeader.size());
    line = text::TrimSpace(line);
    std::string name;
    std::size_t end = 0;
    if (!line.empty() && (line[0] == '"' || line[0] == '\'')) {
      const char quote = line[0];
      std::size_t i = 1;
      bool closed = false;
      for (; i < line.size(); ++i) {
        // Only double quotes have escapes: the character after the backslash is taken as it
        // stands, so an escaped quote does not end the name.
        if (quote == '"' && line[i] == '\\' && i + 1 < line.size()) {
          name += line[++i];
        } else if (line[i] == quote) {
          closed = true;
          break;
        } else {
          name += line[i];
        }
      }
      if (!closed) continue;
      end = i + 1;
    } else {
      // The cast matters because isalnum is undefined for negative char values.
      while (end < line.size() && (std::isalnum(static_cast<unsigned char>(line[end])) != 0 ||
                                   line[end] == '_' || line[end] == '-')) {
        ++end;
      }
      name = std::string(line.substr(0, end));
    }
    const std::string_view after = text::TrimSpace(line.substr(end));
    // Whatever follows the name must close the header or begin a sub-table. [mcp_servers.my srv]
    // stops at "my", finds "srv]" and is dropped.
    if (name.empty() || after.empty() || (after[0] != ']' && after[0] != '.')) continue;
    names.insert(std::move(name));
  }
  return {names.begin(), names.end()};
}

Result<std::vector<std::string>> ReadServers(const stdfs::path& file,
                                             const assistants::MCPFile& how) {
  auto text = fs::ReadFile(file);
  if (!text) return Fail(text.error());
  if (how.toml) return TOMLServerNames(*text);
  auto doc = json::Document::Parse(*text);
  if (!doc) return Fail(doc.error());
  const json::Node root = doc->Root();
  if (!root.IsObject()) return Fail("not a JSON object", ErrorKind::Parse);
  std::set<std::string> names;
  // A file without the servers key is valid and gives an empty list, unlike a root that is not an
  // object.
  if (auto servers = root.Find(how.serversKey)) {
    servers->ForEachMember([&](std::string_view key, json::Node) { names.emplace(key); });
  }
  return std::vector<std::string>(names.begin(), names.end());
}

namespace {

// The starting directory has depth 0, and directories down to depth kMaxDepth are still listed.
// One that cannot be listed adds nothing to n, so the total may be partial.
void countFiles(const stdfs::path& dir, std::string_view suffix, int depth, int& n) {
  if (depth > kMaxDepth) return;
  auto entries = fs::ListDir(dir);
  if (!entries) return;
  for (const fs::DirEntry& e : *entries) {
    if (e.isLink) continue;
    if (e.isDir) {
      countFiles(dir / e.name, suffix, depth + 1, n);
    } else if (std::string_view(e.name).ends_with(suffix)) {
      ++n;
    }
  }
}

}  // namespace

int CountFiles(const stdfs::path& dir, std::string_view suffix) {
  int n = 0;
  countFiles(dir, suffix, 0, n);
  return n;
}

}  // namespace orvo::doctor
