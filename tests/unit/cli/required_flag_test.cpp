#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/frame.hpp"

namespace orvo::cli {
namespace {

// A command with a required flag: it runs only when the flag was written,
// an empty value included; the argument rule is checked first.
TEST(RequiredFlagTest, TheFrameRejectsTheCommandWithoutIt) {
  std::string name;
  bool ran = false;
  Command root({.use = "orvo"});
  root.Add({.use = "create <repo-id>", .args = ExactArgs(1), .run = [&](Invocation&) {
              ran = true;
              return Status{};
            }})
      .StringFlag("name", "n", &name, "", "API key name (required)")
      .StringFlag("other", "", &name, "", "Other")
      .Required("name");

  struct Case {
    std::vector<std::string> args;
    bool runs;
    const char* error;  // start of the error line, "" when it runs
  };
  const std::vector<Case> cases = {
      {{"create", "r", "--name", "ci"}, true, ""},
      {{"create", "--name=", "r"}, true, ""},
      {{"create", "r", "-n", "x"}, true, ""},
      {{"create", "r"}, false, "Error: required flag(s) \"name\" not set\n"},
      {{"create", "r", "--other", "x"}, false, "Error: required flag(s) \"name\" not set\n"},
      {{"create"}, false, "Error: accepts 1 arg(s), received 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : c.args[0]);
    ran = false;
    char* buf = nullptr;
    std::size_t len = 0;
    std::FILE* err = open_memstream(&buf, &len);
    std::FILE* out = std::tmpfile();
    const int status = Execute(root, c.args, out, err);
    std::fclose(err);
    std::fclose(out);
    const std::string text(buf, len);
    std::free(buf);
    EXPECT_EQ(ran, c.runs);
    EXPECT_EQ(status, c.runs ? 0 : 1);
    if (!c.runs) EXPECT_TRUE(text.starts_with(c.error)) << text;
  }
}

}  // namespace
}  // namespace orvo::cli
