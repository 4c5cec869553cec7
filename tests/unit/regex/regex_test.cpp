#include "regex/regex.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvo::regex {
namespace {

std::vector<std::string> All(std::string_view pattern, std::string_view text, int group = 0) {
  auto re = Regex::Compile(pattern);
  EXPECT_TRUE(re.has_value()) << pattern;
  std::vector<std::string> out;
  for (const auto& m : re->FindAll(text)) out.emplace_back(m.Group(static_cast<std::size_t>(group)));
  return out;
}

TEST(Regex, ClassesAndFlagsAreRe2s) {
  struct Case {
    std::string_view pattern, text;
    bool match;
  } cases[] = {
      {R"(^a\sb$)", "a\tb", true},
      {R"(^a\sb$)", "a\vb", false},  // \s is [\t\n\f\r ] only
      {R"(^\w+$)", "abc_09", true},
      {R"(^\w+$)", "é", false},  // \w is ASCII
      {"^a.b$", "a\nb", false},
      {"(?s)^a.b$", "a\nb", true},
      {"^b", "a\nb", false},
      {"(?m)^b", "a\nb", true},
      {"(?i)HELLO", "say hello", true},
      {"HELLO", "say hello", false},
      {"x", "\xff\xfe x", true},  // invalid UTF-8 in the text never fails a match
      // An invalid byte is one character that is no letter, digit or space.
      {R"(^a[\s\S]*?b$)", "a\xff" "b", true},
      {"^a.b$", "a\xe9" "b", true},
      {R"(^a\Wb$)", "a\xff" "b", true},
      {R"(^a\wb$)", "a\xff" "b", false},
      {R"(^a\sb$)", "a\xff" "b", false},
  };
  for (const auto& c : cases) {
    auto re = Regex::Compile(c.pattern);
    ASSERT_TRUE(re.has_value()) << c.pattern;
    EXPECT_EQ(re->Search(c.text), c.match) << c.pattern << " on " << c.text;
  }
}

TEST(Regex, BadPatternsAreErrors) {
  for (std::string_view p : {"(a", "[z-a]", "a**", "(?<=a)b", R"(\1)"}) {
    EXPECT_FALSE(Regex::Compile(p).has_value()) << p;
  }
}

TEST(Regex, FindAllSkipsEmptyMatchesNextToTheLastOne) {
  EXPECT_EQ(All("a*", "baaac"), (std::vector<std::string>{"", "aaa", ""}));  // "XbXcX" as a replacement
  EXPECT_EQ(All("", "é"), (std::vector<std::string>{"", ""}));  // steps over a whole character
  EXPECT_EQ(All(R"(@(\w+))", "@skill-tdd and @rule_x.", 1),
            (std::vector<std::string>{"skill", "rule_x"}));
}

TEST(Regex, LazyRepetitionAndReplace) {
  auto re = Regex::Compile("```(?:json)?\n?([\\s\\S]*?)```");
  ASSERT_TRUE(re.has_value());
  std::string text = "x ```json\n{\"a\":1}``` y ```[2]``` z";
  EXPECT_EQ(re->ReplaceAll(text, [](const Match& m) { return std::string(m.Group(1)); }),
            "x {\"a\":1} y [2] z");
}

TEST(Regex, UnmatchedGroupIsAbsent) {
  auto re = Regex::Compile("(a)|(b)");
  ASSERT_TRUE(re.has_value());
  auto m = re->Find("b");
  ASSERT_TRUE(m.has_value());
  EXPECT_FALSE(m->groups[1].has_value());
  EXPECT_EQ(m->Group(2), "b");
}

TEST(Regex, CapturesAcrossInvalidBytesKeepTheOriginalText) {
  auto re = Regex::Compile(R"(^---\n([\s\S]*?)\n---)");
  ASSERT_TRUE(re.has_value());
  const std::string text = "---\nd: caf\xe9 \xff\n---\nbody";
  auto m = re->Find(text);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->Group(1), "d: caf\xe9 \xff");
  EXPECT_EQ(m->Group(1).data(), text.data() + 4);
}

TEST(Regex, HostilePatternRunsInLinearTime) {
  auto re = Regex::Compile("(?i)(a+)+$");
  ASSERT_TRUE(re.has_value());
  std::string text(200000, 'a');
  text += '!';
  EXPECT_FALSE(re->Search(text));  // a backtracking engine would not return
}

}  // namespace
}  // namespace orvo::regex
