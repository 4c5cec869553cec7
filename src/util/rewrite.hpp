#pragma once
// Rewriting a file the user owns (an editor's settings, say) without
// disturbing how they set it up: the one way such a file is changed.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "errors/errors.hpp"
#include "util/fs.hpp"

namespace orvo::fs {

// The path a chain of symbolic links at `path` finally leads to (relative
// link targets resolved against the link's directory); `path` itself when it
// is not a link, or does not exist. A chain longer than 40 links is an error.
Result<std::filesystem::path> ResolveLinks(const std::filesystem::path& path);

// A change to a file: given the text the file holds now (nullopt when there
// is no file yet), the text it should hold. Returning the same text leaves
// the file as it is; an error leaves every file of the rewrite as it is. It
// may be called more than once (see RewriteFiles), each time with the text
// read then, and must not keep what an earlier call made.
using Edit = std::function<Result<std::string>(std::optional<std::string_view> current)>;

struct RewriteOptions {
  mode_t newMode = 0644;  // the mode of a file made new
  // The file ends with newMode even when it existed with another (a file
  // holding a secret); otherwise an existing file keeps its mode.
  bool forceMode = false;
  std::uint64_t cap = kDefaultReadCap;  // the largest file read
};

struct FileEdit {
  std::filesystem::path path;
  Edit edit;
  RewriteOptions options = {};
  // When set, wraps every error about this file ("context: cause").
  std::string context = {};
};

// Rewrites files as one: every file is checked, read and changed, and every
// new text written out, before any is put in place.
//
// - A symbolic link is followed to the file it finally leads to, which is
//   replaced; the link stays. Missing parent directories are created (0755).
// - Anything but a regular file there (a device, FIFO, socket, directory) is
//   refused, and so is a file its owner could not write (no write bit, or
//   immutable or append-only), as is a file this process could not write;
//   each error names the file.
// - orvo's own writers of one file wait for each other: a lock file beside
//   the file (".NAME.lck", kept) is held from the read to the rename.
// - The new file keeps the old one's owner, group and mode (see
//   RewriteOptions::forceMode), and is flushed to disk before the rename.
// - A file changed meanwhile by someone else (an editor's save) is noticed
//   just before the rename: the files are read and the edits made again,
//   a few times, before the rewrite fails naming the file.
// Two paths that lead to one file have their edits applied one after the
// other to that file.
Status RewriteFiles(std::span<const FileEdit> edits);

// RewriteFiles of one file.
Status RewriteFile(const std::filesystem::path& path, const Edit& edit,
                   const RewriteOptions& options = {});

}  // namespace orvo::fs
