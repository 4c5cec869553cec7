#pragma once
// Taking files and folders away without following links: the name itself is
// removed (a link goes, not what it leads to), and a folder only when it is
// empty.

#include <filesystem>

#include "errors/errors.hpp"

namespace orvo::fs {

// Removes the directory entry at path (unlink): a file or a symbolic link,
// never what a link leads to. The error reads "remove <path>: <why>".
Status Unlink(const std::filesystem::path& path);

// Removes the directory at path when it is empty (rmdir). Returns false,
// without an error, when it still holds something or is no longer there; the
// error reads "remove <path>: <why>".
Result<bool> RemoveEmptyDir(const std::filesystem::path& path);

}  // namespace orvo::fs
