#include "util/below.hpp"

#include <sys/stat.h>

#include <iterator>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>

namespace orvo::fs {

namespace {

namespace stdfs = std::filesystem;

// True when p lies strictly below root (both lexically normal).
bool strictlyInside(const stdfs::path& p, const stdfs::path& root) {
  const stdfs::path rel = p.lexically_relative(root);
  return !rel.empty() && rel != "." && *rel.begin() != "..";
}

// The root without a trailing separator ("a/b/" is "a/b"; "/" stays).
stdfs::path normalRoot(const stdfs::path& root) {
  stdfs::path r = (root.empty() ? stdfs::path(".") : root).lexically_normal();
  if (!r.has_filename() && r.has_relative_path()) r = r.parent_path();
  return r;
}

}  // namespace

Result<stdfs::path> PathBelow(const Below& below, std::string_view rel, std::string_view shown) {
  auto refuse = [&](std::string_view why) {
    return Fail(fmt::format("{} \"{}\" {}", below.what, shown, why), ErrorKind::Validation);
  };
  if (rel.find('\0') != std::string_view::npos) return refuse("contains a NUL byte");

  const stdfs::path root = normalRoot(below.root);
  // A plain text join: an absolute remainder stays below the root.
  const stdfs::path dest =
      stdfs::path(root.string() + "/" + std::string(rel)).lexically_normal();
  const stdfs::path inside = dest.lexically_relative(root);
  if (inside.empty() || *inside.begin() == "..") {
    return refuse(fmt::format("leaves {}", below.place));
  }
  if (inside == "." || !dest.has_filename()) {
    return refuse(fmt::format("does not name a file in {}", below.place));
  }

  // The directories on the way, as far as they exist: a symbolic link among
  // them is judged by where it leads, against the root's real directory.
  std::optional<stdfs::path> realRoot;
  stdfs::path cur = root;
  const auto last = std::prev(inside.end());
  for (auto it = inside.begin(); it != last; ++it) {
    cur /= *it;
    struct stat st{};
    if (::lstat(cur.c_str(), &st) != 0) break;  // nothing further exists
    if (!S_ISLNK(st.st_mode)) continue;
    std::error_code ec;
    if (!realRoot) realRoot = stdfs::canonical(root, ec);
    const stdfs::path target = stdfs::canonical(cur, ec);
    if (ec || (target != *realRoot && !strictlyInside(target, *realRoot))) {
      return refuse(fmt::format("leaves {} through a symbolic link", below.place));
    }
  }
  return dest;
}

}  // namespace orvo::fs
