#include "util/redact.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvo::redact {
namespace {

TEST(RedactTest, MasksEveryOccurrence) {
  struct Case {
    std::vector<std::string> secrets;
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{}, "Bearer k3y-k3y-", "Bearer k3y-k3y-"},
      {{""}, "nothing to mask", "nothing to mask"},  // an empty secret masks nothing
      {{"k3y-k3y-"}, "Bearer k3y-k3y-, again k3y-k3y-", "Bearer ***, again ***"},
      {{"k3y-k3y-"}, "k3y-k3y-k3y-k3y-", "******"},
      {{"k3y-k3y-"}, "k3y-k3y", "k3y-k3y"},
      {{"abcdefgh", "abcdefghij"}, "xabcdefghijy abcdefgh", "x***y ***"},  // the longer wins
      {{"abcdefghij", "abcdefgh"}, "xabcdefghijy", "x***y"},  // whatever the order given
      {{"cdefghij", "abcdefgh"}, "abcdefghijkl", "***ijkl"},  // overlapping: the first to start
      {{"aaaaaaaa"}, "aaaaaaaaa", "***a"},
      {{"tokentok", "tokentok"}, "tokentok", "***"},
      {{"t\x1b[0ktoken"}, "a t\x1b[0ktoken b", "a *** b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Redactor(c.secrets).Redact(c.in), c.want) << c.in;
  }
}

// A server quoting the request in a JSON body escapes what JSON lets it:
// the secret is masked in every such spelling, escaped once or twice over.
TEST(RedactTest, MasksJSONEscapedSpellings) {
  struct Case {
    std::string secret;
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"ab/cd+ef", R"({"error":"bad token ab\/cd+ef"})", R"({"error":"bad token ***"})"},
      {"ab/cd+ef", R"(token ab\/cd\u002Bef!)", "token ***!"},
      {"ab/cd+ef", R"(token ab\/cd\u002bef!)", "token ***!"},
      {"ab/cd+ef", R"(\u0061\u0062\u002f\u0063\u0064\u002b\u0065\u0066)", "***"},
      {"ab/cd+ef", R"("{\"t\":\"ab\\/cd\\u002bef\"}")", R"("{\"t\":\"***\"}")"},
      {"quo\"te\\sec", R"(x quo\"te\\sec y)", "x *** y"},
      {"caf\u00e9-token", R"(caf\u00e9-token)", "***"},
      {"emoji-\U0001F600", R"(emoji-\ud83d\ude00)", "***"},
      // Not escapes: the text stays as it is.
      {"ab/cd+ef", R"(ab\cd+ef \u12 \ud83d alone\)", R"(ab\cd+ef \u12 \ud83d alone\)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Redactor({c.secret}).Redact(c.in), c.want) << c.in;
  }
}

// A secret of a few characters would mask every matching letter of the
// output; those shorter than kMinSecretLength are left alone.
TEST(RedactTest, ShortSecretsAreNotMasked) {
  EXPECT_EQ(kMinSecretLength, 8u);
  const Redactor r({"t", "pa55", "seven77", "eight888"});
  EXPECT_EQ(r.Redact("failed to install from GitHub: pa55 seven77 eight888"),
            "failed to install from GitHub: pa55 seven77 ***");
  EXPECT_TRUE(Redactor({"t", "seven77"}).Empty());
}

TEST(RedactTest, ProcessRedactorStartsEmpty) {
  EXPECT_TRUE(ProcessRedactor().Empty());
  EXPECT_EQ(Redact("anything"), "anything");
  SetProcessRedactor(Redactor({"thing-thing"}));
  EXPECT_EQ(Redact("anything-thing"), "any***");
  SetProcessRedactor(Redactor());
  EXPECT_EQ(Redact("anything"), "anything");
}

// The secrets are gathered when first needed, once: a run that redacts
// nothing reads no key files.
TEST(RedactTest, ProcessSecretsAreGatheredOnFirstUseOnly) {
  int calls = 0;
  SetProcessSecrets([&calls] {
    ++calls;
    return std::vector<std::string>{"k3y-k3y-"};
  });
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(Redact("a k3y-k3y- b"), "a *** b");
  EXPECT_EQ(Redact("k3y-k3y-k3y-k3y-"), "******");
  EXPECT_EQ(calls, 1);
  SetProcessRedactor(Redactor());
  EXPECT_EQ(Redact("k3y-k3y-"), "k3y-k3y-");
  EXPECT_EQ(calls, 1);
}

// A secret learnt while running (a typed password) joins the configured
// ones, whether or not those were gathered yet.
TEST(RedactTest, SecretsAddedWhileRunning) {
  for (bool gatheredFirst : {false, true}) {
    SCOPED_TRACE(gatheredFirst);
    SetProcessSecrets([] { return std::vector<std::string>{"k3y-k3y-"}; });
    if (gatheredFirst) EXPECT_EQ(Redact("k3y-k3y-"), "***");
    AddProcessSecret("pa55-pa55");
    AddProcessSecret("");
    EXPECT_EQ(Redact("k3y-k3y- pa55-pa55 x"), "*** *** x");
  }
  SetProcessRedactor(Redactor());
  EXPECT_EQ(Redact("k3y-k3y- pa55-pa55"), "k3y-k3y- pa55-pa55");
}

}  // namespace
}  // namespace orvo::redact
