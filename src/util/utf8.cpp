/*
 * Checks, decodes and writes UTF-8. ValidSequenceLength holds the rules for a well-formed
 * sequence; DecodeRune and Valid both ask it before they read on, so they agree on what is
 * invalid. AppendRune goes the other way and checks nothing, so its caller answers for the range
 * of the code point.
 */
#include "util/utf8.hpp"

namespace orvo::utf8 {

std::size_t ValidSequenceLength(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  // 0xC0 and 0xC1 are left out because they could start only overlong forms of ASCII; like a stray
  // continuation byte, they reach the last return 0.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;  // overlong
    if (c == 0xF4 && b(1) >= 0x90) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

Rune DecodeRune(std::string_view s, std::size_t i) {
  const std::size_t n = ValidSequenceLength(s.substr(i));
  if (n == 0) return {};
  auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
  char32_t code = 0;
  switch (n) {
    case 1:
      code = b(0);
      break;
    case 2:
      code = (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
      break;
    case 3:
      // The euro sign E2 82 AC gives 0x2000 | 0x80 | 0x2C = U+20AC.
      code = (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
      break;
    default:
      code = (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
  }
  return {code, n, true};
}

std::string Valid(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t n = ValidSequenceLength(s.substr(i));
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Steps over one byte, not the whole broken sequence: E2 82 followed by 'a' becomes two
      // U+FFFD and the 'a' is kept.
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

void AppendRune(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace orvo::utf8
