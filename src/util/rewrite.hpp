#pragma once
// Rewriting a file the user owns (an editor's settings, say) without
// disturbing how they set it up.

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "errors/errors.hpp"

namespace orvo::fs {

// The path a chain of symbolic links at `path` finally leads to (relative
// link targets resolved against the link's directory); `path` itself when it
// is not a link, or does not exist. A chain longer than 40 links is an error.
Result<std::filesystem::path> ResolveLinks(const std::filesystem::path& path);

// Replaces the whole content of the file at `path` atomically (through
// WriteFileAtomic). When `path` is a symbolic link, the file it finally leads
// to is replaced and the link stays; an existing file keeps its permission
// bits; a new file gets `new_mode`. Missing parent directories are created
// with mode 0755.
Status RewriteFile(const std::filesystem::path& path, std::string_view data,
                   mode_t new_mode = 0644);

}  // namespace orvo::fs
