#include <gtest/gtest.h>

#include "json/json.hpp"
#include "types/catalog.hpp"
#include "util/fs.hpp"
#include "support/run.hpp"

namespace orvo::json {
namespace {

constexpr std::size_t kPadding = 64;

// Text with the spare capacity a catalog is read in place from.
std::string Padded(std::string_view text) {
  std::string s;
  s.reserve(text.size() + kPadding);
  s.assign(text);
  return s;
}

TEST(ParseBufferTest, CatalogsReadTheSame) {
  const std::string cases[] = {
      R"({"meta": {"version": "1"}, "skills": [{"name": "s", "files": ["a"],
        "metadata": {"integrity": {"a": {"sha512": "00"}}}}], "rules": [{"name": "r"}]})",
      "{\"skills\": [{\"name\": \"bad\xFF\xFE\"}]}",  // invalid UTF-8 reads as U+FFFD
      R"({"skills": [{"name": "n", "metadata": {"big": 123456789012345678901234567890}}]})",
  };
  for (const auto& text : cases) {
    auto a = types::ParseCatalog(text);
    auto b = types::ParseCatalogBuffer(Padded(text));
    ASSERT_TRUE(a.has_value()) << text;
    ASSERT_TRUE(b.has_value()) << text;
    EXPECT_EQ(types::WriteCatalog(*a), types::WriteCatalog(*b)) << text;
  }
  EXPECT_FALSE(types::ParseCatalogBuffer(Padded("{\"skills\": [")).has_value());
}

TEST(ParseBufferTest, ReadFileLeavesRoom) {
  testing::TempDir dir;
  for (std::size_t size : {0u, 1u, 63u, 4096u, 100000u}) {
    auto path = dir.Write("f", std::string(size, 'x'));
    auto text = fs::ReadFile(path);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->size(), size);
    if (size > 0) EXPECT_GE(text->capacity() - text->size(), kPadding) << size;
  }
}

}  // namespace
}  // namespace orvo::json
