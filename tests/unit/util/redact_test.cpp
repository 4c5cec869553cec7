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
      {{}, "Bearer k3y", "Bearer k3y"},
      {{""}, "nothing to mask", "nothing to mask"},  // an empty secret masks nothing
      {{"k3y"}, "Bearer k3y, again k3y", "Bearer ***, again ***"},
      {{"k3y"}, "k3yk3y", "******"},
      {{"k3y"}, "k3", "k3"},
      {{"abc", "abcdef"}, "xabcdefy abc", "x***y ***"},  // the longer secret wins
      {{"abcdef", "abc"}, "xabcdefy", "x***y"},          // whatever the order given
      {{"cde", "abcd"}, "abcdef", "***ef"},              // overlapping: the first to start
      {{"aa"}, "aaa", "***a"},
      {{"tok", "tok"}, "tok", "***"},
      {{"t\x1b[0k"}, "a t\x1b[0k b", "a *** b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Redactor(c.secrets).Redact(c.in), c.want) << c.in;
  }
}

TEST(RedactTest, ProcessRedactorStartsEmpty) {
  EXPECT_TRUE(ProcessRedactor().Empty());
  EXPECT_EQ(Redact("anything"), "anything");
  SetProcessRedactor(Redactor({"thing"}));
  EXPECT_EQ(Redact("anything"), "any***");
  SetProcessRedactor(Redactor());
  EXPECT_EQ(Redact("anything"), "anything");
}

// The secrets are gathered when first needed, once: a run that redacts
// nothing reads no key files.
TEST(RedactTest, ProcessSecretsAreGatheredOnFirstUseOnly) {
  int calls = 0;
  SetProcessSecrets([&calls] {
    ++calls;
    return std::vector<std::string>{"k3y"};
  });
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(Redact("a k3y b"), "a *** b");
  EXPECT_EQ(Redact("k3yk3y"), "******");
  EXPECT_EQ(calls, 1);
  SetProcessRedactor(Redactor());
  EXPECT_EQ(Redact("k3y"), "k3y");
  EXPECT_EQ(calls, 1);
}

// A secret learnt while running (a typed password) joins the configured
// ones, whether or not those were gathered yet.
TEST(RedactTest, SecretsAddedWhileRunning) {
  for (bool gatheredFirst : {false, true}) {
    SCOPED_TRACE(gatheredFirst);
    SetProcessSecrets([] { return std::vector<std::string>{"k3y"}; });
    if (gatheredFirst) EXPECT_EQ(Redact("k3y"), "***");
    AddProcessSecret("pa55");
    AddProcessSecret("");
    EXPECT_EQ(Redact("k3y pa55 x"), "*** *** x");
  }
  SetProcessRedactor(Redactor());
  EXPECT_EQ(Redact("k3y pa55"), "k3y pa55");
}

}  // namespace
}  // namespace orvo::redact
