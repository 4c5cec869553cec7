/*
 * Turns a byte string into a double-quoted, escaped form. Quote decodes one character at a time,
 * deals with invalid bytes and the short escapes first, and lets IsPrintable decide whether the
 * rest is copied or written as a number. IsPrintable tests the low controls and noncharacters
 * directly and looks the others up in a table.
 */
#include "util/quote.hpp"

#include <fmt/format.h>

#include "util/utf8.hpp"

namespace orvo {

namespace {

// Both ends are included, so a single character has first equal to last.
struct Range {
  char32_t first, last;
};

// Characters above U+009F that do not print: separators other than the
// space, format controls (zero-width, bidirectional and tag characters among
// them), specials, private use and noncharacters. Other unassigned code points
// are not listed and stay as they are.
constexpr Range kNotPrinted[] = {
    {0x00A0, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
    {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},
    {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},
    {0x205F, 0x206F},   {0x3000, 0x3000},   {0xD800, 0xF8FF},   {0xFDD0, 0xFDEF},
    {0xFEFF, 0xFEFF},   {0xFFF0, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE00FF},
    {0xF0000, 0x10FFFF},
};

}  // namespace

bool IsPrintable(char32_t r) {
  if (r < 0x20 || (r >= 0x7F && r <= 0x9F)) return false;
  // The mask drops the plane and the lowest bit: 0x1FFFE and 0x1FFFF both give 0xFFFE.
  if ((r & 0xFFFE) == 0xFFFE) return false;  // U+xxFFFE and U+xxFFFF
  for (const Range& range : kNotPrinted) {
    // Stopping early relies on kNotPrinted being in ascending order: U+00E9 lies past 0x00AD and
    // before 0x0600, so it prints.
    if (r < range.first) return true;
    if (r <= range.last) return false;
  }
  return true;
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    const utf8::Rune rune = utf8::DecodeRune(s, i);
    if (!rune.valid) {
      // Only one byte is consumed, so decoding resumes at the very next one. The cast keeps a byte
      // such as 0xFF from being formatted as a negative number.
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
      ++i;
      continue;
    }
    const char32_t r = rune.code;
    const std::size_t n = rune.length;
    switch (r) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (IsPrintable(r)) {
          out.append(s.substr(i, n));
        } else if (r < 0x20 || r == 0x7F) {
          out += fmt::format("\\x{:02x}", static_cast<unsigned>(r));
        } else if (r <= 0xFFFF) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(r));
        } else {
          out += fmt::format("\\U{:08x}", static_cast<unsigned>(r));
        }
    }
    i += n;
  }
  out += '"';
  return out;
}

}  // namespace orvo
