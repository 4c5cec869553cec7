/*
 * Turns one or more project directories into a ProjectSummary, then renders that as plain text or
 * JSON. For each path, AnalyzeProject makes it absolute, checks that it is a directory and hands
 * it to analyzeOne, which gathers package.json, the directory listings and the editor trees;
 * several results are then merged by consolidateSummaries. Missing or unparsable files inside a
 * project merely leave their part of the summary empty, while a bad project path fails the whole
 * call. Listings are capped as they are read, and later steps see only the capped names. The
 * analyzer object holds no state between calls.
 */
#include "analyzer/analyzer.hpp"

#include <fmt/format.h>

#include <array>
#include <filesystem>
#include <set>
#include <unordered_set>

#include "util/dir.hpp"
#include "util/fs.hpp"
#include "util/quote.hpp"

namespace orvo::analyzer {

namespace {

namespace stdfs = std::filesystem;
using Names = std::vector<std::string>;

// The file parsed as a JSON object; nothing when it is missing, unreadable,
// not JSON or not an object.
std::optional<json::Document> readJSON(const stdfs::path& path) {
  auto text = fs::ReadFile(path);
  if (!text) return std::nullopt;
  auto doc = json::Document::Parse(*text);
  // A malformed package.json ends up the same as a missing one, so it cannot fail the analysis.
  // Callers may treat the root as an object without checking again.
  if (!doc || !doc->Root().IsObject()) return std::nullopt;
  return std::move(*doc);
}

// The object's member under key; when the key repeats, the last one counts.
std::optional<json::Node> member(const json::Node& object, std::string_view key) {
  std::optional<json::Node> found;
  object.ForEachMember([&](std::string_view k, json::Node value) {
    // No early exit on a match: a later duplicate must overwrite the earlier one.
    if (k == key) found = value;
  });
  return found;
}

// Appends the keys of the object under key, in document order, each once.
void appendKeys(const json::Node& object, std::string_view key, Names& out,
                std::unordered_set<std::string>& seen) {
  auto m = member(object, key);
  // A missing key or a value of another type, such as "scripts": [], adds nothing and is no error.
  if (!m || !m->IsObject()) return;
  m->ForEachMember([&](std::string_view k, json::Node) {
    if (seen.emplace(k).second) out.emplace_back(k);
  });
}

// The keys of the object under key, in document order, each once (`mapKeys`).
Names mapKeys(const json::Node& object, std::string_view key) {
  Names keys;
  std::unordered_set<std::string> seen;
  appendKeys(object, key, keys, seen);
  return keys;
}

// The union of the "dependencies" and "devDependencies" keys, in document order.
Names dependencyNames(const json::Node& package_json) {
  Names names;
  std::unordered_set<std::string> seen;
  // Both calls share `seen`, so a package in both sections keeps its first place: dependencies a,
  // b and devDependencies b, c give a, b, c.
  appendKeys(package_json, "dependencies", names, seen);
  appendKeys(package_json, "devDependencies", names, seen);
  return names;
}

Names limitSlice(Names names, std::size_t limit) {
  if (names.size() > limit) names.resize(limit);
  return names;
}

// The directory's entry names in byte order, at most `limit`; an unreadable
// or missing directory gives none.
Names listDir(const stdfs::path& dir, std::size_t limit) {
  Names names;
  auto entries = fs::ListDir(dir);
  if (!entries) return names;
  for (const fs::DirEntry& e : *entries) {
    // Tested before the push, so a limit of 0 gives an empty list.
    if (names.size() == limit) break;
    names.push_back(e.name);
  }
  return names;
}

bool isDir(const stdfs::path& path) { return fs::IsDir(path); }

// Drops names that start with a dot. analyzeOne applies it after the listing was capped, so hidden
// entries count towards kRootLimit: 30 names read with 4 hidden leave 26.
Names filterHidden(const Names& names) {
  Names out;
  for (const std::string& n : names) {
    if (!n.starts_with('.')) out.push_back(n);
  }
  return out;
}

// The text from the last '.' of a file name, or "" without one.
std::string_view extension(std::string_view name) {
  std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
}

// Walks a kind's directory in name order, appending the names (without their
// extension) of the files that carry `ext`. Directories below depth
// kSetupWalkDepth are not read; links are not followed, so the walk ends.
void collectNames(const stdfs::path& dir, std::string_view ext, int depth, Names& out) {
  // The kind's own directory is depth 0, so with kSetupWalkDepth at 3 a file in skills/a/b/c is
  // found and one in skills/a/b/c/d is not.
  if (depth > kSetupWalkDepth) return;
  auto entries = fs::ListDir(dir);
  if (!entries) return;
  for (const fs::DirEntry& e : *entries) {
    // A linked directory falls to the other branch, where it is judged by its name like a file and
    // never entered.
    if (e.isDir && !e.isLink) {
      collectNames(dir / e.name, ext, depth + 1, out);
    } else if (extension(e.name) == ext) {
      out.push_back(e.name.substr(0, e.name.size() - ext.size()));
    }
  }
}

// Runs the same five kinds over both editor trees and appends to the same lists. Nothing is
// deduplicated here, so a rule present in both trees appears twice in a single project's summary;
// merging several projects removes such repeats.
ExistingSetup readExistingSetup(const stdfs::path& project) {
  ExistingSetup setup;
  struct kind {
    std::string_view dir;
    std::string_view ext;
    Names ExistingSetup::*list;
  };
  // Each row ties a subdirectory and extension to the list it fills through a pointer to member,
  // so a new kind needs a field in ExistingSetup and a row here. The extension must keep its dot,
  // because extension() returns it.
  static constexpr std::array<kind, 5> kinds{{
      {"skills", ".md", &ExistingSetup::Skills},
      {"commands", ".md", &ExistingSetup::Commands},
      {"agents", ".md", &ExistingSetup::Agents},
      {"rules", ".mdc", &ExistingSetup::Rules},
      {"hooks", ".js", &ExistingSetup::Hooks},
  }};
  for (std::string_view editor : {".cursor", ".claude"}) {
    const stdfs::path editor_dir = project / editor;
    if (!isDir(editor_dir)) continue;
    for (const kind& k : kinds) {
      const stdfs::path kind_dir = editor_dir / k.dir;
      if (isDir(kind_dir)) collectNames(kind_dir, k.ext, 0, setup.*k.list);
    }
  }
  return setup;
}

// Go-style cleaning of an absolute path: "." and ".." resolved lexically, no
// repeated or trailing separators.
std::string cleanPath(const stdfs::path& p) {
  // Normalising can leave a trailing separator, which the loop strips, stopping at one character
  // so that "/" survives: "/a/b/../c/" becomes "/a/c/" and then "/a/c". The disk is not consulted,
  // so ".." after a link is resolved by its text alone.
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Relative paths are taken from the current directory: "../web" in /home/u/cli gives /home/u/web,
// and an empty path gives the current directory itself. Existence is not checked here; only a
// failure to get the current directory is an error.
Result<std::string> absolutePath(const std::string& path) {
  stdfs::path p(path);
  if (p.is_absolute()) return cleanPath(p);
  auto cwd = fs::CurrentDir();
  if (!cwd) return Fail(cwd.error());
  return cleanPath(*cwd / p);
}

// The last element of a clean absolute path ("/" for the root).
std::string baseName(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || path.size() == 1) return path;
  return path.substr(slash + 1);
}

// Builds the summary of one directory. It expects the clean absolute path from absolutePath, since
// baseName would return an empty name for a path ending in a slash.
ProjectSummary analyzeOne(const std::string& abs) {
  const stdfs::path dir(abs);
  const auto package_json = readJSON(dir / "package.json");
  const auto nx_json = readJSON(dir / "nx.json");
  const std::optional<json::Node> pkg =
      package_json ? std::optional<json::Node>(package_json->Root()) : std::nullopt;

  const Names root_entries = listDir(dir, kRootLimit);
  OptionalList src, apps;
  // The optional stays absent when there is no such directory, but becomes an empty list when the
  // directory exists with nothing in it.
  if (isDir(dir / "src")) src = listDir(dir / "src", kSubdirLimit);
  if (isDir(dir / "apps")) apps = listDir(dir / "apps", kSubdirLimit);

  ProjectSummary s;
  s.Path = abs;
  s.Name = baseName(abs);
  // Gets the unfiltered entries, because one of its labels depends on the hidden name ".github";
  // the filtering for display comes further down. A null package leaves the root entries as the
  // only evidence.
  s.Technologies = detectTech(pkg ? &*pkg : nullptr, root_entries);
  s.ExistingSetup = readExistingSetup(dir);
  if (pkg) {
    // An empty result is not assigned, so the field stays absent and is not turned into an empty
    // list.
    if (Names scripts = mapKeys(*pkg, "scripts"); !scripts.empty()) s.Scripts = std::move(scripts);
    if (Names deps = dependencyNames(*pkg); !deps.empty()) {
      s.TopDeps = limitSlice(std::move(deps), kTopDepsLimit);
    }
    if (auto name = member(*pkg, "name")) {
      // A missing, non-string or empty "name" leaves the directory's name set above.
      if (auto text = name->AsString(); text && !text->empty()) s.Name = std::string(*text);
    }
  }
  s.DirStructure.Root = filterHidden(root_entries);
  s.DirStructure.Src = std::move(src);
  s.DirStructure.Apps = std::move(apps);
  // Either sign is enough: an nx.json that parses as an object, or at least one entry in apps/. An
  // empty apps/ does not count.
  s.IsMonorepo = nx_json.has_value() || (s.DirStructure.Apps && !s.DirStructure.Apps->empty());
  return s;
}

// Adds the names not yet in `into`, keeping first occurrences in order.
class unionList {
 public:
  void Add(const Names& names) {
    for (const std::string& n : names) {
      if (seen_.insert(n).second) list_.push_back(n);
    }
  }
  void Add(const OptionalList& names) {
    if (names) Add(*names);
  }
  // Meant as the last call on an instance: the list is moved out while seen_ keeps its names, so
  // adding them again would have no effect.
  Names Take() { return std::move(list_); }

