#include <gtest/gtest.h>

#include "util/term.hpp"

#include "support/secrets.hpp"

namespace orvo::term {
namespace {

TEST(SanitizeTest, NeutralisesControlsKeepsText) {
  struct Case {
    std::string in, multi_line, one_line;
  };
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
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sanitize(c.in), c.multi_line) << c.in;
    EXPECT_EQ(SanitizeLine(c.in), c.one_line) << c.in;
  }
}

TEST(SanitizeTest, MasksTheUsersSecrets) {
  testing::ScopedSecrets secrets({"k3y", "to\x1bken"});
  // A secret with a control character in it is masked before neutralising.
  const std::string in = "echo: Bearer k3y\ttoken to\x1bken\x1b[0m";
  EXPECT_EQ(Sanitize(in), "echo: Bearer ***\ttoken ***^[[0m");
  EXPECT_EQ(SanitizeLine(in), "echo: Bearer ***^Itoken ***^[[0m");
}

}  // namespace
}  // namespace orvo::term
