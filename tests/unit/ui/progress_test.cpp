#include "ui/progress.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

namespace orvo::ui {
namespace {

TEST(ProgressTest, TransferLineSaysWhatIsKnown) {
  using std::chrono::duration;
  struct Case {
    std::uint64_t received;
    std::optional<std::uint64_t> total;
    double seconds;
    const char* want;
  };
  const Case cases[] = {
      {0, std::nullopt, 0.0, "Get 0 B"},
      {999, 5000, 0.1, "Get 999 B of 5.0 kB"},  // too early for a rate
      {12'000'000, 117'000'000, 1.5, "Get 12.0 MB of 117.0 MB  8.0 MB/s  13s left"},
      {1'000'000, 200'000'000, 1.0, "Get 1.0 MB of 200.0 MB  1.0 MB/s  3m19s left"},
      {3'500'000'000, std::nullopt, 2.0, "Get 3.5 GB  1.8 GB/s"},
      {5000, 5000, 1.0, "Get 5.0 kB of 5.0 kB  5.0 kB/s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TransferLine("Get", c.received, c.total, duration<double>(c.seconds)), c.want);
  }
}

// A line that is not enabled writes nothing at all; one that is draws over
// itself and is taken away.
TEST(ProgressTest, ALineDrawsOnlyWhenEnabled) {
  for (bool enabled : {false, true}) {
    char* buf = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buf, &size);
    ASSERT_NE(out, nullptr);
    {
      ProgressLine line(out, enabled);
      line.Show("one");
      line.Show("two");  // within a tenth of a second: not drawn
      line.Clear();
      line.Show("three");
    }  // cleared when it goes
    std::fclose(out);
    const std::string written(buf, size);
    std::free(buf);
    EXPECT_EQ(written, enabled ? "\rone\x1b[K\r\x1b[K\rthree\x1b[K\r\x1b[K" : "");
  }
}

}  // namespace
}  // namespace orvo::ui
