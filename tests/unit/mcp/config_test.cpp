/*
 * Pins down how configuration text becomes a JSON object and goes back to text. parseConfigText is
 * tried on bare strings, configText on an object that parseConfigText returned, and readConfig on
 * paths in a temporary directory. A missing file and unusable text are states of a successful
 * read, while a directory at the path fails the call.
 */
#include "mcp/config.hpp"

#include <gtest/gtest.h>

#include "support/run.hpp"

namespace orvo::mcp {
namespace {

TEST(ConfigTextTest, WhatCountsAsAnObject) {
  struct Case {
    std::string text;
    bool object;
    std::string content;  // compact form of the object
  };
  const Case cases[] = {
      {"", true, "{}"},
      {" \n\t\r\n", true, "{}"},
      {"{}", true, "{}"},
      {R"({"b": 1, "a": {"d": [true, null], "c": "x"}})", true,
       R"({"a":{"c":"x","d":[true,null]},"b":1})"},
      {"{\"a\": 1,}", false, ""},
      {"// editor settings\n{\"a\": 1}", false, ""},
      {"{\"a\": 1 /* note */}", false, ""},
      {"[]", false, ""},
      {"null", false, ""},
      {"\"text\"", false, ""},
      {"{\"a\": 1} {\"b\": 2}", false, ""},
      {"{\"a\": \"\xff\"}", false, ""},  // would not survive a rewrite
  };
  // The object is dumped in compact form, so a case checks content and key order, not spacing:
  // {"b": 1, "a": ...} must come back with "a" first.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parseConfigText(c.text);
    EXPECT_EQ(got.has_value(), c.object);
    if (got) EXPECT_EQ(json::Dump(json::Value(*got), 0), c.content);
  }
  EXPECT_EQ(parseConfigText("[1]").error().Message(), "holds an array, not a JSON object");
}

TEST(ConfigTextTest, FileFormIsSortedEscapedAndEndsInOneNewline) {
  // 12345678901234567890 has more digits than a double can hold, and 1e21 could be spelled out
  // with zeros, so both show a number that was converted and printed anew.
  auto object = parseConfigText(
      R"({"z": {"b": 2, "a": [1, 1.5, 1e21, 12345678901234567890]}, "html": "<a href='x'>&</a>",)"
      R"( "empty": {}, "list": []})");
  ASSERT_TRUE(object.has_value());
  EXPECT_EQ(configText(*object),
            "{\n"
            "  \"empty\": {},\n"
            "  \"html\": \"\\u003ca href='x'\\u003e\\u0026\\u003c/a\\u003e\",\n"
            "  \"list\": [],\n"
            "  \"z\": {\n"
            "    \"a\": [\n"
            "      1,\n"
            "      1.5,\n"
            "      1e21,\n"  // numbers as spelled
            "      12345678901234567890\n"
            "    ],\n"
            "    \"b\": 2\n"
            "  }\n"
            "}\n");
}

TEST(ReadConfigTest, StatesOfAFile) {
  testing::TempDir dir;
  auto read = readConfig(dir.path() / "missing.json");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->state, ConfigRead::State::Missing);

  read = readConfig(dir.Write("empty.json", ""));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->state, ConfigRead::State::Object);
  EXPECT_TRUE(read->object.empty());

  // A lone brace can be read but not parsed: the call succeeds and the reason travels in problem.
  read = readConfig(dir.Write("bad.json", "{"));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->state, ConfigRead::State::NotObject);
  EXPECT_FALSE(read->problem.empty());
  // The lenient reader sees no servers and no error.
  auto safe = readJsonSafe(dir.path() / "bad.json");
  ASSERT_TRUE(safe.has_value());
  EXPECT_TRUE(safe->empty());

  std::filesystem::create_directories(dir.path() / "dir.json");
  read = readConfig(dir.path() / "dir.json");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().Message(),
            (dir.path() / "dir.json").string() + " is a directory, not a configuration file");
}

}  // namespace
}  // namespace orvo::mcp
