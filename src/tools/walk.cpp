/*
 * Walks a directory tree depth first and hands what it finds to a callback. walkDir calls itself
 * for each subdirectory, and a failed Status passes straight up through every level, so nothing is
 * visited after it.
 */
#include "tools/walk.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace orvo::tools {

namespace {

namespace stdfs = std::filesystem;

Error walkError(std::string_view op, const stdfs::path& path, const std::error_code& ec) {
  return Error(fmt::format("{} {}: {}", op, path.string(), ec.message()), ErrorKind::Io);
}

Status walkDir(const stdfs::path& dir, const std::string& rel,
               const std::function<Status(const WalkEntry&)>& visit) {
  std::error_code ec;
  std::vector<std::string> names;
  stdfs::directory_iterator it(dir, ec);
  if (ec) return Fail(walkError("open", dir, ec));
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  // A failed increment leaves the iterator at its end, so a read error shows up only here, after
  // the loop.
  if (ec) return Fail(walkError("read", dir, ec));
  // The iterator's own order is unspecified. Sorting bare names puts the contents of "a" before
  // the file "a.js".
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const stdfs::path path = dir / name;
    const std::string entry_rel = rel.empty() ? name : rel + "/" + name;
    // A link to a directory is not a directory here: it goes to visit, and link cycles cannot trap
    // the walk.
    const auto status = stdfs::symlink_status(path, ec);
    if (ec) return Fail(walkError("lstat", path, ec));
    if (stdfs::is_directory(status)) {
      if (auto s = walkDir(path, entry_rel, visit); !s) return s;
      continue;
    }
    if (auto s = visit({path, entry_rel, status}); !s) return s;
  }
  return {};
}

}  // namespace

Status walkFiles(const stdfs::path& root, const std::function<Status(const WalkEntry&)>& visit) {
  return walkDir(root, "", visit);
}

bool isExecutableFile(const stdfs::file_status& status) {
  using stdfs::perms;
  return stdfs::is_regular_file(status) &&
         (status.permissions() & (perms::owner_exec | perms::group_exec | perms::others_exec)) !=
             perms::none;
}

}  // namespace orvo::tools
