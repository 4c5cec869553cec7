#include "doctor/inspect.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orvo::doctor {
namespace {

TEST(DoctorInspect, TOMLServerNamesReadOnlyServerTables) {
  struct Case {
    const char* text;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"[mcp_servers.docs]\ncommand = \"npx\"\n", {"docs"}},
      // A sub-table names the same server; tables come in any order.
      {"[mcp_servers.b]\n[mcp_servers.b.env]\nX = \"1\"\n[mcp_servers.a]\n", {"a", "b"}},
      // Quoted names, with an escaped quote; spaces around the header.
      {"  [mcp_servers.\"my tracker\"]  \n[mcp_servers.'x.y']\n[mcp_servers.\"q\\\"t\"]\n",
       {"my tracker", "q\"t", "x.y"}},
      // Comments, other tables, keys that only look alike, an unclosed quote.
      {"# [mcp_servers.old]\n[mcp_serversx.a]\n[profiles.mcp_servers]\nmcp_servers.c = 1\n"
       "[mcp_servers.\"open]\n[mcp_servers.]\n[[mcp_servers.arr]]\n",
       {}},
      // Line ends of either kind; no final line end.
      {"[mcp_servers.crlf]\r\n[mcp_servers.last]", {"crlf", "last"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TOMLServerNames(c.text), c.names) << c.text;
  }
}

TEST(DoctorInspect, MissingFrontmatterKeys) {
  using Keys = std::vector<std::string_view>;
  struct Case {
    const char* text;
    Keys missing;
  };
  const Case cases[] = {
      {"---\nname: a\ndescription: b\n---\nbody", {}},
      {"\xEF\xBB\xBF---\r\nname: a\r\ndescription: b\r\n---\r\n", {}},
      {"---\nname: a\ndescription: >\n  folded\n---\n", {}},
      {"---\nname: a\ndescription:\n---\n", {"description"}},
      {"---\nname: ''\ndescription: \"\"\n---\n", {"name", "description"}},
      // Keys nested under another key, or after the block, do not count.
      {"---\nmeta:\n  name: a\n  description: b\n---\nname: a\n", {"name", "description"}},
      {"# Title\nname: a\ndescription: b\n", {"name", "description"}},
      {"", {"name", "description"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MissingFrontmatterKeys(c.text), c.missing) << c.text;
  }
}

}  // namespace
}  // namespace orvo::doctor
