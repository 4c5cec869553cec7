#pragma once
// The project analyzer: condenses a project directory into a ProjectSummary
// (name, technologies, npm scripts, main dependencies, the top of its layout,
// whether it is a monorepo, and the assistant resources already installed in
// its editor trees). It only reads: package.json, nx.json, the entry names of
// a few directories and the file names in .cursor/ and .claude/.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.hpp"
#include "json/json.hpp"

namespace orvo::analyzer {

// A list that JSON writes as null while absent and as an array once built.
using OptionalList = std::optional<std::vector<std::string>>;

struct DirStructure {
  std::vector<std::string> Root;  // up to 30 names of the project directory, hidden ones left out
  OptionalList Src;               // up to 20 names of src/; absent when it is no directory
  OptionalList Apps;              // up to 20 names of apps/; absent when it is no directory
};

// File names, without their extension, found in the kinds' directories of the
// editor trees (.cursor first, then .claude).
struct ExistingSetup {
  std::vector<std::string> Skills;
  std::vector<std::string> Commands;
  std::vector<std::string> Agents;
  std::vector<std::string> Rules;
  std::vector<std::string> Hooks;
};

struct ProjectSummary {
  std::string Name;
  std::string Path;
  std::vector<std::string> Technologies;
  OptionalList Scripts;  // absent (null) when package.json names none
  OptionalList TopDeps;  // absent (null) when package.json names none
  analyzer::DirStructure DirStructure;
  bool IsMonorepo = false;
  analyzer::ExistingSetup ExistingSetup;
};

class Analyzer {
 public:
  virtual ~Analyzer() = default;
  // Summarises each project; several are merged into one summary. Fails only
  // for an empty list or a path that cannot be made absolute.
  virtual Result<ProjectSummary> AnalyzeProject(const std::vector<std::string>& paths) const = 0;
  // The summary as a few lines of plain text, without a final line feed.
  virtual std::string FormatSummary(const ProjectSummary& summary) const = 0;
};

std::unique_ptr<Analyzer> NewAnalyzer();

// Writes the summary as a JSON object under its JSON keys.
void WriteSummary(json::Writer& w, const ProjectSummary& summary);

// Limits of the listings.
inline constexpr std::size_t kRootLimit = 30;
inline constexpr std::size_t kSubdirLimit = 20;
inline constexpr std::size_t kTopDepsLimit = 40;
// Levels of directories below a kind's directory that the setup walk reads.
inline constexpr int kSetupWalkDepth = 3;

// The technology labels for a parsed package.json (null when there is none)
// and the sorted, unfiltered root entry names.
std::vector<std::string> detectTech(const json::Node* package_json,
                                    const std::vector<std::string>& root_entries);

}  // namespace orvo::analyzer
