#pragma once
// Reading directories without throwing: the entries of one directory, and
// whether a path is a directory.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "errors/errors.hpp"

namespace orvo::fs {

// One directory entry. `isDir` follows a symbolic link (a link to a directory
// is a directory; a dangling link is not); `dev`/`ino` identify the directory
// it leads to, so that a walk can tell when a link leads back to where it is.
struct DirEntry {
  std::string name;
  bool isDir = false;
  bool isLink = false;
  dev_t dev = 0;
  ino_t ino = 0;
};

// The entries of a directory ("." and ".." left out), sorted by name in byte
// order.
Result<std::vector<DirEntry>> ListDir(const std::filesystem::path& dir);

// True when path exists and is a directory (following links); any error
// counts as no.
bool IsDir(const std::filesystem::path& path);

// Whether path can be examined (stat, following links); the error reads
// "stat <path>: <why>".
Status Examine(const std::filesystem::path& path);

// The device and inode of the directory at path (following links).
struct DirId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const DirId&) const = default;
};
Result<DirId> DirIdentity(const std::filesystem::path& path);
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