 private:
  Names list_;
  std::set<std::string> seen_;
};

// Merges summaries in the order of the paths given. Names and paths are joined without removing
// repeats, as in "web + api" and "/p/web, /p/api"; the other lists are unions, and one monorepo
// makes the result one. The optional lists come out present even if empty.
ProjectSummary consolidateSummaries(const std::vector<ProjectSummary>& summaries) {
  ProjectSummary out;
  Names names, paths;
  unionList tech, scripts, deps, root, src, apps, skills, commands, agents, rules, hooks;
  for (const ProjectSummary& s : summaries) {
    names.push_back(s.Name);
    paths.push_back(s.Path);
    out.IsMonorepo = out.IsMonorepo || s.IsMonorepo;
    tech.Add(s.Technologies);
    scripts.Add(s.Scripts);
    deps.Add(s.TopDeps);
    root.Add(s.DirStructure.Root);
    src.Add(s.DirStructure.Src);
    apps.Add(s.DirStructure.Apps);
    skills.Add(s.ExistingSetup.Skills);
    commands.Add(s.ExistingSetup.Commands);
    agents.Add(s.ExistingSetup.Agents);
    rules.Add(s.ExistingSetup.Rules);
    hooks.Add(s.ExistingSetup.Hooks);
  }
  out.Name = fmt::format("{}", fmt::join(names, " + "));
  out.Path = fmt::format("{}", fmt::join(paths, ", "));
  out.Technologies = tech.Take();
  out.Scripts = scripts.Take();
  // Each input holds at most kTopDepsLimit names, but their union can exceed that, so it is cut
  // again. Earlier projects take precedence. The directory lists are not cut again.
  out.TopDeps = limitSlice(deps.Take(), kTopDepsLimit);
  out.DirStructure.Root = root.Take();
  out.DirStructure.Src = src.Take();
  out.DirStructure.Apps = apps.Take();
  out.ExistingSetup.Skills = skills.Take();
  out.ExistingSetup.Commands = commands.Take();
  out.ExistingSetup.Agents = agents.Take();
  out.ExistingSetup.Rules = rules.Take();
  out.ExistingSetup.Hooks = hooks.Take();
  return out;
}

std::string joined(const Names& names, std::size_t limit = SIZE_MAX) {
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < limit; ++i) {
    if (i > 0) out += ", ";
    out += names[i];
  }
  return out;
}

// The empty list is static so that the returned reference stays valid after the call. Otherwise
// the reference points into the argument, which must outlive its use.
const Names& orEmpty(const OptionalList& list) {
  static const Names empty;
  return list ? *list : empty;
}

class analyzerImpl final : public Analyzer {
 public:
  Result<ProjectSummary> AnalyzeProject(const std::vector<std::string>& paths) const override {
    // Without this check an empty list would be merged into a blank summary.
    if (paths.empty()) return Fail("at least one project path is required");
    std::vector<ProjectSummary> summaries;
    for (const std::string& path : paths) {
      auto abs = absolutePath(path);
      if (!abs) {
        return Fail(Wrap(abs.error(), fmt::format("failed to resolve path {}", Quote(path))));
      }
      // Files inside may be missing; the project itself may not, or a
      // mistyped path would be described as an empty project.
      if (!fs::IsDir(*abs)) {
        // Separates the two cases: if the path cannot be examined, that error is returned; if it
        // can, something other than a directory is there.
        if (auto seen = fs::Examine(*abs); !seen) return Fail(seen.error());
        return Fail(fmt::format("{} is not a directory", *abs));
      }
      summaries.push_back(analyzeOne(*abs));
    }
    // A single project skips the merge, which keeps its absent lists absent and its setup lists as
    // collected.
    if (summaries.size() == 1) return std::move(summaries.front());
    return consolidateSummaries(summaries);
  }

