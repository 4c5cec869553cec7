/*
 * Percent-encodes path steps and query values byte by byte through one shared helper.
 */
#include "api/path.hpp"

namespace orvo::api {

namespace {

std::string escape(std::string_view id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(id.size());
  for (char ch : id) {
    // Without the cast, a byte from 0x80 up could be negative and index outside kHex.
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.' || c == '~';
    if (keep) {
      out += ch;
    } else {
      // For '/' (0x2F) the high four bits give '2' and the low four give 'F', so "%2F".
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string PathSegment(std::string_view id) {
  // escape keeps dots, so whole dot steps are caught before it.
  if (id == ".") return "%2E";
  if (id == "..") return "%2E%2E";
  return escape(id);
}

std::string QueryValue(std::string_view value) { return escape(value); }

}  // namespace orvo::api
