#pragma once
// Where a catalog file lands for one assistant. Assistants with an editor
// tree keep the catalog's layout below it; assistants that load skills only
// get each skill's folder directly below their skills directory. Pure text:
// the installer checks containment and writes.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assistants/assistants.hpp"

namespace orvo::install::layout {

// The entry with every backslash turned into "/".
std::string Slashed(std::string_view entry);

// The skill folders among a resource's files: the folders holding an entry
// named SKILL.md, as slashed text ("skills/testing/tdd"). A folder whose last
// segment is empty, "." or ".." names no skill.
std::vector<std::string> SkillDirs(std::span<const std::string> files);

// The skill a file belongs to: the deepest skill folder that holds it, the
// folder's last segment as the skill's name, and the file's path inside it.
struct SkillPart {
  std::string Dir;
  std::string Name;
  std::string Rest;
};
std::optional<SkillPart> SkillOf(std::string_view entry, std::span<const std::string> dirs);

// True when the assistant takes a resource of this type: one with an editor
// tree takes every kind, a skills-only one a skill or a set that has skill
// folders (an empty type counts as a skill).
bool Takes(const assistants::Assistant& a, std::string_view type, bool hasSkills);

// Where the assistant loads skills from, relative to the project or (global)
// the home directory.
std::string_view SkillsDir(const assistants::Assistant& a, bool global);

// A destination: Rel below Root, Root relative to the project or home
// directory. Rel is still outside text (fs::PathBelow judges it).
struct Dest {
  std::string Root;
  std::string Rel;
};
// The entry without a leading ".cursor/" or ".claude/" for an assistant with
// a tree; "<name>/<rest>" below the skills directory for a skills-only one,
// and a manifest ("manifests/...") below the folder around that directory;
// such an assistant takes no other file outside a skill folder (nullopt).
std::optional<Dest> Destination(const assistants::Assistant& a, bool global, std::string_view entry,
                                std::span<const std::string> dirs);

// The link that makes a skill laid out as <tree>/skills/<category>/<name>
// discoverable at <tree>/skills/<name>: its path below the tree and its
// relative target. nullopt for a skills-only assistant and for any other
// layout (a skill directly below skills/ needs none).
struct Alias {
  std::string Rel;     // "skills/<name>"
  std::string Target;  // "<category>/<name>"
};
std::optional<Alias> AliasFor(const assistants::Assistant& a, std::string_view skillDir);

// True when a skill folder of the catalog is loaded by an assistant with a
// tree as it is: <tree>/skills/<name>.
bool DirectlyVisible(const assistants::Assistant& a, std::string_view skillDir);

}  // namespace orvo::install::layout
