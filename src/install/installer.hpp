#pragma once
// Installs catalog resources file by file for one or more assistants: below
// a project's (or the home directory's) editor trees, keeping the catalog's
// layout, and into the skills directories of assistants that load skills
// only. Every file ends in exactly one list of the result: installed,
// skipped or failed; one file's failure never stops the others. A file is
// fetched once, however many assistants receive it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "assistants/assistants.hpp"
#include "errors/errors.hpp"
#include "install/downloader.hpp"
#include "lockfile/lockfile.hpp"
#include "types/catalog.hpp"
#include "util/context.hpp"

namespace orvo::install {

// Files fetched at once by the commands that install, unless told
// otherwise, and at most.
inline constexpr int kDefaultJobs = 8;
inline constexpr int kMaxJobs = 64;

// Options of one install run.
struct InstallOptions {
  bool Verify = false;  // check each file against the catalog's digest
  bool Force = false;   // overwrite files that exist
  bool DryRun = false;  // write nothing and download nothing
  // Per resource: fetch (and verify) every file before writing any; when one
  // fails, none of that resource's files is written (each counts as failed),
  // so what was there stays whole.
  bool AllOrNothing = false;
  // Digests to check files against instead of the catalog's: the catalog
  // entry -> SHA-512 hex, per resource name (DisplayName). A file without
  // one here is checked against the catalog's digest as usual.
  std::map<std::string, std::map<std::string, std::string>, std::less<>> Pinned;
  // Files fetched at once. Above 1, the files to write are all fetched
  // first (by up to Jobs connections), then checked and written one by one
  // in the run's order, so that the result and every file are those of a
  // run with 1, which fetches each file just before writing it.
  int Jobs = 1;
  // When set (and Jobs is above 1), hears after each file fetched how many
  // are done of how many and the bytes so far, from the fetching threads,
  // one call at a time.
  std::function<void(std::size_t done, std::size_t total, std::uint64_t bytes)> Progress;
};

// A resource handed to the installer, with the type word of the catalog list
// that holds it ("skill", "command", ...; "" when unknown).
struct SelectedResource {
  types::Resource Resource;
  std::string Type;
};

// One skill as an assistant finds it after a run.
struct SkillReach {
  std::string Name;
  std::string Path;      // the skill's real folder, relative to the base directory
  bool Visible = false;  // the assistant loads it (directly or through the alias)
};

// What one run placed for one assistant.
struct TargetReach {
  const assistants::Assistant* Assistant = nullptr;
  std::vector<SkillReach> Skills;
  // Resources of other types in the assistant's tree, by type word, in the
  // order first seen.
  std::vector<std::pair<std::string, int>> Kinds;
  // Resources the assistant does not take, by type word.
  std::vector<std::pair<std::string, int>> NotTaken;
};

// What a run did: the file lists, what each assistant got, whether each
// resource went to at least one assistant, and the warnings to show.
struct InstallReport {
  types::InstallResult Result;
  std::vector<TargetReach> Reach;  // one per assistant, in the installer's order
  std::vector<bool> Placed;        // one per resource given
  // One per resource given: the files it now has in place (written, or found
  // with the content the catalog publishes), relative to the base directory,
  // with their SHA-512; and the words of the assistants that took it.
  std::vector<std::vector<lockfile::PinnedFile>> Files;
  std::vector<std::vector<std::string>> Platforms;
  std::vector<std::string> Warnings;
};

class Installer {
 public:
  virtual ~Installer() = default;
  // Installs the resources as given (nothing is expanded or deduplicated).
  // Per-file failures are reported inside the result.
  virtual Result<types::InstallResult> Install(const Context& ctx,
                                               const std::vector<types::Resource>& resources,
                                               const InstallOptions& options) = 0;
  // Install with each resource's type, reporting what each assistant got. A
  // resource that no assistant of the run takes is left alone (no file line).
  virtual Result<InstallReport> InstallSelected(const Context& ctx,
                                                const std::vector<SelectedResource>& resources,
                                                const InstallOptions& options) = 0;
};

// Where an installer writes.
struct InstallTargets {
  std::filesystem::path Base;  // the project directory, or the home directory
  bool Global = false;         // Base is the home directory: user skills directories
  std::vector<const assistants::Assistant*> Assistants;  // distinct, in order
  std::string Shown;  // how warnings show Base: "" (working directory), "sub/", "~/"
};

std::unique_ptr<Installer> NewInstallerFor(std::unique_ptr<Downloader> downloader,
                                           InstallTargets targets);

// An installer writing below target_dir/.claude when platform is "claude" and
// below target_dir/.cursor otherwise.
std::unique_ptr<Installer> NewInstaller(std::unique_ptr<Downloader> downloader,
                                        std::filesystem::path target_dir, std::string platform);

}  // namespace orvo::install
