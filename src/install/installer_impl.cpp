#include "install/installer.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "install/integrity.hpp"
#include "install/layout.hpp"
#include "install/resolver.hpp"
#include "util/below.hpp"
#include "util/fs.hpp"

namespace orvo::install {

namespace {

namespace stdfs = std::filesystem;

enum class Outcome { Installed, Skipped };

// The digest a catalog publishes for one file.
struct ExpectedHash {
  std::string text;
  bool sha256 = false;  // only a SHA-256 digest was published
};

void bump(std::vector<std::pair<std::string, int>>& counts, std::string_view type) {
  const std::string word = type.empty() ? std::string(types::kSkill) : std::string(type);
  for (auto& [w, n] : counts) {
    if (w == word) {
      ++n;
      return;
    }
  }
  counts.emplace_back(word, 1);
}

bool skillish(std::string_view type) {
  return type.empty() || type == types::kSkill || type == types::kSet;
}

class installer final : public Installer {
 public:
  installer(std::unique_ptr<Downloader> d, std::unique_ptr<IntegrityVerifier> v,
            std::unique_ptr<Resolver> r, InstallTargets t)
      : downloader(std::move(d)),
        verifier(std::move(v)),
        resolver(std::move(r)),
        targets(std::move(t)) {}

  Result<types::InstallResult> Install(const Context& ctx,
                                       const std::vector<types::Resource>& resources,
                                       const InstallOptions& options) override {
    std::vector<SelectedResource> selected;
    selected.reserve(resources.size());
    for (const auto& r : resources) selected.push_back({r, {}});
    auto report = InstallSelected(ctx, selected, options);
    if (!report) return Fail(report.error());
    return std::move(report->Result);
  }

  Result<InstallReport> InstallSelected(const Context& ctx,
                                        const std::vector<SelectedResource>& resources,
                                        const InstallOptions& options) override {
    InstallReport report;
    for (const auto* a : targets.Assistants) report.Reach.push_back({.Assistant = a});
    for (const SelectedResource& sel : resources) {
      const types::Resource& resource = sel.Resource;
      const std::vector<std::string> dirs = layout::SkillDirs(resource.Files);
      std::vector<std::size_t> takers;
      for (std::size_t t = 0; t < targets.Assistants.size(); ++t) {
        if (layout::Takes(*targets.Assistants[t], sel.Type, !dirs.empty())) {
          takers.push_back(t);
        } else {
          bump(report.Reach[t].NotTaken, sel.Type);
        }
      }
      report.Placed.push_back(!takers.empty());
      if (takers.empty()) continue;

      kept.clear();
      if (!options.Force) {
        for (std::size_t t : takers) keepExisting(report, *targets.Assistants[t], resource, dirs);
      }
      const std::string name = getResourceName(resource);
      for (const auto& entry : resource.Files) {
        if (entry.empty()) continue;
        std::string key = fmt::format("{}:{}", name, entry);
        auto outcome = installEntry(ctx, entry, resource, dirs, takers, options);
        if (!outcome) {
          report.Result.Failed.push_back({std::move(key), outcome.error().Message()});
        } else if (*outcome == Outcome::Skipped) {
          report.Result.Skipped.push_back(std::move(key));
        } else {
          report.Result.Installed.push_back(std::move(key));
        }
      }
      for (std::size_t t : takers) reach(report, report.Reach[t], sel, dirs, options);
    }
    return report;
  }

 private:
  static std::string getResourceName(const types::Resource& r) { return types::DisplayName(r); }

  stdfs::path base() const {
    return (targets.Base.empty() ? stdfs::path(".") : targets.Base).lexically_normal();
  }

  stdfs::path rootOf(std::string_view rel) const {
    std::string b = targets.Base.empty() ? std::string(".") : targets.Base.string();
    return stdfs::path(b + "/" + std::string(rel)).lexically_normal();
  }

  // A path below the base directory as the user reads it.
  std::string shown(const stdfs::path& p) const {
    return targets.Shown + p.lexically_relative(base()).string();
  }

  // Where an entry lands for one assistant: nullopt when it takes no such
  // file, an error when the entry does not stay inside its directory.
  Result<std::optional<stdfs::path>> destination(const assistants::Assistant& a,
                                                 std::string_view entry,
                                                 const std::vector<std::string>& dirs) const {
    auto d = layout::Destination(a, targets.Global, entry, dirs);
    if (!d) return std::optional<stdfs::path>{};
    auto p = fs::PathBelow({rootOf(d->Root), "file path", "the install directory"}, d->Rel, entry);
    if (!p) return Fail(p.error());
    return std::optional<stdfs::path>{std::move(*p)};
  }

