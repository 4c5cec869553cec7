#include "util/rewrite.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "util/fs.hpp"

namespace orvo::fs {

namespace {

// The same limit the kernel applies when it follows links itself.
constexpr int kMaxLinks = 40;

}  // namespace

Result<std::filesystem::path> ResolveLinks(const std::filesystem::path& path) {
  std::filesystem::path current = path;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat st{};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n < 0) {
      return Fail(Error(fmt::format("readlink {}: {}", current.string(), std::strerror(errno)),
                        ErrorKind::Io));
    }
    target.resize(static_cast<std::size_t>(n));
    std::filesystem::path next(target);
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return Fail(Error(fmt::format("{}: too many levels of symbolic links", path.string()),
                    ErrorKind::Io));
}

Status RewriteFile(const std::filesystem::path& path, std::string_view data, mode_t new_mode) {
  auto target = ResolveLinks(path);
  if (!target) return Fail(target.error());
  mode_t mode = new_mode;
  struct stat st{};
  if (::stat(target->c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      return Fail(Error(fmt::format("{} is a directory", target->string()), ErrorKind::Io));
    }
    mode = st.st_mode & 07777;
  }
  return WriteFileAtomic(*target, data, mode);
}

}  // namespace orvo::fs
