#pragma once
// The one directory walk of the tools module: every file below a directory,
// entries of each directory in lexical order, symbolic links not followed.

#include <filesystem>
#include <functional>
#include <string>

#include "errors/errors.hpp"

namespace orvo::tools {

// A file the walk found: its path (root joined with rel), its path relative
// to the root ('/'-separated) and its status, not following a link.
struct WalkEntry {
  std::filesystem::path path;
  std::string rel;
  std::filesystem::file_status status;
};

// Calls visit for every entry below root that is not a directory. The first
// entry that cannot be read, or the first error of visit, ends the walk and
// is returned.
Status walkFiles(const std::filesystem::path& root,
                 const std::function<Status(const WalkEntry&)>& visit);

// True when the file is regular and has at least one execute bit.
bool isExecutableFile(const std::filesystem::file_status& status);

}  // namespace orvo::tools
