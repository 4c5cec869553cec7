#pragma once
// Installs catalog resources file by file into a project's .cursor/ or
// .claude/ tree. Every file ends in exactly one list of the result: installed,
// skipped or failed; one file's failure never stops the others.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "errors/errors.hpp"
#include "install/downloader.hpp"
#include "types/catalog.hpp"
#include "util/context.hpp"

namespace orvo::install {

// Options of one install run.
struct InstallOptions {
  bool Verify = false;  // check each file against the catalog's digest
  bool Force = false;   // overwrite files that exist
  bool DryRun = false;  // write nothing and download nothing
};

class Installer {
 public:
  virtual ~Installer() = default;
  // Installs the resources as given (nothing is expanded or deduplicated).
  // Per-file failures are reported inside the result.
  virtual Result<types::InstallResult> Install(const Context& ctx,
                                               const std::vector<types::Resource>& resources,
                                               const InstallOptions& options) = 0;
};

// An installer writing below target_dir/.claude when platform is "claude" and
// below target_dir/.cursor otherwise.
std::unique_ptr<Installer> NewInstaller(std::unique_ptr<Downloader> downloader,
                                        std::filesystem::path target_dir, std::string platform);

}  // namespace orvo::install
