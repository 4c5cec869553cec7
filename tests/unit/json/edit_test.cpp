/*
 * Checks edits of one nested member made directly in JSON text, where whatever lies outside the
 * edited place must come back byte for byte. Tables pair a document with the exact text expected
 * after SetMember or RemoveMember, in layouts from minified to tab-indented with CRLF. The last
 * tests chain the two, feeding the text one returns into the other, to show when removal undoes
 * insertion exactly and when it does not.
 */
#include "json/edit.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.hpp"

namespace orvo::json {
namespace {

// The path of keys from the root down: the member edited is "s" inside "mcpServers".
const std::string_view kServers[] = {"mcpServers", "s"};

// Values another program wrote that no rewrite from a parsed tree would give
// back byte for byte: key order, escapes, numbers as spelled.
constexpr std::string_view kOwn =
    R"("zeta": 12345678901234567890, "path": "C:\\x\/y \u00e9\u2028", "f": 1.10E+2, "a": [])";

TEST(SetMemberTest, NewTextFollowsTheDocumentAndNothingElseMoves) {
  struct Case {
    const char* what;
    std::string text;
    std::string want;
  };
  const std::string own = std::string(kOwn);
  const Case cases[] = {
      {"two spaces, no servers yet",
       "{\n  \"zeta\": 12345678901234567890,\n  \"path\": \"C:\\\\x\\/y \\u00e9\"\n}\n",
       "{\n  \"zeta\": 12345678901234567890,\n  \"path\": \"C:\\\\x\\/y \\u00e9\",\n"
       "  \"mcpServers\": {\n    \"s\": {\n      \"command\": \"c\",\n      \"args\": [\n"
       "        \"-y\",\n        1.50\n      ],\n      \"env\": {}\n    }\n  }\n}\n"},
      {"a tab, an entry before ours",
       "{\n\t\"mcpServers\": {\n\t\t\"old\": {\"command\": \"o\"}\n\t},\n\t\"x\": true\n}",
       "{\n\t\"mcpServers\": {\n\t\t\"old\": {\"command\": \"o\"},\n\t\t\"s\": {\n\t\t\t\"command\": "
       "\"c\",\n\t\t\t\"args\": [\n\t\t\t\t\"-y\",\n\t\t\t\t1.50\n\t\t\t],\n\t\t\t\"env\": "
       "{}\n\t\t}\n\t},\n\t\"x\": true\n}"},
      {"four spaces and CRLF, an empty servers object",
       "{\r\n    \"mcpServers\": {},\r\n    \"n\": -0.0e-0\r\n}\r\n",
       "{\r\n    \"mcpServers\": {\r\n        \"s\": {\r\n            \"command\": \"c\",\r\n"
       "            \"args\": [\r\n                \"-y\",\r\n                1.50\r\n"
       "            ],\r\n            \"env\": {}\r\n        }\r\n    },\r\n    \"n\": -0.0e-0\r\n}\r\n"},
      {"one line stays one line", "{" + own + "}",
       "{" + own + R"(, "mcpServers": {"s": {"command": "c", "args": ["-y", 1.50], "env": {}}}})"},
      {"minified", R"({"a":1})", R"({"a":1,"mcpServers":{"s":{"command":"c","args":["-y",1.50],"env":{}}}})"},
      {"empty document object", "{}\n",
       "{\n  \"mcpServers\": {\n    \"s\": {\n      \"command\": \"c\",\n      \"args\": [\n"
       "        \"-y\",\n        1.50\n      ],\n      \"env\": {}\n    }\n  }\n}\n"},
      {"servers null", "{\n  \"mcpServers\": null,\n  \"b\": 2\n}\n",
       "{\n  \"mcpServers\": {\n    \"s\": {\n      \"command\": \"c\",\n      \"args\": [\n"
       "        \"-y\",\n        1.50\n      ],\n      \"env\": {}\n    }\n  },\n  \"b\": 2\n}\n"},
      {"our entry replaced where it stands, its key as spelled",
       "{\"mcp\\u0053ervers\": {\n  \"\\u0073\": {\"command\": \"old\"},\n  \"t\": 1\n}}",
       "{\"mcp\\u0053ervers\": {\n  \"\\u0073\": {\n    \"command\": \"c\",\n    \"args\": [\n"
       "      \"-y\",\n      1.50\n    ],\n    \"env\": {}\n  },\n  \"t\": 1\n}}"},
  };
  // Passed in compact form, so any line break in the results comes from the document's style. The
  // number is spelled 1.50 to show that the value's own spelling survives the reformatting too.
  const std::string value = R"({"command":"c","args":["-y",1.50],"env":{}})";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = SetMember(c.text, kServers, value);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, c.want);
    // Guards the table itself: a wanted text with a misplaced comma would fail here even if the
    // edit produced the same.
    EXPECT_TRUE(Parse(*got).has_value());
  }
}

