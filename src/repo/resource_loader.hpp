#pragma once
// Gathers the resources a project holds in its .claude/ or .cursor/ tree for
// `repo push`: a resource is recognised by a fixed directory layout and a
// marker file. No file content is read; each resource carries its name, kind,
// category and the marker file's path relative to the project.
//
//   <tree>/skills/<category>/<name>/SKILL.md
//   <tree>/rules/<category>/<name>/RULE.md
//   <tree>/commands/<category>/<name>/COMMAND.md
//   <tree>/agents/<name>/AGENT.md
//
// Directory entries are taken by their own type, so a symbolic link is never
// walked into: the alias <tree>/skills/<name> -> <category>/<name> that an
// install makes leaves the skill counted once, under its category; a type directory or marker file that is a symbolic link
// leading outside the tree is left out.

#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "errors/errors.hpp"
#include "types/catalog.hpp"

namespace orvo::repo {

class ResourceLoader {
 public:
  virtual ~ResourceLoader() = default;
  // `tree` "claude" scans <projectDir>/.claude, any other word .cursor.
  // Errors: "no .claude/ directory found. Make sure you're in a project with
  // resources" (or .cursor/), "failed to scan <type>: <cause>".
  virtual Result<std::vector<types::Resource>> LoadResources(
      const std::filesystem::path& projectDir, std::string_view tree) = 0;
};

std::unique_ptr<ResourceLoader> NewResourceLoader();

}  // namespace orvo::repo
