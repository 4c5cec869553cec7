/*
 * Turns a parser error code, plus the text when there is one, into an Error of kind Parse, letting
 * what the text shows outrank the code.
 */
#include "json/parse_error.hpp"

#include <cstring>
#include <string>

#include <fmt/format.h>

namespace orvo::json {

namespace {

// U+FEFF in UTF-8.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string reason(simdjson::error_code err, std::string_view text) {
  if (text.starts_with(kByteOrderMark)) {
    return "the text starts with a byte-order mark (U+FEFF), which JSON does not allow";
  }
  // An empty view may carry a null data pointer, which memchr must not be given even for zero
  // bytes.
  if (!text.empty() && std::memchr(text.data(), '\0', text.size()) != nullptr) {
    return "the text holds NUL bytes";
  }
  switch (err) {
    case simdjson::SCALAR_DOCUMENT_AS_VALUE:
      return "the text does not start with '{' or '['";
    // These codes describe how the parser was called or set up, not the text, so only the number
    // is reported.
    case simdjson::INSUFFICIENT_PADDING:
    case simdjson::UNSUPPORTED_ARCHITECTURE:
    case simdjson::UNINITIALIZED:
    case simdjson::PARSER_IN_USE:
    case simdjson::OUT_OF_ORDER_ITERATION:
    case simdjson::UNEXPECTED_ERROR:
      return fmt::format("the parser failed (error {})", static_cast<int>(err));
    default:
      return simdjson::error_message(err);
  }
}

}  // namespace

// With an empty text both text checks fall through and the code alone decides the reason.
Error ParseError(simdjson::error_code err, std::string_view text) {
  return Error("invalid JSON: " + reason(err, text), ErrorKind::Parse);
}

}  // namespace orvo::json