TEST(SetMemberTest, RefusesWhatIsNotAnObject) {
  // The first three parse but have something other than an object where one is needed; the last
  // two are not complete documents. Only a null is replaced, so user data such as a list is not
  // overwritten.
  for (const char* text : {"[]", "{\"mcpServers\": []}", "{\"mcpServers\": 1}", "{", ""}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(SetMember(text, kServers, "{}").has_value());
  }
}

TEST(RemoveMemberTest, TakesTheMemberWithItsCommaAndNothingElse) {
  struct Case {
    const char* what;
    std::string text;
    // Empty means there was nothing to remove, which is a success and not an error. That covers a
    // servers member that is a list, which SetMember refuses.
    std::optional<std::string> want;
  };
  // A last member takes the comma before it, a first or middle one the comma after it, along with
  // the blanks around. Removing the only member leaves "{}" and keeps the servers object itself.
  const Case cases[] = {
      {"last of three", "{\"mcpServers\": {\n  \"a\": 1,\n  \"b\": 2,\n  \"s\": {\"x\": [1]}\n}}",
       "{\"mcpServers\": {\n  \"a\": 1,\n  \"b\": 2\n}}"},
      {"middle", "{\"mcpServers\": {\n  \"a\": 1,\n  \"s\": {},\n  \"b\": 2\n}, \"z\": 0}",
       "{\"mcpServers\": {\n  \"a\": 1,\n  \"b\": 2\n}, \"z\": 0}"},
      {"first", "{\"mcpServers\": {\n\t\"s\" : \"x\" ,\n\t\"b\": 2\n}}",
       "{\"mcpServers\": {\n\t\"b\": 2\n}}"},
      {"only", "{\n  \"mcpServers\": {\n    \"s\": {\"command\": \"c\"}\n  }\n}\n",
       "{\n  \"mcpServers\": {}\n}\n"},
      {"absent", "{\"mcpServers\": {\"t\": 1}}", std::nullopt},
      {"no servers", "{\"other\": {\"s\": 1}}", std::nullopt},
      {"servers not an object", "{\"mcpServers\": [\"s\"]}", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = RemoveMember(c.text, kServers);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
}

// Setting then removing an entry gives back the very text, whatever the
// document's layout, as long as the servers object held something else.
TEST(EditTest, SetThenRemoveGivesBackTheText) {
  // Each servers object holds "t" beside the new entry, so it is not emptied by the removal. The
  // third mixes CRLF and tabs with a servers object on one line.
  const std::string texts[] = {
      "{\n  \"mcpServers\": {\n    \"t\": {}\n  },\n  " + std::string(kOwn) + "\n}\n",
      "{" + std::string(kOwn) + ",\"mcpServers\":{\"t\":{}}}",
      "{\r\n\t\"mcpServers\": {\"t\": 1},\r\n\t\"u\": \"\\ud83d\\ude00\"\r\n}",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    auto set = SetMember(text, kServers, R"({"type":"stdio","command":"x","args":[]})");
    ASSERT_TRUE(set.has_value());
    // Without this, a SetMember that changed nothing would let the comparison below pass.
    EXPECT_NE(*set, text);
    auto removed = RemoveMember(*set, kServers);
    // The outer value says the call succeeded, the inner one that a member was found and taken
    // out.
    ASSERT_TRUE(removed.has_value() && removed->has_value());
    EXPECT_EQ(**removed, text);
  }
}

// An empty servers object gets its server and, once the server is taken out
// again, is written "{}", the blanks it held before gone.
TEST(EditTest, AnEmptiedObjectIsWrittenEmpty) {
  const std::string text = "{\n\"mcpServers\": {\n}}\n";
  auto set = SetMember(text, kServers, R"({"command":"x"})");
  ASSERT_TRUE(set.has_value());
  auto removed = RemoveMember(*set, kServers);
  ASSERT_TRUE(removed.has_value() && removed->has_value());
  EXPECT_EQ(**removed, "{\n\"mcpServers\": {}}\n");
}

}  // namespace
}  // namespace orvo::json
