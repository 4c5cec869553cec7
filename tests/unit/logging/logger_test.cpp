/*
 * Checks the exact text a logger writes: threshold, time form, redaction, secret masking, context
 * values, quoting and number formats. The usual path is a logger built by NewLoggerTo over a
 * Capture sink, a few log calls, then WithoutTime to drop the changing timestamp so that the rest
 * can be compared as a whole string. Two tests leave that path: one redirects the process's
 * standard error to read what NewLogger writes, and one lets several threads write through a
 * shared sink. Some tests touch process-wide state, such as TZ and descriptor 2, and put it back
 * before they end.
 */
#include "logging/logger.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "errors/errors.hpp"
#include "support/secrets.hpp"
#include "util/context.hpp"

namespace orvo::logging {
namespace {

using namespace std::chrono;

// Collects the lines a logger writes.
struct Capture {
  std::vector<std::string> lines;
  // The sink holds a pointer to this object, so a Capture must stay in place and outlive the
  // logger. Tests declare it before the logger, which is then destroyed first. The view is copied
  // into a string, so a line stays valid after the call returns.
  LineSink Sink() {
    return [this](std::string_view line) { lines.emplace_back(line); };
  }
};

// Group 1 is the timestamp and group 2 the rest of the line. The dot does not match a newline, so
// a record that holds a raw newline, or two records in one string, fails the match.
const std::regex kLine(
    R"(time=(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(?:Z|[+-]\d\d:\d\d)) (level=.*)\n)");

// The line without its time token, after checking the token's form and the
// trailing newline.
std::string WithoutTime(const std::string& line) {
  std::smatch m;
  // ADD_FAILURE is used because the fatal ASSERT macros cannot appear in a function that returns a
  // value. Returning the line unchanged lets the caller's comparison run and show the text.
  if (!std::regex_match(line, m, kLine)) {
    ADD_FAILURE() << "malformed line: " << line;
    return line;
  }
  return m[2];
}

// Sets TZ for the lifetime of the object, then restores it.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    // The value is copied before setenv runs, since the pointer from getenv may not stay valid
    // once the environment changes.
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    // An empty optional means TZ was not set at all, which differs from being set to an empty
    // string, so the two cases are restored differently.
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  // A copy would restore TZ a second time, possibly while another instance is still in effect.
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> old_;
};

TEST(LoggerTest, LevelNumbersSetTheThreshold) {
  struct Case {
    int number;
    std::vector<std::string> written;  // level words written by Debug/Info/Warn/Error
  };
  // The numbers 0 to 3 raise the threshold step by step. Numbers outside that range (7, -1, 4)
  // behave like 1, so Debug is dropped and the other three levels are written.
  const std::vector<Case> cases = {
      {0, {"DEBUG", "INFO", "WARN", "ERROR"}},
      {1, {"INFO", "WARN", "ERROR"}},
      {2, {"WARN", "ERROR"}},
      {3, {"ERROR"}},
      {7, {"INFO", "WARN", "ERROR"}},
      {-1, {"INFO", "WARN", "ERROR"}},
      {4, {"INFO", "WARN", "ERROR"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    Capture cap;
    auto log = NewLoggerTo(c.number, cap.Sink());
    log->Debug(nullptr, "m");
    log->Info(nullptr, "m");
    log->Warn(nullptr, "m");
    log->Error(nullptr, "m");
    std::vector<std::string> got;
    for (const auto& line : cap.lines) got.push_back(WithoutTime(line));
    std::vector<std::string> want;
    // The expected lines follow the call order Debug, Info, Warn, Error, so the comparison catches
    // a wrong order as well as a missing or extra line.
    for (const auto& word : c.written) want.push_back("level=" + word + " msg=m");
    EXPECT_EQ(got, want);
  }
}

TEST(LoggerTest, LineFormat) {
  Capture cap;
  auto log = NewLoggerTo(1, cap.Sink());
  log->Info(nullptr, "repository created", {{"repo", "tools"}, {"files", 3}, {"ok", true}});
  ASSERT_EQ(cap.lines.size(), 1u);
  EXPECT_EQ(WithoutTime(cap.lines[0]),
            "level=INFO msg=\"repository created\" repo=tools files=3 ok=true");
}

TEST(LoggerTest, TimesAreLocalRfc3339WithMilliseconds) {
  // 2026-03-04T05:06:07.089999 UTC: sub-millisecond digits are dropped, not rounded.
  const system_clock::time_point at =
      sys_days{year{2026} / March / 4} + hours{5} + minutes{6} + seconds{7} + microseconds{89999};
  // This is 600 microseconds before the epoch. Rounding down to milliseconds gives -1 ms, hence
  // 23:59:59.999 on the last day of 1969; truncating toward zero would wrongly give midnight.
  const system_clock::time_point beforeEpoch = system_clock::time_point{} - milliseconds{1} +
                                               microseconds{400};
  struct Case {
    const char* tz;
    std::string at;
    std::string beforeEpoch;
    const char* zone;  // pattern of the record's own time token zone
  };
  // POSIX TZ strings count hours west of UTC, so their sign is the reverse of the printed offset:
  // IST-05:30 is written as +05:30. For example, 05:06:07 UTC becomes 10:36:07 there and 02:06:07
  // under BRT+03.
  const std::vector<Case> cases = {
      {"UTC0", "2026-03-04T05:06:07.089Z", "1969-12-31T23:59:59.999Z", "Z"},
      {"IST-05:30", "2026-03-04T10:36:07.089+05:30", "1970-01-01T05:29:59.999+05:30",
       R"(\+05:30)"},
      {"BRT+03", "2026-03-04T02:06:07.089-03:00", "1969-12-31T20:59:59.999-03:00", "-03:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    ScopedTimeZone zone(c.tz);
    Capture cap;
    auto log = NewLoggerTo(1, cap.Sink());
    log->Info(nullptr, "m", {{"at", at}, {"old", beforeEpoch}});
    ASSERT_EQ(cap.lines.size(), 1u);
    EXPECT_EQ(WithoutTime(cap.lines[0]),
              "level=INFO msg=m at=" + c.at + " old=" + c.beforeEpoch);
    // The record's own time is the moment of the call, so just its form and zone can be checked.
    // The space after the zone makes the match end there, and the plus sign is escaped because it
    // is a regex operator.
    EXPECT_TRUE(std::regex_search(cap.lines[0],
                                  std::regex(std::string(R"(^time=\S+\.\d{3})") + c.zone + " ")))
        << cap.lines[0];
  }
}

TEST(LoggerTest, SensitiveKeysAreRedacted) {
  struct Case {
    std::string key;
    bool redacted;
  };
  // Matching ignores case and looks inside the key: "keyId" and "monkey" both contain "key", and
  // "secretive" contains "secret". Shortened words such as "tok" and "pass" do not match.
  const std::vector<Case> cases = {
      {"TOKEN", true},      {"privateKey", true}, {"Password", true},  {"apiKey", true},
      {"keyId", true},      {"X-Auth-Token", true}, {"clientSecret", true},
      {"monkey", true},  // any substring counts
      {"user", false},      {"tok", false},       {"pass", false},      {"secretive", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    Capture cap;
    auto log = NewLoggerTo(1, cap.Sink());
    log->Info(nullptr, "m", {{c.key, "hunter2"}});
    ASSERT_EQ(cap.lines.size(), 1u);
    const std::string want = c.redacted ? "[REDACTED]" : "hunter2";
    EXPECT_EQ(WithoutTime(cap.lines[0]), "level=INFO msg=m " + c.key + "=" + want);
  }
}

TEST(LoggerTest, RedactionCoversBoundFieldsAndEveryValueType) {
  Capture cap;
  // The key decides, not the value's type, so numbers, booleans and errors are replaced too.
  // Fields bound through WithFields follow the same rule as those given in the call.
  auto log = NewLoggerTo(1, cap.Sink())->WithFields({{"sessionToken", "abc"}});
  log->Info(nullptr, "m", {{"keyCount", 3}, {"hasSecret", true}, {"tokenError", Error("boom")}});
  ASSERT_EQ(cap.lines.size(), 1u);
  EXPECT_EQ(WithoutTime(cap.lines[0]),
            "level=INFO msg=m sessionToken=[REDACTED] keyCount=[REDACTED] "
            "hasSecret=[REDACTED] tokenError=[REDACTED]");
}

TEST(LoggerTest, TheUsersSecretsAreMaskedEverywhere) {
  // One secret contains a double quote. Masking has to see the raw text, because escaping would
  // turn that quote into \" and the secret would no longer be found.
  testing::ScopedSecrets secrets({"k3y-1234", "gh\"token"});
  Capture cap;
  auto log = NewLoggerTo(1, cap.Sink())->WithFields({{"echo", "Bearer k3y-1234"}});
  // The last field uses a secret as its key, which comes out as ***=1. Its value stays visible
  // because "k3y" does not count as the sensitive word "key".
  log->Error(nullptr, "server said: token gh\"token",
             {{"body", "Authorization: token gh\"token"},
              {"cause", Error("status 500, body: k3y-1234")},
              {"k3y-1234", 1}});
  ASSERT_EQ(cap.lines.size(), 1u);
  EXPECT_EQ(WithoutTime(cap.lines[0]),
            "level=ERROR msg=\"server said: token ***\" echo=\"Bearer ***\" "
            "body=\"Authorization: token ***\" cause=\"status 500, body: ***\" ***=1");
}

TEST(LoggerTest, ContextAttributesComeFirstInFixedOrder) {
  // The values are added with userId first, yet requestId is expected first, so the output order
  // cannot come from insertion order.
  const Context both =
      Context::Background().WithValue("userId", "u-1").WithValue("requestId", "r 1");
  const Context userOnly = Context::Background().WithValue("userId", "u-1");
  const Context other = Context::Background().WithValue("tenant", "t");
  struct Case {
    const char* name;
    // A pointer lets the table include the case without a context, given as nullptr.
    const Context* ctx;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"both", &both, "level=INFO msg=m requestId=\"r 1\" userId=u-1 a=1"},
      {"user only", &userOnly, "level=INFO msg=m userId=u-1 a=1"},
      {"other values", &other, "level=INFO msg=m a=1"},
      {"no context", nullptr, "level=INFO msg=m a=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Capture cap;
    auto log = NewLoggerTo(1, cap.Sink());
    log->Info(c.ctx, "m", {{"a", 1}});
    ASSERT_EQ(cap.lines.size(), 1u);
    EXPECT_EQ(WithoutTime(cap.lines[0]), c.want);
  }
}

TEST(LoggerTest, ContextByReferenceAndWithContext) {
  Capture cap;
  auto log = NewLoggerTo(1, cap.Sink());
  const Context ctx = Context::Background().WithValue("requestId", "r1");

  // WithContext hands back the same logger and keeps nothing of the context.
  auto same = log->WithContext(ctx);
  EXPECT_EQ(same.get(), log.get());
  // Logging through the result of WithContext without passing the context must write no requestId;
  // the next call passes it and does.
  same->Info(nullptr, "none");
  same->Warn(ctx, "given");
  ASSERT_EQ(cap.lines.size(), 2u);
  EXPECT_EQ(WithoutTime(cap.lines[0]), "level=INFO msg=none");
  EXPECT_EQ(WithoutTime(cap.lines[1]), "level=WARN msg=given requestId=r1");
}

TEST(LoggerTest, WithFieldsDerivesWithoutChangingTheParent) {
  Capture cap;
  auto parent = NewLoggerTo(1, cap.Sink());
  auto child = parent->WithFields({{"repo", "tools"}});
  auto left = child->WithFields({{"side", "left"}});
  // Two children of one parent show that siblings do not see each other's fields: "left" must not
  // pick up side=right or n=2.
  auto right = child->WithFields({{"side", "right"}, {"n", 2}});

  parent->Info(nullptr, "p");
  child->Info(nullptr, "c", {{"call", 1}});
  left->Info(nullptr, "l");
  right->Info(nullptr, "r");
  left->Debug(nullptr, "dropped: threshold is shared");

  std::vector<std::string> got;
  for (const auto& line : cap.lines) got.push_back(WithoutTime(line));
  // All four loggers write to one sink, so the lines appear in call order, with bound fields
  // before those of the call. The Debug line is absent because the derived logger keeps threshold
  // 1.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "level=INFO msg=p",
                     "level=INFO msg=c repo=tools call=1",
                     "level=INFO msg=l repo=tools side=left",
                     "level=INFO msg=r repo=tools side=right n=2",
                 }));
  EXPECT_NE(child.get(), parent.get());
}

TEST(LoggerTest, DuplicateKeysAreWrittenEachTime) {
  Capture cap;
  // A later field with the same key does not replace an earlier one: all three values are written,
  // bound ones first.
  auto log = NewLoggerTo(1, cap.Sink())->WithFields({{"k", "bound"}, {"k", "again"}});
  log->Info(nullptr, "m", {{"k", "call"}});
  ASSERT_EQ(cap.lines.size(), 1u);
  EXPECT_EQ(WithoutTime(cap.lines[0]), "level=INFO msg=m k=bound k=again k=call");
}

TEST(LoggerTest, QuotingOfMessagesKeysAndTextValues) {
  struct Case {
    std::string text;
    std::string written;
  };
  // The NUL is appended as a std::string because a C string would end at it. The byte order mark
  // is split from "bom" because the letter b would otherwise be read as part of the hex escape.
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"a=b", "\"a=b\""},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"line\nnext", R"("line\nnext")"},
      {"\x1b[1mbold", R"("\x1b[1mbold")"},
      {"tab\there", R"("tab\there")"},
      {"bell\a\b\f\r\v", R"("bell\a\b\f\r\v")"},
      {"del\x7f", R"("del\x7f")"},
      {"nul" + std::string(1, '\0'), R"("nul\x00")"},
      {"C:\\dir", "C:\\dir"},                   // a backslash alone stays bare
      {"a \\ b", R"("a \\ b")"},                // ...but is escaped inside quotes
      {"caf\xc3\xa9", "caf\xc3\xa9"},           // printable UTF-8 stays as it is
      {"bad\xff", R"("bad\xff")"},              // invalid UTF-8
      {"\xc0\xaf", R"("\xc0\xaf")"},            // overlong form
      {"x\xe2\x80\xa8y", R"("x\u2028y")"},      // line separator
      {"nb\xc2\xa0sp", R"("nb\u00a0sp")"},      // no-break space
      {"\xef\xbb\xbf" "bom", R"("\ufeffbom")"},
      {"\xc2\x85", R"("\u0085")"},              // C1 control
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},  // language tag
      {"[REDACTED]", "[REDACTED]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    Capture cap;
    auto log = NewLoggerTo(1, cap.Sink());
    // The same text serves as message, key and value, so one row checks all three places. A new
    // row must avoid sensitive words such as "key" or "token", or the values would be redacted.
    log->Info(nullptr, c.text, {{c.text, 1}, {"v", c.text}});
    ASSERT_EQ(cap.lines.size(), 1u);
    EXPECT_EQ(WithoutTime(cap.lines[0]),
              "level=INFO msg=" + c.written + " " + c.written + "=1 v=" + c.written);
  }
}

