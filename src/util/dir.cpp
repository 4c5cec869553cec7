#include "util/dir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace orvo::fs {

namespace {

Error osError(std::string_view op, const std::filesystem::path& path, int err) {
  return Error(fmt::format("{} {}: {}", op, path.string(), std::strerror(err)),
               err == ENOENT ? ErrorKind::NotFound : ErrorKind::Io);
}

EntryType typeOf(mode_t mode) {
  if (S_ISDIR(mode)) return EntryType::Directory;
  if (S_ISREG(mode)) return EntryType::File;
  if (S_ISLNK(mode)) return EntryType::Symlink;
  return EntryType::Other;
}

}  // namespace

Result<std::vector<DirEntry>> ListDir(const std::filesystem::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return Fail(osError("open", dir, errno));
  const int dfd = ::dirfd(d);
  std::vector<DirEntry> entries;
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    DirEntry entry{std::string(name), EntryType::Other};
    switch (e->d_type) {
      case DT_DIR: entry.type = EntryType::Directory; break;
      case DT_REG: entry.type = EntryType::File; break;
      case DT_LNK: entry.type = EntryType::Symlink; break;
      case DT_UNKNOWN: {
        struct stat st{};
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) entry.type = typeOf(st.st_mode);
        break;
      }
      default: break;
    }
    entries.push_back(std::move(entry));
    errno = 0;
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) return Fail(osError("read", dir, err));
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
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

bool IsDirectory(const std::filesystem::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<std::filesystem::path> RealPath(const std::filesystem::path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return Fail(osError("resolve", path, errno));
  std::filesystem::path out(resolved);
  std::free(resolved);
  return out;
}

}  // namespace orvo::fs
