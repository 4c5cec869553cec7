#pragma once
// Reading directories without throwing: entry names in a fixed order, and the
// one test of whether a path is a directory.

#include <filesystem>
#include <string>
#include <vector>

#include "errors/errors.hpp"

namespace orvo::fs {

struct DirEntry {
  std::string name;
  // The entry itself is a directory (a symbolic link is not followed, so a
  // link to a directory is not one).
  bool isDir = false;
};

// The entries of a directory ("." and ".." left out), sorted by name in byte
// order. A directory that cannot be opened is an error with the OS reason.
Result<std::vector<DirEntry>> ReadDirSorted(const std::filesystem::path& dir);

// True when path exists and is a directory, following symbolic links.
bool IsDir(const std::filesystem::path& path);

}  // namespace orvo::fs