  // One catalog entry for every assistant that takes the resource: the
  // distinct destinations, fetched once, each written unless it exists
  // (without force). No destination at all: skipped.
  Result<Outcome> installEntry(const Context& ctx, const std::string& entry,
                               const types::Resource& resource,
                               const std::vector<std::string>& dirs,
                               const std::vector<std::size_t>& takers,
                               const InstallOptions& options) {
    std::vector<stdfs::path> dests;
    for (std::size_t t : takers) {
      auto d = destination(*targets.Assistants[t], entry, dirs);
      if (!d) return Fail(d.error());
      if (*d && std::ranges::find(dests, **d) == dests.end()) dests.push_back(std::move(**d));
    }
    std::vector<stdfs::path> write;
    for (const auto& d : dests) {
      if (options.Force || (!fs::Exists(d) && !inKeptFolder(d))) write.push_back(d);
    }
    if (write.empty()) return Outcome::Skipped;
    if (options.DryRun) return Outcome::Skipped;

    auto content = downloader->DownloadFileContent(ctx, entry);
    if (!content) return Fail(Wrap(content.error(), fmt::format("failed to download {}", entry)));

    if (options.Verify) {
      if (auto expected = getExpectedHash(resource, entry)) {
        Status ok = expected->sha256 ? verifier->VerifySHA256(*content, expected->text)
                                     : verifier->Verify(*content, expected->text);
        if (!ok) {
          return Fail(Wrap(ok.error(), fmt::format("integrity verification failed for {}", entry)));
        }
      }
    }

    for (const auto& dest : write) {
      if (auto s = fs::CreateDirs(dest.parent_path(), 0755); !s) {
        return Fail(Wrap(s.error(), "failed to create directory"));
      }
      if (auto s = fs::WriteFileAtomic(dest, *content, 0644); !s) {
        return Fail(Wrap(s.error(), "failed to write file"));
      }
    }
    return Outcome::Installed;
  }

  // A skills-only assistant's skill folder that holds a SKILL.md before the
  // resource is installed is left as it is (without force): no file is
  // added to it, since it may be the user's own skill of that name. When the
  // catalog publishes the SKILL.md's digest and the file there differs, it
  // is someone else's: a warning names both, and the skill counts as hidden.
  void keepExisting(InstallReport& report, const assistants::Assistant& a,
                    const types::Resource& resource, const std::vector<std::string>& dirs) {
    if (!assistants::SkillsOnly(a)) return;
    for (const std::string& dir : dirs) {
      auto d = destination(a, dir + "/SKILL.md", dirs);
      if (!d || !*d || !fs::Exists(**d)) continue;
      const stdfs::path folder = (*d)->parent_path();
      kept.push_back(folder);
      const std::string* entry = nullptr;
      for (const auto& f : resource.Files) {
        if (layout::Slashed(f) == dir + "/SKILL.md") entry = &f;
      }
      auto expected = entry != nullptr ? getExpectedHash(resource, *entry) : std::nullopt;
      if (!expected || expected->sha256) continue;
      auto content = fs::ReadFile(**d);
      if (content && verifier->ComputeHash(*content) == expected->text) continue;
      if (std::ranges::find(hidden, folder) == hidden.end()) {
        hidden.push_back(folder);
        report.Warnings.push_back(fmt::format(
            "Warning: {} already exists and is kept: {} of the catalog is not installed there",
            shown(folder), layout::SkillOf(dir + "/SKILL.md", dirs)->Name));
      }
    }
  }

  bool inKeptFolder(const stdfs::path& dest) const {
    return std::ranges::any_of(kept, [&](const stdfs::path& k) {
      auto rel = dest.lexically_relative(k);
      return !rel.empty() && *rel.begin() != "..";
    });
  }

  // True when some file of the resource is in place for the assistant.
  bool anyInPlace(const assistants::Assistant& a, const types::Resource& resource,
                  const std::vector<std::string>& dirs) const {
    for (const auto& entry : resource.Files) {
      if (entry.empty()) continue;
      auto d = destination(a, entry, dirs);
      if (d && *d && fs::Exists(**d)) return true;
    }
    return false;
  }

