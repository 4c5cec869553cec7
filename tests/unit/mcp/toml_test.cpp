/*
 * Checks edits to Codex-style TOML that are made on the text itself, so that the user's comments,
 * spacing and line ends survive. ServerTable turns a JSON entry into the text of a table,
 * SetServer puts such a text in or replaces the one there, and HasServer and RemoveServer find it
 * again by name. Text that the editor cannot follow is refused with an error, which is kept apart
 * from the answer that there is nothing to remove.
 */
#include "mcp/toml.hpp"

#include <gtest/gtest.h>

namespace orvo::mcp::toml {
namespace {

// Text that is not a JSON object fails the test and gives an empty object, so the caller can go on
// without reading a missing value.
json::Object entry(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.has_value() && v->IsObject()) << text;
  return v && v->IsObject() ? *v->AsObject() : json::Object();
}

// A config.toml as a user keeps it: comments everywhere, a multi-line array
// with comments in it, literal strings, another server with an env table.
constexpr std::string_view kConfig =
    "# Codex settings\n"
    "model = \"o4-mini\"   # the default\n"
    "approval_policy = 'on-request'\n"
    "\n"
    "[mcp_servers.docs]  # docs server\n"
    "command = \"npx\"\n"
    "args = [\n"
    "  \"-y\",   # yes [really]\n"
    "  \"docs-mcp\",\n"
    "]\n"
    "\n"
    "[mcp_servers.docs.env]\n"
    "ROOT = 'C:\\docs'\n"
    "\n"
    "# profiles below\n"
    "[ profiles . \"fast one\" ]\n"
    "model = \"gpt-5\" # \"quoted\" = [\n";

constexpr std::string_view kTable = "[mcp_servers.s]\ncommand = \"c\"\n";

TEST(TomlTest, InstallAndRemoveKeepEveryOtherByte) {
  // The texts differ in how they end: with a comment, with nothing, with blank lines and with
  // CRLF. For "a = 1\n\n\n" one more "\n" and the table are added, and for the last text the
  // separator is "\r\n".
  const std::string texts[] = {std::string(kConfig), "", "a = 1\n\n\n", "a = 1\r\n[t]\r\nb = 2\r\n"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    auto set = SetServer(text, "s", kTable);
    ASSERT_TRUE(set.has_value()) << set.error().Message();
    EXPECT_TRUE(set->starts_with(text));
    EXPECT_EQ(set->substr(text.size()),
              std::string(text.empty() ? "" : NewlineOf(text)) + std::string(kTable));
    EXPECT_TRUE(*HasServer(*set, "s"));
    // A second install replaces the tables where they stand.
    auto again = SetServer(*set, "s", kTable);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *set);
    auto removed = RemoveServer(*set, "s");
    ASSERT_TRUE(removed.has_value() && removed->has_value()) << *set;
    // The separator line that SetServer put in must go too, or each install and remove would leave
    // the file one line longer.
    EXPECT_EQ(**removed, text);
    EXPECT_FALSE(*HasServer(text, "s"));
    // An empty optional inside a successful result means there was nothing to remove.
    EXPECT_EQ(*RemoveServer(text, "s"), std::nullopt);
  }
}

TEST(TomlTest, AServerOfTheUsersIsReplacedOrRemovedWithItsEnvTable) {
  const std::string config(kConfig);
  const std::string head = config.substr(0, config.find("[mcp_servers.docs]"));
  // The tail starts at the blank line before the comment. The replaced part thus runs from the
  // header, with the comment behind it, through the env table, while the blank line and the
  // profiles stay.
  const std::string tail = config.substr(config.find("\n# profiles below"));
  ASSERT_TRUE(*HasServer(config, "docs"));
  auto set = SetServer(config, "docs", "[mcp_servers.docs]\ncommand = \"new\"\n");
  ASSERT_TRUE(set.has_value()) << set.error().Message();
  EXPECT_EQ(*set, head + "[mcp_servers.docs]\ncommand = \"new\"\n" + tail);
  auto removed = RemoveServer(config, "docs");
  ASSERT_TRUE(removed.has_value() && removed->has_value());
  EXPECT_EQ(**removed, head + tail);
}

