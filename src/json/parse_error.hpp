#pragma once
// Inside the json module only (it names the parser's error codes): why a
// text is not JSON, in this program's words.

#include <simdjson.h>

#include <string_view>

#include "errors/errors.hpp"

namespace orvo::json {

// "invalid JSON: " and the reason. A text that starts with a byte-order mark
// or holds NUL bytes is named as such, whatever the parser made of it (it
// takes either for a lone value); the parser's messages that speak of its
// own programming interface are replaced. `text` is the whole text where the
// caller has it, else empty.
Error ParseError(simdjson::error_code err, std::string_view text);

}  // namespace orvo::json
