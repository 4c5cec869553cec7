#pragma once
// A frozen install: a project's files brought to exactly what its orvo.lock
// pins, for fresh checkouts and CI. Everything that can be checked before a
// write is checked first (the catalog still offers each catalog entry at its
// version with the digests pinned, every file has a pinned digest, files of
// repository entries are in place), then every file that must be written is
// fetched and checked against the digest the lockfile pins; only when all of
// them are good is anything written. Files already intact are left as they
// are; orvo.lock itself is never written.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalog/loader.hpp"
#include "errors/errors.hpp"
#include "install/downloader.hpp"
#include "lifecycle/pinned.hpp"
#include "lockfile/lockfile.hpp"
#include "util/context.hpp"

namespace orvo::lifecycle {

struct FrozenOptions {
  // --platform words: every entry goes to these assistants. Empty: each
  // entry to the assistants it records (or that are derived for it).
  std::vector<std::string> Platforms;
  // Files fetched at once (install::FetchAll); 1: one after another.
  int Jobs = 1;
};

// One pinned file after the run.
struct FrozenFile {
  std::string Path;          // relative to Scope::Base
  bool WasInPlace = false;   // intact before the run (left untouched)
  bool Written = false;      // written by this run
  FileCheck After;           // what it is at the end
  std::string WriteError;    // why it could not be written
};

// One skill link after the run.
struct FrozenLink {
  std::string Path;    // relative to Scope::Base
  std::string Target;  // the link's text
  bool Made = false;   // made by this run
  bool InPlace = false;
  std::string Detail;  // why it is not in place
};

// One lock entry after the run.
struct FrozenResource {
  std::string Kind;  // "skills", "commands", "rules" or "agents"
  std::string Name;
  std::string Version;
  std::string Source;
  std::vector<FrozenFile> Files;  // in path order
  std::vector<FrozenLink> Links;
  bool InPlace() const;
};

struct FrozenReport {
  std::vector<FrozenResource> Resources;  // kind by kind, in lockfile order
  // True when every pinned file is intact and every link in place.
  bool Complete() const;
};

// What the frozen install is built with.
struct FrozenDeps {
  std::unique_ptr<lockfile::Manager> Lockfiles;
  std::unique_ptr<catalog::CatalogLoader> Loader;
  // The downloader of the catalog's repository; made only when something
  // must be fetched.
  std::function<std::unique_ptr<install::Downloader>()> NewDownloader;
};

// Installs what scope's orvo.lock pins. Fails without writing anything when
// there is no lockfile, it is refused, the catalog cannot be loaded, or any
// check before the writes fails (the error lists every problem found). The
// report says per entry what is in place at the end.
Result<FrozenReport> InstallFrozen(const Context& ctx, const Scope& scope,
                                   const FrozenOptions& options, FrozenDeps deps);

// The report as lines for a log: one per resource (with one line per file
// or link not in place), then a summary line.
std::string FormatFrozen(const FrozenReport& report);

}  // namespace orvo::lifecycle
