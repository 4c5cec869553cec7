#include "ui/confirm.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace orvo::ui {
namespace {

// The answer typed, what Confirm makes of it, and what it leaves on out.
TEST(ConfirmTest, OnlyYesProceeds) {
  struct Case {
    std::string typed;
    bool proceed;
    std::string shown;
  };
  const Case cases[] = {
      {"y\n", true, "Proceed? [y/N] "},
      {"  YES \n", true, "Proceed? [y/N] "},
      {"\n", false, "Proceed? [y/N] "},
      {"n\n", false, "Proceed? [y/N] "},
      {"yes please\n", false, "Proceed? [y/N] "},
      {"yyyyyyyyyyyyyyyyyyyyy\n", false, "Proceed? [y/N] "},
      // The input ends on the prompt's line: No, and the line is ended.
      {"", false, "Proceed? [y/N] \n"},
      {"y", true, "Proceed? [y/N] \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    std::string typed = c.typed;
    std::FILE* in = fmemopen(typed.data(), typed.size(), "r");
    if (typed.empty()) in = fmemopen(nullptr, 1, "r");
    ASSERT_NE(in, nullptr);
    char* buf = nullptr;
    std::size_t len = 0;
    std::FILE* out = open_memstream(&buf, &len);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(Confirm(in, out, "Proceed?"), c.proceed);
    std::fclose(out);
    std::fclose(in);
    EXPECT_EQ(std::string(buf, len), c.shown);
    std::free(buf);
  }
}

}  // namespace
}  // namespace orvo::ui
