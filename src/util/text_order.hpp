#pragma once
// Ordering many short texts by their bytes, for tables looked up by binary
// search.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace orvo::util {

// The numbers 0 .. n-1 ordered by text_of(i), then by number. Sorted on each
// text's first sixteen bytes as two integers first, so that most comparisons
// of a large table never read the texts (names often share their first
// eight bytes).
template <typename TextOf>
std::vector<std::uint32_t> OrderByText(std::size_t n, TextOf text_of) {
  struct key {
    std::uint64_t prefix[2];
    std::uint32_t i;
  };
  auto word = [](std::string_view t, std::size_t from) {
    std::uint64_t w = 0;
    for (std::size_t k = from; k < from + 8; ++k) {
      w = (w << 8) | (k < t.size() ? static_cast<unsigned char>(t[k]) : 0u);
    }
    return w;
  };
  std::vector<key> keys(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view t = text_of(static_cast<std::uint32_t>(i));
    keys[i] = {{word(t, 0), word(t, 8)}, static_cast<std::uint32_t>(i)};
  }
  std::sort(keys.begin(), keys.end(), [&](const key& a, const key& b) {
    if (a.prefix[0] != b.prefix[0]) return a.prefix[0] < b.prefix[0];
    if (a.prefix[1] != b.prefix[1]) return a.prefix[1] < b.prefix[1];
    const int c = text_of(a.i).compare(text_of(b.i));
    return c != 0 ? c < 0 : a.i < b.i;
  });
  std::vector<std::uint32_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = keys[i].i;
  return order;
}

}  // namespace orvo::util
