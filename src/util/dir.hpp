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

// Whether something is at path, following symbolic links: Absent only when
// the system says it does not exist (a dangling link is Absent); any other
// failure of the check is Unknown.
enum class Presence { Present, Absent, Unknown };
Presence Stat(const std::filesystem::path& path);

// The same without following a symbolic link at path itself: Link when path
// is one (dangling or not).
enum class LinkPresence { Present, Link, Absent, Unknown };
LinkPresence LinkStat(const std::filesystem::path& path);

// The absolute path with every symbolic link resolved (realpath).
Result<std::filesystem::path> RealPath(const std::filesystem::path& path);

}  // namespace orvo::fs
