#pragma once
// Directory listings and existence checks that report the OS error as a
// value, for code that walks a tree itself.

#include <filesystem>
#include <string>
#include <vector>

#include "errors/errors.hpp"

namespace orvo::fs {

// What a directory entry is by its own type: a symbolic link is a Symlink,
// whatever it leads to.
enum class EntryType { File, Directory, Symlink, Other };

struct DirEntry {
  std::string name;
  EntryType type = EntryType::Other;
};

// The entries of a directory ("." and ".." left out) in ascending byte order
// of their names. A missing directory gives an error of kind NotFound.
Result<std::vector<DirEntry>> ListDir(const std::filesystem::path& dir);

// Whether something is at path, following symbolic links: Absent only when
// the system says it does not exist (a dangling link is Absent); any other
// failure of the check is Unknown.
enum class Presence { Present, Absent, Unknown };
Presence Stat(const std::filesystem::path& path);

// The same without following a symbolic link at path itself: Link when path
// is one (dangling or not).
enum class LinkPresence { Present, Link, Absent, Unknown };
LinkPresence LinkStat(const std::filesystem::path& path);

// True when path (following symbolic links) is a directory.
bool IsDirectory(const std::filesystem::path& path);

// The absolute path with every symbolic link resolved (realpath).
Result<std::filesystem::path> RealPath(const std::filesystem::path& path);

}  // namespace orvo::fs