  std::string FormatSummary(const ProjectSummary& s) const override {
    std::vector<std::string> lines;
    lines.push_back(fmt::format("Project: {}", s.Name));
    lines.push_back(fmt::format("Technologies: {}", joined(s.Technologies)));
    lines.push_back(fmt::format("Is monorepo: {}", s.IsMonorepo));
    lines.push_back(fmt::format("npm scripts: {}", joined(orEmpty(s.Scripts))));
    // The text shows fewer names than the summary holds: 20 of up to 40 dependencies, and 15 root
    // entries below. Empty lists here still print their label, whereas the src/ and apps/ lines
    // are left out.
    lines.push_back(fmt::format("Top dependencies: {}", joined(orEmpty(s.TopDeps), 20)));
    lines.push_back(fmt::format("Root directories: {}", joined(s.DirStructure.Root, 15)));
    if (!orEmpty(s.DirStructure.Src).empty()) {
      lines.push_back(fmt::format("src/ contents: {}", joined(*s.DirStructure.Src)));
    }
    if (!orEmpty(s.DirStructure.Apps).empty()) {
      lines.push_back(fmt::format("apps/: {}", joined(*s.DirStructure.Apps)));
    }
    const ExistingSetup& e = s.ExistingSetup;
    std::vector<std::string> kinds;
    const std::pair<std::string_view, const Names*> parts[] = {
        {"skills", &e.Skills}, {"commands", &e.Commands}, {"agents", &e.Agents},
        {"rules", &e.Rules},   {"hooks", &e.Hooks},
    };
    for (const auto& [label, names] : parts) {
      if (!names->empty()) kinds.push_back(fmt::format("{}: {}", label, joined(*names)));
    }
    // Only kinds with names appear, for example "Existing AI setup: skills: a, b | rules: c".
    lines.push_back(kinds.empty() ? std::string("Existing AI setup: none")
                                  : fmt::format("Existing AI setup: {}", fmt::join(kinds, " | ")));
    return fmt::format("{}", fmt::join(lines, "\n"));
  }
};

// Writes an empty list as [], for the fields that are never null. The optional lists go through
// StringList instead.
void writeList(json::Writer& w, std::string_view key, const Names& names) {
  w.Key(key);
  w.BeginArray();
  for (const std::string& n : names) w.String(n);
  w.EndArray();
}

}  // namespace