  // Records what the assistant got of one resource; makes the alias of each
  // skill laid out below a category folder.
  void reach(InstallReport& report, TargetReach& tr, const SelectedResource& sel,
             const std::vector<std::string>& dirs, const InstallOptions& options) {
    const assistants::Assistant& a = *tr.Assistant;
    const bool hasFiles = std::ranges::any_of(sel.Resource.Files, [](const auto& f) {
      return !f.empty();
    });
    const bool placed = hasFiles && (options.DryRun || anyInPlace(a, sel.Resource, dirs));
    if (!skillish(sel.Type)) {
      if (placed) bump(tr.Kinds, sel.Type);
      return;
    }
    if (dirs.empty()) {
      // A skill without a SKILL.md (or a set without skills) in a tree: no
      // assistant discovers it as a skill.
      if (!placed) return;
      if (sel.Type == types::kSet) {
        bump(tr.Kinds, sel.Type);
      } else if (std::ranges::find_if(tr.Skills, [&](const SkillReach& x) {
                   return x.Path.empty() && x.Name == sel.Resource.Name;
                 }) == tr.Skills.end()) {
        tr.Skills.push_back({.Name = sel.Resource.Name, .Path = {}, .Visible = false});
      }
      return;
    }
    for (const std::string& dir : dirs) {
      const std::string skillFile = dir + "/SKILL.md";
      auto d = destination(a, skillFile, dirs);
      if (!d || !*d) continue;
      if (!options.DryRun && !fs::Exists(**d)) continue;
      const stdfs::path real = (*d)->parent_path();
      auto part = layout::SkillOf(skillFile, dirs);
      SkillReach s{.Name = part ? part->Name : dir,
                   .Path = real.lexically_relative(base()).string(),
                   .Visible = false};
      if (std::ranges::find(hidden, real) != hidden.end()) {
        s.Visible = false;
      } else if (layout::DirectlyVisible(a, dir)) {
        s.Visible = true;
      } else if (options.DryRun) {
        s.Visible = layout::AliasFor(a, dir).has_value();
      } else {
        s.Visible = makeAlias(report, a, dir, real);
      }
      auto same = [&](const SkillReach& x) { return x.Path == s.Path; };
      if (std::ranges::find_if(tr.Skills, same) == tr.Skills.end()) {
        tr.Skills.push_back(std::move(s));
      }
    }
  }

  // <tree>/skills/<name> as a relative link to <category>/<name>. Whatever
  // is already there stays: a link to the same target is the alias; anything
  // else keeps the skill hidden, with a warning naming both.
  bool makeAlias(InstallReport& report, const assistants::Assistant& a, const std::string& dir,
                 const stdfs::path& real) {
    auto alias = layout::AliasFor(a, dir);
    if (!alias) return false;
    auto path = fs::PathBelow({rootOf(a.tree), "skill name", "the install directory"}, alias->Rel,
                              alias->Rel);
    if (!path) {
      report.Warnings.push_back(fmt::format("Warning: {} is not discoverable: {}", shown(real),
                                            path.error().Message()));
      return false;
    }
    if (::symlink(alias->Target.c_str(), path->c_str()) == 0) return true;
    const int err = errno;
    if (err == EEXIST) {
      std::error_code ec;
      const stdfs::path target = stdfs::read_symlink(*path, ec);
      if (!ec && target == stdfs::path(alias->Target)) return true;
      report.Warnings.push_back(fmt::format(
          "Warning: {} already exists and is kept: {} is not discoverable as {}", shown(*path),
          shown(real), alias->Rel.substr(alias->Rel.rfind('/') + 1)));
      return false;
    }
    report.Warnings.push_back(fmt::format("Warning: cannot link {} to {}: {}", shown(*path),
                                          alias->Target, std::strerror(err)));
    return false;
  }

  // metadata.integrity[entry].sha512, else .sha256, when a non-empty string.
  static std::optional<ExpectedHash> getExpectedHash(const types::Resource& resource,
                                                     const std::string& entry) {
    const json::Value* integrity = resource.Metadata.Find("integrity");
    if (integrity == nullptr) return std::nullopt;
    const json::Value* file = integrity->IsObject() ? integrity->Find(entry) : nullptr;
    if (file == nullptr || !file->IsObject()) return std::nullopt;
    for (auto [key, sha256] : {std::pair{"sha512", false}, {"sha256", true}}) {
      const json::Value* v = file->Find(key);
      const std::string* text = v != nullptr ? v->AsString() : nullptr;
      if (text != nullptr && !text->empty()) return ExpectedHash{*text, sha256};
    }
    return std::nullopt;
  }

  std::unique_ptr<Downloader> downloader;
  std::unique_ptr<IntegrityVerifier> verifier;
  std::unique_ptr<Resolver> resolver;
  InstallTargets targets;
  // The skill folders of the current resource that are kept as they are.
  std::vector<stdfs::path> kept;
  // Skill folders found holding another skill of the same name.
  std::vector<stdfs::path> hidden;
};

}  // namespace

std::unique_ptr<Installer> NewInstallerFor(std::unique_ptr<Downloader> downloader,
                                           InstallTargets targets) {
  return std::make_unique<installer>(std::move(downloader), NewIntegrityVerifier(), NewResolver(),
                                     std::move(targets));
}

std::unique_ptr<Installer> NewInstaller(std::unique_ptr<Downloader> downloader,
                                        std::filesystem::path target_dir, std::string platform) {
  const assistants::Assistant* a = assistants::Find(platform == "claude" ? "claude" : "cursor");
  return NewInstallerFor(std::move(downloader),
                         {.Base = std::move(target_dir), .Global = false, .Assistants = {a},
                          .Shown = {}});
}

}  // namespace orvo::install
