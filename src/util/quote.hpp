#pragma once
// Quoting words for messages: a double-quoted form in which every character
// that could be misread or act on a terminal is written as an escape.

#include <string>
#include <string_view>

namespace orvo {

// s in double quotes. `"` and `\` get a backslash; \a \b \f \n \r \t \v stand
// for those controls; other C0 controls and DEL are written \xNN, other
// characters that do not print (C1 controls, format and bidirectional
// controls, separators other than the space, private use, noncharacters) as
// \uNNNN or \UNNNNNNNN; each byte of invalid UTF-8 as \xNN. Everything else
// stays as it is. Hex digits are lower case.
std::string Quote(std::string_view s);

// Whether a character stands as itself in quoted text (not a control, nor one
// of the characters above that Quote escapes).
bool IsPrintable(char32_t c);

}  // namespace orvo
