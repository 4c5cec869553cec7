/*
 * Checks that Quote wraps text in double quotes, keeps printable UTF-8 as it is, and escapes
 * quotes, backslashes, controls, invisible characters and malformed bytes.
 */
#include <gtest/gtest.h>

#include "util/quote.hpp"

namespace orvo {
namespace {

TEST(QuoteTest, EscapesWhatCouldBeMisread) {
  struct Case {
    std::string in, quoted;
  };
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"plain words", R"("plain words")"},
      {"héllo ✓ 日本 😀", "\"héllo ✓ 日本 😀\""},
      {R"(say "hi" \ bye)", R"("say \"hi\" \\ bye")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("nul\0", 4), R"("nul\x00")"},
      {"\x1b[31mred", R"("\x1b[31mred")"},
      {"del\x7f", R"("del\x7f")"},
      {"\xc2\x80 \xc2\x9b", R"("\u0080 \u009b")"},                // C1 controls
      {"\xc2\xa0|\xe2\x80\x8b|\xe2\x80\xae|\xef\xbb\xbf", R"("\u00a0|\u200b|\u202e|\ufeff")"},
      {"\xc2\xad\xe2\x80\xa8\xe3\x80\x80", R"("\u00ad\u2028\u3000")"},
      {"\xef\xbf\xbe", R"("\ufffe")"},                            // a noncharacter
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},                       // U+FFFD itself prints
      {"\xf3\xa0\x80\x81\xf4\x8f\xbf\xbd", R"("\U000e0001\U0010fffd")"},
      {"bad\xff", R"("bad\xff")"},
      {"cut\xe6\x97", R"("cut\xe6\x97")"},                        // truncated sequence
      {"\xc0\xaf", R"("\xc0\xaf")"},                              // overlong
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},                      // a surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.quoted) << c.in;
}

}  // namespace
}  // namespace orvo
