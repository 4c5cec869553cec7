#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace orvo::util {

// The first eight bytes of s (all of a shorter s, zero-padded) as one
// integer, in memory order: with the length, it tells a short text whole.
inline std::uint64_t LeadingWord(std::string_view s) {
  std::uint64_t w = 0;
  if (!s.empty()) std::memcpy(&w, s.data(), s.size() < 8 ? s.size() : 8);
  return w;
}

// A quick hash of a short text, eight bytes at a time, for tables kept in
// memory only (never stored: it may change between versions).
inline std::uint64_t QuickHash(std::string_view s) {
  std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ s.size();
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    h = (h ^ w) * 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 31;
  }
  if (i < s.size()) {
    h = (h ^ LeadingWord(s.substr(i))) * 0x94D049BB133111EBULL;
    h ^= h >> 29;
  }
  h *= 0xBF58476D1CE4E5B9ULL;
  return h ^ (h >> 32);
}

}  // namespace orvo::util
