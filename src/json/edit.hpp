#pragma once
// Changing one member of a JSON document that belongs to someone else (a
// file an assistant rewrites itself, say) while every other byte stays as it
// is: the other members keep their order, their spelling (escapes, numbers,
// white space) and their place. Only the changed member's text is new, and
// it is laid out as the document is: the document's indentation unit (two
// spaces, four, a tab, as its first indented line has it), its line ends
// ("\n" or "\r\n"), its spelling of ": "; a document written on one line
// gets the new member on that line.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "errors/errors.hpp"

namespace orvo::json {

// The text with the member at `path` (keys from the root object; the last
// names the member) set to `value`, a JSON text whose member order and token
// spellings are kept (the Writer's compact form, say). A member already
// there keeps its place and key and gets the new value; a new member goes
// after the object's last one. Objects along the path that are missing, or
// null, are made. `text` must hold a JSON object; an error when it does not,
// or when a value along the path is neither an object nor null.
Result<std::string> SetMember(std::string_view text, std::span<const std::string_view> path,
                              std::string_view value);

// The text without the member at `path`, with the comma and white space that
// went with it; nullopt when there is no such member (nothing to change).
// Removing an object's only member leaves "{}". `text` must hold a JSON
// object.
Result<std::optional<std::string>> RemoveMember(std::string_view text,
                                                std::span<const std::string_view> path);

}  // namespace orvo::json
