/*
 * Feeds Sanitize and SanitizeLine the same inputs and compares the results; the two differ only in
 * newline and tab, which SanitizeLine also turns into visible text.
 */
#include <gtest/gtest.h>

#include "util/term.hpp"

#include "support/secrets.hpp"

namespace orvo::term {
namespace {

TEST(SanitizeTest, NeutralisesControlsKeepsText) {
  struct Case {
    std::string in, multi_line, one_line;
  };
  // Control characters become a caret and the byte with bit 0x40 flipped: 0x1b gives 0x5b, '[',
  // and 0x7f gives 0x3f, '?'. Each invalid byte becomes one U+FFFD, the bytes EF BF BD. The NUL
  // case passes its length, as the literal would otherwise end at the NUL.
  const std::vector<Case> cases = {
      {"plain text", "plain text", "plain text"},
      {"héllo ✓ 日本", "héllo ✓ 日本", "héllo ✓ 日本"},
      {"a\x1b[31mred\x1b[0m", "a^[[31mred^[[0m", "a^[[31mred^[[0m"},
      {"bell\x07", "bell^G", "bell^G"},
      {"two\nlines\tx", "two\nlines\tx", "two^Jlines^Ix"},
      {"cr\roverwrite", "cr^Moverwrite", "cr^Moverwrite"},
      {"del\x7f", "del^?", "del^?"},
      {"c1\xc2\x9b[31m", "c1\xEF\xBF\xBD[31m", "c1\xEF\xBF\xBD[31m"},  // U+009B CSI
      {"bad\xff\xfe", "bad\xEF\xBF\xBD\xEF\xBF\xBD", "bad\xEF\xBF\xBD\xEF\xBF\xBD"},
      {std::string("nul\0x", 5), "nul^@x", "nul^@x"},
      // Direction controls: a name that shows "exe.txt" while it reads "txt.exe".
      {"a\u202Etxt.exe", "a\uFFFDtxt.exe", "a\uFFFDtxt.exe"},
      {"\u202A\u202B\u202C\u202D", "\uFFFD\uFFFD\uFFFD\uFFFD", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\u2066x\u2067y\u2068z\u2069", "\uFFFDx\uFFFDy\uFFFDz\uFFFD", "\uFFFDx\uFFFDy\uFFFDz\uFFFD"},
      {"\u200E\u200F\u061C", "\uFFFD\uFFFD\uFFFD", "\uFFFD\uFFFD\uFFFD"},
      // Their neighbours are text.
      {"\u2030\u2065\u206A\u200D\u061B", "\u2030\u2065\u206A\u200D\u061B",
       "\u2030\u2065\u206A\u200D\u061B"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sanitize(c.in), c.multi_line) << c.in;
    EXPECT_EQ(SanitizeLine(c.in), c.one_line) << c.in;
  }
}

TEST(SanitizeTest, MasksTheUsersSecrets) {
  testing::ScopedSecrets secrets({"k3y-k3y-", "to\x1bken-token"});
  // A secret with a control character in it is masked before neutralising.
  const std::string in = "echo: Bearer k3y-k3y-\ttoken to\x1bken-token\x1b[0m";
  // Neutralising first would turn the escape inside the second secret into "^[", and the secret
  // would no longer match. The escape after it belongs to no secret and is still made visible.
  EXPECT_EQ(Sanitize(in), "echo: Bearer ***\ttoken ***^[[0m");
  EXPECT_EQ(SanitizeLine(in), "echo: Bearer ***^Itoken ***^[[0m");
}

}  // namespace
}  // namespace orvo::term
