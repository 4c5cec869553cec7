#include "util/rewrite.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <vector>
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

namespace {

// How often the files are read and edited again when someone else changed
// one of them meanwhile.
constexpr int kAttempts = 5;

Error Refused(const std::filesystem::path& path, const std::filesystem::path& target,
              std::string_view what) {
  if (target == path) return Error(fmt::format("{} {}", path.string(), what), ErrorKind::Io);
  return Error(fmt::format("{} (a link to {}) {}", path.string(), target.string(), what),
               ErrorKind::Io);
}

// The file all of a rewrite's edits of one file go to.
struct Target {
  std::filesystem::path path;      // as the first edit named it
  std::filesystem::path resolved;  // where its links lead
  std::filesystem::path key;       // resolved, with the links of its directories resolved
  std::vector<const FileEdit*> edits;
  std::optional<FileLock> lock;
  // Of the latest reading:
  std::optional<std::string> current;
  FileInfo info;
  std::string next;
  std::optional<AtomicFile> file;
};

// The error about a target, in the context its first edit gives.
Status About(const Target& t, Status s) {
  if (s || t.edits.front()->context.empty()) return s;
  return Fail(Wrap(s.error(), t.edits.front()->context));
}

// What may be rewritten at all, from what a stat of the file says.
Status CheckTarget(const Target& t) {
  struct stat st{};
  if (::stat(t.resolved.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return Fail(Error(fmt::format("stat {}: {}", t.path.string(), std::strerror(errno)),
                      ErrorKind::Io));
  }
  if (S_ISDIR(st.st_mode)) {
    return Fail(Error(fmt::format("{} is a directory, not a configuration file", t.path.string()),
                      ErrorKind::Io));
  }
  if (!S_ISREG(st.st_mode)) return Fail(Refused(t.path, t.resolved, "is not a regular file"));
  if ((st.st_mode & 0222) == 0 || ::access(t.resolved.c_str(), W_OK) != 0) {
    return Fail(Refused(t.path, t.resolved, "is read-only"));
  }
  return {};
}

// Reads the file (under the lock) and makes the new text from every edit.
Status ReadAndEdit(Target& t) {
  const RewriteOptions& options = t.edits.front()->options;
  t.info = FileInfo{};
  auto text = ReadFile(t.resolved, options.cap, t.info);
  if (!text) {
    if (!text.error().Is(ErrorKind::NotFound)) return About(t, Fail(text.error()));
    if (Exists(t.resolved)) return About(t, Fail(text.error()));
    t.current.reset();
  } else {
    if (t.info.immutable) {
      return About(t, Fail(Refused(t.path, t.resolved, "is immutable or append-only")));
    }
    t.current = std::move(*text);
  }
  std::optional<std::string> next;
  for (const FileEdit* e : t.edits) {
    std::optional<std::string_view> now = next ? std::optional<std::string_view>(*next)
                                               : t.current ? std::optional<std::string_view>(*t.current)
                                                           : std::nullopt;
    auto edited = e->edit(now);
    if (!edited) {
      if (e->context.empty()) return Fail(edited.error());
      return Fail(Wrap(edited.error(), e->context));
    }
    next = std::move(*edited);
  }
  t.next = std::move(*next);
  return {};
}

bool Unchanged(const Target& t) {
  if (!t.current || *t.current != t.next) return false;
  const RewriteOptions& options = t.edits.front()->options;
  return !options.forceMode || t.info.mode == options.newMode;
}

// The new text in a temporary file beside the old one, with its owner and
// mode, on disk.
Status Prepare(Target& t) {
  const RewriteOptions& options = t.edits.front()->options;
  const mode_t mode = t.current && !options.forceMode ? t.info.mode : options.newMode;
  auto file = AtomicFile::Create(t.resolved, mode);
  if (!file) return Fail(file.error());
  if (auto s = file->Write(t.next); !s) return s;
  if (t.current && (t.info.owner != ::geteuid() || t.info.group != ::getegid())) {
    if (auto s = file->Chown(t.info.owner, t.info.group); !s) {
      return Fail(Wrap(s.error(), fmt::format("cannot keep the owner and group of {}",
                                              t.path.string())));
    }
  }
  if (auto s = file->Sync(); !s) return s;
  t.file.emplace(std::move(*file));
  return {};
}

// Whether the file is still the one read.
bool StillAsRead(const Target& t) {
  auto now = Identify(t.resolved);
  if (!t.current) return !now && !Exists(t.resolved);
  return now && *now == t.info.identity;
}

}  // namespace

Status RewriteFiles(std::span<const FileEdit> edits) {
  std::vector<Target> targets;
  for (const FileEdit& e : edits) {
    auto resolved = ResolveLinks(e.path);
    if (!resolved) {
      if (e.context.empty()) return Fail(resolved.error());
      return Fail(Wrap(resolved.error(), e.context));
    }
    std::error_code ec;
    std::filesystem::path key = std::filesystem::weakly_canonical(*resolved, ec);
    if (ec) key = resolved->lexically_normal();
    auto same = std::find_if(targets.begin(), targets.end(),
                             [&](const Target& t) { return t.key == key; });
    if (same != targets.end()) {
      same->edits.push_back(&e);
      continue;
    }
    Target t;
    t.path = e.path;
    t.resolved = std::move(*resolved);
    t.key = std::move(key);
    t.edits.push_back(&e);
    targets.push_back(std::move(t));
  }
  // Every file checked, read and edited once before anything is made (a
  // directory, a lock file), so that one that cannot be rewritten leaves
  // every other as it was. The reading that counts is the one under the lock.
  for (Target& t : targets) {
    if (auto s = CheckTarget(t); !s) return About(t, s);
    if (auto s = ReadAndEdit(t); !s) return s;
  }
  // Locks taken in one order, whatever order the callers name the files in.
  std::vector<Target*> order;
  for (Target& t : targets) order.push_back(&t);
  std::sort(order.begin(), order.end(), [](const Target* a, const Target* b) { return a->key < b->key; });
  for (Target* t : order) {
    if (auto s = CreateDirs(t->resolved.parent_path()); !s) return About(*t, s);
    const std::filesystem::path lock =
        t->resolved.parent_path() / ("." + t->resolved.filename().string() + ".lck");
    auto held = FileLock::Acquire(lock);
    if (!held) return About(*t, Fail(held.error()));
    t->lock.emplace(std::move(*held));
  }
  for (int attempt = 1;; ++attempt) {
    for (Target& t : targets) {
      t.file.reset();
      if (auto s = CheckTarget(t); !s) return About(t, s);
      if (auto s = ReadAndEdit(t); !s) return s;
    }
    for (Target& t : targets) {
      if (Unchanged(t)) continue;
      if (auto s = Prepare(t); !s) return About(t, s);
    }
    // Someone else's change (an editor saving) since the reading is read
    // and edited again rather than undone.
    const Target* changed = nullptr;
    for (const Target& t : targets) {
      if (!StillAsRead(t)) changed = &t;
    }
    if (changed == nullptr) break;
    if (attempt == kAttempts) {
      return About(*changed, Fail(Error(fmt::format("{} kept changing while it was being rewritten; it was left "
                                    "as it is",
                                    changed->path.string()),
                              ErrorKind::Io)));
    }
  }
  for (Target& t : targets) {
    if (!t.file) continue;
    if (auto s = t.file->Commit(); !s) return About(t, s);
  }
  return {};
}

Status RewriteFile(const std::filesystem::path& path, const Edit& edit,
                   const RewriteOptions& options) {
  const FileEdit one{path, edit, options};
  return RewriteFiles(std::span<const FileEdit>(&one, 1));
}

}  // namespace orvo::fs
