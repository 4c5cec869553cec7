/*
 * Removes single directory entries through unlink and rmdir, turning errno into an error that
 * names the path.
 */
#include "util/remove.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvo::fs {

namespace {

// The error number is passed by value because building the message may itself change errno.
std::unexpected<Error> removeError(const std::filesystem::path& path, int err) {
  return Fail(fmt::format("remove {}: {}", path.string(), std::strerror(err)));
}

}  // namespace

Status Unlink(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return removeError(path, errno);
  return {};
}

Result<bool> RemoveEmptyDir(const std::filesystem::path& path) {
  if (::rmdir(path.c_str()) == 0) return true;
  const int err = errno;
  // POSIX lets rmdir report a non-empty directory as either ENOTEMPTY or EEXIST.
  if (err == ENOTEMPTY || err == EEXIST || err == ENOENT) return false;
  return removeError(path, err);
}

}  // namespace orvo::fs
