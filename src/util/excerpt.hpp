#pragma once
// How much of an answer's body an error line quotes: a server's HTML error
// page, quoted whole, would bury the message under hundreds of lines.

#include <cstddef>
#include <string>
#include <string_view>

namespace orvo::text {

// The most of a body an error line quotes, in bytes.
inline constexpr std::size_t kExcerptBytes = 200;

// A body as an error line quotes it: the process's secrets masked first
// (util/redact), so that no cut leaves part of one, then, when longer than
// kExcerptBytes, cut there (before a character that would be split) and
// followed by "…".
std::string Excerpt(std::string_view body);

}  // namespace orvo::text
