#pragma once
// The resources a skill file declares or mentions: the `dependencies` key of
// its frontmatter and the conventions of its markdown body (related-resources
// sections, links to rule files and SKILL.md files, @mentions).

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.hpp"
#include "json/json.hpp"

namespace orvo::tools {

// Four lists, each in the order its entries were first found, none holding a
// value twice. An absent list (nullopt) is one with no entries.
struct Dependencies {
  std::optional<std::vector<std::string>> Skills;
  std::optional<std::vector<std::string>> Rules;
  std::optional<std::vector<std::string>> Commands;
  std::optional<std::vector<std::string>> Agents;
};

// The dependencies of the file at path; nullopt (and no error) when it has
// none. Errors: "file does not exist: <why>", "failed to read file: <why>".
Result<std::optional<Dependencies>> ExtractDependencies(const std::filesystem::path& path);

// The same for content already read.
std::optional<Dependencies> ExtractDependenciesFromContent(std::string_view content);

// The frontmatter's keys and values; a block list is stored as its items,
// each written "- item", joined by line feeds. Empty without frontmatter.
std::map<std::string, std::string> parseFrontmatter(std::string_view content);

// A `dependencies` value as a list: a JSON array of strings, "- " lines, or
// comma-separated names.
std::vector<std::string> parseArray(std::string_view value);

// What the body conventions find; all four lists present, maybe empty.
Dependencies extractFromMarkdown(std::string_view content);

// The record as a JSON object: each present list under its key.
void WriteDependencies(json::Writer& w, const Dependencies& deps);

}  // namespace orvo::tools
