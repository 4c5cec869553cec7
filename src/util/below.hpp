#pragma once
// The one containment check for paths built from outside text (a catalog's
// file entry, a resource's category and name, a tool's name): such a path
// names a file strictly below one directory, whatever the text holds.

#include <filesystem>
#include <string_view>

#include "errors/errors.hpp"

namespace orvo::fs {

// The directory a path must stay below, and how a refusal words it.
struct Below {
  std::filesystem::path root;  // may itself be a symbolic link
  std::string_view what;       // what the text is: "file path", "tool name"
  std::string_view place;      // where it must stay: "the install directory"
};

// `rel` joined as text below `below.root` (so a leading "/" stays below it)
// and normalised ("." and ".." steps resolved). Refused, as `<what>
// "<shown>" ...` (a ValidationError kind): a NUL byte; a result that climbs
// out of the root ("leaves <place>"); one that is the root itself or ends in
// a separator ("does not name a file in <place>"); and one whose existing
// directories below the root include a symbolic link leading out of the
// root's real directory ("leaves <place> through a symbolic link"). The last
// step itself is not judged: a writer replaces it, a reader decides.
Result<std::filesystem::path> PathBelow(const Below& below, std::string_view rel,
                                        std::string_view shown);

}  // namespace orvo::fs
