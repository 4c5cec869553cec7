#include "util/dir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace orvo::fs {

Result<std::vector<DirEntry>> ReadDirSorted(const std::filesystem::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    int err = errno;
    return Fail(fmt::format("open {}: {}", dir.string(), std::strerror(err)),
                err == ENOENT ? ErrorKind::NotFound : ErrorKind::Io);
  }
  std::vector<DirEntry> entries;
  while (true) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) break;
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = false;
    if (e->d_type == DT_DIR) {
      is_dir = true;
    } else if (e->d_type == DT_UNKNOWN) {
      struct stat st{};
      is_dir = ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISDIR(st.st_mode);
    }
    entries.push_back({std::string(name), is_dir});
  }
  ::closedir(d);
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

bool IsDir(const std::filesystem::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Presence Stat(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) return Presence::Present;
  return errno == ENOENT ? Presence::Absent : Presence::Unknown;
}

LinkPresence LinkStat(const std::filesystem::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0) {
    return S_ISLNK(st.st_mode) ? LinkPresence::Link : LinkPresence::Present;
  }
  return errno == ENOENT ? LinkPresence::Absent : LinkPresence::Unknown;
}

Result<std::filesystem::path> RealPath(const std::filesystem::path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    int err = errno;
    return Fail(fmt::format("resolve {}: {}", path.string(), std::strerror(err)),
                err == ENOENT ? ErrorKind::NotFound : ErrorKind::Io);
  }
  std::filesystem::path out(resolved);
  std::free(resolved);
  return out;
}

}  // namespace orvo::fs