TEST(LoggerTest, NonTextValues) {
  struct Case {
    Field field;
    std::string written;
  };
  // Doubles are plain up to 123456 here but use an exponent at 1e6, and at the small end 0.0001 is
  // plain while 0.00001 becomes 1e-05. The smallest 64-bit integer is built by subtraction because
  // its magnitude does not fit in a long long literal.
  const std::vector<Case> cases = {
      {{"v", -3}, "-3"},
      {{"v", 18446744073709551615ull}, "18446744073709551615"},
      {{"v", std::int64_t{-9223372036854775807LL - 1}}, "-9223372036854775808"},
      {{"v", std::size_t{42}}, "42"},
      {{"v", 1.5}, "1.5"},
      {{"v", 0.1}, "0.1"},
      {{"v", 123456.0}, "123456"},
      {{"v", 1e6}, "1e+06"},
      {{"v", 1234567.0}, "1.234567e+06"},
      {{"v", 0.0001}, "0.0001"},
      {{"v", 0.00001}, "1e-05"},
      {{"v", -0.0}, "-0"},
      {{"v", std::numeric_limits<double>::infinity()}, "+Inf"},
      {{"v", -std::numeric_limits<double>::infinity()}, "-Inf"},
      {{"v", std::numeric_limits<double>::quiet_NaN()}, "NaN"},
      {{"v", true}, "true"},
      {{"v", false}, "false"},
      {{"v", Error("disk full")}, "\"disk full\""},
      {{"v", Wrap(Error("refused"), "fetch")}, "\"fetch: refused\""},
      {{"v", Error("boom")}, "boom"},
      {{"v", std::string_view("view")}, "view"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    Capture cap;
    auto log = NewLoggerTo(1, cap.Sink());
    log->Info(nullptr, "m", {c.field});
    ASSERT_EQ(cap.lines.size(), 1u);
    EXPECT_EQ(WithoutTime(cap.lines[0]), "level=INFO msg=m v=" + c.written);
  }
}

TEST(LoggerTest, NewLoggerWritesToStandardError) {
  std::FILE* tmp = std::tmpfile();
  ASSERT_NE(tmp, nullptr);
  // dup2 closes the descriptor it replaces, so this duplicate is what keeps the original standard
  // error open until it is put back.
  const int saved = ::dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_GE(::dup2(::fileno(tmp), STDERR_FILENO), 0);
  {
    // The inner block destroys the logger before standard error is restored, so its whole lifetime
    // falls within the redirection.
    auto log = NewLogger(1);
    log->Debug(nullptr, "hidden");
    log->Info(nullptr, "shown", {{"n", 1}});
  }
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);

  std::string out;
  // The redirected descriptor shares its file offset with tmp, so after the write the position is
  // at the end and reading must start over.
  std::rewind(tmp);
  char buf[256];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, tmp)) > 0;) out.append(buf, n);
  std::fclose(tmp);
  // The whole file has to match as one line, so a written "hidden" record would fail here too.
  EXPECT_EQ(WithoutTime(out), "level=INFO msg=shown n=1");
}

