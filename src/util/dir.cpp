/*
 * Reads directories and file status through POSIX calls and reports failures as values. Functions
 * that return a Result turn ENOENT into NotFound and other errors into Io, while the presence
 * checks reduce the outcome to an enum or a bool. For the error texts errno is copied first, since
 * building the message could change it.
 */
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

Result<std::vector<DirEntry>> ListDir(const std::filesystem::path& dir) {
  // An empty path lists the current directory.
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) {
    const int err = errno;
    return Fail(fmt::format("open directory {}: {}", dir.string(), std::strerror(err)),
                err == ENOENT ? ErrorKind::NotFound : ErrorKind::Io);
  }
  const int dfd = ::dirfd(d);
  std::vector<DirEntry> out;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    DirEntry entry{.name = std::string(name)};
    if (e->d_type == DT_REG) {  // the common case needs no stat
      out.push_back(std::move(entry));
      continue;
    }
    // Links, directories and entries whose type the file system does not report come here. The
    // first call looks at the entry itself and the second follows a link, so that isDir, dev and
    // ino describe its target.
    struct stat st{};
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      entry.isLink = true;
      if (::fstatat(dfd, e->d_name, &st, 0) != 0) st = {};  // dangling: no directory
    }
    if (S_ISDIR(st.st_mode)) {
      entry.isDir = true;
      entry.dev = st.st_dev;
      entry.ino = st.st_ino;
    }
    out.push_back(std::move(entry));
  }
  ::closedir(d);
  std::sort(out.begin(), out.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

bool IsDir(const std::filesystem::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Status Examine(const std::filesystem::path& path) {
  if (auto id = DirIdentity(path); !id) return Fail(id.error());
  return {};
}

Result<DirId> DirIdentity(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    const int err = errno;
    return Fail(fmt::format("stat {}: {}", path.string(), std::strerror(err)),
                err == ENOENT ? ErrorKind::NotFound : ErrorKind::Io);
  }
  return DirId{st.st_dev, st.st_ino};
}

Presence Stat(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) return Presence::Present;
  // Any other error, such as EACCES on a parent directory, proves nothing about the path and so is
  // Unknown.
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
  // With a null buffer realpath allocates the result, which must be freed once it is copied into a
  // path. It fails if any part of the path does not exist.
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
