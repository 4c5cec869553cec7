#pragma once
// UTF-8 helpers shared by the writers that must cope with invalid input.

#include <cstddef>
#include <string>
#include <string_view>

namespace orvo::utf8 {

// Length of the valid UTF-8 sequence at the start of s (1-4), or 0 when s
// starts with an invalid, overlong, surrogate or truncated sequence. s must
// not be empty.
std::size_t ValidSequenceLength(std::string_view s);

// One UTF-8 sequence decoded; `valid` is false for a byte that starts no
// well-formed sequence (its length is then 1).
struct Rune {
  char32_t code = 0;
  std::size_t length = 1;
  bool valid = false;
};

// The sequence at s[i] (i < s.size()), decoded by the rules of
// ValidSequenceLength.
Rune DecodeRune(std::string_view s, std::size_t i);

// Appends the UTF-8 encoding of the code point c (at most U+10FFFF).
void AppendRune(std::string& out, char32_t c);

// s with every invalid sequence replaced by U+FFFD.
std::string Valid(std::string_view s);

}  // namespace orvo::utf8