// Labels follow the order of the rule table, then those found through root files. Package names
// must match exactly, and both dependency sections count.
std::vector<std::string> detectTech(const json::Node* package_json,
                                    const std::vector<std::string>& root_entries) {
  std::unordered_set<std::string> deps;
  if (package_json != nullptr) {
    for (std::string& name : dependencyNames(*package_json)) deps.insert(std::move(name));
  }
  struct rule {
    std::vector<std::string_view> packages;
    std::string_view label;
  };
  static const std::vector<rule> rules{
      {{"react", "react-dom"}, "React"},
      {{"next"}, "Next.js"},
      {{"vue"}, "Vue"},
      {{"@angular/core"}, "Angular"},
      {{"svelte"}, "Svelte"},
      {{"express", "fastify", "koa"}, "Node HTTP"},
      {{"nestjs", "@nestjs/core"}, "NestJS"},
      {{"graphql"}, "GraphQL"},
      {{"prisma", "@prisma/client"}, "Prisma"},
      {{"typeorm"}, "TypeORM"},
      {{"mongoose"}, "MongoDB/Mongoose"},
      {{"pg", "postgres"}, "PostgreSQL"},
      {{"redis", "ioredis"}, "Redis"},
      {{"jest", "vitest"}, "Testing (Jest/Vitest)"},
      {{"playwright", "cypress"}, "E2E Testing"},
      {{"typescript"}, "TypeScript"},
      {{"eslint"}, "ESLint"},
      {{"nx", "@nrwl/nx"}, "Nx monorepo"},
  };
  Names labels;
  for (const rule& r : rules) {
    for (std::string_view p : r.packages) {
      if (deps.contains(std::string(p))) {
        labels.emplace_back(r.label);
        // One label per rule, however many of its packages are present: react with react-dom gives
        // a single "React".
        break;
      }
    }
  }
  for (const std::string& e : root_entries) {
    // Relies on the entries being sorted: "manage.py" comes before "pyproject.toml" and
    // "requirements.txt", so Django is recorded before the break ends the loop.
    if (e == "manage.py") labels.emplace_back("Django");
    if (e == "requirements.txt" || e == "pyproject.toml") {
      labels.emplace_back("Python");
      break;
    }
  }
  for (const std::string& e : root_entries) {
    if (e == ".github") labels.emplace_back("GitHub Actions");
    if (e == "nx.json") labels.emplace_back("Nx monorepo");
    if (e == "Dockerfile" || e == "docker-compose.yml") {
      labels.emplace_back("Docker");
      break;
    }
  }
  // "Nx monorepo" can come from both the package table and nx.json, so repeats are removed here.
  unionList unique;
  unique.Add(labels);
  return unique.Take();
}

