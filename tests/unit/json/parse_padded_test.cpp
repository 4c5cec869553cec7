/*
 * Checks that text parsed in place, from a string with spare capacity, gives the same values and
 * the same catalogs as the ordinary parse of that text. The padding helper builds such strings for
 * the parser tests. The last test ties this to file reading: a string that ReadFile returns must
 * already have the room the parser needs.
 */
#include <gtest/gtest.h>

#include "json/json.hpp"
#include "types/catalog.hpp"
#include "util/fs.hpp"
#include "support/run.hpp"

namespace orvo::json {
namespace {

// Text with the spare capacity ParsePadded reads into.
std::string Padded(std::string_view text) {
  std::string s;
  // Reserve comes before assign, so one allocation holds the text and the room behind it.
  s.reserve(text.size() + kParsePadding);
  s.assign(text);
  return s;
}

TEST(ParsePaddedTest, ReadsAsParseDoes) {
  const std::string cases[] = {
      R"({"a": [1, 2.5, "x", null, true], "b": {"c": "\u00e9"}})",
      "{\"bad\": \"\xFF\xFE\"}",                        // invalid UTF-8 reads as U+FFFD
      R"({"big": 123456789012345678901234567890})",   // too big for 64 bits: a double
      "[]",
  };
  for (const auto& text : cases) {
    auto want = Parse(text);
    ASSERT_TRUE(want.has_value()) << text;
    auto doc = Document::ParsePadded(Padded(text));
    ASSERT_TRUE(doc.has_value()) << text;
    EXPECT_EQ(doc->Root().ToValue(), *want) << text;
  }
  EXPECT_FALSE(Document::ParsePadded(Padded("{\"a\": ")).has_value());
}

TEST(ParsePaddedTest, CatalogsReadTheSame) {
  std::string text = R"({"meta": {"version": "1"}, "skills": [{"name": "s", "files": ["a"],
    "metadata": {"integrity": {"a": {"sha512": "00"}}}}], "rules": [{"name": "r"}]})";
  auto a = types::ParseCatalog(text);
  auto b = types::ParseCatalogPadded(Padded(text));
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(types::WriteCatalog(*a), types::WriteCatalog(*b));
}

TEST(ParsePaddedTest, ReadFileLeavesRoom) {
  testing::TempDir dir;
  for (std::size_t size : {0u, 1u, 63u, 4096u, 100000u}) {
    auto path = dir.Write("f", std::string(size, 'x'));
    auto text = fs::ReadFile(path);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->size(), size);
    // The slack is capacity beyond the size, so even an empty file must come back with an
    // allocated string.
    EXPECT_GE(text->capacity() - text->size(), fs::kReadSlack) << size;
  }
  // Fails the build if the two constants drift apart.
  static_assert(fs::kReadSlack >= kParsePadding);
}

}  // namespace
}  // namespace orvo::json
