#pragma once
// Printing text that comes from outside (catalogs, GitHub, the platform, an
// LLM): control characters are neutralised so that no escape sequence from a
// remote source ever reaches the user's terminal, and the user's secrets (the
// process's redactor, util/redact) are masked, so that a server echoing a
// request's headers never shows them.

#include <string>
#include <string_view>

namespace orvo::term {

// Replaces every C0 control except line feed and tab, DEL and every C1 control
// with a visible form (^X caret notation for C0 and DEL, U+FFFD for C1), every
// invisible direction control (U+202A..U+202E, U+2066..U+2069, U+200E,
// U+200F, U+061C) and every invalid UTF-8 sequence with U+FFFD, after masking
// each secret with "***". Other printable text is unchanged.
std::string Sanitize(std::string_view text);

// As Sanitize, for text that must stay on one line: line feeds and tabs are
// neutralised too.
std::string SanitizeLine(std::string_view text);

}  // namespace orvo::term
