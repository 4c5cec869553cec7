/*
 * Checks that Excerpt keeps up to 200 bytes of a body, marks a cut with an ellipsis, and masks the
 * process redactor's secrets first.
 */
#include "util/excerpt.hpp"

#include <gtest/gtest.h>

#include <string>

#include "util/redact.hpp"

namespace orvo::text {
namespace {

TEST(ExcerptTest, CutsLongBodiesAtACharacterBoundary) {
  const std::string a200(200, 'a');
  struct Case {
    const char* what;
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"short", "<html>502</html>", "<html>502</html>"},
      {"exactly the limit", a200, a200},
      {"one byte over", a200 + "b", a200 + "\u2026"},
      {"a character across the cut", std::string(199, 'a') + "\u00e9tail",
       std::string(199, 'a') + "\u2026"},
      {"a four-byte character across the cut", std::string(198, 'a') + "\U0001F600tail",
       std::string(198, 'a') + "\u2026"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Excerpt(c.body), c.want) << c.what;
  }
}

TEST(ExcerptTest, MasksSecretsBeforeTheCut) {
  const std::string secret = "s3cr3t-t0ken-value";
  redact::SetProcessRedactor(redact::Redactor({secret}));
  // The secret straddles the cut: masked whole, none of it shows.
  const std::string body = std::string(190, 'a') + secret + std::string(100, 'b');
  // Masking first gives 190 + 3 bytes, leaving room for 7 of the b's.
  EXPECT_EQ(Excerpt(body), std::string(190, 'a') + "***" + std::string(7, 'b') + "\u2026");
  // The redactor is process-wide, so a leftover one would mask text in later tests.
  redact::SetProcessRedactor(redact::Redactor());
}

}  // namespace
}  // namespace orvo::text