TEST(LoggerTest, LinesFromManyThreadsNeverInterleave) {
  // The worker number is matched below as a single digit, so this must stay at 10 or less.
  constexpr int kThreads = 4;
  constexpr int kRecords = 200;
  // The sink copies a line one byte at a time into a shared buffer; only the
  // writer's lock keeps two lines from mixing.
  std::vector<char> buffer(static_cast<std::size_t>(kThreads * kRecords) * 256);
  // An atomic index gives each byte its own slot, so without the logger's lock the result would be
  // mixed lines rather than a data race. The sink does not check bounds; the buffer allows 256
  // bytes per record, and a record takes roughly 72.
  std::atomic<std::size_t> used{0};
  auto root = NewLoggerTo(1, [&](std::string_view line) {
    for (char ch : line) {
      buffer[used.fetch_add(1)] = ch;
      // Yielding between bytes gives other threads a chance to run in the middle of a line, which
      // makes a missing lock likely to show.
      std::this_thread::yield();
    }
  });

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread has its own derived logger; the lock is shared by all of them.
    threads.emplace_back([log = root->WithFields({{"worker", t}})] {
      for (int i = 0; i < kRecords; ++i) log->Info(nullptr, "record", {{"n", i}});
    });
  }
  // The buffer may be read only after all writers have finished.
  for (auto& th : threads) th.join();

  const std::string all(buffer.data(), used.load());
  const std::regex line(R"(time=\S+ level=INFO msg=record worker=(\d) n=(\d+))");
  std::map<int, std::set<int>> seen;
  std::size_t start = 0;
  int count = 0;
  while (start < all.size()) {
    const std::size_t end = all.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string text = all.substr(start, end - start);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, line)) << text;
    // The set drops repeated numbers. A total of 800 lines together with 200 distinct numbers for
    // each of 4 workers means no record was lost or written twice.
    seen[std::stoi(m[1])].insert(std::stoi(m[2]));
    ++count;
    start = end + 1;
  }
  EXPECT_EQ(count, kThreads * kRecords);
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kThreads));
  for (const auto& [worker, numbers] : seen) {
    EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kRecords)) << worker;
  }
}

}  // namespace
}  // namespace orvo::logging
