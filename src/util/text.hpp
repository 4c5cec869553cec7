#pragma once
// Small text helpers for reading hand-written files (frontmatter, names):
// trimming white space and lower-casing with the Unicode rules people expect
// of names.

#include <string>
#include <string_view>

namespace orvo::text {

// True for the white-space characters: tab, line feed, vertical tab, form
// feed, carriage return, space, U+0085, U+00A0 and the Unicode space
// separators (U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool IsSpace(char32_t c);

// s without leading and trailing white space (IsSpace).
std::string_view TrimSpace(std::string_view s);

// s without leading and trailing characters that occur in `cut`
// (single-byte characters only).
std::string_view Trim(std::string_view s, std::string_view cut);

// s lower-cased character by character (ASCII, Latin-1, Latin Extended-A,
// Greek, Cyrillic, Armenian, fullwidth Latin, the Kelvin and Angstrom signs);
// an invalid UTF-8 byte becomes U+FFFD. ASCII text is lower-cased in place
// of a copy.
std::string ToLower(std::string_view s);

}  // namespace orvo::text