TEST(TomlTest, TablesAreWrittenAsTomlWants) {
  struct Case {
    const char* name;
    const char* entry;
    std::string table;
  };
  // A dot in a bare name would split it into two keys, so "my server.v2" is quoted, as is the env
  // key with a space. Quotes, backslashes and control characters are escaped, but é is written as
  // it is.
  const Case cases[] = {
      {"docs-fs_2", R"({"command":"npx","args":["-y","pkg"]})",
       "[mcp_servers.docs-fs_2]\ncommand = \"npx\"\nargs = [\"-y\", \"pkg\"]\n"},
      {"my server.v2", R"({"command":"a \"b\" \\ c\n\u0001\u007f é","args":[]})",
       "[mcp_servers.\"my server.v2\"]\ncommand = \"a \\\"b\\\" \\\\ c\\n\\u0001\\u007F é\"\n"
       "args = []\n"},
      {"t", R"({"command":"c","args":[],"env":{"B":"2","A-1":"x","K K":"y"}})",
       "[mcp_servers.t]\ncommand = \"c\"\nargs = []\nenv = { A-1 = \"x\", B = \"2\", \"K K\" = \"y\" }\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto table = ServerTable(c.name, entry(c.entry));
    ASSERT_TRUE(table.has_value()) << table.error().Message();
    EXPECT_EQ(*table, c.table);
    // What is written is found again by its name.
    auto text = SetServer("x = 1\n", c.name, *table);
    ASSERT_TRUE(text.has_value());
    EXPECT_TRUE(*HasServer(*text, c.name));
    EXPECT_EQ(**RemoveServer(*text, c.name), "x = 1\n");
  }
  // TOML has no null, and the command, the args and the env values have to be strings; anything
  // else is an error, not a converted value.
  for (const char* bad : {R"({"command":null,"args":[]})", R"({"command":"c","args":[1]})",
                          R"({"command":"c","args":[],"env":{"K":true}})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ServerTable("s", entry(bad)).has_value());
  }
}

TEST(TomlTest, WhatCannotBeReadSafelyIsRefused) {
  // These are multi-line strings, servers given as values or dotted keys, tables of "s" with
  // another table between them, an array of tables, and malformed text. Some are valid TOML, but
  // cutting out whole tables would not edit them correctly.
  const char* texts[] = {
      "doc = \"\"\"\nmulti\n\"\"\"\n",
      "doc = '''\nmulti\n'''\n",
      "[mcp_servers]\ns = { command = \"x\" }\n",
      "mcp_servers.s.command = \"x\"\n",
      "mcp_servers = { }\n",
      "[mcp_servers.s]\ncommand = \"x\"\n[other]\n[mcp_servers.s.env]\nK = \"v\"\n",
      "[[mcp_servers]]\nname = \"s\"\n",
      "this is not toml\n",
      "a = \"unterminated\n",
      "a = [1, 2\n",
      "[mcp_servers.s\n",
      // A carriage return that ends no line, at the end or inside.
      "\r\n\r",
      "a = 1\r",
      "a = 1\rb = 2\n",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(SetServer(text, "s", kTable).has_value());
    EXPECT_FALSE(RemoveServer(text, "s").has_value());
  }
  // Other servers given as values do not stand in the way.
  const std::string others = "[mcp_servers]\nt = { command = \"x\" }\n";
  auto set = SetServer(others, "s", kTable);
  ASSERT_TRUE(set.has_value()) << set.error().Message();
  EXPECT_EQ(*set, others + "\n" + std::string(kTable));
}

}  // namespace
}  // namespace orvo::mcp::toml
