#include <gtest/gtest.h>

#include <cstdio>

#include "commands/families.hpp"

namespace orvo::commands {
namespace {

std::string Print(const types::InstallResult& r) {
  char* buf = nullptr;
  std::size_t size = 0;
  std::FILE* f = open_memstream(&buf, &size);
  displayInstallResults(f, r);
  std::fclose(f);
  std::string out(buf, size);
  std::free(buf);
  return out;
}

TEST(InstallResultTest, Table) {
  struct Case {
    types::InstallResult result;
    std::string text;
  };
  const Case cases[] = {
      {{}, ""},
      {{.Installed = {"a/x:f1", "x:f2"}, .Skipped = {}, .Failed = {}},
       "\xE2\x9C\x93 Installed 2 file(s)\n  - a/x:f1\n  - x:f2\n"},
      {{.Installed = {}, .Skipped = {"x:f1", "x:f2", "x:f3"}, .Failed = {}},
       "\xE2\x8A\x98 Skipped 3 file(s)\n"},
      {{.Installed = {"x:a"}, .Skipped = {"x:b"}, .Failed = {{"x:c", "boom"}}},
       "\xE2\x9C\x93 Installed 1 file(s)\n  - x:a\n\xE2\x8A\x98 Skipped 1 file(s)\n"
       "\xE2\x9C\x97 Failed 1 file(s)\n  - x:c: boom\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Print(c.result), c.text);
}

}  // namespace
}  // namespace orvo::commands
