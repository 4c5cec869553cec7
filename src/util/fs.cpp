#include "util/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include <fmt/format.h>

namespace orvo::fs {

namespace {

Error OsError(std::string_view op, const std::filesystem::path& path, int err) {
  return Error(fmt::format("{} {}: {}", op, path.string(), std::strerror(err)),
               err == ENOENT ? ErrorKind::NotFound : ErrorKind::Io);
}

// Writes all of data to fd, retrying short writes and interrupts.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string TempSuffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format(".tmp-{:x}", rng());
}

}  // namespace

Result<std::string> ReadFile(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(OsError("open", path, errno));
  std::string out;
  struct stat st{};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // Spare capacity past the end lets a parser that reads ahead (the JSON
    // module's ParsePadded) use the text where it lies.
    out.reserve(static_cast<std::size_t>(st.st_size) + kReadSlack);
  }
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Fail(OsError("read", path, err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

Status CreateDirs(const std::filesystem::path& dir, mode_t mode) {
  if (dir.empty()) return {};
  struct stat st{};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(OsError("mkdir", dir, ENOTDIR));
  }
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto s = CreateDirs(dir.parent_path(), mode); !s) return s;
  }
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return Fail(OsError("mkdir", dir, errno));
  return {};
}

Status WriteFileAtomic(const std::filesystem::path& path, std::string_view data, mode_t mode,
                       bool sync) {
  if (path.has_parent_path()) {
    if (auto s = CreateDirs(path.parent_path()); !s) return s;
  }
  std::filesystem::path tmp = path;
  tmp += TempSuffix();
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(OsError("open", path, errno));
  auto fail = [&](std::string_view op) -> Status {
    int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return Fail(OsError(op, path, err));
  };
  if (!WriteAll(fd, data)) return fail("write");
  if (::fchmod(fd, mode) != 0) return fail("chmod");
  if (sync && ::fsync(fd) != 0) return fail("sync");
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Fail(OsError("close", path, err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Fail(OsError("rename", path, err));
  }
  return {};
}

Result<std::filesystem::file_time_type> ModTime(const std::filesystem::path& path) {
  std::error_code ec;
  auto t = std::filesystem::last_write_time(path, ec);
  if (ec) return Fail(OsError("stat", path, ec.value()));
  return t;
}

bool Exists(const std::filesystem::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace orvo::fs
