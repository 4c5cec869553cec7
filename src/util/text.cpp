/*
 * Trims and lower-cases UTF-8 text without consulting the locale. TrimSpace and ToLower decode
 * characters and hand them to IsSpace and LowerRune, while Trim compares plain bytes. Both
 * trimming functions return views into their argument, whose buffer must outlive the result;
 * ToLower builds a new string.
 */
#include "util/text.hpp"

#include "util/utf8.hpp"

namespace orvo::text {

namespace {


// The simple lower-case mapping of one character.
char32_t LowerRune(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 0x20;
  if (c < 0xC0) return c;
  if ((c <= 0xDE && c != 0xD7)) return c + 0x20;  // Latin-1
  if (c >= 0x100 && c <= 0x17F) {                  // Latin Extended-A
    if (c == 0x130) return 'i';
    if (c == 0x178) return 0xFF;
    // In these two stretches capitals are odd, so 0x139 gives 0x13A; in the rest of the block they
    // are even.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c + 1 : c;
    // These have no lower-case partner here; without this test the even 0x138 would wrongly become
    // 0x139.
    if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    return (c & 1) ? c : c + 1;
  }
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;  // Greek
  if (c == 0x386) return 0x3AC;
  if (c >= 0x388 && c <= 0x38A) return c + 0x25;
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return c + 0x3F;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;  // Cyrillic
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F)) {
    return (c & 1) ? c : c + 1;
  }
  if (c == 0x4C0) return 0x4CF;
  // 0x4C0 pairs with 0x4CF, which shifts the pairs between them: capitals are odd here, so 0x4C1
  // gives 0x4C2.
  if (c >= 0x4C1 && c <= 0x4CE) return (c & 1) ? c + 1 : c;
  if (c >= 0x531 && c <= 0x556) return c + 0x30;  // Armenian
  if (c == 0x212A) return 'k';                    // Kelvin sign
  if (c == 0x212B) return 0xE5;                   // Angstrom sign
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 0x20;  // fullwidth Latin
  return c;
}

}  // namespace

bool IsSpace(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view TrimSpace(std::string_view s) {
  // Leading: decode forwards.
  std::size_t begin = 0;
  while (begin < s.size()) {
    const utf8::Rune r = utf8::DecodeRune(s, begin);
    if (!r.valid || !IsSpace(r.code)) break;
    begin += r.length;
  }
  // Trailing: step back over continuation bytes to each character's start.
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = end - 1;
    // Goes back at most four bytes, the longest UTF-8 sequence, and never into the part already
    // trimmed in front.
    while (start > begin && end - start < 4 &&
           (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    const utf8::Rune r = utf8::DecodeRune(s, start);
    // The character must end exactly at end. For a space followed by a stray 0x80, the space
    // decodes with length 1 but stops one byte short, so both bytes stay.
    if (!r.valid || start + r.length != end || !IsSpace(r.code)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

// cut is a set of single bytes, not a prefix or suffix; text made up only of them gives an empty
// view.
std::string_view Trim(std::string_view s, std::string_view cut) {
  const std::size_t begin = s.find_first_not_of(cut);
  if (begin == std::string_view::npos) return {};
  const std::size_t end = s.find_last_not_of(cut);
  return s.substr(begin, end - begin + 1);
}

std::string ToLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out += (b >= 'A' && b <= 'Z') ? static_cast<char>(b + 0x20) : static_cast<char>(b);
      ++i;
      continue;
    }
    const utf8::Rune r = utf8::DecodeRune(s, i);
    // The length in bytes may change: the Kelvin sign takes three and becomes a one-byte k.
    utf8::AppendRune(out, r.valid ? LowerRune(r.code) : char32_t{0xFFFD});
    i += r.length;
  }
  return out;
}

}  // namespace orvo::text
