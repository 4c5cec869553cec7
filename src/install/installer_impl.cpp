#include "install/installer.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <set>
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
    std::vector<Fetched> prefetched(resources.size());
    if (options.Jobs > 1 && !options.DryRun) prefetched = prefetch(ctx, resources, options);
    for (std::size_t i = 0; i < resources.size(); ++i) {
      const SelectedResource& sel = resources[i];
      const types::Resource& resource = sel.Resource;
      const std::vector<std::string> dirs = layout::SkillDirs(resource.Files);
      const std::vector<std::size_t> takers = takersOf(sel, dirs);
      for (std::size_t t = 0; t < targets.Assistants.size(); ++t) {
        if (std::ranges::find(takers, t) == takers.end()) bump(report.Reach[t].NotTaken, sel.Type);
      }
      report.Placed.push_back(!takers.empty());
      report.Files.emplace_back();
      report.Platforms.emplace_back();
      if (takers.empty()) continue;
      ready = std::move(prefetched[i]);

      kept.clear();
      if (!options.Force) {
        for (std::size_t t : takers) keepExisting(report, *targets.Assistants[t], resource, dirs);
      }
      const std::string name = getResourceName(resource);
      std::vector<lockfile::PinnedFile> files;
      if (options.AllOrNothing) {
        installWhole(ctx, report.Result, name, resource, dirs, takers, options, files);
      } else {
        for (const auto& entry : resource.Files) {
          if (entry.empty()) continue;
          std::string key = fmt::format("{}:{}", name, entry);
          auto outcome = installEntry(ctx, entry, resource, dirs, takers, options, files);
          if (!outcome) {
            report.Result.Failed.push_back({std::move(key), outcome.error().Message()});
          } else if (*outcome == Outcome::Skipped) {
            report.Result.Skipped.push_back(std::move(key));
          } else {
            report.Result.Installed.push_back(std::move(key));
          }
        }
      }
      lockfile::MergeFiles(report.Files.back(), files);
      for (std::size_t t : takers) report.Platforms.back().emplace_back(targets.Assistants[t]->word);
      for (std::size_t t : takers) reach(report, report.Reach[t], sel, dirs, options);
    }
    ready.clear();
    return report;
  }

 private:
  // Fetched contents by catalog entry, the client's error unchanged.
  using Fetched = std::map<std::string, Result<std::string>, std::less<>>;

  // The assistants of the run (indices) that take the resource.
  std::vector<std::size_t> takersOf(const SelectedResource& sel,
                                    const std::vector<std::string>& dirs) const {
    std::vector<std::size_t> takers;
    for (std::size_t t = 0; t < targets.Assistants.size(); ++t) {
      if (layout::Takes(*targets.Assistants[t], sel.Type, !dirs.empty())) takers.push_back(t);
    }
    return takers;
  }

  // Fetches at once, per resource, the entries the run is to write as things
  // stand now. Writing only ever makes fewer entries to write (a file or a
  // kept skill folder appears), so this covers every fetch of the run; what
  // goes unused is dropped.
  std::vector<Fetched> prefetch(const Context& ctx, const std::vector<SelectedResource>& resources,
                                const InstallOptions& options) {
    std::vector<std::pair<std::size_t, std::string>> wanted;
    for (std::size_t i = 0; i < resources.size(); ++i) {
      const types::Resource& resource = resources[i].Resource;
      const std::vector<std::string> dirs = layout::SkillDirs(resource.Files);
      const std::vector<std::size_t> takers = takersOf(resources[i], dirs);
      kept.clear();
      if (!options.Force) {
        for (std::size_t t : takers) {
          for (const auto& [dir, skillFile] : skillFilesInPlace(*targets.Assistants[t], dirs)) {
            kept.push_back(skillFile.parent_path());
          }
        }
      }
      std::set<std::string, std::less<>> seen;
      for (const auto& entry : resource.Files) {
        if (entry.empty() || takers.empty() || !seen.insert(entry).second) continue;
        auto plan = planEntry(entry, dirs, takers, options);
        if (plan && !plan->write.empty()) wanted.emplace_back(i, entry);
      }
    }
    kept.clear();
    std::vector<std::string> paths;
    paths.reserve(wanted.size());
    for (const auto& w : wanted) paths.push_back(w.second);
    auto contents = FetchAll(ctx, *downloader, paths, options.Jobs, options.Progress);
    std::vector<Fetched> out(resources.size());
    for (std::size_t k = 0; k < wanted.size(); ++k) {
      out[wanted[k].first].emplace(std::move(wanted[k].second), std::move(contents[k]));
    }
    return out;
  }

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

  // Where one catalog entry goes for the assistants that take the resource:
  // the distinct destinations, and those to write (all with force, else the
  // ones that do not exist yet).
  struct EntryPlan {
    std::vector<stdfs::path> dests;
    std::vector<stdfs::path> write;
  };
  Result<EntryPlan> planEntry(const std::string& entry, const std::vector<std::string>& dirs,
                              const std::vector<std::size_t>& takers,
                              const InstallOptions& options) const {
    EntryPlan plan;
    for (std::size_t t : takers) {
      auto d = destination(*targets.Assistants[t], entry, dirs);
      if (!d) return Fail(d.error());
      if (*d && std::ranges::find(plan.dests, **d) == plan.dests.end()) {
        plan.dests.push_back(std::move(**d));
      }
    }
    for (const auto& d : plan.dests) {
      if (options.Force || (!fs::Exists(d) && !inKeptFolder(d))) plan.write.push_back(d);
    }
    return plan;
  }

  // The entry's content, checked against the digest pinned for it, else the
  // catalog's, when verifying.
  Result<std::string> fetch(const Context& ctx, const std::string& entry,
                            const types::Resource& resource, const InstallOptions& options) {
    auto content = take(ctx, entry);
    if (!content) return Fail(Wrap(content.error(), fmt::format("failed to download {}", entry)));
    if (options.Verify) {
      if (auto expected = expectedHash(resource, entry, options)) {
        Status ok = expected->sha256 ? verifier->VerifySHA256(*content, expected->text)
                                     : verifier->Verify(*content, expected->text);
        if (!ok) {
          return Fail(Wrap(ok.error(), fmt::format("integrity verification failed for {}", entry)));
        }
      }
    }
    return content;
  }

  // The entry's content: fetched beforehand, else now.
  Result<std::string> take(const Context& ctx, const std::string& entry) {
    if (auto node = ready.extract(entry)) return std::move(node.mapped());
    return downloader->DownloadFileContent(ctx, entry);
  }

  // Writes content to each destination; an interrupt waits until they are
  // all written, so that it leaves no temporary file behind.
  static Status writeAll(const std::vector<stdfs::path>& write, const std::string& content) {
    const fs::EndSignalsHeld held;
    for (const auto& dest : write) {
      if (auto s = fs::CreateDirs(dest.parent_path(), 0755); !s) {
        return Fail(Wrap(s.error(), "failed to create directory"));
      }
      if (auto s = fs::WriteFileAtomic(dest, content, 0644); !s) {
        return Fail(Wrap(s.error(), "failed to write file"));
      }
    }
    return {};
  }

  // Adds to files what the entry now has in place: the destinations written
  // with content, and those left as they were when they hold exactly what
  // would have been written (the pinned or catalog digest).
  void record(std::vector<lockfile::PinnedFile>& files, const EntryPlan& plan,
              const std::string* content, const types::Resource& resource,
              const std::string& entry, const InstallOptions& options) {
    std::optional<std::string> written;
    if (content != nullptr) written = verifier->ComputeHash(*content);
    auto expected = expectedHash(resource, entry, options);
    for (const auto& d : plan.dests) {
      const bool wrote = std::ranges::find(plan.write, d) != plan.write.end();
      std::string rel = d.lexically_relative(base()).generic_string();
      if (wrote && written) {
        files.push_back({std::move(rel), *written});
        continue;
      }
      if (wrote || !expected || expected->sha256) continue;
      auto existing = fs::ReadFile(d, std::uint64_t{1} << 30);
      if (existing && verifier->ComputeHash(*existing) == expected->text) {
        files.push_back({std::move(rel), expected->text});
      }
    }
  }

  // One catalog entry for every assistant that takes the resource: the
  // distinct destinations, fetched once, each written unless it exists
  // (without force). No destination at all: skipped.
  Result<Outcome> installEntry(const Context& ctx, const std::string& entry,
                               const types::Resource& resource,
                               const std::vector<std::string>& dirs,
                               const std::vector<std::size_t>& takers,
                               const InstallOptions& options,
                               std::vector<lockfile::PinnedFile>& files) {
    auto plan = planEntry(entry, dirs, takers, options);
    if (!plan) return Fail(plan.error());
    if (plan->write.empty() || options.DryRun) {
      if (!options.DryRun) record(files, *plan, nullptr, resource, entry, options);
      return Outcome::Skipped;
    }
    auto content = fetch(ctx, entry, resource, options);
    if (!content) return Fail(content.error());
    if (auto s = writeAll(plan->write, *content); !s) return Fail(s.error());
    record(files, *plan, &*content, resource, entry, options);
    return Outcome::Installed;
  }

  // Every entry of a resource fetched and checked before any is written; a
  // failure of one leaves all of them unwritten, each reported.
  void installWhole(const Context& ctx, types::InstallResult& result, const std::string& name,
                    const types::Resource& resource, const std::vector<std::string>& dirs,
                    const std::vector<std::size_t>& takers, const InstallOptions& options,
                    std::vector<lockfile::PinnedFile>& files) {
    struct Staged {
      std::string entry;
      EntryPlan plan;
      std::optional<std::string> content;
      std::string error;
    };
    std::vector<Staged> staged;
    bool failed = false;
    for (const auto& entry : resource.Files) {
      if (entry.empty()) continue;
      Staged st{.entry = entry, .plan = {}, .content = {}, .error = {}};
      auto plan = planEntry(entry, dirs, takers, options);
      if (!plan) {
        st.error = plan.error().Message();
      } else {
        st.plan = std::move(*plan);
        if (!st.plan.write.empty() && !options.DryRun) {
          auto content = fetch(ctx, entry, resource, options);
          if (content) {
            st.content = std::move(*content);
          } else {
            st.error = content.error().Message();
          }
        }
      }
      failed = failed || !st.error.empty();
      staged.push_back(std::move(st));
    }
    for (Staged& st : staged) {
      std::string key = fmt::format("{}:{}", name, st.entry);
      if (failed) {
        result.Failed.push_back(
            {std::move(key), st.error.empty() ? fmt::format("not written: another file of {} "
                                                            "failed",
                                                            name)
                                              : st.error});
        continue;
      }
      if (!st.content) {
        if (!options.DryRun) record(files, st.plan, nullptr, resource, st.entry, options);
        result.Skipped.push_back(std::move(key));
        continue;
      }
      if (auto s = writeAll(st.plan.write, *st.content); !s) {
        result.Failed.push_back({std::move(key), s.error().Message()});
        continue;
      }
      record(files, st.plan, &*st.content, resource, st.entry, options);
      result.Installed.push_back(std::move(key));
    }
  }

  // A skills-only assistant's skill folder that holds a SKILL.md before the
  // resource is installed is left as it is (without force): no file is
  // added to it, since it may be the user's own skill of that name. When the
  // catalog publishes the SKILL.md's digest and the file there differs, it
  // is someone else's: a warning names both, and the skill counts as hidden.
  void keepExisting(InstallReport& report, const assistants::Assistant& a,
                    const types::Resource& resource, const std::vector<std::string>& dirs) {
    for (const auto& [dir, skillFile] : skillFilesInPlace(a, dirs)) {
      const stdfs::path folder = skillFile.parent_path();
      kept.push_back(folder);
      const std::string* entry = nullptr;
      for (const auto& f : resource.Files) {
        if (layout::Slashed(f) == dir + "/SKILL.md") entry = &f;
      }
      auto expected = entry != nullptr ? getExpectedHash(resource, *entry) : std::nullopt;
      if (!expected || expected->sha256) continue;
      auto content = fs::ReadFile(skillFile);
      if (content && verifier->ComputeHash(*content) == expected->text) continue;
      if (std::ranges::find(hidden, folder) == hidden.end()) {
        hidden.push_back(folder);
        report.Warnings.push_back(fmt::format(
            "Warning: {} already exists and is kept: {} of the catalog is not installed there",
            shown(folder), layout::SkillOf(dir + "/SKILL.md", dirs)->Name));
      }
    }
  }

  // The SKILL.md files a skills-only assistant already has where the
  // resource's skills go, with the catalog folder of each.
  std::vector<std::pair<std::string, stdfs::path>> skillFilesInPlace(
      const assistants::Assistant& a, const std::vector<std::string>& dirs) const {
    std::vector<std::pair<std::string, stdfs::path>> out;
    if (!assistants::SkillsOnly(a)) return out;
    for (const std::string& dir : dirs) {
      auto d = destination(a, dir + "/SKILL.md", dirs);
      if (d && *d && fs::Exists(**d)) out.emplace_back(dir, std::move(**d));
    }
    return out;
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

  // The digest pinned for the entry, else the catalog's.
  static std::optional<ExpectedHash> expectedHash(const types::Resource& resource,
                                                  const std::string& entry,
                                                  const InstallOptions& options) {
    if (auto byName = options.Pinned.find(types::DisplayName(resource));
        byName != options.Pinned.end()) {
      if (auto it = byName->second.find(entry); it != byName->second.end() && !it->second.empty()) {
        return ExpectedHash{it->second, false};
      }
    }
    return getExpectedHash(resource, entry);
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
  // What was fetched beforehand for the current resource's entries.
  Fetched ready;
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
