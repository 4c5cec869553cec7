#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "util/text_order.hpp"

namespace orvo {
namespace {

// The order must be that of the bytes as unsigned values, then of the
// numbers, whatever the texts share at their start.
TEST(TextOrderTest, OrdersByBytesThenByNumber) {
  const std::vector<std::string> texts = {
      "aws-leha-kanuda-1",
      "aws-leha-kanuda-10",
      "aws-leha-kanuda-1",  // the same text again: numbers decide
      "aws-leha-kanuda-",
      "aws-leha",
      "aws-leh",
      "aws-leha-kanudb",
      std::string("aws-leha\0", 9),
      std::string("aws-leha-kanuda-\0", 17),
      "",
      "\xff",
      "a\xff",
      "a\x7f",
      "zzzzzzzzzzzzzzzzzzzz",
      "zzzzzzzzzzzzzzzzzzzy",
      "zzzzzzzz",
  };
  auto got = util::OrderByText(texts.size(), [&](std::uint32_t i) { return std::string_view(texts[i]); });
  std::vector<std::uint32_t> want(texts.size());
  std::iota(want.begin(), want.end(), 0u);
  std::stable_sort(want.begin(), want.end(), [&](std::uint32_t a, std::uint32_t b) {
    return std::string_view(texts[a]) < std::string_view(texts[b]);
  });
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace orvo
