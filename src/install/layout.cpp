/*
 * Maps catalog paths to places on disk by text alone, after turning backslashes into slashes.
 * SkillDirs finds the skill folders of a resource first; its result is what SkillOf and
 * Destination expect as dirs when they place single files. Assistants with a tree keep the path
 * minus its editor prefix, and AliasFor and DirectlyVisible then tell whether a skill there needs
 * a link.
 */
#include "install/layout.hpp"

#include <algorithm>

namespace orvo::install::layout {

namespace {

constexpr std::string_view kSkillFile = "SKILL.md";

// The entry without the editor prefix it may carry.
std::string_view treeRest(std::string_view slashed) {
  // Both prefixes are 8 characters long, so one length serves either; a new prefix of another
  // length needs its own removal.
  if (slashed.starts_with(".cursor/") || slashed.starts_with(".claude/")) slashed.remove_prefix(8);
  return slashed;
}

bool namesAFolder(std::string_view segment) {
  return !segment.empty() && segment != "." && segment != "..";
}

// Empty pieces are kept, so "skills//tdd" gives three segments with an empty middle one, which
// namesAFolder then rejects. The views point into the caller's text, which must outlive them.
std::vector<std::string_view> segments(std::string_view s) {
  std::vector<std::string_view> out;
  for (;;) {
    auto pos = s.find('/');
    out.push_back(s.substr(0, pos));
    if (pos == std::string_view::npos) return out;
    s.remove_prefix(pos + 1);
  }
}

}  // namespace

std::string Slashed(std::string_view entry) {
  std::string s(entry);
  std::ranges::replace(s, '\\', '/');
  return s;
}

std::vector<std::string> SkillDirs(std::span<const std::string> files) {
  std::vector<std::string> out;
  for (const std::string& f : files) {
    const std::string s = Slashed(f);
    auto slash = s.rfind('/');
    // A SKILL.md with no folder around it is skipped, since there is no folder name to call the
    // skill by.
    if (slash == std::string::npos || std::string_view(s).substr(slash + 1) != kSkillFile) continue;
    std::string dir = s.substr(0, slash);
    auto last = dir.rfind('/');
    std::string_view name = last == std::string::npos ? std::string_view(dir)
                                                      : std::string_view(dir).substr(last + 1);
    if (!namesAFolder(name)) continue;
    // A linear search keeps the folders unique and in the order they were first seen.
    if (std::ranges::find(out, dir) == out.end()) out.push_back(std::move(dir));
  }
  return out;
}

std::optional<SkillPart> SkillOf(std::string_view entry, std::span<const std::string> dirs) {
  const std::string s = Slashed(entry);
  const std::string* best = nullptr;
  for (const std::string& d : dirs) {
    // The slash test stops "skills/tdd" from claiming "skills/tdd-extra/a.md", and the size test
    // demands at least one character after that slash. Every match is a prefix of the same path,
    // so the longest is the deepest.
    if (s.size() > d.size() + 1 && s.starts_with(d) && s[d.size()] == '/' &&
        (best == nullptr || d.size() > best->size())) {
      best = &d;
    }
  }
  if (best == nullptr) return std::nullopt;
  // With the folder "skills/testing/tdd", the entry "skills/testing/tdd/ref/a.md" gives the name
  // "tdd" and the rest "ref/a.md".
  auto last = best->rfind('/');
  return SkillPart{.Dir = *best,
                   .Name = last == std::string::npos ? *best : best->substr(last + 1),
                   .Rest = s.substr(best->size() + 1)};
}

bool Takes(const assistants::Assistant& a, std::string_view type, bool hasSkills) {
  if (!assistants::SkillsOnly(a)) return true;
  return hasSkills && (type.empty() || type == "skill" || type == "set");
}

std::string_view SkillsDir(const assistants::Assistant& a, bool global) {
  return global ? a.userSkills : a.projectSkills;
}

std::optional<Dest> Destination(const assistants::Assistant& a, bool global,
                                std::string_view entry, std::span<const std::string> dirs) {
  if (!assistants::SkillsOnly(a)) {
    const std::string s = Slashed(entry);
    return Dest{.Root = std::string(a.tree), .Rel = std::string(treeRest(s))};
  }
  auto part = SkillOf(entry, dirs);
  // The folders above the skill are dropped here: "skills/testing/tdd/a.md" becomes "tdd/a.md"
  // below the skills directory. This runs before the manifest rule, so a file inside a skill
  // folder stays with its skill.
  if (part) {
    return Dest{.Root = std::string(SkillsDir(a, global)), .Rel = part->Name + "/" + part->Rest};
  }
  // A skill's permission manifest goes to the manifests folder beside the
  // skills directory (.agents/manifests for .agents/skills), where the
  // permissions command reads it for this assistant.
  const std::string s = Slashed(entry);
  const std::string_view rest = treeRest(s);
  const std::string_view skills = SkillsDir(a, global);
  const auto slash = skills.rfind('/');
  // A skills directory without a slash has no parent folder in its text to hold the manifests, so
  // the entry is not taken.
  if (!rest.starts_with("manifests/") || slash == std::string_view::npos) return std::nullopt;
  return Dest{.Root = std::string(skills.substr(0, slash)), .Rel = std::string(rest)};
}

std::optional<Alias> AliasFor(const assistants::Assistant& a, std::string_view skillDir) {
  if (assistants::SkillsOnly(a)) return std::nullopt;
  const std::string s = Slashed(skillDir);
  auto parts = segments(treeRest(s));
  // ".cursor/skills/testing/tdd" passes with three segments and yields the link "skills/tdd" with
  // the target "testing/tdd", which is relative to the skills folder the link sits in.
  if (parts.size() != 3 || parts[0] != "skills" || !namesAFolder(parts[1]) ||
      !namesAFolder(parts[2])) {
    return std::nullopt;
  }
  return Alias{.Rel = "skills/" + std::string(parts[2]),
               .Target = std::string(parts[1]) + "/" + std::string(parts[2])};
}

bool DirectlyVisible(const assistants::Assistant& a, std::string_view skillDir) {
  // Destination already puts each skill folder directly below the skills directory for these
  // assistants.
  if (assistants::SkillsOnly(a)) return true;
  const std::string s = Slashed(skillDir);
  auto parts = segments(treeRest(s));
  return parts.size() == 2 && parts[0] == "skills" && namesAFolder(parts[1]);
}

}  // namespace orvo::install::layout
