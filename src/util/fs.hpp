#pragma once
// The file-system layer: every file operation the program makes goes through
// these functions, which return the OS error text instead of throwing.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "errors/errors.hpp"

namespace orvo::fs {

// Spare capacity ReadFile leaves after the content of a regular file.
inline constexpr std::size_t kReadSlack = 64;

// Whole content of a file. A missing file gives an error of kind NotFound.
// For a regular file the string is reserved kReadSlack bytes past the size
// the file had when opened (callers that rely on it check capacity()).
Result<std::string> ReadFile(const std::filesystem::path& path);

// Creates a directory and its missing parents with the given mode.
Status CreateDirs(const std::filesystem::path& dir, mode_t mode = 0755);

// Writes a whole file atomically: the data goes to a temporary file in the same
// directory, given `mode`, and renamed over `path`, so a reader never sees a
// partial file. Missing parent directories are created with mode 0755. On
// failure the previous file, if any, is untouched and no temporary file is
// left behind. `sync` also flushes the data to disk before the rename.
Status WriteFileAtomic(const std::filesystem::path& path, std::string_view data,
                       mode_t mode = 0644, bool sync = false);

// Last modification time of a file.
Result<std::filesystem::file_time_type> ModTime(const std::filesystem::path& path);

// True when something exists at path (a dangling link counts as existing).
bool Exists(const std::filesystem::path& path);

}  // namespace orvo::fs
