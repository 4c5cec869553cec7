#include "repo/resource_loader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>

#include "util/dir.hpp"

namespace orvo::repo {

namespace {

namespace stdfs = std::filesystem;

// One kind the scanner knows: where it lives and what marks a resource.
struct TypeLayout {
  std::string_view type;
  std::string_view dir;
  std::string_view marker;
  bool categoryLevel;
};

constexpr TypeLayout kLayouts[] = {
    {"skill", "skills", "SKILL.md", true},
    {"rule", "rules", "RULE.md", true},
    {"command", "commands", "COMMAND.md", true},
    {"agent", "agents", "AGENT.md", false},
};

bool isWithin(const stdfs::path& root, const stdfs::path& p) {
  auto [r, q] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
  return r == root.end();
}

// The editor tree of one scan, and where it really is once a symbolic link
// inside it needs checking.
class treeBounds {
 public:
  explicit treeBounds(stdfs::path root) : root_(std::move(root)) {}

  // False for a path that is a symbolic link resolving outside the tree.
  bool StaysInside(const stdfs::path& p) {
    if (fs::LinkStat(p) != fs::LinkPresence::Link) return true;
    return resolvesInside(p);
  }

  // A marker counts unless the system says it does not exist; one that is a
  // symbolic link counts only when it leads to something inside the tree.
  bool MarkerPresent(const stdfs::path& candidate) {
    switch (fs::LinkStat(candidate)) {
      case fs::LinkPresence::Absent: return false;
      case fs::LinkPresence::Link:
        return fs::Stat(candidate) != fs::Presence::Absent && resolvesInside(candidate);
      default: return true;
    }
  }

 private:
  bool resolvesInside(const stdfs::path& p) {
    if (!real_) {
      auto real = fs::RealPath(root_);
      real_ = real ? *real : stdfs::path();
    }
    auto target = fs::RealPath(p);
    return target && !real_->empty() && isWithin(*real_, *target);
  }

  stdfs::path root_;
  std::optional<stdfs::path> real_;
};

// Appends a resource for every directory among entries that holds the marker.
void addResources(const std::vector<fs::DirEntry>& entries, const stdfs::path& dir,
                  const stdfs::path& relDir, std::string_view typeKey, const std::string& category,
                  std::string_view marker, treeBounds& bounds, std::vector<types::Resource>& out) {
  for (const fs::DirEntry& entry : entries) {
    if (!entry.isDir || entry.isLink) continue;
    if (!bounds.MarkerPresent(dir / entry.name / marker)) continue;
    types::Resource r;
    r.Name = entry.name;
    r.Type = std::string(typeKey);
    r.Category = category;
    r.Files.push_back((relDir / entry.name / marker).string());
    out.push_back(std::move(r));
  }
}

// The resources of one kind. relType is the type directory relative to the
// project (".claude/skills"), from which each marker's relative path is built.
Result<std::vector<types::Resource>> scanResourceType(const stdfs::path& typeDir,
                                                      std::string_view typeKey,
                                                      const stdfs::path& relType,
                                                      std::string_view marker, bool categoryLevel,
                                                      treeBounds& bounds) {
  auto entries = fs::ListDir(typeDir);
  if (!entries) return Fail(entries.error());
  std::vector<types::Resource> out;
  if (!categoryLevel) {
    addResources(*entries, typeDir, relType, typeKey, "", marker, bounds, out);
    return out;
  }
  for (const fs::DirEntry& category : *entries) {
    if (!category.isDir || category.isLink) continue;
    auto inner = fs::ListDir(typeDir / category.name);
    if (!inner) continue;  // an unreadable category is skipped
    addResources(*inner, typeDir / category.name, relType / category.name, typeKey,
                 category.name, marker, bounds, out);
  }
  return out;
}

class resourceLoader final : public ResourceLoader {
 public:
  Result<std::vector<types::Resource>> LoadResources(const stdfs::path& projectDir,
                                                     std::string_view tree) override {
    const std::string treeDir = tree == "claude" ? ".claude" : ".cursor";
    const stdfs::path root = projectDir / treeDir;
    if (fs::Stat(root) == fs::Presence::Absent) {
      return Fail(fmt::format(
          "no {}/ directory found. Make sure you're in a project with resources", treeDir));
    }
    treeBounds bounds(root);
    std::vector<types::Resource> all;
    for (const TypeLayout& row : kLayouts) {
      const stdfs::path typeDir = root / row.dir;
      if (fs::Stat(typeDir) == fs::Presence::Absent || !bounds.StaysInside(typeDir)) continue;
      auto found = scanResourceType(typeDir, row.type, stdfs::path(treeDir) / row.dir, row.marker,
                                    row.categoryLevel, bounds);
      if (!found) return Fail(Wrap(found.error(), fmt::format("failed to scan {}", row.type)));
      for (types::Resource& r : *found) all.push_back(std::move(r));
    }
    return all;
  }
};

}  // namespace

std::unique_ptr<ResourceLoader> NewResourceLoader() { return std::make_unique<resourceLoader>(); }

}  // namespace orvo::repo