std::unique_ptr<Analyzer> NewAnalyzer() { return std::make_unique<analyzerImpl>(); }

// Writes one complete object, so the writer must be at a place where a value may stand. Keys
// appear in the order of the calls.
void WriteSummary(json::Writer& w, const ProjectSummary& s) {
  w.BeginObject();
  w.Field("name", s.Name);
  w.Field("path", s.Path);
  writeList(w, "technologies", s.Technologies);
  w.StringList("scripts", s.Scripts);
  w.StringList("topDeps", s.TopDeps);
  w.Key("dirStructure");
  w.BeginObject();
  writeList(w, "root", s.DirStructure.Root);
  w.StringList("src", s.DirStructure.Src);
  w.StringList("apps", s.DirStructure.Apps);
  w.EndObject();
  w.Field("isMonorepo", s.IsMonorepo);
  w.Key("existingSetup");
  w.BeginObject();
  writeList(w, "skills", s.ExistingSetup.Skills);
  writeList(w, "commands", s.ExistingSetup.Commands);
  writeList(w, "agents", s.ExistingSetup.Agents);
  writeList(w, "rules", s.ExistingSetup.Rules);
  writeList(w, "hooks", s.ExistingSetup.Hooks);
  w.EndObject();
  w.EndObject();
}

}  // namespace orvo::analyzer
