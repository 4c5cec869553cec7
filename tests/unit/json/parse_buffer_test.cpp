#include <gtest/gtest.h>

#include "json/buffer.hpp"
#include "types/catalog.hpp"
#include "util/fs.hpp"
#include "support/run.hpp"

namespace orvo::json {
namespace {

// A catalog reads the same from plain text (read from a padded copy), from a
// padded buffer and from a mapped file (both read in place).
TEST(ParseBufferTest, CatalogsReadTheSameInPlaceAndCopied) {
  testing::TempDir dir;
  const std::string cases[] = {
      R"({"meta": {"version": "1"}, "skills": [{"name": "s", "files": ["a"],
        "metadata": {"integrity": {"a": {"sha512": "00"}}}}], "rules": [{"name": "r"}]})",
      R"({"skills": [{"name": "n", "metadata": {"big": 123456789012345678901234567890}}]})",
      // Ends where a short read past the end would matter.
      R"({"skills":[{"name":"x\u00e9"}]})",
  };
  for (const auto& text : cases) {
    auto plain = types::ParseCatalog(text);
    ASSERT_TRUE(plain.has_value()) << text;
    PaddedBuffer padded(text);
    auto in_place = types::ParseCatalog(padded.View(), padded.Readable());
    ASSERT_TRUE(in_place.has_value()) << text;
    auto file = fs::MappedFile::Open(dir.Write("catalog.json", text));
    ASSERT_TRUE(file.has_value());
    auto mapped = types::ParseCatalog(file->Data(), file->Readable());
    ASSERT_TRUE(mapped.has_value()) << text;
    EXPECT_EQ(types::WriteCatalog(*plain), types::WriteCatalog(*in_place)) << text;
    EXPECT_EQ(types::WriteCatalog(*plain), types::WriteCatalog(*mapped)) << text;
  }
  PaddedBuffer truncated("{\"skills\": [");
  EXPECT_FALSE(types::ParseCatalog(truncated.View(), truncated.Readable()).has_value());
}

// What the parser may read past the end is there and zero, whatever the
// size of the file (a file of whole pages included).
TEST(ParseBufferTest, MappedFilesAndPaddedBuffersEndInZeros) {
  testing::TempDir dir;
  for (std::size_t size : {1u, 63u, 4095u, 4096u, 8192u, 100000u}) {
    const std::string text(size, 'x');
    auto file = fs::MappedFile::Open(dir.Write("f", text));
    ASSERT_TRUE(file.has_value());
    ASSERT_EQ(file->Data(), text);
    ASSERT_GE(file->Readable(), size + kPadding) << size;
    PaddedBuffer padded(text);
    ASSERT_EQ(padded.View(), text);
    ASSERT_GE(padded.Readable(), size + kPadding);
    for (std::size_t i = size; i < size + kPadding; ++i) {
      ASSERT_EQ(file->Data().data()[i], '\0') << size << " at " << i;
      ASSERT_EQ(padded.View().data()[i], '\0') << size << " at " << i;
    }
  }
}

}  // namespace
}  // namespace orvo::json
